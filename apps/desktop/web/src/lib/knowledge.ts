// The pure logic of the knowledge views: the picture built from a graph view (folded inverse edges,
// curvatures of parallel edges, colours), the time filter, the scrubber's bars, the default class
// colour, and the texts of the explorer, the review inbox and the ontology tools.
import type { GraphIds } from "../api/client";
import type { GraphOverview } from "../api/commands";
import { counted, formatFileSize } from "./format";

// The part of the graph a view draws, as the graph commands answer it with their identifiers as
// texts (`graphCall`).
export type GraphView = GraphIds<GraphOverview>;
export type GraphNode = GraphView["nodes"][number];
export type GraphEdge = GraphView["edges"][number];

// ---- colours

const SOURCE_TYPES = new Set(["meeting_source", "note_source", "dictation_source"]);
export const isSourceNode = (n: GraphNode) => !!n.kind || SOURCE_TYPES.has(n.type_key ?? "");

// The owner entity ("You") is drawn like any other but, as in the graph's counters and Settings, not
// counted as an entity; nor is a source node.
export const OWNER_ENTITY_ID = "1";
export const countedEntities = (nodes: GraphNode[]) =>
  nodes.filter((n) => n.id !== OWNER_ENTITY_ID && !isSourceNode(n)).length;

export const paletteIndex = (index: number) => ((Math.trunc(index) % 16) + 16) % 16;

type Rgba = [number, number, number, number];

