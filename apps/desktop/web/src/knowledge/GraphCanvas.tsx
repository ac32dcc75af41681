// The drawing surface of the Graph view: one graph view drawn by sigma.js over a graphology multigraph,
// laid out by ForceAtlas2 in a worker, styled per frame by the node and edge rules (selection, hover,
// hidden classes, derived edges, the time cursor), with a background grid and the theme's colours.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import Graph from "graphology";
import circular from "graphology-layout/circular";
import circlepack from "graphology-layout/circlepack";
import forceAtlas2 from "graphology-layout-forceatlas2";
import FA2Layout from "graphology-layout-forceatlas2/worker";
import Sigma from "sigma";
import type { NodeDisplayData, EdgeDisplayData, PartialButFor } from "sigma/types";
import { createNodeBorderProgram } from "@sigma/node-border";
import EdgeCurveProgram from "@sigma/edge-curve";
import { Banner } from "../components/ui";
import { activeAt, buildPicture, mixColour, type GraphView, type PictureEdge } from "../lib/knowledge";
import { DERIVED_FADE_MS, derivedProgress, edgeColour, nodeColours, startDerivedFade, styleEdge, styleNode, type CanvasState, type DerivedToggle, type Theme } from "./canvasStyle";
import { SquareNodeProgram } from "./SquareNodeProgram";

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
};

function readTheme(): Theme {
  const css = getComputedStyle(document.documentElement);
  const v = (name: string, fallback = "#000000") => css.getPropertyValue(name).trim() || fallback;
  const alpha = Number.parseFloat(v("--graph-grid-alpha", ""));
  return {
    bg: v("--graph-canvas-bg", "#ffffff"),
    grid: v("--graph-grid-line"),
    gridAlpha: Number.isFinite(alpha) ? alpha : 0.05,
    shell: v("--graph-node-shell"),
    core: v("--graph-node-core"),
    border: v("--graph-node-border"),
    muted: v("--graph-node-muted"),
    edge: v("--graph-edge"),
    inferred: v("--graph-edge-inferred"),
    source: v("--graph-edge-source"),
    derived: v("--graph-edge-derived"),
    derivedDim: v("--graph-edge-derived-dim"),
    contest: v("--graph-edge-contest"),
    dim: v("--graph-edge-dim"),
    focus: v("--graph-edge-focus"),
    focusDerived: v("--graph-edge-focus-derived"),
    labelBg: v("--graph-label-bg", "#ffffff"),
    labelFg: v("--graph-label-fg"),
    labelMeta: v("--graph-label-meta"),
    labelBorder: v("--graph-label-border"),
    palette: Array.from({ length: 16 }, (_, i) => css.getPropertyValue(`--graph-cat-${i + 1}`).trim()),
    font: v("--font-sans", "sans-serif"),
  };
}

type LabelData = PartialButFor<NodeDisplayData, "x" | "y" | "size" | "label" | "color"> & { key?: string; typeLabel?: string; typeColor?: string; hideBaseLabel?: boolean };

function roundRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

// A label card: the shadow in the label text colour at the given alpha, the fill and a 1 px border.
function drawCard(ctx: CanvasRenderingContext2D, t: Theme, x: number, y: number, w: number, h: number, r: number, shadowAlpha: string, blur: number) {
  ctx.save();
  ctx.shadowColor = mixColour(t.labelFg, t.labelFg, 0) + shadowAlpha;
  ctx.shadowBlur = blur;
  ctx.fillStyle = t.labelBg;
  roundRect(ctx, x, y, w, h, r);
  ctx.fill();
  ctx.restore();
  ctx.strokeStyle = t.labelBorder;
  ctx.lineWidth = 1;
  roundRect(ctx, x, y, w, h, r);
  ctx.stroke();
}

function drawLabel(state: CanvasState) {
  return (ctx: CanvasRenderingContext2D, data: LabelData) => {
    if (!data.label || data.hideBaseLabel) return;
    const t = state.theme;
    const size = Math.max(10, Math.min(11, data.size * 0.25));
    ctx.font = `500 ${size}px ${t.font}`;
    const w = ctx.measureText(data.label).width + 12;
    const h = size + 6;
    const left = data.x + Math.max(0.7 * data.size, 12);
    const bottom = data.y - Math.max(0.9 * data.size, 10);
    drawCard(ctx, t, left, bottom - h, w, h, 6, "38", 12);
    ctx.fillStyle = t.labelFg;
    ctx.textBaseline = "middle";
    ctx.fillText(data.label, left + 6, bottom - h / 2);
  };
}

