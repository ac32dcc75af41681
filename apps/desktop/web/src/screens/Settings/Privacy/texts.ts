// The Data and Privacy pane's choices and sentences.
import { withStored } from "../common";
import type { ConsentView } from "../../../api/commands";
import { formatDay } from "../../../lib/format";

export const DICTATION_LABELS: Record<string, string> = {
  "7d": "7 days",
  "30d": "30 days",
  "90d": "90 days",
  forever: "Forever",
  never: "Never store",
};
export const RECORDING_LABELS: Record<string, string> = {
  "7d": "7 days",
  "30d": "30 days",
  "90d": "90 days",
  forever: "As long as the dictation",
  never: "Do not record",
};
export const MEETING_LABELS: Record<string, string> = {
  "7d": "7 days",
  "30d": "30 days",
  "90d": "90 days",
  forever: "Forever",
  never: "Until the meeting ends",
};
const ORDER = ["7d", "30d", "90d", "forever", "never"];

export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
export const choices = (labels: Record<string, string>, stored: string | undefined, keys = ORDER) =>
  withStored<string>(
    keys.map((k) => [k, labels[k]]),
    stored,
    (v) => labels[v] ?? v,
  );

export function meetingKeepHint(value: string | undefined, fallback: string, kind: string) {
  if (value === undefined) return fallback;
  if (value === "never") return "Deleted when the meeting ends.";
  if (value === "forever") return "Kept until you delete them.";
  return `Older ${kind} are deleted.`;
}

export function consentSentence(c: ConsentView | null | undefined): string {
  if (c === undefined) return "—";
  if (c === null) return "Not accepted yet. You will see it before your first recording.";
  const t = Date.parse(String(c.acknowledged_at).replace(" ", "T") + "Z");
  const date = Number.isNaN(t) ? String(c.acknowledged_at) : formatDay(t);
  return c.current ? `Accepted ${date}.` : `Accepted ${date}, but the wording has changed, so you will see it again.`;
}
