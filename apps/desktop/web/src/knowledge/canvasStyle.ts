// The graph canvas's per-frame styling rules: what each node and edge looks like given the canvas
// state (hover, selection, hidden classes, the time cursor, playback fades, the derived-edge switch)
// at a given moment. Pure functions of the state, the graph and the time, so that every animation can
// be checked at any instant.
import type Graph from "graphology";
import type { EdgeDisplayData, NodeDisplayData } from "sigma/types";
import { foldedLabel, mixColour, paletteIndex } from "../lib/knowledge";

export type Theme = {
  bg: string;
  grid: string;
  gridAlpha: number;
  shell: string;
  core: string;
  border: string;
  muted: string;
  edge: string;
  inferred: string;
  source: string;
  derived: string;
  derivedDim: string;
  contest: string;
  dim: string;
  focus: string;
  focusDerived: string;
  labelBg: string;
  labelFg: string;
  labelMeta: string;
  labelBorder: string;
  palette: string[];
  font: string;
};

// A running fade of derived edges after the switch: when it started and which way it goes.
export type DerivedToggle = { start: number; on: boolean };

export type CanvasState = {
  theme: Theme;
  hiddenTypes: Set<string>;
  activeNodes: Set<string> | null;
  activeEdges: Set<string> | null;
  showDerived: boolean;
  derivedRevealed: boolean;
  derivedToggle: DerivedToggle | null;
  pulse: boolean; // derived edges pulse (between 1 and 400 of them)
  fade: Map<string, number>; // node or edge id → when it became active during playback
  hoverNode: string | null;
  hoverEdge: string | null;
  selected: string | null;
};

export const PLAYBACK_FADE_MS = 320;
export const DERIVED_FADE_MS = 420;
export const DERIVED_PULSE_MS = 2200;

const TRANSPARENT = "#00000000";

export function nodeColours(theme: Theme, catIndex: number) {
  const typeColor = theme.palette[paletteIndex(catIndex)] || theme.muted;
  return {
    typeColor,
    color: mixColour(theme.core, typeColor, 0.5),
    shellColor: mixColour(theme.shell, typeColor, 0.14),
    borderColor: mixColour(theme.border, typeColor, 0.3),
    ringColor: `${mixColour(theme.bg, theme.bg, 0)}00`,
  };
}

export type EdgeFlags = { blocked: boolean; contested: boolean; derived: boolean; source: boolean; inferred: boolean };

const blockedColour = (t: Theme) => mixColour(t.contest, t.dim, 0.55);

export function edgeColour(theme: Theme, e: EdgeFlags) {
  if (e.blocked) return blockedColour(theme);
  if (e.contested) return theme.contest;
  if (e.derived) return theme.derived;
  if (e.source) return theme.source;
  if (e.inferred) return theme.inferred;
  return theme.edge;
}

// How far a derived-edge fade has gone at `now`, from 0 to 1 (1 without a fade).
export function derivedProgress(toggle: DerivedToggle | null, now: number): number {
  if (!toggle) return 1;
  return Math.min(1, Math.max(0, (now - toggle.start) / DERIVED_FADE_MS));
}

// A fade in the direction `on` starting at `now`; one that interrupts a running fade the other way
// starts from the mirrored point, so the colour carries on from where it was.
export function startDerivedFade(previous: DerivedToggle | null, on: boolean, now: number): DerivedToggle {
  if (previous && previous.on !== on) {
    const w = derivedProgress(previous, now);
    if (w < 1) return { start: now - (1 - w) * DERIVED_FADE_MS, on };
  }
  return { start: now, on };
}

// A switch-off fade still running at `now`.
export const fadingOut = (s: CanvasState, now: number) =>
  !s.showDerived && s.derivedToggle !== null && !s.derivedToggle.on && derivedProgress(s.derivedToggle, now) < 1;

type NodeOut = Partial<NodeDisplayData> & Record<string, unknown>;
type EdgeOut = Partial<EdgeDisplayData> & Record<string, unknown>;

function mutedNode(data: Record<string, unknown>, t: Theme, size: number): NodeOut {
  return {
    ...data,
    size: 0.52 * size,
    color: mixColour(t.muted, String(data.color), 0.3),
    shellColor: t.muted,
    borderColor: TRANSPARENT,
    ringColor: TRANSPARENT,
    label: "",
    zIndex: 0,
  };
}

function dimmedNode(data: Record<string, unknown>, t: Theme, size: number): NodeOut {
  return {
    ...data,
    size: size * (1 - 0.48 * 0.78),
    color: mixColour(String(data.color), t.muted, 0.78, true),
    shellColor: mixColour(String(data.shellColor), t.muted, 0.78, true),
    borderColor: TRANSPARENT,
    ringColor: TRANSPARENT,
    label: "",
    zIndex: 0,
  };
}