export function parseColour(text: string): Rgba {
  let h = text.trim().replace(/^#/, "");
  if (h.length === 3 || h.length === 4) h = [...h].map((c) => c + c).join("");
  const channel = (i: number) => {
    const v = parseInt(h.slice(i, i + 2), 16);
    return Number.isNaN(v) ? 0 : v;
  };
  return [channel(0), channel(2), channel(4), h.length >= 8 ? channel(6) / 255 : 1];
}

function writeColour([r, g, b, a]: Rgba, withAlpha: boolean): string {
  const hex = (v: number) =>
    Math.round(Math.min(255, Math.max(0, v)))
      .toString(16)
      .padStart(2, "0");
  const base = `#${hex(r)}${hex(g)}${hex(b)}`;
  return withAlpha && a < 1 ? base + hex(a * 255) : base;
}

// The canvas asks for the same few mixes for every node and edge of every frame it restyles: each
// answer is kept, by A, then B, then the amount (plus 2 when the alpha blends too), and the whole
// store dropped once it holds this many answers (fades ask for new ones every frame).
const mixes = new Map<string, Map<string, Map<number, string>>>();
const MIXES_KEPT = 4096;
let mixesHeld = 0;

// A mixed t toward B, per channel; the result is opaque unless the alpha is asked to blend too.
export function mixColour(a: string, b: string, t: number, blendAlpha = false): string {
  const k = Math.min(1, Math.max(0, Number.isFinite(t) ? t : 0));
  let byB = mixes.get(a);
  let byAmount = byB?.get(b);
  const slot = blendAlpha ? k + 2 : k;
  const kept = byAmount?.get(slot);
  if (kept !== undefined) return kept;
  const x = parseColour(a);
  const y = parseColour(b);
  const m = x.map((v, i) => v + (y[i] - v) * k) as Rgba;
  if (!blendAlpha) m[3] = 1;
  const out = writeColour(m, blendAlpha);
  if (mixesHeld >= MIXES_KEPT) {
    mixes.clear();
    mixesHeld = 0;
    byB = byAmount = undefined;
  }
  if (!byB) mixes.set(a, (byB = new Map()));
  if (!byAmount) byB.set(b, (byAmount = new Map()));
  byAmount.set(slot, out);
  mixesHeld++;
  return out;
}

// The colour index of a class nobody chose one for: FNV-1a over the key's UTF-8 bytes, then the first
// half of the MurmurHash3 64-bit finaliser, modulo 16.
export function defaultClassColour(key: string): number {
  const mask = (1n << 64n) - 1n;
  let h = 0xcbf29ce484222325n;
  for (const byte of new TextEncoder().encode(key)) {
    h ^= BigInt(byte);
    h = (h * 0x100000001b3n) & mask;
  }
  h ^= h >> 33n;
  h = (h * 0xff51afd7ed558ccdn) & mask;
  h ^= h >> 33n;
  return Number(h % 16n);
}

// ---- the picture

export type PictureNode = {
  id: string;
  label: string;
  catIndex: number;
  typeLabel: string;
  typeKey: string;
  type: "shell" | "square";
  size: number;
  source: boolean;
};

export type PictureEdge = {
  // The canvas key: unique within the picture (a stored fact, a derived fact and a blocked derivation
  // come from different tables and may carry the same row id).
  id: string;
  // The row id the backend gave the edge.
  ref: string;
  source: string;
  target: string;
  label: string;
  size: number;
  contested: boolean;
  blocked: boolean;
  derived: boolean;
  inferred: boolean;
  source_link: boolean;
  type: "line" | "curved";
  curvature: number;
  alsoLabels: string[];
  valid_from: string | null;
  valid_to: string | null;
};

// The picture key of an edge: a stored fact (and a mention) by its id, a derived fact and a blocked
// derivation by their ids in their own tables, told apart by a prefix.
export const edgeKey = (e: Pick<GraphEdge, "id" | "derived" | "blocked">) =>
  e.blocked ? `blocked:${e.id}` : e.derived ? `derived:${e.id}` : String(e.id);

// What the canvas draws of a view: nodes once each, edges with both ends present, inverse derived edges
// folded into a premise that is drawn, parallel edges bent to alternate sides.
export function buildPicture(view: Pick<GraphView, "nodes" | "edges">): { nodes: PictureNode[]; edges: PictureEdge[] } {
  const nodes: PictureNode[] = [];
  const seen = new Set<string>();
  for (const n of view.nodes) {
    if (seen.has(n.id)) continue;
    seen.add(n.id);
    const source = isSourceNode(n);
    nodes.push({
      id: n.id,
      label: n.name,
      catIndex: n.color ?? 0,
      typeLabel: n.type_label || "Untyped",
      typeKey: n.type_key ?? "",
      type: n.shape === "square" || source ? "square" : "shell",
      size: 5 + Math.min(8, 1.6 * Math.sqrt(Math.max(0, n.degree ?? 0))),
      source,
    });
  }
  const present = view.edges.filter((e) => seen.has(e.source) && seen.has(e.target));
  const folded = new Set<string>();
  // Premises are stored facts: only an asserted edge can stand for one.
  const assertedIds = new Set(present.filter((e) => !e.derived).map((e) => edgeKey(e)));
  const also = new Map<string, string[]>();
  for (const e of present) {
    if (!e.derived || e.rule !== "inverse") continue;
    const premise = (e.premises ?? []).map(String).find((p) => assertedIds.has(p) && !folded.has(p));
    if (premise === undefined) continue;
    folded.add(edgeKey(e));
    const text = e.label || e.predicate || "";
    const list = also.get(premise) ?? [];
    if (!list.includes(text)) list.push(text);
    also.set(premise, list);
  }
  const keyed = new Set<string>();
  const drawn = present.filter((e) => {
    const key = edgeKey(e);
    if (folded.has(key) || keyed.has(key)) return false;
    keyed.add(key);
    return true;
  });
  const groups = new Map<string, GraphEdge[]>();
  for (const e of drawn) {
    const key = e.source < e.target ? `${e.source}\u0000${e.target}` : `${e.target}\u0000${e.source}`;
    const g = groups.get(key) ?? [];
    g.push(e);
    groups.set(key, g);
  }
  const curvature = new Map<string, number>();
  for (const g of groups.values()) {
    g.forEach((e, i) => {
      const x = g.length === 1 ? 0 : i - (g.length - 1) / 2;
      const d = e.source < e.target ? 1 : -1;
      curvature.set(edgeKey(e), x === 0 ? 0 : x * 0.18 * d);
    });
  }
  const edges = drawn.map((e): PictureEdge => {
    const contested = e.contested;
    const key = edgeKey(e);
    const c = curvature.get(key) ?? 0;
    return {
      id: key,
      ref: String(e.id),
      source: e.source,
      target: e.target,
      label: `${contested ? "⚠ " : ""}${(e.label ?? "").toUpperCase()}`,
      size: e.blocked ? 0.7 : 1,
      contested,
      blocked: !!e.blocked,
      derived: !!e.derived,
      inferred: !!e.inferred,
      source_link: e.predicate === "mentioned_in",
      type: c === 0 ? "line" : "curved",
      curvature: c,
      alsoLabels: also.get(key) ?? [],
      valid_from: e.valid_from ?? null,
      valid_to: e.valid_to ?? null,
    };
  });
  return { nodes, edges };
}

// The label an edge shows when it carries folded inverse labels and it or one of its ends is in focus.
export const foldedLabel = (label: string, also: string[]) =>
  `${label} ⁻¹ ${also.map((l) => l.toUpperCase()).join(" / ")}`;

const stampMs = (s: string) => {
  const t = Date.parse(/[zZ]|[+-]\d\d:?\d\d$/.test(s) || s.length <= 10 ? s : `${s.replace(" ", "T")}Z`);
  return Number.isNaN(t) ? null : t;
};

// Facts active at the cursor: started (or undated) and not yet ended; the end is exclusive. Active nodes
// are the ends of active edges and every node with no edge at all.
export function activeAt(
  nodes: Array<{ id: string }>,
  edges: Array<{ id: string; source: string; target: string; valid_from: string | null; valid_to: string | null }>,
  t: number,
) {
  const activeEdges = new Set<string>();
  const activeNodes = new Set<string>();
  const touched = new Set<string>();
  for (const e of edges) {
    touched.add(e.source);
    touched.add(e.target);
    const from = e.valid_from ? stampMs(e.valid_from) : null;
    const to = e.valid_to ? stampMs(e.valid_to) : null;
    if (from === null || (from <= t && (to === null || to > t))) {
      activeEdges.add(e.id);
      activeNodes.add(e.source);
      activeNodes.add(e.target);
    }
  }
  for (const n of nodes) if (!touched.has(n.id)) activeNodes.add(n.id);
  return { activeEdges, activeNodes };
}

// ---- the explorer's controls

export const BUDGETS = [150, 300, 600, 1000] as const;
export const DAY_MS = 86_400_000;

export function counterText(o: {
  nodeCount: number;
  totalNodes: number;
  edgeCount: number;
  totalEdges: number;
  activeCount: number | null;
}): string {
  const cut = o.totalNodes > o.nodeCount;
  const base = cut
    ? `showing ${o.nodeCount} of ${counted(o.totalNodes, "entity", "entities")} · ${o.edgeCount} of ${counted(o.totalEdges, "fact", "facts")}`
    : `${counted(o.nodeCount, "entity", "entities")} · ${counted(o.edgeCount, "fact", "facts")}`;
  return o.activeCount === null ? base : `${base} · ${o.activeCount} active`;
}

// The route's `at` for a time cursor: "all" without one, nothing within a day of now, else its UTC day.
export function atForCursor(t: number | null, now: number): string | undefined {
  if (t === null) return "all";
  if (Math.abs(now - t) <= DAY_MS) return undefined;
  return new Date(t).toISOString().slice(0, 10);
}

// The time cursor of a route's `at`: "all" clears it; a date is that instant; anything else is now.
export function cursorOfAt(at: string | undefined, now: number): number | null {
  if (at === "all") return null;
  if (at && /^\d{4}-\d{2}-\d{2}$/.test(at)) {
    const t = Date.parse(`${at}T00:00:00Z`);
    if (!Number.isNaN(t)) return t;
  }
  return now;
}

export function lastRunText(at: string | null | undefined, now: number): string {
  if (!at) return "never";
  const t = stampMs(at);
  if (t === null) return "never";
  const min = (now - t) / 60_000;
  if (min < 1) return "just now";
  if (min < 60) return `${Math.floor(min)} min ago`;
  if (min < 48 * 60) return `${Math.round(min / 60)} h ago`;
  return `${Math.round(min / 1440)} d ago`;
}

export function inferenceResultText(r: { inserted?: number; invalidated?: number; capped?: number }): string {
  const ins = r.inserted ?? 0;
  const inv = r.invalidated ?? 0;
  if (ins === 0 && inv === 0) return "Nothing changed.";
  return `${ins} added · ${inv} retracted${(r.capped ?? 0) > 0 ? ` · ${r.capped} hit the cap` : ""}`;
}

export type ScrubUnit = "year" | "month" | "day";

export function unitStart(t: number, unit: ScrubUnit): number {
  const d = new Date(t);
  if (unit === "year") return Date.UTC(d.getUTCFullYear(), 0, 1);
  if (unit === "month") return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
}

function nextUnit(t: number, unit: ScrubUnit): number {
  const d = new Date(t);
  if (unit === "year") return Date.UTC(d.getUTCFullYear() + 1, 0, 1);
  if (unit === "month") return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 1);
  return t + DAY_MS;
}

