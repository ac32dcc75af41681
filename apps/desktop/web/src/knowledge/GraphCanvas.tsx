// The drawing surface of the Graph view: one graph view drawn by sigma.js over a graphology multigraph,
// laid out by ForceAtlas2 in a worker, styled per frame by the node and edge rules (selection, hover,
// hidden classes, derived edges, the time cursor), with a background grid and the theme's colours.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import type Sigma from "sigma";
import { Banner } from "../components/ui";
import type { GraphView } from "../lib/knowledge";
import type { CanvasState } from "./canvasStyle";
import { buildGraph, createRenderer, wireEvents } from "./canvas/build";
import type { Built } from "./canvas/built";
import { forceSettings, startOnCircle } from "./canvas/force";
import { atHome, goHome, type Clear } from "./canvas/home";
import { applyLayout, startForce } from "./canvas/layout";
import { applyTime, switchDerived } from "./canvas/motion";
import { readTheme } from "./canvas/theme";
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

  // Build everything for a new view; tear the previous one down first.
  useEffect(() => {
    const el = container.current;
    const view = props.view;
    if (!el || !view) return;
    const s = state.current;
    s.theme = readTheme();
    s.derivedRevealed = false;
    s.derivedToggle = null;
    s.hoverNode = null;
    s.hoverEdge = null;
    const { graph, edges } = buildGraph(view, s);
    const b: Built = {
      graph,
      renderer: null,
      layout: null,
      frame: null,
      frameUntil: 0,
      restyleFrame: null,
      stopTimer: null,
      revealTimer: null,
      pulseTimer: null,
      fadeFrame: null,
      fa2: {},
      edges,
      home: null,
    };
    built.current = b;
    if (graph.order > 0) {
      b.fa2 = forceSettings(graph);
      startOnCircle(graph, b.fa2);
      startForce(callbacks, b);
    }
    callbacks.current.onLayoutReset();

    let renderer: Sigma;
    try {
      renderer = createRenderer(graph, el, s);
    } catch {
      console.warn("sigma failed");
      if (b.stopTimer) clearTimeout(b.stopTimer);
      b.layout?.kill();
      callbacks.current.onStabilizing(false);
      setNoWebGL(true);
      return () => undefined;
    }
    setNoWebGL(false);
    b.renderer = renderer;
    b.home = goHome(renderer, callbacks.current.clear, false);
    wireEvents(renderer, graph, b, s, grid, callbacks);

    applyTime(callbacks, b, s, callbacks.current.timeT, false);
    s.showDerived = callbacks.current.showDerived;
    switchDerived(callbacks, b, s, s.showDerived, false);

    return () => {
      if (b.stopTimer) clearTimeout(b.stopTimer);
      if (b.revealTimer) clearTimeout(b.revealTimer);
      if (b.pulseTimer) clearInterval(b.pulseTimer);
      if (b.frame !== null) cancelAnimationFrame(b.frame);
      if (b.fadeFrame !== null) cancelAnimationFrame(b.fadeFrame);
      if (b.restyleFrame !== null) cancelAnimationFrame(b.restyleFrame);
      b.layout?.kill();
      renderer.kill();
      if (built.current === b) built.current = null;
    };
    // A new view object rebuilds; every other property only restyles.
  }, [props.view]);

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

  // When what the controls cover changes (the legend wraps onto another row, the window is
  // resized), a camera still at home goes to the new home; one the person moved stays.
  useEffect(() => {
    const el = container.current;
    if (!el) return;
    const rehome = () => {
      const b = built.current;
      const renderer = b?.renderer;
      if (!b || !renderer) return;
      renderer.resize();
      if (b.home && !atHome(renderer.getCamera().getState(), b.home)) return;
      b.home = goHome(renderer, callbacks.current.clear, false);
    };
    rehome();
    const observer = new ResizeObserver(rehome);
    observer.observe(el);
    return () => observer.disconnect();
  }, [props.clear.top, props.clear.left, props.clear.bottom]);

  useThemeRecolour(state, built);

  useImperativeHandle(ref, () => ({
    zoomIn: () => built.current?.renderer?.getCamera().animatedZoom({ duration: 220 }),
    zoomOut: () => built.current?.renderer?.getCamera().animatedUnzoom({ duration: 220 }),
    fit: () => {
      const b = built.current;
      if (b?.renderer) b.home = goHome(b.renderer, callbacks.current.clear, true);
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
