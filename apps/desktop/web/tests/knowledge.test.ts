import { expect, test } from "vitest";
import {
  activeAt,
  atForCursor,
  buildPicture,
  checkResultText,
  classTree,
  counterText,
  countedEntities,
  cursorOfAt,
  decisionLabel,
  decisionText,
  defaultClassColour,
  descendants,
  duplicateReason,
  fileSizeText,
  foldedLabel,
  inferenceResultText,
  lastRunText,
  mixColour,
  quoteText,
  scrubBars,
  splitFacts,
  groupFacts,
  timelineFacts,
  typedDate,
  type DecisionNames,
  type GraphEdge,
  type GraphNode,
} from "../src/lib/knowledge";
import { normalizeGraphIds } from "../src/api/client";
import Graph from "graphology";

const node = (id: string, extra: Partial<GraphNode> = {}): GraphNode => ({
  id,
  name: `N${id}`,
  type_key: null,
  type_label: null,
  color: 0,
  shape: "circle",
  degree: 0,
  disambiguator: null,
  kind: null,
  ...extra,
});
const edge = (id: string, source: string, target: string, extra: Partial<GraphEdge> = {}): GraphEdge => ({
  id,
  source,
  target,
  predicate: "knows",
  label: "knows",
  inferred: false,
  derived: false,
  rule: null,
  premises: [],
  valid_from: null,
  valid_to: null,
  confidence: 1,
  contested: false,
  blocked: false,
  ...extra,
});

test("parallel edges bend to opposite sides by ±0.18 and a lone edge is straight", () => {
  const view = {
    nodes: [node("1"), node("2"), node("3")],
    edges: [edge("a", "1", "2"), edge("b", "2", "1"), edge("c", "1", "2"), edge("d", "2", "3"), edge("e", "1", "9")],
  };
  const p = buildPicture(view);
  const by = Object.fromEntries(p.edges.map((e) => [e.id, e]));
  // a: offset −1, source before target; b: offset 0; c: offset +1.
  expect([by.a.curvature, by.b.curvature, by.c.curvature]).toEqual([-0.18, 0, 0.18]);
  expect([by.a.type, by.b.type, by.c.type, by.d.type]).toEqual(["curved", "line", "curved", "line"]);
  // Two edges: offsets −0.5 and +0.5, the second drawn the other way round keeps its own side.
  const two = buildPicture({ nodes: [node("1"), node("2")], edges: [edge("x", "1", "2"), edge("y", "2", "1")] });
  expect(two.edges.map((e) => e.curvature)).toEqual([-0.09, -0.09]);
  // An edge to a node outside the view is skipped; a repeated node is added once.
  expect(by.e).toBeUndefined();
  expect(buildPicture({ nodes: [node("1"), node("1")], edges: [] }).nodes).toHaveLength(1);
});

test("an inverse derived edge folds into a premise that is drawn", () => {
  const view = {
    nodes: [node("1"), node("2")],
    edges: [
      edge("p", "1", "2", { label: "manages", predicate: "manages" }),
      edge("q", "2", "1", {
        label: "reports to",
        predicate: "reports_to",
        derived: true,
        rule: "inverse",
        premises: ["p"],
      }),
      edge("r", "2", "1", { label: null, predicate: "led_by", derived: true, rule: "inverse", premises: ["missing"] }),
    ],
  };
  const p = buildPicture(view);
  expect(p.edges.map((e) => e.id)).toEqual(["p", "derived:r"]);
  expect(p.edges[0].alsoLabels).toEqual(["reports to"]);
  expect(foldedLabel(p.edges[0].label, p.edges[0].alsoLabels)).toBe("MANAGES ⁻¹ REPORTS TO");
  // Flags, sizes and labels of the attribute table.
  const flags = buildPicture({
    nodes: [
      node("1", { kind: "meeting" }),
      node("2", { shape: "square", degree: 100 }),
      node("3", { type_key: "note_source", degree: 4 }),
    ],
    edges: [edge("s", "1", "2", { predicate: "mentioned_in", contested: true, blocked: true })],
  });
  expect(flags.nodes.map((n) => [n.type, n.source, n.size, n.typeLabel])).toEqual([
    ["square", true, 5, "Untyped"],
    ["square", false, 13, "Untyped"],
    ["square", true, 5 + 3.2, "Untyped"],
  ]);
  expect(flags.edges[0]).toMatchObject({
    label: "⚠ KNOWS",
    size: 0.7,
    contested: true,
    blocked: true,
    source_link: true,
  });
});

