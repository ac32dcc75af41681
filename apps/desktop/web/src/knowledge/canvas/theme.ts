// The canvas's colours and font, read from the theme's custom properties.
import type { Theme } from "../canvasStyle";

export function readTheme(): Theme {
  const css = getComputedStyle(document.documentElement);
  const v = (name: string, fallback = "#000000") => css.getPropertyValue(name).trim() || fallback;
  const alpha = Number.parseFloat(v("--graph-grid-alpha", ""));
  return {
    bg: v("--graph-canvas-bg", "#ffffff"),
    grid: v("--graph-grid-line"),
    gridAlpha: Number.isFinite(alpha) ? alpha : 0.05,
    shell: v("--graph-node-shell"),
    core: v("--graph-node-core"),
    border: v("--graph-node-border"),
    muted: v("--graph-node-muted"),
    edge: v("--graph-edge"),
    inferred: v("--graph-edge-inferred"),
    source: v("--graph-edge-source"),
    derived: v("--graph-edge-derived"),
    derivedDim: v("--graph-edge-derived-dim"),
    contest: v("--graph-edge-contest"),
    dim: v("--graph-edge-dim"),
    focus: v("--graph-edge-focus"),
    focusDerived: v("--graph-edge-focus-derived"),
    labelBg: v("--graph-label-bg", "#ffffff"),
    labelFg: v("--graph-label-fg"),
    labelMeta: v("--graph-label-meta"),
    labelBorder: v("--graph-label-border"),
    palette: Array.from({ length: 16 }, (_, i) => css.getPropertyValue(`--graph-cat-${i + 1}`).trim()),
    font: v("--font-sans", "sans-serif"),
  };
}