export const unitLabel = (t: number, unit: ScrubUnit) =>
  new Date(t).toISOString().slice(0, unit === "year" ? 4 : unit === "month" ? 7 : 10);

export type ScrubBar = { start: number; count: number; label: string; merged: number };

// The scrubber's range and bars: from the unit holding the earliest start (five years back without one)
// to now, one bar per unit, merged in groups when there would be more than 220.
export function scrubBars(
  edges: Array<{ valid_from?: string | null }>,
  unit: ScrubUnit,
  now: number,
): { start: number; bars: ScrubBar[] } {
  const starts = edges.map((e) => (e.valid_from ? stampMs(e.valid_from) : null)).filter((t): t is number => t !== null);
  const earliest = starts.length > 0 ? Math.min(...starts, now) : now - 5 * 365 * DAY_MS;
  const start = unitStart(earliest, unit);
  const units: number[] = [];
  for (let t = start; t <= now; t = nextUnit(t, unit)) units.push(t);
  const counts = units.map(() => 0);
  for (const s of starts) {
    let lo = 0;
    let hi = units.length - 1;
    if (s < start || hi < 0) continue;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (units[mid] <= s) lo = mid;
      else hi = mid - 1;
    }
    counts[lo] += 1;
  }
  const group = units.length > 220 ? Math.ceil(units.length / 220) : 1;
  const bars: ScrubBar[] = [];
  for (let i = 0; i < units.length; i += group) {
    const n = counts.slice(i, i + group).reduce((a, b) => a + b, 0);
    bars.push({
      start: units[i],
      count: n,
      label: unitLabel(units[i], unit),
      merged: Math.min(group, units.length - i),
    });
  }
  return { start, bars };
}