test("a stored fact, a derived fact and a blocked derivation with the same row id are three edges", () => {
  // Row ids of different tables coincide: 52 is a stored fact, a derived fact resting on it (folded
  // away only for the inverse rule) and an open violation blocking a derivation.
  const view = {
    nodes: [node("1"), node("2"), node("3")],
    edges: [
      edge("52", "1", "2"),
      edge("52", "1", "3", { derived: true, rule: "transitive", premises: ["52"] }),
      edge("52", "2", "3", { derived: true, blocked: true, rule: "transitive", premises: ["52"] }),
      edge("53", "2", "1", { derived: true, rule: "inverse", premises: ["52"] }),
    ],
  };
  const p = buildPicture(view);
  expect(p.edges.map((e) => [e.id, e.ref])).toEqual([
    ["52", "52"],
    ["derived:52", "52"],
    ["blocked:52", "52"],
  ]);
  expect(p.edges[0].alsoLabels).toEqual(["knows"]);
  // The canvas's multigraph takes every key once; the same row twice in one view is drawn once.
  const g = new Graph({ multi: true, type: "directed" });
  for (const n of p.nodes) g.addNode(n.id);
  for (const e of p.edges) g.addDirectedEdgeWithKey(e.id, e.source, e.target);
  expect(g.size).toBe(3);
  expect(buildPicture({ nodes: view.nodes, edges: [view.edges[0], view.edges[0]] }).edges).toHaveLength(1);
  // A derived edge never folds into another derived edge that shares a premise's id.
  const onlyDerived = buildPicture({ nodes: view.nodes, edges: [view.edges[1], view.edges[3]] });
  expect(onlyDerived.edges.map((e) => e.id)).toEqual(["derived:52", "derived:53"]);
});

test("the time filter: the end is exclusive, the start inclusive, undated facts always active", () => {
  const t = Date.parse("2024-06-01T00:00:00Z");
  const edges = [
    { id: "ends", source: "1", target: "2", valid_from: "2020-01-01T00:00:00Z", valid_to: "2024-06-01T00:00:00Z" },
    { id: "starts", source: "2", target: "3", valid_from: "2024-06-01T00:00:00Z", valid_to: null },
    { id: "undated", source: "4", target: "5", valid_from: null, valid_to: null },
    { id: "later", source: "6", target: "7", valid_from: "2025-01-01", valid_to: null },
  ];
  const nodes = ["1", "2", "3", "4", "5", "6", "7", "8"].map((id) => ({ id }));
  const a = activeAt(nodes, edges, t);
  expect([...a.activeEdges].sort()).toEqual(["starts", "undated"]);
  expect([...a.activeNodes].sort()).toEqual(["2", "3", "4", "5", "8"]);
  // Before every dated start only the undated fact and the lone node stay.
  const early = activeAt(nodes, edges, Date.parse("2000-01-01T00:00:00Z"));
  expect([...early.activeEdges]).toEqual(["undated"]);
  expect([...early.activeNodes].sort()).toEqual(["4", "5", "8"]);
});

test("colours mix per channel, the default class colour needs 64-bit arithmetic", () => {
  expect(mixColour("#000000", "#ffffff", 0.5)).toBe("#808080");
  expect(mixColour("#fff", "#000", 2)).toBe("#000000");
  expect(mixColour("#ff000080", "#0000ffff", 0.5, true)).toBe("#800080c0");
  expect(mixColour("#ff000080", "#0000ff", 0.5)).toBe("#800080");
  expect(mixColour("zz0000", "#000000", 0)).toBe("#000000");
  // FNV-1a then the finaliser's first half; a Number-only version gets these wrong.
  const keys = ["", "person", "organization", "contract", "café"];
  const got = keys.map(defaultClassColour);
  expect(got.every((v) => Number.isInteger(v) && v >= 0 && v < 16)).toBe(true);
  expect(got).toEqual(keys.map(referenceColour));
});

