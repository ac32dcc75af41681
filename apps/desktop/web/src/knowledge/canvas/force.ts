// The force layout's settings and first steps: ForceAtlas2 tuned for the canvas, the nodes placed on a
// circle and a first few iterations run at once on the page, so the first frame is already roughly
// arranged.
import type Graph from "graphology";
import circular from "graphology-layout/circular";
import forceAtlas2 from "graphology-layout-forceatlas2";

export const FIRST_ITERATIONS = 60;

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