// ---- review inbox

export const QUEUES = [
  {
    id: "pending",
    rail: "Awaiting your nod",
    per: 10,
    title: "Awaiting your nod",
    hint: "Not in the graph yet. Confirm to add, reject to drop.",
  },
  {
    id: "duplicates",
    rail: "Duplicates",
    per: 6,
    title: "Possible duplicates",
    hint: "Same name, different context. Merging is reversible.",
  },
  {
    id: "conflicts",
    rail: "Conflicts",
    per: 8,
    title: "Temporal conflicts",
    hint: "Two facts claim one single-valued relation.",
  },
  {
    id: "unconfirmed",
    rail: "Unconfirmed",
    per: 10,
    title: "No longer stated",
    hint: "Their sources were updated without them.",
  },
  {
    id: "lowconf",
    rail: "Low confidence",
    per: 10,
    title: "Low-confidence facts",
    hint: "Extracted below 75% confidence.",
  },
  {
    id: "violations",
    rail: "Axioms",
    per: 10,
    title: "Axiom violations",
    hint: "Facts that contradict a declared axiom.",
  },
  {
    id: "defects",
    rail: "Ontology",
    per: 10,
    title: "Ontology contradicts itself",
    hint: "Problems in the definitions. No facts involved.",
  },
  { id: "merges", rail: "Merges", per: 10, title: "Merge history", hint: "" },
  { id: "decisions", rail: "Decisions", per: 20, title: "Decisions", hint: "Every decision, by whom and when." },
] as const;
export type QueueId = (typeof QUEUES)[number]["id"];
export const queueOf = (id: string | undefined) => QUEUES.find((q) => q.id === id);

const REASONS: Record<string, string> = {
  escalate_no_model: "No model — the adjudicator could not run",
  escalate_no_verdict: "The adjudicator returned no verdict",
  escalate_entity_changed: "The entity changed while being adjudicated",
  escalate_unsure: "The adjudicator was not confident enough",
  contains: "One name contains the other",
  ambiguous_name: "Same name, context did not settle it",
  type_drift: "Same name arrived under a different type",
  auto_merged: "Merged by the adjudicator",
  kept_apart: "The adjudicator judged these different",
};

