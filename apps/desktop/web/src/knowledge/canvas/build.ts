// One view made into a picture: the graphology multigraph with its colours, the sigma renderer with
// the node programs and styling rules, and the renderer's events (selection, focus, hover, drag).
import Graph from "graphology";
import Sigma from "sigma";
import type { NodeDisplayData, EdgeDisplayData } from "sigma/types";
import { createNodeBorderProgram } from "@sigma/node-border";
import EdgeCurveProgram from "@sigma/edge-curve";
import { buildPicture, type GraphView } from "../../lib/knowledge";
import { edgeColour, nodeColours, styleEdge, styleNode, type CanvasState } from "../canvasStyle";
import { SquareNodeProgram } from "../SquareNodeProgram";
import type { Built, Callbacks } from "./built";
import { drawGrid, drawHover, drawLabel } from "./draw";
import { LABEL_GRID } from "./labelGrid";
import { stopLayoutLater } from "./layout";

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

// Throws when the renderer cannot start (no WebGL).
export function createRenderer(graph: Graph, el: HTMLElement, s: CanvasState): Sigma {
  const labelFn = drawLabel(s);
  const hoverFn = drawHover(s);
  const shell = createNodeBorderProgram({
    borders: [
      { size: { value: 0.1 }, color: { attribute: "ringColor" } },
      { size: { value: 0.07 }, color: { attribute: "borderColor" } },
      { size: { value: 0.3 }, color: { attribute: "shellColor" } },
      { size: { fill: true }, color: { attribute: "color" } },
    ],
    drawLabel: labelFn as never,
    drawHover: hoverFn as never,
  });
  // Square nodes (classes drawn square, and the sources) with the same label and hover drawings.
  class Square extends SquareNodeProgram {
    constructor(...args: ConstructorParameters<typeof SquareNodeProgram>) {
      super(...args);
      this.drawLabel = labelFn as never;
      this.drawHover = hoverFn as never;
    }
  }
  return new Sigma(graph, el, {
    allowInvalidContainer: true,
    defaultNodeType: "shell",
    nodeProgramClasses: { shell, square: Square as never },
    // Edge labels only while zoomed in (the camera starts at ratio 1).
    renderEdgeLabels: false,
    defaultEdgeType: "line",
    edgeProgramClasses: { curved: EdgeCurveProgram },
    enableEdgeEvents: true,
    labelFont: s.theme.font,
    ...LABEL_GRID,
    labelColor: { color: s.theme.labelFg },
    minCameraRatio: 0.04,
    maxCameraRatio: 8,
    edgeLabelSize: 9,
    edgeLabelColor: { color: s.theme.labelMeta },
    edgeLabelFont: s.theme.font,
    defaultDrawNodeLabel: drawLabel(s) as never,
    defaultDrawNodeHover: drawHover(s) as never,
    zIndex: true,
    nodeReducer: (node, data) => styleNode(node, data, graph, s, performance.now()) as NodeDisplayData,
    edgeReducer: (edge, data) => styleEdge(edge, data, graph, s, performance.now()) as EdgeDisplayData,
  });
}

export function wireEvents(
  renderer: Sigma,
  graph: Graph,
  b: Built,
  s: CanvasState,
  grid: { readonly current: HTMLCanvasElement | null },
  callbacks: Callbacks,
) {
  const gridDrawn = { key: "" };
  renderer.on("afterRender", () => grid.current && drawGrid(grid.current, renderer, s.theme, gridDrawn));
  renderer.getCamera().on("updated", (c) => {
    // Changing a setting re-indexes the whole graph: only when the answer changes.
    const zoomedIn = c.ratio < 0.7;
    if (renderer.getSetting("renderEdgeLabels") !== zoomedIn) renderer.setSetting("renderEdgeLabels", zoomedIn);
  });
  renderer.on("clickNode", ({ node }) => callbacks.current.onSelect(node));
  renderer.on("clickStage", () => callbacks.current.onDeselect());
  renderer.on("doubleClickNode", (e) => {
    e.preventSigmaDefault();
    callbacks.current.onFocus(e.node);
  });
  renderer.on("clickEdge", ({ edge }) => {
    if (graph.getEdgeAttribute(edge, "blocked"))
      callbacks.current.onGhostClick(graph.getEdgeAttribute(edge, "ref"), graph.source(edge));
  });
  // Hovering a node restyles the whole picture: one refresh on the next frame however many
  // nodes the pointer crossed since the last one. A hovered edge only changes its own label, and
  // only when it carries folded inverse labels.
  const restyle = () => {
    if (b.restyleFrame !== null) return;
    b.restyleFrame = requestAnimationFrame(() => {
      b.restyleFrame = null;
      renderer.refresh();
    });
  };
  const relabel = (edge: string | null) => {
    if (edge === null || !graph.hasEdge(edge) || (graph.getEdgeAttribute(edge, "alsoLabels") as string[]).length === 0)
      return;
    renderer.refresh({ partialGraph: { edges: [edge] }, skipIndexation: true, schedule: true });
  };
  renderer.on("enterNode", ({ node }) => {
    s.hoverNode = node;
    restyle();
  });
  renderer.on("leaveNode", () => {
    s.hoverNode = null;
    restyle();
  });
  renderer.on("enterEdge", ({ edge }) => {
    s.hoverEdge = edge;
    relabel(edge);
  });
  renderer.on("leaveEdge", ({ edge }) => {
    s.hoverEdge = null;
    relabel(edge);
  });

  // Dragging a node: it starts after 4 px, keeps the node under the pointer and the layout around it.
  let pressed: { node: string; x: number; y: number } | null = null;
  let dragging = false;
  renderer.on("downNode", (e) => {
    pressed = { node: e.node, x: e.event.x, y: e.event.y };
  });
  const captor = renderer.getMouseCaptor();
  captor.on("mousemovebody", (e) => {
    if (!pressed) return;
    if (!dragging) {
      if (Math.hypot(e.x - pressed.x, e.y - pressed.y) < 4) return;
      dragging = true;
      if (b.stopTimer) clearTimeout(b.stopTimer);
      b.stopTimer = null;
      if (b.layout && !b.layout.isRunning()) {
        b.layout.start();
        callbacks.current.onStabilizing(true);
      }
      renderer.setCustomBBox(renderer.getBBox());
    }
    const pos = renderer.viewportToGraph(e);
    graph.mergeNodeAttributes(pressed.node, { x: pos.x, y: pos.y, fixed: true });
    e.preventSigmaDefault();
    e.original.preventDefault();
    e.original.stopPropagation();
  });
  const release = () => {
    if (pressed && dragging) {
      graph.setNodeAttribute(pressed.node, "fixed", false);
      stopLayoutLater(callbacks, b, 1200);
    }
    pressed = null;
    dragging = false;
  };
  captor.on("mouseup", release);
}
