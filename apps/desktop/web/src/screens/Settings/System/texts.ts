// The System pane's sentences: the graph job's and the embedding model's states, the calendar line.
import type { GraphIds } from "../../../api/client";
import type { CalendarStatus, GraphJobStatus, GraphModelStatus } from "../../../api/commands";
import { formatClockTime, formatMoment, formatTimeOfDay } from "../../../lib/format";
import { etaText } from "../../../lib/graph";
import { errorSentence } from "../../../lib/errors";

export { etaText };

export type JobStatus = GraphIds<GraphJobStatus>;
export type ModelStatus = GraphModelStatus;
export type { CalendarStatus };

// The job phases in which nothing runs.
export const IDLE = ["idle", "ready", "failed", "cancelled"];

export function storedWhen(text: string): string {
  const iso = text.includes("T") || text.endsWith("Z") ? text : `${text.replace(" ", "T")}Z`;
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return text;
  return formatMoment(t);
}

export function jobStatusText(s: JobStatus | null): string {
  if (!s) return "";
  if (s.waiting_for === "recording") return "Paused while a recording runs.";
  if (s.waiting_for === "outline") return "Paused while an outline is written.";
  if (s.waiting_for === "chat") return "Paused while Chat answers.";
  const more = s.pending_sources > 0 ? ` ${s.pending_sources} more waiting.` : "";
  switch (s.phase) {
    case "queued":
      return "Waiting to start.";
    case "loading":
      return "Loading the models. About ten seconds.";
    case "embedding":
      return `Embedding part ${s.done} of ${s.total}.${more}`;
    case "extracting":
      return `Reading part ${s.done} of ${s.total}.${etaText(s.eta_secs)}${more}`;
    case "resolving":
      return "Matching names.";
    case "adjudicating":
      return "Checking for duplicates.";
    case "typing":
      return "Deciding types.";
    case "growing":
      return "Growing the vocabulary.";
    case "reasoning":
      return "Running inference.";
    case "rebuilding":
      return "Removing the old graph before reading everything again.";
    case "deleting":
      return "Deleting the graph.";
    case "ready":
      return s.last_run_at ? `Last run ${storedWhen(s.last_run_at)}.` : "";
    case "failed":
      return errorSentence(s.message, "The last run failed.");
    case "cancelled":
      return "Cancelled.";
    default:
      return "";
  }
}

export function jobErrorText(e: unknown): string {
  const t = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
  if (t.includes("model-missing")) return "Install the notes model first.";
  if (t.includes("embed-missing")) return "Install the embedding model first.";
  if (t.includes("disabled")) return "Switch the graph on first.";
  if (t.includes("busy")) return "A job is already running.";
  return t;
}

export function modelStatusText(s: ModelStatus | null): string {
  if (!s || s.phase === "checking") return "Checking what is on disk.";
  const texts: Record<string, string> = {
    missing: "Not installed. The graph is off until it is.",
    downloading: "Downloading. Cancelling keeps what has arrived.",
    verifying: "Checking the download against its SHA-256 pin.",
    installed: "Installed.",
  };
  if (s.phase === "failed") return errorSentence(s.message, "The download failed.");
  return texts[s.phase] ?? "Unrecognised state. The log has the detail.";
}

export const eventsText = (n: number) => `${n} ${n === 1 ? "event" : "events"} this week`;

export function calendarText(c: CalendarStatus | null): string {
  if (!c) return "—";
  if (c.error) return c.error;
  if (c.fetched_at_ms === null || c.fetched_at_ms === undefined) return "Not read yet.";
  const time = formatClockTime(c.fetched_at_ms);
  const next = c.upcoming?.[0];
  return next
    ? `Read ${time}, ${eventsText(c.events)}. Next: ${next.title}, ${formatTimeOfDay(next.start_ms)}.`
    : `Read ${time}, ${eventsText(c.events)}.`;
}

// A query value hidden for its name (a key, a token, a password or a signature) or for its look: a
// long run of letters and digits mixed, as generated secrets are.
const SECRET_NAME = /key|token|secret|pass|auth|sig|session|private/i;
const SECRET_LIKE = /^(?=.*\d)(?=.*[A-Za-z])[A-Za-z0-9_\-.~%+/=]{16,}$/;
const HIDDEN = "•••";

// A calendar feed address as the settings show it: its user, its password and the query values
// that look like keys or tokens hidden, so a glance at the screen gives no secret away. The whole
// address is shown only where the person asks for it.
export function maskedFeedAddress(address: string): string {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return address;
  }
  const user = url.username || url.password ? `${url.username ? HIDDEN : ""}${url.password ? `:${HIDDEN}` : ""}@` : "";
  const query = url.search
    .slice(1)
    .split("&")
    .filter((pair) => pair !== "")
    .map((pair) => {
      const at = pair.indexOf("=");
      if (at < 0) return SECRET_LIKE.test(pair) ? HIDDEN : pair;
      const name = pair.slice(0, at);
      const value = pair.slice(at + 1);
      return SECRET_NAME.test(name) || SECRET_LIKE.test(value) ? `${name}=${HIDDEN}` : pair;
    });
  return `${url.protocol}//${user}${url.host}${url.pathname}${query.length ? `?${query.join("&")}` : ""}${url.hash}`;
}
