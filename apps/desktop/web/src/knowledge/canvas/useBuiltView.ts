// Builds everything for a new view of the canvas (the graph, its layout, the renderer and its
// events), tearing the previous one down first; without WebGL it says so instead.
import { useEffect, type RefObject } from "react";
import type Sigma from "sigma";
import type { GraphView } from "../../lib/knowledge";
import type { CanvasState } from "../canvasStyle";
import { buildGraph, createRenderer, wireEvents } from "./build";
import type { Built, Callbacks } from "./built";
import { forceSettings, startOnCircle } from "./force";
import { goHome, rendererGone } from "./home";
import { startForce } from "./layout";
import { applyTime, switchDerived } from "./motion";
import { readTheme } from "./theme";

export function useBuiltView(
  view: GraphView | null,
  {
    container,
    grid,
    built,
    state,
    callbacks,
  }: {
    container: RefObject<HTMLDivElement | null>;
    grid: RefObject<HTMLCanvasElement | null>;
    built: RefObject<Built | null>;
    state: RefObject<CanvasState>;
    callbacks: Callbacks;
  },
  setNoWebGL: (off: boolean) => void,
) {
  useEffect(() => {
    const el = container.current;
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
      rendererGone(renderer);
      renderer.kill();
      if (built.current === b) built.current = null;
    };
    // A new view object rebuilds; every other property only restyles.
  }, [view, container, grid, built, state, callbacks, setNoWebGL]);
}
