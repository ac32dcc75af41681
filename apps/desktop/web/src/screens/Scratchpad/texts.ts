// The scratchpad's words: a note's shown title, its word count, the save status line and a row's date.
import { formatMoment, parseDbTimestamp } from "../../lib/format";

export type Status = "idle" | "saving" | "saved" | "failed" | "gone";

export const displayTitle = (title: string) => (title.trim() === "" ? "Untitled" : title.trim());
export const wordCount = (body: string) => (body.trim() === "" ? 0 : body.trim().split(/\s+/).length);

export const STATUS_TEXT: Record<Status, string> = {
  idle: "Kept on this machine",
  saving: "Saving…",
  saved: "Saved on this machine",
  failed: "Could not save — your text is still in the box",
  gone: "This note was deleted, so nothing is being saved",
};

export function rowDate(stamp: string) {
  const t = parseDbTimestamp(stamp);
  if (Number.isNaN(t)) return stamp;
  return formatMoment(t);
}
