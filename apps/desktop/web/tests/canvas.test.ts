import Graph from "graphology";
import { expect, test } from "vitest";
import { mixColour } from "../src/lib/knowledge";
import { startDerivedFade, styleEdge, styleNode, type CanvasState, type Theme } from "../src/knowledge/canvasStyle";
import { packSquareNode, squareDefinition, SQUARE_STRIDE } from "../src/knowledge/squareNode";

test("a square node packs its position, size, four band colours and picking colour", () => {
  const array = new Float32Array(SQUARE_STRIDE * 2);
  const picking = new Float32Array(new Uint32Array([0xff030201]).buffer)[0];
  packSquareNode(array, SQUARE_STRIDE, picking, {
    x: 3.5,
    y: -2,
    size: 9,
    ringColor: "#ff0000",
    borderColor: "#00ff00",
    shellColor: "#0000ff80",
  });
  expect([...array.slice(0, SQUARE_STRIDE)]).toEqual(new Array(SQUARE_STRIDE).fill(0));
  expect([...array.slice(SQUARE_STRIDE, SQUARE_STRIDE + 3)]).toEqual([3.5, -2, 9]);
  const bytes = new Uint8Array(array.buffer, (SQUARE_STRIDE + 3) * 4, 5 * 4);
  const words = [0, 1, 2, 3, 4].map((i) => [...bytes.slice(i * 4, i * 4 + 4)]);
  // Ring, border, shell, fill (missing: transparent black); alphas keep their lowest bit clear,
  // which the shader's 255/254 undoes. Then the picking colour, bit for bit.
  expect(words).toEqual([
    [255, 0, 0, 254],
    [0, 255, 0, 254],
    [0, 0, 255, 128],
    [0, 0, 0, 0],
    [1, 2, 3, 255],
  ]);

  // The program reads the buffer in the same order and stride.
  const def = squareDefinition();
  expect(def.ATTRIBUTES.map((a) => a.name)).toEqual([
    "a_position",
    "a_size",
    "a_ringColor",
    "a_borderColor",
    "a_shellColor",
    "a_fillColor",
    "a_id",
  ]);
  expect(def.ATTRIBUTES.reduce((n, a) => n + (a.normalized ? 1 : a.size), 0)).toBe(SQUARE_STRIDE);
  expect(def.VERTICES).toBe(6);
});

const theme: Theme = {
  bg: "#ffffff",
  grid: "#000000",
  gridAlpha: 0.05,
  shell: "#eeeeee",
  core: "#cccccc",
  border: "#888888",
  muted: "#dddddd",
  edge: "#555555",
  inferred: "#666666",
  source: "#777777",
  derived: "#2040c0",
  derivedDim: "#a0b0e0",
  contest: "#e02020",
  dim: "#f0f0f0",
  focus: "#101010",
  focusDerived: "#0020ff",
  labelBg: "#ffffff",
  labelFg: "#111111",
  labelMeta: "#444444",
  labelBorder: "#cccccc",
  palette: ["#ff8800"],
  font: "sans-serif",
};

const state = (over: Partial<CanvasState> = {}): CanvasState => ({
  theme,
  hiddenTypes: new Set(),
  activeNodes: null,
  activeEdges: null,
  showDerived: true,
  derivedRevealed: true,
  derivedToggle: null,
  pulse: false,
  fade: new Map(),
  hoverNode: null,
  hoverEdge: null,
  selected: null,
  ...over,
});

// Three nodes in a row; d1 is a derived edge from a to b, d2 a derived edge from b to c.
function picture() {
  const g = new Graph({ multi: true, type: "directed" });
  for (const n of ["a", "b", "c"])
    g.addNode(n, {
      size: 10,
      label: n,
      typeKey: "",
      color: "#cc8844",
      shellColor: "#eeddcc",
      borderColor: "#aa8866",
      typeColor: "#ff8800",
    });
  g.addDirectedEdgeWithKey("d1", "a", "b", { size: 1, label: "NEAR", derived: true, color: theme.derived });
  g.addDirectedEdgeWithKey("d2", "b", "c", { size: 1, label: "NEAR", derived: true, color: theme.derived });
  g.addDirectedEdgeWithKey("p", "a", "c", { size: 1, label: "KNOWS", color: theme.edge });
  return g;
}

const edgeAt = (g: Graph, id: string, s: CanvasState, now: number) => styleEdge(id, g.getEdgeAttributes(id), g, s, now);

