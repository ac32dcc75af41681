// The reference page of the canvas benchmark: plain sigma.js and graphology, nothing of Kivo's drawing.
// It takes two things from the graph canvas so that both draw a comparable picture: the force layout's
// settings and first steps (where the nodes end up, so how long the edges are and how many nodes the
// pointer's sweep crosses), and the label grid's settings (how many labels are drawn).
import Graph from "graphology";
import forceAtlas2 from "graphology-layout-forceatlas2";
import Sigma from "sigma";
import { forceSettings, startOnCircle } from "../src/knowledge/canvas/force";
import { LABEL_GRID } from "../src/knowledge/canvas/labelGrid";

// The canvas runs its layout for 2.5 s in a worker after the first iterations; on a quiet desktop that
// is between 226 and 316 iterations for 1,000 entities. The reference runs a fixed number near them, so
// that its picture is the same in every run.
const SETTLING_ITERATIONS = 300;

window.Graph = Graph;
window.Sigma = Sigma;
window.LABEL_GRID = LABEL_GRID;
// The canvas's layout of a new view, run here in one go.
window.layOut = (graph) => {
  const settings = forceSettings(graph);
  startOnCircle(graph, settings);
  forceAtlas2.assign(graph, { iterations: SETTLING_ITERATIONS, settings });
};
