// The arithmetic and texts of the Insights screen: date ranges, time buckets, shares and changes,
// category and class labels. All pure; calendar days are counted in UTC so no clock change moves one.
import { formatDuration } from "./format";

const DAY = 86_400_000;
const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

export function parseDay(text: string | null | undefined): number | null {
  const m = typeof text === "string" ? DATE.exec(text) : null;
  if (!m) return null;
  const t = Date.UTC(+m[1], +m[2] - 1, +m[3]);
  const d = new Date(t);
  if (d.getUTCFullYear() !== +m[1] || d.getUTCMonth() !== +m[2] - 1 || d.getUTCDate() !== +m[3]) return null;
  return t;
}
export const dayText = (t: number) => new Date(t).toISOString().slice(0, 10);
export const addDays = (day: string, n: number) => dayText(parseDay(day)! + n * DAY);
export function localToday(now: Date = new Date()): string {
  return dayText(Date.UTC(now.getFullYear(), now.getMonth(), now.getDate()));
}

export const PRESETS: Array<[string, string]> = [
  ["7d", "Last 7 days"],
  ["30d", "Last 30 days"],
  ["90d", "Last 90 days"],
  ["year", "This year"],
  ["all", "All time"],
  ["custom", "Custom"],
];

export type Range = { from: string | null; to: string };

// The range of a preset; null when a custom range is missing a date or is reversed.
export function presetRange(preset: string, today: string, custom: { from: string; to: string }): Range | null {
  switch (preset) {
    case "7d":
      return { from: addDays(today, -6), to: today };
    case "90d":
      return { from: addDays(today, -89), to: today };
    case "year":
      return { from: `${today.slice(0, 4)}-01-01`, to: today };
    case "all":
      return { from: null, to: today };
    case "custom": {
      const f = parseDay(custom.from);
      const t = parseDay(custom.to);
      if (f === null || t === null || f > t) return null;
      return { from: custom.from, to: custom.to };
    }
    default:
      return { from: addDays(today, -29), to: today };
  }
}

export type Bucket = { key: string; label: string; meetings: number; length_ms: number };

const MONTHS_SHORT = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const dayLabel = (t: number) => `${new Date(t).getUTCDate()} ${MONTHS_SHORT[new Date(t).getUTCMonth()]}`;

// Time in meetings per bucket over the span: days up to 14 days, Sunday weeks up to 120, else months.
export function timeBuckets(
  from: string | null,
  to: string,
  days: Array<{ day: string; meetings: number; length_ms: number }>,
): { unit: "day" | "week" | "month"; buckets: Bucket[] } {
  const end = parseDay(to)!;
  let start = from ? parseDay(from) : null;
  if (start === null) {
    const known = days.map((d) => parseDay(d.day)).filter((t): t is number => t !== null);
    start = known.length > 0 ? Math.min(...known) : end;
  }
  const span = Math.round((end - start) / DAY) + 1;
  const unit = span <= 14 ? "day" : span <= 120 ? "week" : "month";
  const buckets: Bucket[] = [];
  const index = new Map<string, Bucket>();
  const keyOf = (t: number) => {
    const d = new Date(t);
    if (unit === "day") return dayText(t);
    if (unit === "week") return dayText(t - d.getUTCDay() * DAY);
    return dayText(Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1));
  };
  const crossesYear = new Date(start).getUTCFullYear() !== new Date(end).getUTCFullYear();
  for (let t = start; t <= end; t += DAY) {
    const key = keyOf(t);
    if (index.has(key)) continue;
    const k = parseDay(key)!;
    const label =
      unit === "month"
        ? `${MONTHS_SHORT[new Date(k).getUTCMonth()]}${crossesYear ? ` ${new Date(k).getUTCFullYear()}` : ""}`
        : dayLabel(k);
    const b = { key, label, meetings: 0, length_ms: 0 };
    index.set(key, b);
    buckets.push(b);
  }
  for (const d of days) {
    const t = parseDay(d.day);
    if (t === null || t < start || t > end) continue;
    const b = index.get(keyOf(t));
    if (!b) continue;
    b.meetings += d.meetings;
    b.length_ms += d.length_ms;
  }
  return { unit, buckets };
}

export const bucketDescription = (b: Bucket) =>
  b.meetings === 0 && b.length_ms === 0
    ? `No meetings, ${b.label}`
    : `${formatDuration(b.length_ms)} across ${b.meetings} ${b.meetings === 1 ? "meeting" : "meetings"}, ${b.label}`;

export function talkShare(t: { you_ms: number; them_ms: number } | null | undefined): number | null {
  if (!t) return null;
  const total = t.you_ms + t.them_ms;
  return total > 0 ? t.you_ms / total : null;
}

// The change of the talk share against the previous period, in whole percentage points.
export function shareChange(
  totals: { you_ms: number; them_ms: number },
  previous: { you_ms: number; them_ms: number } | null,
): number | null {
  const now = talkShare(totals);
  const before = talkShare(previous);
  if (now === null || before === null) return null;
  return Math.round((now - before) * 100);
}

export const percent = (share: number) => `${Math.round(share * 100)}%`;
export const signed = (n: number) => (n > 0 ? `+${n}` : n < 0 ? `−${Math.abs(n)}` : "0");
export const grouped = (n: number) => Math.round(n).toLocaleString();

export const WEEKDAYS_LONG = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

export const CATEGORIES: Array<[string, string]> = [
  ["code", "Editors"],
  ["ai-chat", "AI chats"],
  ["terminal", "Terminals"],
  ["chat", "Messages"],
  ["mail", "Email"],
  ["docs", "Documents"],
  ["browser", "Browsers"],
  ["other", "Everything else"],
  ["unidentified", "Not identified"],
];
export const categoryLabel = (c: string) => CATEGORIES.find(([v]) => v === c)?.[1] ?? c;
export const CHOOSABLE_CATEGORIES = CATEGORIES.slice(0, 8);

const CLASSES: Record<string, string> = {
  editor: "Editors",
  "ai-chat": "AI chats",
  terminal: "Terminals",
  prose: "Everything else",
  unknown: "Not recorded",
};
export const classLabel = (c: string) => CLASSES[c] ?? c;
export const signalLabel = (s: string) => (s === "dictionary" || s === "correction" ? "Corrects" : "Noticed");

// The words-per-minute gauge of the usage tab.
export function speedGauge(wpm: number | null, trailing: number | null) {
  if (wpm === null || trailing === null) return null;
  const value = wpm > 0 ? Math.min(1, Math.max(0, trailing / (2 * wpm))) : 0;
  let note = "";
  if (wpm > 0) {
    const ratio = trailing / wpm - 1;
    note =
      Math.abs(ratio) < 0.005
        ? "the same as your all-time speed"
        : `${signed(Math.round(ratio * 100))}% against your all-time speed`;
  }
  return { value, note };
}

// "Last N days only" under the categories, or "History is off", or nothing.
export function retentionNote(retention: string, stored: number, total: number): string {
  if (retention === "never") return "History is off";
  const m = /^(\d+)d$/.exec(retention);
  if (m && stored < total) return `Last ${m[1]} days only`;
  return "";
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
export { plural };