// Mixes are kept once made: the amount and the alpha switch tell apart mixes of the same two colours,
// and answers stay right once the store has been dropped for holding too many.
test("a kept colour mix is the one asked for", () => {
  const cases: [string, string, number, boolean, string][] = [
    ["#ff000080", "#0000ffff", 0.5, true, "#800080c0"],
    ["#ff000080", "#0000ffff", 0.5, false, "#800080"],
    ["#ff000080", "#0000ffff", 0.25, true, "#bf0040a0"],
    ["#ff000080", "#0000ffff", 0.25, false, "#bf0040"],
    ["#0000ffff", "#ff000080", 0.25, true, "#4000bfdf"],
  ];
  const check = () => cases.forEach(([a, b, t, blend, want]) => expect(mixColour(a, b, t, blend)).toBe(want));
  check();
  check();
  for (let i = 0; i <= 5000; i++) mixColour("#000000", "#ffffff", i / 5000);
  check();
  expect(mixColour("#000000", "#ffffff", 0.5)).toBe("#808080");
});

// An independent reference of the default colour over 32-bit halves.
function referenceColour(key: string): number {
  let hi = 0xcbf29ce4 >>> 0;
  let lo = 0x84222325 >>> 0;
  const mul = (ah: number, al: number, bh: number, bl: number): [number, number] => {
    const a = [al & 0xffff, al >>> 16, ah & 0xffff, ah >>> 16];
    const b = [bl & 0xffff, bl >>> 16, bh & 0xffff, bh >>> 16];
    const r = [0, 0, 0, 0];
    for (let i = 0; i < 4; i++) for (let j = 0; i + j < 4; j++) r[i + j] += a[i] * b[j];
    for (let i = 0; i < 3; i++) {
      r[i + 1] += Math.floor(r[i] / 0x10000);
      r[i] %= 0x10000;
    }
    r[3] %= 0x10000;
    return [((r[3] << 16) | r[2]) >>> 0, ((r[1] << 16) | r[0]) >>> 0];
  };
  for (const byte of new TextEncoder().encode(key)) {
    lo = (lo ^ byte) >>> 0;
    [hi, lo] = mul(hi, lo, 0x00000100, 0x000001b3);
  }
  const shift33 = () => {
    lo = (lo ^ (hi >>> 1)) >>> 0;
  };
  shift33();
  [hi, lo] = mul(hi, lo, 0xff51afd7, 0xed558ccd);
  shift33();
  return lo % 16;
}

test("the explorer's texts: counter, route date, last run, inference result", () => {
  expect(counterText({ nodeCount: 150, totalNodes: 900, edgeCount: 40, totalEdges: 2000, activeCount: null })).toBe(
    "showing 150 of 900 entities · 40 of 2000 facts",
  );
  expect(counterText({ nodeCount: 90, totalNodes: 90, edgeCount: 12, totalEdges: 12, activeCount: 3 })).toBe(
    "90 entities · 12 facts · 3 active",
  );
  expect(counterText({ nodeCount: 1, totalNodes: 1, edgeCount: 1, totalEdges: 1, activeCount: null })).toBe(
    "1 entity · 1 fact",
  );
  expect(counterText({ nodeCount: 1, totalNodes: 2, edgeCount: 0, totalEdges: 1, activeCount: null })).toBe(
    "showing 1 of 2 entities · 0 of 1 fact",
  );
  // The counter counts entities as Settings does: neither the owner entity nor a source node.
  const counted: Array<[GraphNode[], number]> = [
    [[], 0],
    [[node("1")], 0],
    [[node("1"), node("2"), node("3")], 2],
    [[node("2"), node("-4", { kind: "meeting" }), node("-5", { type_key: "note_source" })], 1],
    [[node("11"), node("21")], 2],
  ];
  for (const [nodes, n] of counted) expect(countedEntities(nodes)).toBe(n);
  expect(checkResultText({ predicates_with_axioms: 2, inserted: 0, found: 0, edges: 1 })).toBe(
    "1 fact checked, no contradictions",
  );
  const now = Date.parse("2026-05-10T12:00:00Z");
  expect([
    atForCursor(null, now),
    atForCursor(now - 3600_000, now),
    atForCursor(Date.parse("2024-02-03T10:00:00Z"), now),
  ]).toEqual(["all", undefined, "2024-02-03"]);
  expect([
    cursorOfAt("all", now),
    cursorOfAt(undefined, now),
    cursorOfAt("2024-02-03", now),
    cursorOfAt("soon", now),
  ]).toEqual([null, now, Date.parse("2024-02-03T00:00:00Z"), now]);
  const ago = (min: number) => new Date(now - min * 60_000).toISOString();
  expect([null, ago(0.5), ago(5), ago(90), ago(47 * 60), ago(49 * 60)].map((a) => lastRunText(a, now))).toEqual([
    "never",
    "just now",
    "5 min ago",
    "2 h ago",
    "47 h ago",
    "2 d ago",
  ]);
  expect([
    inferenceResultText({ inserted: 0, invalidated: 0 }),
    inferenceResultText({ inserted: 4, invalidated: 1, capped: 2 }),
  ]).toEqual(["Nothing changed.", "4 added · 1 retracted · 2 hit the cap"]);
});

