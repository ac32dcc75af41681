// The drawing surface of the Graph view: one graph view drawn by sigma.js over a graphology multigraph,
// laid out by ForceAtlas2 in a worker, styled per frame by the node and edge rules (selection, hover,
// hidden classes, derived edges, the time cursor), with a background grid and the theme's colours.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import { Banner } from "../components/ui";
import type { GraphView } from "../lib/knowledge";
import type { CanvasState } from "./canvasStyle";
import type { Built } from "./canvas/built";
import { animateCamera, goHome, revealNode, type Clear } from "./canvas/home";
import { applyLayout } from "./canvas/layout";
import { applyTime, switchDerived } from "./canvas/motion";
import { readTheme } from "./canvas/theme";
import { useBuiltView } from "./canvas/useBuiltView";
import { useRehome } from "./canvas/useRehome";
import { useThemeRecolour } from "./canvas/useThemeRecolour";

export type LayoutKind = "force" | "circular" | "pack";

export type GraphCanvasHandle = { zoomIn(): void; zoomOut(): void; fit(): void; applyLayout(kind: LayoutKind): void };

export type GraphCanvasProps = {
  view: GraphView | null;
  selected: string | null;
  hiddenTypes: Set<string>;
  showDerived: boolean;
  derivedCount: number;
  timeT: number | null;
  playing: boolean;
  onSelect(node: string): void;
  onDeselect(): void;
  onFocus(node: string): void;
  onGhostClick(edge: string, source: string): void;
  onStabilizing(running: boolean): void;
  onActiveCount(n: number): void;
  onLayoutReset(): void;
  // What the controls over the canvas cover, in pixels from its top and its left edge: the camera
  // starts, and fits, with the whole graph clear of it.
  clear: Clear;
};

export const GraphCanvas = forwardRef<GraphCanvasHandle, GraphCanvasProps>(function GraphCanvas(props, ref) {
  const container = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLCanvasElement>(null);
  const built = useRef<Built | null>(null);
  const callbacks = useRef(props);
  callbacks.current = props;
  const [noWebGL, setNoWebGL] = useState(false);
  const state = useRef<CanvasState>({
    theme: readTheme(),
    hiddenTypes: props.hiddenTypes,
    activeNodes: null,
    activeEdges: null,
    showDerived: props.showDerived,
    derivedRevealed: false,
    derivedToggle: null,
    pulse: false,
    fade: new Map(),
    hoverNode: null,
    hoverEdge: null,
    selected: props.selected,
  });

  useBuiltView(props.view, { container, grid, built, state, callbacks }, setNoWebGL);

  // Styling inputs: update the state the rules read, then refresh.
  useEffect(() => {
    const s = state.current;
    s.hiddenTypes = props.hiddenTypes;
    s.selected = props.selected;
    built.current?.renderer?.refresh();
  }, [props.hiddenTypes, props.selected]);

  const shownDerived = useRef(props.showDerived);
  useEffect(() => {
    const b = built.current;
    const changed = shownDerived.current !== props.showDerived;
    shownDerived.current = props.showDerived;
    state.current.showDerived = props.showDerived;
    if (b && changed) switchDerived(callbacks, b, state.current, props.showDerived, true);
  }, [props.showDerived]);

  useEffect(() => {
    const b = built.current;
    if (!b) return;
    applyTime(callbacks, b, state.current, props.timeT, props.playing);
    b.renderer?.refresh();
  }, [props.timeT, props.view, props.playing]);

  useRehome(container, built, callbacks, props.clear);

  // The selected node (its panel open) is brought out from under the panel or the other controls when
  // it is hidden there; the camera's zoom stays. After the camera went home, which it does first.
  useEffect(() => {
    const b = built.current;
    const id = props.selected;
    if (b?.renderer && id !== null && b.graph.hasNode(id)) revealNode(b.renderer, id, callbacks.current.clear);
  }, [props.view, props.selected, props.clear.right]);

  useThemeRecolour(state, built);

  useImperativeHandle(ref, () => ({
    zoomIn: () => {
      const r = built.current?.renderer;
      if (r) animateCamera(r, r.getCamera().animatedZoom({ duration: 220 }));
    },
    zoomOut: () => {
      const r = built.current?.renderer;
      if (r) animateCamera(r, r.getCamera().animatedUnzoom({ duration: 220 }));
    },
    // A camera already at home sends no update, so the picture is drawn again whatever it does.
    fit: () => {
      const b = built.current;
      if (!b?.renderer) return;
      b.home = goHome(b.renderer, callbacks.current.clear, true);
      b.renderer.scheduleRender();
    },
    applyLayout: (kind: LayoutKind) => applyLayout(callbacks, built.current, kind),
  }));

  return (
    <div className="graph-canvas" style={{ background: "var(--graph-canvas-bg)" }}>
      <canvas ref={grid} className="graph-canvas__grid" aria-hidden="true" />
      <div ref={container} className="graph-canvas__stage" data-testid="graph-canvas" />
      {noWebGL && (
        <Banner tone="warn" className="graph-canvas__warning">
          The graph needs WebGL, which is off on this machine.
        </Banner>
      )}
    </div>
  );
});
