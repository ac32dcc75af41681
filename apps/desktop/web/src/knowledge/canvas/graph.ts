// One view made into the canvas's graphology multigraph, with its colours and the display fields the
// styling rules set; kept apart from the renderer, which needs WebGL.
import Graph from "graphology";
import { buildPicture, type GraphView } from "../../lib/knowledge";
import { edgeColour, nodeColours, type CanvasState } from "../canvasStyle";

// The display fields the styling rules and the renderer set, at the renderer's own defaults. Every
// node and edge carries them from the start, so that a restyle (every node and edge of every hover
// frame) only overwrites fields of a copy: a copy that gains a field is many times slower to make.
const NODE_DISPLAY_DEFAULTS = { hidden: false, highlighted: false, forceLabel: false, hideBaseLabel: false, zIndex: 0 };
const EDGE_DISPLAY_DEFAULTS = { hidden: false, forceLabel: false, zIndex: 0 };

export function buildGraph(view: GraphView, s: CanvasState) {
  const picture = buildPicture(view);
  const graph = new Graph({ multi: true, type: "directed" });
  for (const n of picture.nodes) {
    graph.addNode(n.id, { ...NODE_DISPLAY_DEFAULTS, ...n, ...nodeColours(s.theme, n.catIndex), x: 0, y: 0 });
  }
  for (const e of picture.edges) {
    graph.addDirectedEdgeWithKey(e.id, e.source, e.target, {
      ...EDGE_DISPLAY_DEFAULTS,
      label: e.label,
      size: e.size,
      color: edgeColour(s.theme, { ...e, source: e.source_link }),
      contested: e.contested,
      blocked: e.blocked,
      derived: e.derived,
      inferred: e.inferred,
      source: e.source_link,
      type: e.type,
      curvature: e.curvature,
      alsoLabels: e.alsoLabels,
      ref: e.ref,
    });
  }
  return { graph, edges: picture.edges };
}

// Whether any edge of the picture answers the pointer: a hovered edge's folded inverse labels, a
// blocked derivation's click. Only then are the renderer's edge events on: with them, every frame draws
// every edge a second time, into the renderer's picking buffer.
export const edgesAnswerPointer = (graph: Graph) =>
  graph.someEdge((_, a) => Boolean(a.blocked) || (a.alsoLabels as string[]).length > 0);