test("the scrubber's bars: five empty years without a date, merged groups past 220 units", () => {
  const now = Date.parse("2026-05-10T12:00:00Z");
  const none = scrubBars([{ valid_from: null }], "year", now);
  expect(none.bars.map((b) => b.label)).toEqual(["2021", "2022", "2023", "2024", "2025", "2026"]);
  expect(none.bars.every((b) => b.count === 0)).toBe(true);
  const months = scrubBars(
    [{ valid_from: "2026-01-15T00:00:00Z" }, { valid_from: "2026-03-01" }, { valid_from: "2026-03-31T23:59:59Z" }],
    "month",
    now,
  );
  expect(months.bars.map((b) => [b.label, b.count])).toEqual([
    ["2026-01", 1],
    ["2026-02", 0],
    ["2026-03", 2],
    ["2026-04", 0],
    ["2026-05", 0],
  ]);
  const days = scrubBars([{ valid_from: "2024-01-01" }], "day", now);
  expect(days.bars.length).toBeLessThanOrEqual(220);
  expect(days.bars[0].merged).toBe(Math.ceil(862 / 220));
  expect(days.bars.reduce((a, b) => a + b.count, 0)).toBe(1);
});

test("the review inbox's texts", () => {
  expect([
    duplicateReason("contains"),
    duplicateReason("type_drift|person vs place"),
    duplicateReason("odd|x"),
  ]).toEqual(["One name contains the other", "Same name arrived under a different type — person vs place", "odd|x"]);
  expect([decisionLabel("merge.revert"), decisionLabel("entity.renamed"), decisionLabel("something.new")]).toEqual([
    ["Reverted merge", "warning"],
    ["Renamed", "neutral"],
    ["Changed", "neutral"],
  ]);
  expect([typedDate("2024-2-3"), typedDate("2024-02-30"), typedDate(" 2024-02-03 ")]).toEqual([
    null,
    null,
    "2024-02-03",
  ]);
  expect([quoteText("[2024-05-01 09:30]   Ada joined"), quoteText("[2024-05-01] Ada"), quoteText("plain [x]")]).toEqual(
    ["Ada joined", "Ada", "plain [x]"],
  );
  expect([
    checkResultText({ predicates_with_axioms: 0 }),
    checkResultText({ predicates_with_axioms: 2, inserted: 3, found: 3 }),
    checkResultText({ predicates_with_axioms: 2, inserted: 0, found: 1 }),
    checkResultText({ predicates_with_axioms: 2, inserted: 0, found: 0, edges: 40 }),
  ]).toEqual([
    "No axioms declared, so nothing was checked.",
    "3 new",
    "Nothing new",
    "40 facts checked, no contradictions",
  ]);
});