export function duplicateReason(reason: string | null | undefined): string {
  if (!reason) return "";
  const bar = reason.indexOf("|");
  const code = bar < 0 ? reason : reason.slice(0, bar);
  const label = REASONS[code];
  if (!label) return reason;
  return bar < 0 ? label : `${label} — ${reason.slice(bar + 1)}`;
}

export const VIOLATION_KINDS: Record<string, string> = {
  self_loop: "Points at itself",
  asymmetry: "Both directions asserted",
  cycle: "Cycle through the transitive chain",
  functional: "Should hold one value, holds two",
  signature: "Subject or object outside the declared types",
  derived_contradiction: "A derivation contradicts an assertion",
};

export const DEFECT_KINDS: Record<string, string> = {
  symmetric_and_asymmetric: "Declared both symmetric and asymmetric",
  transitive_and_functional: "Transitive and functional at once",
  subclass_cycle: "subClassOf runs in a circle",
  disjoint_with_ancestor: "Disjoint with its own ancestor",
  inherits_disjoint: "Inherits from two disjoint classes",
  inverse_of_itself: "Its own inverse — say symmetric instead",
  inverse_not_mutual: "The inverse does not point back",
  sub_property_cycle: "subPropertyOf runs in a circle",
  rules_disagree: "Two rules produce contradicting derivations",
};

export const DECISIONS: Record<string, [string, "info" | "neutral" | "danger" | "warning"]> = {
  "review.merge": ["Merged", "info"],
  "review.keep": ["Kept apart", "neutral"],
  "fact.confirm": ["Confirmed", "info"],
  "fact.reject": ["Rejected", "danger"],
  "pending.confirm": ["Confirmed a waiting fact", "neutral"],
  "pending.reject": ["Rejected a waiting fact", "neutral"],
  "fact.close": ["Closed", "info"],
  "conflict.close_old": ["Closed old", "info"],
  "conflict.keep": ["Kept both", "neutral"],
  "conflict.reject_new": ["Rejected new", "danger"],
  "merge.revert": ["Reverted merge", "warning"],
  "merge.apply": ["Merged by hand", "info"],
  "violation.retract": ["Retracted a fact", "neutral"],
  "violation.fact_closed": ["Gave a fact an end date", "neutral"],
  "violation.axiom_relaxed": ["Relaxed an axiom", "neutral"],
  "violation.accepted": ["Let both stand", "neutral"],
  "defect.fixed": ["Fixed the ontology", "neutral"],
  "defect.accepted": ["Left a defect", "neutral"],
  "entity.renamed": ["Renamed", "neutral"],
  "entity.retyped": ["Changed class", "neutral"],
  "ontology.adoption_reverted": ["Undid an adoption", "warning"],
  "ontology.auto_extend": ["Extended the ontology", "neutral"],
  "ontology.imported": ["Imported a pack", "neutral"],
  "ontology.predicate_adopted": ["Adopted a relation", "info"],
  "ontology.seeded": ["Set up the ontology", "neutral"],
};
// An action this page has no word for reads as a change, never as the stored action name.
export const decisionLabel = (action: string): [string, string] => DECISIONS[action] ?? ["Changed", "neutral"];

// What the review history answers beside its events: the names of the entities, facts and classes the
// events' details and targets keep by id.
export type DecisionFact = { subject: string; predicate: string | null; object: string | null; object_value?: unknown };
export type DecisionNames = {
  entities?: Record<string, string>;
  facts?: Record<string, DecisionFact>;
  classes?: Record<string, string>;
};