export function styleNode(
  node: string,
  data: Record<string, unknown>,
  graph: Graph,
  s: CanvasState,
  now: number,
): NodeOut {
  const t = s.theme;
  const size = Number(data.size);
  if (s.hiddenTypes.has(String(data.typeKey ?? ""))) return { ...data, hidden: true };
  const inactive = s.activeNodes !== null && !s.activeNodes.has(node);
  if (s.hoverNode === node) {
    return {
      ...data,
      size: Math.max(1.08 * size, 10.4),
      ringColor: mixColour(String(data.typeColor), t.border, 0.7),
      hideBaseLabel: true,
      zIndex: 4,
    };
  }
  if (s.selected && graph.hasNode(s.selected)) {
    if (node === s.selected) {
      return {
        ...data,
        size: Math.max(1.02 * size, 9.2),
        ringColor: mixColour(String(data.typeColor), t.border, 0.35),
        forceLabel: true,
        zIndex: 3,
      };
    }
    if (graph.areNeighbors(node, s.selected)) return { ...data, size: Math.max(0.76 * size, 4), zIndex: 2 };
    return mutedNode(data, t, size);
  }
  if (s.hoverNode && graph.hasNode(s.hoverNode) && !graph.areNeighbors(node, s.hoverNode)) {
    return inactive ? mutedNode(data, t, size) : dimmedNode(data, t, size);
  }
  if (inactive) return mutedNode(data, t, size);
  const faded = s.fade.get(node);
  if (faded !== undefined) {
    const g = Math.min(1, (now - faded) / PLAYBACK_FADE_MS);
    return {
      ...data,
      size: 0.7 * size * (0.55 + 0.45 * g),
      color: mixColour(t.muted, String(data.color), g),
      shellColor: mixColour(t.muted, String(data.shellColor), g),
      borderColor: mixColour(t.muted, String(data.borderColor), g),
      label: g < 0.7 ? "" : (data.label as string | undefined),
    };
  }
  return { ...data, size: 0.7 * size };
}

export function styleEdge(
  edge: string,
  data: Record<string, unknown>,
  graph: Graph,
  s: CanvasState,
  now: number,
): EdgeOut {
  const t = s.theme;
  const a = graph.source(edge);
  const b = graph.target(edge);
  const out: EdgeOut = { ...data };
  const also = (data.alsoLabels as string[] | undefined) ?? [];
  if (also.length > 0 && (s.hoverEdge === edge || [a, b].some((n) => n === s.hoverNode || n === s.selected))) {
    out.label = foldedLabel(String(data.label ?? ""), also);
  }
  if (
    s.hiddenTypes.size > 0 &&
    (s.hiddenTypes.has(String(graph.getNodeAttribute(a, "typeKey"))) ||
      s.hiddenTypes.has(String(graph.getNodeAttribute(b, "typeKey"))))
  ) {
    return { ...out, hidden: true };
  }
  const size = Number(data.size);
  const touches = (n: string | null) => n !== null && graph.hasNode(n) && (a === n || b === n);
  if (data.derived) {
    const w = derivedProgress(s.derivedToggle, now);
    if (!s.showDerived) {
      if (!fadingOut(s, now)) return { ...out, hidden: true };
      // Switched off: the colour the edge had goes toward the dim colour, without a label.
      const focus =
        (s.selected !== null && graph.hasNode(s.selected)) || (s.hoverNode !== null && graph.hasNode(s.hoverNode));
      let from: string;
      if (focus) {
        const near = touches(s.selected) || touches(s.hoverNode);
        from = near ? (data.blocked ? mixColour(blockedColour(t), t.dim, 0.2) : t.focusDerived) : t.dim;
      } else {
        from = data.blocked ? blockedColour(t) : t.derived;
      }
      return { ...out, color: mixColour(from, t.dim, w), label: "" };
    }
    if (!s.derivedRevealed) return { ...out, hidden: true };
    if (data.blocked) out.color = blockedColour(t);
    else {
      const wave = s.pulse ? Math.abs(((now % DERIVED_PULSE_MS) / DERIVED_PULSE_MS) * 2 - 1) : 1;
      const colour = mixColour(t.derivedDim, t.derived, wave);
      out.color = s.derivedToggle?.on && w < 1 ? mixColour(t.dim, colour, w) : colour;
    }
  }
  const focusForm = (): EdgeOut => ({
    ...out,
    color: data.blocked
      ? mixColour(t.contest, t.dim, 0.2)
      : data.contested
        ? t.contest
        : data.derived
          ? t.focusDerived
          : t.focus,
    size: Math.max(1.42 * size, 1.85),
    zIndex: 5,
  });
  const active = s.activeEdges === null || s.activeEdges.has(edge);
  if (s.hoverNode && touches(s.hoverNode) && active) return focusForm();
  if (s.hoverNode && !s.selected) {
    return {
      ...out,
      color: mixColour(active ? String(out.color) : t.dim, t.dim, 0.78),
      size: size * (1 - 0.4 * 0.78),
      label: "",
    };
  }
  if (s.selected && graph.hasNode(s.selected)) {
    if (touches(s.selected)) return focusForm();
    return { ...out, color: t.dim, size: size * 0.6, label: "" };
  }
  if (!active) return { ...out, color: t.dim, label: "" };
  const faded = s.fade.get(edge);
  if (faded !== undefined) {
    const k = Math.min(1, (now - faded) / PLAYBACK_FADE_MS);
    return {
      ...out,
      color: mixColour(t.dim, String(out.color), k),
      label: k < 0.8 ? "" : (out.label as string | undefined),
    };
  }
  return out;
}