test("the class tree, descendants through any parent, and file sizes", () => {
  const c = (id: number, primary: number | null, parents: number[] = primary === null ? [] : [primary]) => ({
    id,
    key: `k${id}`,
    label: `C${id}`,
    color: 0,
    shape: "circle",
    parents,
    primary_parent: primary,
  });
  const classes = [c(1, null), c(2, 1), c(3, 99), c(4, 2), c(5, 3, [3, 2])];
  expect(classTree(classes).map((r) => [r.cls.id, r.depth, r.hasChildren])).toEqual([
    [1, 0, true],
    [2, 1, true],
    [4, 2, false],
    [3, 0, true],
    [5, 1, false],
  ]);
  expect([...descendants(classes, 2)].sort()).toEqual(["2", "4", "5"]);
  // A cycle of primary parents still lists every class once.
  expect(classTree([c(1, 2), c(2, 1)]).map((r) => r.cls.id)).toEqual([1, 2]);
  expect([fileSizeText(1023), fileSizeText(1536), fileSizeText(2_000_000)]).toEqual(["1023 B", "2 KB", "1953 KB"]);
});

test("the entity panel's facts: an end equal to now is past, groups by size, the timeline by start", () => {
  const now = "2026-05-10T12:00:00.000Z";
  const f = (
    id: string,
    direction: string,
    key: string,
    from: string | null,
    to: string | null,
    temporal = "state",
  ) => ({
    id,
    direction,
    predicate_key: key,
    predicate_label: key.replace("_", " "),
    valid_from: from,
    valid_to: to,
    temporal,
  });
  const facts = [
    f("ends-now", "out", "works_at", "2020-01-01T00:00:00Z", now),
    f("later", "out", "works_at", "2027-01-01T00:00:00Z", null),
    f("b", "out", "knows", "2021-01-01T00:00:00Z", null),
    f("a", "out", "knows", null, null),
    f("c", "out", "knows", "2019-01-01T00:00:00Z", "2030-01-01T00:00:00Z"),
    f("in", "in", "knows", null, null, "eternal"),
  ];
  const { current, past } = splitFacts(facts, now);
  expect(past.map((x) => x.id)).toEqual(["ends-now", "later"]);
  expect(groupFacts(current).map((g) => g.map((x) => x.id))).toEqual([["c", "b", "a"], ["in"]]);
  // Every fact past: no group is left, only the past count.
  expect(splitFacts([facts[0]], now).current).toEqual([]);
  const { dated, undated } = timelineFacts(facts);
  expect(dated.map((x) => x.id)).toEqual(["c", "ends-now", "b", "later"]);
  expect(undated.map((x) => x.id)).toEqual(["a", "in"]);
});

