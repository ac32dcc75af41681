// The texts and small rules of the Chat screen. All pure.
import type { ReadItem } from "../api/commands";
import { parseDbTimestamp } from "./format";

export const LONGEST_QUESTION = 4000;
export const ACTIVE_CHAT_PHASES = new Set(["queued", "waiting", "loading", "reading", "answering"]);

export type { ReadItem };

const dayNumber = (d: Date) => Math.floor(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000);

// The recency group of a chat, by whole local days between its update and today.
export function chatGroupLabel(updatedAt: string, now: Date = new Date()): string {
  const t = parseDbTimestamp(updatedAt);
  const days = Number.isNaN(t) ? 0 : dayNumber(now) - dayNumber(new Date(t));
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days <= 7) return "Previous 7 days";
  return "Older";
}
export const CHAT_GROUPS = ["Today", "Yesterday", "Previous 7 days", "Older"];

export const chatTitle = (title: string | null | undefined) => (title ?? "").trim() || "New chat";

export function chatErrorSentence(rejection: unknown): string {
  switch (rejection) {
    case "model-missing":
      return "The language model is not installed.";
    case "busy":
      return "An answer is already being written.";
    case "not-found":
      return "This chat was deleted.";
    case "empty":
      return "Type a question first.";
    case "too-long":
      return `Over ${LONGEST_QUESTION.toLocaleString()} characters.`;
    case "no-question":
      return "Nothing to answer yet.";
    default:
      return "The question could not be sent.";
  }
}

export function readSummary(items: ReadItem[]): string {
  const count = (kind: string) => items.filter((i) => i.kind === kind).length;
  const parts: string[] = [];
  for (const [kind, one, many] of [
    ["meeting", "meeting", "meetings"],
    ["dictation", "dictation", "dictations"],
    ["note", "note", "notes"],
  ] as const) {
    const n = count(kind);
    if (n > 0) parts.push(`${n} ${n === 1 ? one : many}`);
  }
  return parts.length > 0 ? parts.join(", ") : "the overview";
}

export function thinkingSentence(status: { phase: string; waiting_for?: string | null; read?: ReadItem[] }): string {
  switch (status.phase) {
    case "queued":
      return "Starting";
    case "waiting":
      return status.waiting_for === "recording" ? "Waiting for the recording to stop" : "Waiting for the outline job";
    case "loading":
      return "Loading the model";
    case "reading":
      return status.read && status.read.length > 0 ? `Reading ${readSummary(status.read)}` : "Searching";
    default:
      return "";
  }
}

export type AnswerBlock = { kind: "p"; text: string } | { kind: "ul" | "ol"; items: string[] };

// An answer as paragraphs and lists.
export function answerBlocks(text: string): AnswerBlock[] {
  const blocks: AnswerBlock[] = [];
  let paragraph: string[] | null = null;
  let list: { kind: "ul" | "ol"; items: string[] } | null = null;
  const endParagraph = () => {
    if (paragraph) blocks.push({ kind: "p", text: paragraph.join(" ") });
    paragraph = null;
  };
  const endList = () => {
    if (list) blocks.push(list);
    list = null;
  };
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "") {
      endParagraph();
      endList();
      continue;
    }
    const bullet = /^[-*•]\s+(.*)$/.exec(line);
    const numbered = bullet ? null : /^\d+[.)]\s+(.*)$/.exec(line);
    if (bullet || numbered) {
      const kind = bullet ? "ul" : "ol";
      endParagraph();
      if (list && (list as { kind: string }).kind !== kind) endList();
      if (!list) list = { kind, items: [] };
      (list as { items: string[] }).items.push((bullet ?? numbered)![1]);
      continue;
    }
    endList();
    if (!paragraph) paragraph = [];
    paragraph.push(line);
  }
  endParagraph();
  endList();
  return blocks;
}

export const SOURCES: Array<[string, string]> = [
  ["meetings", "Meetings"],
  ["dictations", "Dictations"],
  ["notes", "Notes"],
];
export const sourceLabel = (scope: string) => SOURCES.find(([v]) => v === scope)?.[1] ?? scope;

export const SUGGESTIONS = [
  "Summarise my latest meeting",
  "What did I decide this week?",
  "What do I still have to do?",
  "What did I dictate today?",
];
