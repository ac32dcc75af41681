// What the knowledge views share: the reading banner of the graph job, the batching of graph change
// notices, and the display helpers for dates, values and rule names. All pure.
import type { GraphJobStatus as GraphStatus, JsonValue } from "../api/commands";

export type GraphJobStatus = Pick<GraphStatus, "phase" | "done" | "total" | "eta_secs">;

export const READING_PHASES = [
  "queued",
  "loading",
  "embedding",
  "extracting",
  "resolving",
  "adjudicating",
  "typing",
  "growing",
  "reasoning",
];

// The remaining-time sentence; each begins with a space, nothing when the time is unknown.
export function etaText(secs: number | null | undefined): string {
  if (secs === null || secs === undefined || !Number.isFinite(secs)) return "";
  if (secs < 90) return " About a minute left.";
  const m = Math.round(secs / 60);
  if (m < 60) return ` About ${m} min left.`;
  const h = Math.round(m / 30) / 2;
  return h === 1 ? " About 1 hour left." : ` About ${h} hours left.`;
}

// The banner over the knowledge views while the graph is taken apart (a rebuild or a delete under way,
// until it has ended) or the job reads new material; null when none shows.
export function readingBanner(s: GraphJobStatus | null | undefined): string | null {
  if (s?.phase === "rebuilding") return "Rebuilding the graph. What it shows is incomplete until it is read again.";
  if (s?.phase === "deleting") return "Deleting the graph. What it shows is incomplete until that has ended.";
  if (!s || !READING_PHASES.includes(s.phase) || !(s.total > 0)) return null;
  return `Reading your recordings… ${s.done} of ${s.total}.${etaText(s.eta_secs)}`;
}

export const GRAPH_EVENT_KINDS = ["extraction", "graph", "reasoning", "review", "ontology"] as const;
export type GraphEventKind = (typeof GRAPH_EVENT_KINDS)[number];

// Collects the kinds of graph notices for one window: the first kind starts the timer, and when it
// fires the callback gets every kind seen meanwhile. `schedule` returns a cancel function.
export class GraphEventBatch {
  private pending = new Set<string>();
  private cancelTimer: (() => void) | null = null;
  constructor(
    private kinds: readonly string[],
    private deliver: (kinds: Set<string>) => void,
    private schedule: (fn: () => void, ms: number) => () => void,
    private windowMs = 300,
  ) {}
  notice(payload: unknown) {
    const kind = payload && typeof payload === "object" ? (payload as { kind?: unknown }).kind : undefined;
    if (typeof kind !== "string" || !this.kinds.includes(kind)) return;
    this.pending.add(kind);
    if (this.cancelTimer) return;
    this.cancelTimer = this.schedule(() => {
      this.cancelTimer = null;
      const batch = this.pending;
      this.pending = new Set();
      this.deliver(batch);
    }, this.windowMs);
  }
  dispose() {
    this.cancelTimer?.();
    this.cancelTimer = null;
    this.pending.clear();
  }
}

// "YYYY-MM-DD" of a time stamp text; "" for an empty one.
export const dayOf = (stamp: string | null | undefined) => (stamp ? String(stamp).slice(0, 10) : "");

export function intervalText(start: string | null | undefined, end: string | null | undefined): string {
  if (!start && !end) return "";
  return `${start ? dayOf(start) : "…"} ~ ${end ? dayOf(end) : "now"}`;
}

type Precision = "year" | "month" | "day" | "unknown" | string | null | undefined;

function boundText(stamp: string, precision: Precision): string {
  const t = Date.parse(
    /[zZ]|[+-]\d\d:?\d\d$/.test(stamp) ? stamp : `${stamp.replace(" ", "T")}${stamp.length > 10 ? "Z" : ""}`,
  );
  if (Number.isNaN(t)) return stamp;
  const iso = new Date(t).toISOString();
  return precision === "year" ? iso.slice(0, 4) : precision === "month" ? iso.slice(0, 7) : iso.slice(0, 10);
}

// When a fact holds, by its bounds and their precisions; nothing for an eternal relation.
export function validityText(f: {
  valid_from?: string | null;
  valid_to?: string | null;
  valid_from_precision?: Precision;
  valid_to_precision?: Precision;
  temporal?: string | null;
}): string {
  if (f.temporal === "eternal") return "";
  const start = f.valid_from ? boundText(f.valid_from, f.valid_from_precision) : "";
  const endUnknown = !f.valid_to && f.valid_to_precision === "unknown";
  if (!start && !f.valid_to && !endUnknown) return "";
  const end = f.valid_to ? boundText(f.valid_to, f.valid_to_precision) : endUnknown ? "ended, date unknown" : "now";
  return start ? `${start} ~ ${end}` : `~ ${end}`;
}

// A stored JSON value as an object; none when it is another value.
export const jsonObject = (v: JsonValue | undefined): { [key: string]: JsonValue } | null =>
  v !== null && v !== undefined && typeof v === "object" && !Array.isArray(v) ? v : null;

// A literal's value as text: booleans as yes/no, a unit after the value, else its summary, else JSON.
export function valueText(v: unknown): string {
  if (v === null || v === undefined) return "";
  if (typeof v !== "object") return String(v);
  const o = v as { value?: unknown; unit?: unknown; summary?: unknown };
  if ("value" in o && o.value !== undefined && o.value !== null) {
    const text =
      typeof o.value === "boolean"
        ? o.value
          ? "yes"
          : "no"
        : typeof o.value === "object"
          ? JSON.stringify(o.value)
          : String(o.value);
    return typeof o.unit === "string" && o.unit ? `${text} ${o.unit}` : text;
  }
  if (typeof o.summary === "string" && o.summary) return o.summary;
  return JSON.stringify(v);
}

const RULES: Record<string, string> = {
  transitive: "transitive",
  symmetric: "symmetric",
  inverse: "inverse",
  sub_property: "sub-property",
};
export const ruleName = (rule: string) => RULES[rule] ?? rule;

// The palette colour of a class index; negative indexes wrap.
export const classColour = (index: number) => `var(--graph-cat-${(((Math.trunc(index) % 16) + 16) % 16) + 1})`;