function drawHover(state: CanvasState) {
  return (ctx: CanvasRenderingContext2D, data: LabelData) => {
    // The renderer keeps its hovered node when the pointer leaves the stage: the card is drawn only
    // for the node the canvas itself holds as hovered.
    if (data.key !== undefined && data.key !== state.hoverNode) return;
    const t = state.theme;
    const typeColor = data.typeColor || t.muted;
    const r = Math.max(4.8 * data.size, 16);
    const halo = ctx.createRadialGradient(data.x, data.y, 0, data.x, data.y, r);
    halo.addColorStop(0, mixColour(typeColor, typeColor, 0) + "2e");
    halo.addColorStop(1, mixColour(typeColor, typeColor, 0) + "00");
    ctx.fillStyle = halo;
    ctx.beginPath();
    ctx.arc(data.x, data.y, r, 0, Math.PI * 2);
    ctx.fill();
    const name = data.label ?? "";
    const kind = (data.typeLabel ?? "NODE").toUpperCase();
    ctx.font = `700 13px ${t.font}`;
    const nameW = ctx.measureText(name).width;
    ctx.font = `500 10px ${t.font}`;
    const kindW = ctx.measureText(kind).width;
    const w = Math.max(nameW, kindW) + 20;
    const h = 42;
    const left = data.x + Math.max(0.9 * data.size, 16);
    const bottom = data.y - Math.max(1.1 * data.size, 16);
    drawCard(ctx, t, left, bottom - h, w, h, 8, "42", 15);
    ctx.textBaseline = "top";
    ctx.fillStyle = t.labelFg;
    ctx.font = `700 13px ${t.font}`;
    ctx.fillText(name, left + 10, bottom - h + 7);
    ctx.fillStyle = t.labelMeta;
    ctx.font = `500 10px ${t.font}`;
    ctx.fillText(kind, left + 10, bottom - h + 7 + 13 + 5);
  };
}

// The grid behind the picture: steps of 24 graph units scaled by fours to stay between 13 and 52 px,
// fainter the finer they are. It is drawn again only when what it shows changed: the stage's size,
// where the graph's origin and unit fall on screen, or the theme's grid colour.
function drawGrid(canvas: HTMLCanvasElement, renderer: Sigma, theme: Theme, drawn: { key: string }) {
  const dims = renderer.getDimensions();
  const dpr = window.devicePixelRatio || 1;
  const o = renderer.graphToViewport({ x: 0, y: 0 });
  const one = renderer.graphToViewport({ x: 1, y: 0 });
  const p = Math.hypot(one.x - o.x, one.y - o.y);
  const key = `${dims.width}x${dims.height}@${dpr} ${o.x},${o.y} ${p} ${theme.grid} ${theme.gridAlpha}`;
  if (key === drawn.key) return;
  drawn.key = key;
  canvas.width = Math.round(dims.width * dpr);
  canvas.height = Math.round(dims.height * dpr);
  const ctx = canvas.getContext("2d");
  if (!ctx || canvas.width === 0 || canvas.height === 0) return;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  if (!(p > 0) || !Number.isFinite(p)) return;
  let step = 24;
  while (step * p < 13) step *= 4;
  while (step * p >= 52) step /= 4;
  ctx.scale(dpr, dpr);
  for (let s = step; s * p < 480; s *= 4) {
    const spacing = s * p;
    const v = Math.min(1, (spacing - 13) / (52 - 13));
    if (v <= 0) continue;
    ctx.strokeStyle = theme.grid;
    ctx.globalAlpha = theme.gridAlpha * v;
    ctx.lineWidth = 1;
    ctx.beginPath();
    const x0 = ((o.x % spacing) + spacing) % spacing;
    const y0 = ((o.y % spacing) + spacing) % spacing;
    for (let x = x0; x <= dims.width; x += spacing) {
      ctx.moveTo(Math.floor(x) + 0.5, 0);
      ctx.lineTo(Math.floor(x) + 0.5, dims.height);
    }
    for (let y = y0; y <= dims.height; y += spacing) {
      ctx.moveTo(0, Math.floor(y) + 0.5);
      ctx.lineTo(dims.width, Math.floor(y) + 0.5);
    }
    ctx.stroke();
  }
  ctx.globalAlpha = 1;
}

type Built = {
  graph: Graph;
  renderer: Sigma | null;
  layout: { stop(): void; start(): void; kill(): void; isRunning(): boolean } | null;
  frame: number | null; // the derived-edge fade's frame loop
  frameUntil: number; // when that loop stops
  restyleFrame: number | null; // a hover restyle waiting for the next frame
  stopTimer: ReturnType<typeof setTimeout> | null;
  revealTimer: ReturnType<typeof setTimeout> | null;
  pulseTimer: ReturnType<typeof setInterval> | null;
  fadeFrame: number | null;
  fa2: Record<string, unknown>;
  edges: PictureEdge[];
};

