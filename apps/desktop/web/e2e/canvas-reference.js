// The reference page of the canvas benchmark: plain sigma.js and graphology, nothing of Kivo's.
import Graph from "graphology";
import Sigma from "sigma";

window.Graph = Graph;
window.Sigma = Sigma;