// The text of a decision in the review history, read from the detail its writer stored: names where
// the store keeps them (a rejected fact's snapshot, a waiting fact's summary, a rename), else the names
// the history answers for the ids it keeps, with the event's own target for details that hold nothing
// else; an id with no name left reads as its kind and number. A part the detail does not hold reads "?".
export function decisionText(
  action: string,
  detail: unknown,
  targetId?: number | string | null,
  names: DecisionNames = {},
): string {
  const d: Record<string, unknown> =
    detail && typeof detail === "object" && !Array.isArray(detail) ? (detail as Record<string, unknown>) : {};
  // Ids arrive as numbers or, where the client turns them into texts, as decimal texts.
  const isId = (v: unknown) =>
    (typeof v === "number" && Number.isInteger(v)) || (typeof v === "string" && /^-?\d+$/.test(v));
  const plainRef = (v: unknown, kind: string) => (isId(v) ? `${kind} #${v}` : "?");
  const text = (v: unknown) => (typeof v === "string" ? v : "?");
  const value = (v: unknown): string | null => {
    if (typeof v === "string" || typeof v === "number" || typeof v === "boolean") return String(v);
    if (v && typeof v === "object" && "value" in v) return value((v as { value: unknown }).value);
    return null;
  };
  const factWords = (f: DecisionFact) =>
    `${f.subject} — ${f.predicate ?? "?"} → ${f.object ?? value(f.object_value) ?? "?"}`;
  const ref = (v: unknown, kind: "entity" | "fact" | "class") => {
    if (!isId(v)) return "?";
    const key = String(v);
    const named =
      kind === "entity"
        ? names.entities?.[key]
        : kind === "class"
          ? names.classes?.[key]
          : names.facts?.[key] && factWords(names.facts[key]);
    return named || plainRef(v, kind);
  };
  const name = (v: unknown, kind: "entity") => (typeof v === "string" && !isId(v) ? v : ref(v, kind));
  const [family, verb] = [action.split(".")[0], action.split(".").slice(1).join(".")];
  const fact = () => {
    const predicate = typeof d.predicate === "string" ? d.predicate : text(d.proposed_predicate);
    const object = typeof d.object === "string" ? d.object : (value(d.object_value) ?? ref(d.object_id, "entity"));
    return `${text(d.subject)} — ${predicate} → ${object}`;
  };
  switch (family) {
    case "review":
      return "left" in d || !("source" in d)
        ? `${name(d.left, "entity")} ≟ ${name(d.right, "entity")}`
        : `${name(d.source, "entity")} → ${name(d.target, "entity")}`;
    case "fact":
      return "subject" in d ? fact() : ref(targetId, "fact");
    case "pending":
      // A waiting fact's id is not a stored fact's.
      return "subject" in d ? fact() : plainRef(targetId, "fact");
    case "conflict":
      if ("old_subject" in d)
        return `${text(d.old_subject)} — ${text(d.predicate)} → ${text(d.old_object)} · vs · ${typeof d.new_object === "string" ? d.new_object : text(d.new_subject)}`;
      return `${ref(d.old_fact, "fact")} · vs · ${ref(d.new_fact, "fact")}`;
    case "violation":
      // The event's own target is the violation, not a fact.
      return "fact" in d ? ref(d.fact, "fact") : plainRef(targetId, "fact");
    case "defect":
      return plainRef(targetId, "defect");
    case "entity":
      if (verb === "renamed") return `${text(d.from)} → ${text(d.to)}`;
      if (verb === "retyped")
        return `${ref(targetId, "entity")}: ${d.from_type_id == null ? "Untyped" : ref(d.from_type_id, "class")} → ${ref(d.to_type_id, "class")}`;
      return ref(targetId, "entity");
    default:
      return `${name(d.source, "entity")} → ${name(d.target, "entity")}`;
  }
}

export const CONFLICT_REASONS: Record<string, string> = {
  no_time: "new fact has no date",
  simultaneous: "same start date",
  low_confidence: "low confidence",
};

// A typed date as the inbox takes it: exactly YYYY-MM-DD of a real day, sent as that day, the form
// the fact ledger stores and the decision commands read.
export function typedDate(text: string): string | null {
  const s = text.trim();
  if (!/^\d{4}-\d{2}-\d{2}$/.test(s)) return null;
  const t = Date.parse(`${s}T00:00:00Z`);
  if (Number.isNaN(t) || new Date(t).toISOString().slice(0, 10) !== s) return null;
  return s;
}

// A pending fact's quote without its leading "[YYYY-MM-DD]" or "[YYYY-MM-DD HH:MM]" stamp.
export const quoteText = (q: string | null | undefined) =>
  (q ?? "").replace(/^\[\d{4}-\d{2}-\d{2}(?: \d{2}:\d{2})?\]\s*/, "");