// A layout on the page's own frames when no worker can be made.
function frameLayout(graph: Graph, settings: Record<string, unknown>) {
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

  const stopLayoutLater = (b: Built, ms: number) => {
    if (b.stopTimer) clearTimeout(b.stopTimer);
    b.stopTimer = setTimeout(() => {
      b.stopTimer = null;
      b.layout?.stop();
      callbacks.current.onStabilizing(false);
    }, ms);
  };

  const startForce = (b: Built) => {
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
    stopLayoutLater(b, 2500);
  };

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
    const picture = buildPicture(view);
    const graph = new Graph({ multi: true, type: "directed" });
    for (const n of picture.nodes) {
      graph.addNode(n.id, { ...n, ...nodeColours(s.theme, n.catIndex), x: 0, y: 0 });
    }
    for (const e of picture.edges) {
      graph.addDirectedEdgeWithKey(e.id, e.source, e.target, {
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
      edges: picture.edges,
    };
    built.current = b;
    if (graph.order > 0) {
      circular.assign(graph, { scale: 300 });
      b.fa2 = { ...forceAtlas2.inferSettings(graph), gravity: 0.35, scalingRatio: 22, outboundAttractionDistribution: true };
      forceAtlas2.assign(graph, { iterations: 60, settings: b.fa2 });
      startForce(b);
    }
    callbacks.current.onLayoutReset();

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
    let renderer: Sigma;
    try {
      renderer = new Sigma(graph, el, {
        allowInvalidContainer: true,
        defaultNodeType: "shell",
        nodeProgramClasses: { shell, square: Square as never },
        // Edge labels only while zoomed in (the camera starts at ratio 1).
        renderEdgeLabels: false,
        defaultEdgeType: "line",
        edgeProgramClasses: { curved: EdgeCurveProgram },
        enableEdgeEvents: true,
        labelFont: s.theme.font,
        labelSize: 11,
        labelColor: { color: s.theme.labelFg },
        labelRenderedSizeThreshold: 3,
        labelDensity: 0.7,
        labelGridCellSize: 140,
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
      if (graph.getEdgeAttribute(edge, "blocked")) callbacks.current.onGhostClick(graph.getEdgeAttribute(edge, "ref"), graph.source(edge));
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
      if (edge === null || !graph.hasEdge(edge) || (graph.getEdgeAttribute(edge, "alsoLabels") as string[]).length === 0) return;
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
        stopLayoutLater(b, 1200);
      }
      pressed = null;
      dragging = false;
    };
    captor.on("mouseup", release);

    applyTime(b, s, callbacks.current.timeT, false);
    s.showDerived = callbacks.current.showDerived;
    switchDerived(b, s, s.showDerived, false);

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
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new view object rebuilds; every other property only restyles
  }, [props.view]);

  // During playback whatever turns active fades in over 320 ms; a frame loop refreshes the picture
  // until every fade is over. Stopping playback clears the fades.
  const applyTime = (b: Built, s: CanvasState, t: number | null, playing: boolean) => {
    if (!playing) s.fade.clear();
    if (t === null) {
      s.activeNodes = null;
      s.activeEdges = null;
      callbacks.current.onActiveCount(b.graph.size);
      return;
    }
    const a = activeAt(b.graph.nodes().map((id) => ({ id })), b.edges, t);
    if (playing) {
      const now = performance.now();
      for (const id of a.activeNodes) if (s.activeNodes && !s.activeNodes.has(id)) s.fade.set(id, now);
      for (const id of a.activeEdges) if (s.activeEdges && !s.activeEdges.has(id)) s.fade.set(id, now);
      if (s.fade.size > 0 && b.fadeFrame === null) {
        const loop = (ms: number) => {
          for (const [id, at] of s.fade) if (ms - at > 320) s.fade.delete(id);
          b.renderer?.refresh();
          b.fadeFrame = s.fade.size > 0 ? requestAnimationFrame(loop) : null;
        };
        b.fadeFrame = requestAnimationFrame(loop);
      }
    }
    s.activeNodes = a.activeNodes;
    s.activeEdges = a.activeEdges;
    callbacks.current.onActiveCount([...a.activeEdges].filter((id) => b.graph.hasEdge(id)).length);
  };

  // Refreshes the picture at every frame until `ms` from now (a fade running).
  const animateFor = (b: Built, ms: number) => {
    b.frameUntil = Math.max(b.frameUntil, performance.now() + ms);
    if (b.frame !== null) return;
    const tick = (t: number) => {
      b.renderer?.refresh();
      b.frame = t < b.frameUntil ? requestAnimationFrame(tick) : null;
    };
    b.frame = requestAnimationFrame(tick);
  };

  // Derived edges shown: a fade-in from `toggle` (none above 400 of them), refreshed at every frame
  // for 620 ms; while 1 to 400 are shown they pulse, refreshed 30 times a second.
  const reveal = (b: Built, s: CanvasState, toggle: DerivedToggle) => {
    const count = callbacks.current.derivedCount;
    const animated = count >= 1 && count <= 400;
    s.derivedRevealed = true;
    s.pulse = animated;
    s.derivedToggle = animated ? toggle : null;
    if (animated) {
      animateFor(b, 620);
      b.pulseTimer = setInterval(() => b.renderer?.refresh(), 1000 / 30);
    }
    b.renderer?.refresh();
  };

  // Derived edges stay hidden when a view is first shown and appear 500 ms later, or 500 ms after the
  // switch is turned on. Turning it off fades them out over 420 ms; turning it on while that fade
  // runs brings them back from where the fade was. Above 400 derived edges nothing fades.
  const switchDerived = (b: Built, s: CanvasState, on: boolean, changed: boolean) => {
    if (b.revealTimer) clearTimeout(b.revealTimer);
    if (b.pulseTimer) clearInterval(b.pulseTimer);
    b.revealTimer = null;
    b.pulseTimer = null;
    const now = performance.now();
    const count = callbacks.current.derivedCount;
    const fades = changed && count >= 1 && count <= 400;
    const fadingOut = s.derivedToggle !== null && !s.derivedToggle.on && derivedProgress(s.derivedToggle, now) < 1;
    if (!on) {
      s.derivedRevealed = false;
      s.pulse = false;
      s.derivedToggle = fades ? startDerivedFade(s.derivedToggle, false, now) : null;
      if (fades) animateFor(b, DERIVED_FADE_MS);
      b.renderer?.refresh();
      return;
    }
    if (fades && fadingOut) {
      reveal(b, s, startDerivedFade(s.derivedToggle, true, now));
      return;
    }
    s.derivedRevealed = false;
    s.derivedToggle = null;
    b.renderer?.refresh();
    b.revealTimer = setTimeout(() => {
      b.revealTimer = null;
      reveal(b, s, { start: performance.now(), on: true });
    }, 500);
  };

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
    if (b && changed) switchDerived(b, state.current, props.showDerived, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the built canvas lives in a ref; only flipping the switch animates it
  }, [props.showDerived]);

  useEffect(() => {
    const b = built.current;
    if (!b) return;
    applyTime(b, state.current, props.timeT, props.playing);
    b.renderer?.refresh();
  }, [props.timeT, props.view, props.playing]);

  // Theme changes: recolour without moving a node.
  useEffect(() => {
    let pending = 0;
    const recolour = () => {
      cancelAnimationFrame(pending);
      pending = requestAnimationFrame(() => {
        const s = state.current;
        s.theme = readTheme();
        const b = built.current;
        if (!b) return;
        b.graph.forEachNode((n, a) => b.graph.mergeNodeAttributes(n, nodeColours(s.theme, a.catIndex as number)));
        b.graph.forEachEdge((e, a) => b.graph.setEdgeAttribute(e, "color", edgeColour(s.theme, a as never)));
        if (b.renderer) {
          b.renderer.setSetting("labelColor", { color: s.theme.labelFg });
          b.renderer.setSetting("edgeLabelColor", { color: s.theme.labelMeta });
          b.renderer.setSetting("labelFont", s.theme.font);
          b.renderer.setSetting("edgeLabelFont", s.theme.font);
          b.renderer.refresh();
        }
      });
    };
    const media = window.matchMedia("(prefers-color-scheme: dark)");
    media.addEventListener("change", recolour);
    const observer = new MutationObserver(recolour);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    const storage = (e: StorageEvent) => (e.key === null || e.key === "kivo.theme") && recolour();
    window.addEventListener("storage", storage);
    return () => {
      cancelAnimationFrame(pending);
      media.removeEventListener("change", recolour);
      observer.disconnect();
      window.removeEventListener("storage", storage);
    };
  }, []);

  useImperativeHandle(ref, () => ({
    zoomIn: () => built.current?.renderer?.getCamera().animatedZoom({ duration: 220 }),
    zoomOut: () => built.current?.renderer?.getCamera().animatedUnzoom({ duration: 220 }),
    fit: () => built.current?.renderer?.getCamera().animatedReset({ duration: 300 }),
    applyLayout(kind: LayoutKind) {
      const b = built.current;
      if (!b || b.graph.order === 0) return;
      if (b.stopTimer) clearTimeout(b.stopTimer);
      b.stopTimer = null;
      b.layout?.stop();
      callbacks.current.onStabilizing(false);
      if (kind === "force") {
        forceAtlas2.assign(b.graph, { iterations: 60, settings: b.fa2 });
        startForce(b);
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
      b.renderer?.getCamera().animatedReset({ duration: 300 });
    },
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
