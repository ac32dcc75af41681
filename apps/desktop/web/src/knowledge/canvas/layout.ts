// Laying the graph out: ForceAtlas2 in a worker (on the page's frames when no worker can be made),
// stopped once it settles, and the circular and cluster layouts.
import type Graph from "graphology";
import circular from "graphology-layout/circular";
import circlepack from "graphology-layout/circlepack";
import forceAtlas2 from "graphology-layout-forceatlas2";
import FA2Layout from "graphology-layout-forceatlas2/worker";
import type { LayoutKind } from "../GraphCanvas";
import type { Built, Callbacks } from "./built";
import { FIRST_ITERATIONS } from "./force";
import { goHome } from "./home";

// A layout on the page's own frames when no worker can be made.
export function frameLayout(graph: Graph, settings: Record<string, unknown>) {
  let running = false;
  let handle = 0;
  const tick = () => {
    if (!running) return;
    forceAtlas2.assign(graph, { iterations: 1, settings });
    handle = requestAnimationFrame(tick);
  };
  return {
    start() {
      if (running) return;
      running = true;
      handle = requestAnimationFrame(tick);
    },
    stop() {
      running = false;
      cancelAnimationFrame(handle);
    },
    kill() {
      this.stop();
    },
    isRunning: () => running,
  };
}

export function stopLayoutLater(callbacks: Callbacks, b: Built, ms: number) {
  if (b.stopTimer) clearTimeout(b.stopTimer);
  b.stopTimer = setTimeout(() => {
    b.stopTimer = null;
    b.layout?.stop();
    callbacks.current.onStabilizing(false);
  }, ms);
}

export function startForce(callbacks: Callbacks, b: Built) {
  if (!b.layout) {
    try {
      b.layout = new FA2Layout(b.graph, { settings: b.fa2 });
    } catch {
      console.warn("fa2-worker failed, using main thread");
      b.layout = frameLayout(b.graph, b.fa2);
    }
  }
  b.layout.start();
  callbacks.current.onStabilizing(true);
  stopLayoutLater(callbacks, b, 2500);
}

export function applyLayout(callbacks: Callbacks, b: Built | null, kind: LayoutKind) {
  if (!b || b.graph.order === 0) return;
  if (b.stopTimer) clearTimeout(b.stopTimer);
  b.stopTimer = null;
  b.layout?.stop();
  callbacks.current.onStabilizing(false);
  if (kind === "force") {
    forceAtlas2.assign(b.graph, { iterations: FIRST_ITERATIONS, settings: b.fa2 });
    startForce(callbacks, b);
  } else if (kind === "circular") {
    circular.assign(b.graph, { scale: 300 });
  } else {
    circlepack.assign(b.graph, { hierarchyAttributes: ["typeKey"] });
    let minX = Infinity;
    let maxX = -Infinity;
    let minY = Infinity;
    let maxY = -Infinity;
    b.graph.forEachNode((_, a) => {
      minX = Math.min(minX, a.x);
      maxX = Math.max(maxX, a.x);
      minY = Math.min(minY, a.y);
      maxY = Math.max(maxY, a.y);
    });
    const extent = Math.max(maxX - minX, maxY - minY) || 1;
    const k = 600 / extent;
    const cx = (minX + maxX) / 2;
    const cy = (minY + maxY) / 2;
    b.graph.updateEachNodeAttributes((_, a) => ({ ...a, x: (a.x - cx) * k, y: (a.y - cy) * k }));
  }
  b.renderer?.setCustomBBox(null);
  b.renderer?.refresh();
  if (b.renderer) b.home = goHome(b.renderer, callbacks.current.clear, true);
}