export function checkResultText(r: {
  predicates_with_axioms?: number;
  inserted?: number;
  found?: number;
  edges?: number;
}): string {
  if (!r.predicates_with_axioms) return "No axioms declared, so nothing was checked.";
  if ((r.inserted ?? 0) > 0) return `${r.inserted} new`;
  if ((r.found ?? 0) > 0) return "Nothing new";
  return `${counted(r.edges ?? 0, "fact", "facts")} checked, no contradictions`;
}

// ---- ontology

export type OntologyClass = {
  id: number | string;
  key: string;
  label: string;
  color: number;
  shape: string;
  parents: Array<number | string>;
  primary_parent: number | string | null;
};

// The class tree in depth-first order with each class's depth; a class whose primary parent is unknown
// sits at the top.
export function classTree<T extends OntologyClass>(
  classes: T[],
): Array<{ cls: T; depth: number; hasChildren: boolean }> {
  const ids = new Set(classes.map((c) => String(c.id)));
  const children = new Map<string, T[]>();
  const top: T[] = [];
  for (const c of classes) {
    const p = c.primary_parent === null || c.primary_parent === undefined ? null : String(c.primary_parent);
    if (p === null || !ids.has(p) || p === String(c.id)) top.push(c);
    else children.set(p, [...(children.get(p) ?? []), c]);
  }
  const out: Array<{ cls: T; depth: number; hasChildren: boolean }> = [];
  const visited = new Set<string>();
  const walk = (c: T, depth: number) => {
    const id = String(c.id);
    if (visited.has(id)) return;
    visited.add(id);
    const kids = children.get(id) ?? [];
    out.push({ cls: c, depth, hasChildren: kids.length > 0 });
    for (const k of kids) walk(k, depth + 1);
  };
  for (const c of top) walk(c, 0);
  // A cycle of primary parents leaves classes unreached: show them at the top rather than lose them.
  for (const c of classes) walk(c, 0);
  return out;
}

// A class and everything below it through any parent.
export function descendants(classes: OntologyClass[], id: number | string): Set<string> {
  const out = new Set<string>([String(id)]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const c of classes) {
      if (out.has(String(c.id))) continue;
      if (c.parents.some((p) => out.has(String(p)))) {
        out.add(String(c.id));
        grew = true;
      }
    }
  }
  return out;
}

export const fileSizeText = formatFileSize;
export const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

// ---- entity panel

type DatedFact = {
  direction: string;
  predicate_key: string | null;
  predicate_label: string | null;
  valid_from: string | null;
  valid_to: string | null;
  temporal?: string | null;
};

// Facts true now (started, or undated, and not yet ended: an end equal to now is past) and the rest.
export function splitFacts<T extends DatedFact>(facts: T[], now: string): { current: T[]; past: T[] } {
  const current = facts.filter((f) => (!f.valid_from || f.valid_from <= now) && (!f.valid_to || f.valid_to > now));
  return { current, past: facts.filter((f) => !current.includes(f)) };
}

// Current facts grouped by direction and relation: bigger groups first, then by label; rows by start,
// undated ones last.
export function groupFacts<T extends DatedFact>(facts: T[]): T[][] {
  const groups = new Map<string, T[]>();
  for (const f of facts) {
    const key = `${f.direction}\u0000${f.predicate_key ?? ""}`;
    groups.set(key, [...(groups.get(key) ?? []), f]);
  }
  return [...groups.values()]
    .sort((a, b) => b.length - a.length || (a[0].predicate_label ?? "").localeCompare(b[0].predicate_label ?? ""))
    .map((g) => [...g].sort((a, b) => (a.valid_from ?? "\uffff").localeCompare(b.valid_from ?? "\uffff")));
}

// The timeline: facts of a non-eternal relation with a start or an end, by start (or end); the others.
export function timelineFacts<T extends DatedFact>(facts: T[]): { dated: T[]; undated: T[] } {
  const dated = facts
    .filter((f) => f.temporal !== "eternal" && (f.valid_from || f.valid_to))
    .sort((a, b) => (a.valid_from ?? a.valid_to ?? "").localeCompare(b.valid_from ?? b.valid_to ?? ""));
  return { dated, undated: facts.filter((f) => !dated.includes(f)) };
}
