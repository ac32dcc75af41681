// The reference page of the canvas benchmark: plain sigma.js and graphology, nothing of Kivo's drawing.
// It takes two things from the graph canvas so that both draw a comparable picture: the force layout's
// settings and schedule (where the nodes end up, so how long the edges are and how many nodes the
// pointer's sweep crosses), and the label grid's settings (how many labels are drawn).
import Graph from "graphology";
import forceAtlas2 from "graphology-layout-forceatlas2";
import Sigma from "sigma";
import { forceSettings, startOnCircle, SETTLE_ITERATIONS } from "../src/knowledge/canvas/force";
import { LABEL_GRID } from "../src/knowledge/canvas/labelGrid";

window.Graph = Graph;
window.Sigma = Sigma;
window.LABEL_GRID = LABEL_GRID;
// The canvas's layout of a new view, run here in one go.
window.layOut = (graph) => {
  const settings = forceSettings(graph);
  startOnCircle(graph, settings);
  forceAtlas2.assign(graph, { iterations: SETTLE_ITERATIONS, settings });
};