test("derived edges fade out over 420 ms when switched off, and back from the same point", () => {
  const g = picture();
  // Switched off at 1000: the colour goes from the derived colour to the dim one, without a label.
  const off = state({ showDerived: false, derivedRevealed: false, derivedToggle: startDerivedFade(null, false, 1000) });
  const cases: Array<[number, string | null]> = [
    [1000, theme.derived],
    [1105, mixColour(theme.derived, theme.dim, 0.25)],
    [1210, mixColour(theme.derived, theme.dim, 0.5)],
    [1420, null],
  ];
  for (const [now, colour] of cases) {
    const e = edgeAt(g, "d1", off, now);
    if (colour === null) expect(e.hidden, `at ${now}`).toBe(true);
    else expect([e.hidden, e.color, e.label], `at ${now}`).toEqual([undefined, colour, ""]);
  }
  // With a node selected the fade starts from the focus colours: touching edges from the focus
  // derived colour, the others from the dim colour.
  const focused = { ...off, selected: "a" };
  expect([edgeAt(g, "d1", focused, 1210).color, edgeAt(g, "d2", focused, 1210).color]).toEqual([
    mixColour(theme.focusDerived, theme.dim, 0.5),
    theme.dim,
  ]);
  // Switched on again a quarter of the way: the fade-in starts three quarters in, same colour.
  const back = state({ derivedToggle: startDerivedFade(off.derivedToggle, true, 1105) });
  expect(edgeAt(g, "d1", back, 1105).color).toBe(edgeAt(g, "d1", off, 1105).color);
  expect(edgeAt(g, "d1", back, 1210).color).toBe(mixColour(theme.dim, theme.derived, 1));
  // A switch-on from rest starts at the dim colour; before the reveal the edges are hidden.
  const on = state({ derivedToggle: startDerivedFade(null, true, 5000) });
  expect([edgeAt(g, "d1", on, 5000).color, edgeAt(g, "d1", on, 5210).color, edgeAt(g, "d1", on, 5420).color]).toEqual([
    theme.dim,
    mixColour(theme.dim, theme.derived, 0.5),
    theme.derived,
  ]);
  expect(edgeAt(g, "d1", state({ derivedRevealed: false }), 0).hidden).toBe(true);
  // The pulse: full colour at the wave's ends, the dim phase half way; plain edges never change.
  const pulsing = state({ pulse: true });
  expect([0, 550, 1100, 2200].map((t) => edgeAt(g, "d1", pulsing, t).color)).toEqual([
    theme.derived,
    mixColour(theme.derivedDim, theme.derived, 0.5),
    theme.derivedDim,
    theme.derived,
  ]);
  expect(edgeAt(g, "p", off, 1210).color).toBe(theme.edge);
});

test("during playback what turns active grows and colours in over 320 ms, its label last", () => {
  const g = picture();
  const s = state({
    activeNodes: new Set(["a", "b", "c"]),
    activeEdges: new Set(["p"]),
    fade: new Map([
      ["a", 1000],
      ["p", 1000],
    ]),
  });
  const a = g.getNodeAttributes("a");
  const rows = [0, 160, 224, 320].map((dt) => {
    const n = styleNode("a", a, g, s, 1000 + dt);
    const e = edgeAt(g, "p", s, 1000 + dt);
    return [n.size, n.color, n.label, e.color, e.label];
  });
  expect(rows).toEqual([
    [7 * 0.55, theme.muted, "", theme.dim, ""],
    [7 * 0.775, mixColour(theme.muted, "#cc8844", 0.5), "", mixColour(theme.dim, theme.edge, 0.5), ""],
    [7 * (0.55 + 0.45 * 0.7), mixColour(theme.muted, "#cc8844", 0.7), "a", mixColour(theme.dim, theme.edge, 0.7), ""],
    [7, "#cc8844", "a", theme.edge, "KNOWS"],
  ]);
});

test("focus on an end of an edge with folded inverse labels shows them; a hover beside a selection moves no other node", () => {
  const g = picture();
  g.setEdgeAttribute("p", "alsoLabels", ["reports to", "led by"]);
  const label = (over: Partial<CanvasState>) => edgeAt(g, "p", state(over), 0).label;
  expect([
    label({}),
    label({ hoverEdge: "p" }),
    label({ hoverNode: "c" }),
    label({ selected: "a" }),
    label({ hoverNode: "b" }),
  ]).toEqual([
    "KNOWS",
    "KNOWS ⁻¹ REPORTS TO / LED BY",
    "KNOWS ⁻¹ REPORTS TO / LED BY",
    "KNOWS ⁻¹ REPORTS TO / LED BY",
    "",
  ]);
  // With "a" selected, hovering "c" changes "c" alone among the nodes: its ring, size and card.
  const nodes = (hoverNode: string | null) =>
    ["a", "b", "c"].map((n) => styleNode(n, g.getNodeAttributes(n), g, state({ selected: "a", hoverNode }), 0));
  const [calm, hovered] = [nodes(null), nodes("c")];
  expect(hovered.slice(0, 2)).toEqual(calm.slice(0, 2));
  expect(hovered[2]).toMatchObject({
    ringColor: mixColour("#ff8800", theme.border, 0.7),
    hideBaseLabel: true,
    zIndex: 4,
  });
  expect(calm[2].ringColor).not.toBe(hovered[2].ringColor);
});
