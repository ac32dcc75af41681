// The force layout's settings and schedule: ForceAtlas2 tuned for the canvas, a first few iterations
// on the page from the nodes on a circle, then a settling run of a fixed number of iterations.
import type Graph from "graphology";
import circular from "graphology-layout/circular";
import forceAtlas2 from "graphology-layout-forceatlas2";

export const FIRST_ITERATIONS = 60;
// About 1.2 s of a worker's time for 1,000 entities and 2,000 facts on a desktop machine.
export const SETTLE_ITERATIONS = 300;

export const forceSettings = (graph: Graph): Record<string, unknown> => ({
  ...forceAtlas2.inferSettings(graph),
  gravity: 0.35,
  scalingRatio: 22,
  outboundAttractionDistribution: true,
});

// The nodes on a circle, then the first iterations, on the page.
export function startOnCircle(graph: Graph, settings: Record<string, unknown>) {
  circular.assign(graph, { scale: 300 });
  forceAtlas2.assign(graph, { iterations: FIRST_ITERATIONS, settings });
}