test("a review history line reads the detail as the store writes it", () => {
  // [action, stored detail text, target id, line]
  const rows: Array<[string, string, number | null, string]> = [
    ["review.keep", '{"left":12,"right":13}', 5, "entity #12 ≟ entity #13"],
    ["review.merge", '{"merge":3,"source":13,"target":12}', 5, "entity #13 → entity #12"],
    [
      "fact.reject",
      '{"confidence":0.800000011920929,"id":1,"object":"Acme","object_id":3,"object_value":null,"predicate":"works at","predicate_id":1,"subject":"Ada","subject_id":2,"valid_from":"2021-03-01","valid_to":null}',
      1,
      "Ada — works at → Acme",
    ],
    [
      "fact.reject",
      '{"confidence":0.5,"id":2,"object":null,"object_id":null,"object_value":"blue","predicate":"favourite colour","predicate_id":2,"subject":"Ada","subject_id":2,"valid_from":null,"valid_to":null}',
      2,
      "Ada — favourite colour → blue",
    ],
    ["fact.reject", "null", 9, "fact #9"],
    ["fact.close", '{"corrected":14,"valid_to":"2024-02-03"}', 1, "fact #1"],
    ["fact.confirm", "{}", 1, "fact #1"],
    [
      "pending.confirm",
      '{"confidence":0.6000000238418579,"fact_id":15,"object":"acme","object_value":null,"predicate":"works at","proposed_predicate":null,"quote":"Ada works at acme.","subject":"Ada","valid_from":null,"valid_to":null}',
      10,
      "Ada — works at → acme",
    ],
    [
      "pending.reject",
      '{"confidence":0.6,"object":null,"object_value":{"unit":"kg","value":3},"predicate":null,"proposed_predicate":"weighs","quote":"q","subject":"Box","valid_from":null,"valid_to":null}',
      11,
      "Box — weighs → 3",
    ],
    ["conflict.keep", '{"close_at":null,"new_fact":8,"old_fact":7}', 2, "fact #7 · vs · fact #8"],
    [
      "merge.apply",
      '{"corrections":1,"moved":4,"reason":"auto_merged","source":13,"target":12}',
      3,
      "entity #13 → entity #12",
    ],
    ["merge.revert", '{"source":13,"target":12}', 3, "entity #13 → entity #12"],
    ["violation.accepted", '{"close_at":null,"fact":21}', 6, "fact #21"],
    ["violation.retract", '{"fact":21}', 6, "fact #21"],
    ["defect.accepted", "{}", 4, "defect #4"],
    ["entity.renamed", '{"from":"Ada","to":"Ada King"}', 2, "Ada → Ada King"],
    ["entity.retyped", '{"batch":2,"from_type_id":null,"to_type_id":1}', 2, "entity #2: Untyped → class #1"],
    // Details that name their parts are read by name.
    [
      "conflict.close_old",
      '{"new_object":"Initech","old_object":"Acme","old_subject":"Ada","predicate":"works at"}',
      2,
      "Ada — works at → Acme · vs · Initech",
    ],
    ["review.keep", '{"left":"Ada","right":"Ada L."}', 5, "Ada ≟ Ada L."],
    ["something.new", "{}", null, "? → ?"],
  ];
  for (const [action, stored, target, line] of rows) {
    // As the inbox receives the event: ids of known keys turned into texts by the client.
    const ev = normalizeGraphIds({ action, detail: JSON.parse(stored), target_id: target }) as {
      detail: unknown;
      target_id: string | null;
    };
    expect(decisionText(action, ev.detail, ev.target_id), `${action} ${stored}`).toBe(line);
  }
});

test("a review history line shows the names the history answers for the ids it keeps", () => {
  const names: DecisionNames = {
    entities: { "2": "Ada", "12": "Acme", "13": "ACME Corp" },
    facts: {
      "1": { subject: "Ada", predicate: "works at", object: "Acme" },
      "7": { subject: "Ada", predicate: "age", object: null, object_value: 41 },
      "9": { subject: "Ada", predicate: null, object: "Acme" },
    },
    classes: { "1": "Person" },
  };
  // [action, stored detail text, target id, line]
  const rows: Array<[string, string, number | null, string]> = [
    ["review.keep", '{"left":12,"right":13}', 5, "Acme ≟ ACME Corp"],
    ["review.merge", '{"merge":3,"source":13,"target":12}', 5, "ACME Corp → Acme"],
    ["merge.revert", '{"source":13,"target":12}', 3, "ACME Corp → Acme"],
    ["fact.confirm", "{}", 1, "Ada — works at → Acme"],
    ["fact.close", '{"corrected":14,"valid_to":"2024-02-03"}', 9, "Ada — ? → Acme"],
    // A fact whose row is gone keeps its number.
    ["conflict.keep", '{"close_at":null,"new_fact":8,"old_fact":7}', 2, "Ada — age → 41 · vs · fact #8"],
    ["violation.retract", '{"fact":1}', 6, "Ada — works at → Acme"],
    // Targets that are not stored facts are never looked up as facts.
    ["violation.accepted", "{}", 1, "fact #1"],
    ["pending.confirm", "{}", 1, "fact #1"],
    ["defect.accepted", "{}", 1, "defect #1"],
    ["entity.retyped", '{"batch":2,"from_type_id":null,"to_type_id":1}', 2, "Ada: Untyped → Person"],
  ];
  for (const [action, stored, target, line] of rows) {
    const ev = normalizeGraphIds({ action, detail: JSON.parse(stored), target_id: target }) as {
      detail: unknown;
      target_id: string | null;
    };
    expect(decisionText(action, ev.detail, ev.target_id, names), `${action} ${stored}`).toBe(line);
  }
});
