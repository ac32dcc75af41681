// The texts and small rules of the Meeting screens: summary lines, gap sentences, job sentences,
// level steps, the playing line, the notes as text. All pure.
import type {
  ActionItem,
  MeetingGap,
  MeetingListItem,
  Notes,
  NotesJobStatus,
  TranscriptSegment,
} from "../api/commands";
import type { LiveGap, TranscriptEntry } from "../api/meetingStore";
import { formatDuration, formatTimestamp } from "./format";

export const HIDDEN_GAP_REASONS = new Set(["synthetic-audio", "silent-channel"]);
export const shownGaps = <T extends { reason?: string }>(gaps: T[]): T[] =>
  gaps.filter((g) => !HIDDEN_GAP_REASONS.has(g.reason ?? ""));

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export type MeetingRow = MeetingListItem;

export const meetingTitle = (title: string | null | undefined) => (title ? title : "Untitled meeting");

// The one-line summary of a stored meeting; `gaps` replaces the row's gap count when given.
export function meetingSummary(row: MeetingRow, gaps: number = row.gaps): string {
  const parts = [formatTimestamp(row.started_at)];
  if (row.duration_ms > 0) parts.push(formatDuration(row.duration_ms));
  parts.push(plural(row.segments, "line", "lines"));
  if (gaps > 0) parts.push(plural(gaps, "gap", "gaps"));
  if (row.has_video) parts.push("screen recorded");
  if (!row.has_audio) parts.push(row.has_video ? "audio only inside the video" : "audio not kept");
  return parts.join(" · ");
}

export function gapSentence(gap: { reason: string; channel: string | null; start_ms: number; end_ms: number }): string {
  const duration = formatDuration(Math.max(0, gap.end_ms - gap.start_ms));
  const channel = gap.channel === "system" ? "the system channel" : "the microphone";
  switch (gap.reason) {
    case "synthetic-audio":
      return `${duration} with nothing playing on ${channel}`;
    case "dropped-samples":
      return `${duration} of ${channel} was dropped before it reached the recording`;
    case "device-changed":
      return `the audio device changed, and ${channel} was interrupted`;
    case "channel-lost":
      return `${duration} of ${channel} is missing: its device or the sound server was gone`;
    case "silent-channel":
      return `${channel} produced only digital silence`;
    case "transcription-unavailable":
      return `${duration} was recorded but not transcribed`;
    case "transcription-overloaded":
      return `${duration} was recorded but transcription could not keep up`;
    case "paused":
      return `paused for ${duration}`;
    case "video-source-lost":
      return `the screen recording stopped for ${duration}; the audio is complete`;
    case "video-resized":
      return "the screen changed size during the recording";
    case "video-behind":
      return `the screen encoder fell behind for ${duration}`;
    case "video-disk-full":
      return "the screen recording stopped because the disk filled up";
    default:
      return `${duration} is unaccounted for`;
  }
}

export type JobStatus = NotesJobStatus;

export const ACTIVE_JOB_PHASES = new Set(["queued", "loading", "running", "merging"]);

export const isActiveJob = (s: JobStatus | null, meetingId: number, polish: boolean) =>
  !!s &&
  s.meeting_id === meetingId &&
  (polish ? s.kind === "polish" : s.kind !== "polish") &&
  ACTIVE_JOB_PHASES.has(s.phase);

function waitingSentence(s: JobStatus, meetingId: number, noun: string) {
  const k = (s.queued ?? []).filter((id) => id !== meetingId).length;
  if (k === 0) return "Waiting to start.";
  return k === 1 ? `Waiting behind 1 other ${noun}.` : `Waiting behind ${k} other ${noun}s.`;
}

export function polishJobSentence(s: JobStatus | null, meetingId: number): string {
  if (!s || s.meeting_id !== meetingId || s.kind !== "polish") return "";
  switch (s.phase) {
    case "queued":
      return waitingSentence(s, meetingId, "job");
    case "loading":
      return "Loading the model. About ten seconds.";
    case "running":
      return s.waiting_for_recording
        ? "Paused while a recording runs. It continues when the recording stops."
        : `Batch ${s.chunk} of ${s.of}. Lines appear below as each batch is done.`;
    case "merging":
      return "Finishing.";
    case "failed":
      return s.message || "The transcript could not be made readable.";
    default:
      return "";
  }
}

export function notesJobSentence(s: JobStatus | null, meetingId: number): string {
  if (!s || s.meeting_id !== meetingId || s.kind === "polish") return "";
  switch (s.phase) {
    case "queued":
      return waitingSentence(s, meetingId, "meeting");
    case "loading":
      return "Loading the model. About ten seconds.";
    case "running":
      return s.waiting_for_recording
        ? "Paused while a recording runs. It continues when the recording stops."
        : `Reading part ${s.chunk} of ${s.of}. A few minutes in total.`;
    case "merging":
      return "Putting the parts together.";
    case "failed":
      return s.message || "Notes could not be written.";
    default:
      return "";
  }
}

// Lit steps of an eight-step level meter for a reading on the 0..1000 scale.
export function levelSteps(v: number): number {
  const f = Math.min(1, Math.max(0, (Number.isFinite(v) ? v : 0) / 1000));
  return Math.round(Math.sqrt(f) * 8);
}

// The id of the segment that plays at position `p`: the last one starting at or before it.
export function playingSegment(segments: Array<{ id: number; start_ms: number }>, p: number): number | null {
  let found: number | null = null;
  for (const s of segments) {
    if (s.start_ms > p) break;
    found = s.id;
  }
  return found;
}

export type { ActionItem, Notes };

export const DEFAULT_NOTES_MODEL_LABEL = "Granite 4.2 3B";

// Who an action item falls to, as a person reads it: the owner is told apart by the channel it was
// heard on (your microphone, or the other side on this computer's audio).
export const actionOwnerText = (owner: string | null | undefined) =>
  owner === "you" ? "you" : owner === "them" ? "the others" : null;

export function actionItemText(a: ActionItem): string {
  const owner = actionOwnerText(a.owner);
  let out = a.task;
  if (owner) out += ` (${owner}`;
  if (a.due) out += owner ? `, by ${a.due}` : ` (by ${a.due}`;
  if (owner || a.due) out += ")";
  return out;
}

export function notesToText(n: Notes): string {
  const lines = ["NOTES", `Generated on this device by ${DEFAULT_NOTES_MODEL_LABEL}. Generated text can be wrong.`, ""];
  lines.push("Summary", `  ${n.summary ? n.summary : "None."}`, "");
  const sections: Array<[string, string[]]> = [
    ["Topics", n.topics ?? []],
    ["Decisions", n.decisions ?? []],
    ["Action items", (n.action_items ?? []).map(actionItemText)],
    ["Open questions", n.open_questions ?? []],
    ["Follow-ups", n.follow_ups ?? []],
  ];
  for (const [title, items] of sections) {
    lines.push(title);
    if (items.length === 0) lines.push("  None found.");
    else for (const item of items) lines.push(`  - ${item}`);
    lines.push("");
  }
  return lines.join("\n");
}

// The note under a live transcript that dropped its oldest entries.
export function droppedNote(items: number, dropped: number): string {
  return `Showing the last ${items} lines. ${dropped} earlier ${dropped === 1 ? "line is" : "lines are"} on disk, and all of them are here once the recording stops.`;
}

export function detectedCallBody(detected: { title: string | null; attendees: string[] }): string {
  let body = detected.title ? detected.title : "Nothing is being recorded.";
  if (detected.attendees && detected.attendees.length > 0) body += ` With ${detected.attendees.join(", ")}.`;
  return body;
}

export type StartFailureBanner = { tone: "info" | "warn" | "danger"; title: string | null; body: string };

// `microphoneProblem`: the setup checklist's own sentence on why no microphone exists (no sound
// server runs, or the system reports none), which says more than the generic one.
export function startFailureBanner(text: string, microphoneProblem: string | null = null): StartFailureBanner {
  switch (text) {
    case "no-model":
      // The backend records nothing without a loaded speech model, so the banner says so.
      return {
        tone: "warn",
        title: "No speech model is installed",
        body: "Nothing was recorded. Install a speech model in Settings → Model.",
      };
    case "no-microphone":
      return {
        tone: "danger",
        title: "The microphone could not be opened",
        body: microphoneProblem ?? "Another app may hold it, or it is muted or switched off in the system.",
      };
    case "already-recording":
      return { tone: "info", title: null, body: "A meeting is already being recorded." };
    case "storage":
    case "":
      return {
        tone: "danger",
        title: "The meeting could not start",
        body: "Nothing was recorded. The log has the detail.",
      };
    default:
      // A failure that names its reason (a full disk leaves no log to read): the reason itself.
      return { tone: "danger", title: "The meeting could not start", body: `${sentence(text)} Nothing was recorded.` };
  }
}

function sentence(text: string): string {
  const t = text.trim();
  const first = t.charAt(0).toUpperCase() + t.slice(1);
  return /[.!?]$/.test(first) ? first : `${first}.`;
}

// Problems after which nothing more is recorded. Audio that cannot be written is tried again at
// the next flush: the recording goes on.
export function problemStopsRecording(p: { kind: string }): boolean {
  return p.kind === "failed";
}

export function problemTitle(p: { kind: string; detail: string | null }): string {
  if (p.kind === "failed") return "This recording stopped";
  if (p.kind === "disk-full") return "Still recording — the disk is full and the audio is not being saved";
  if (p.kind === "write-failed") return "Still recording — the audio could not be written";
  if (p.kind === "not-saved") return "Still recording — a line was not saved";
  if (p.kind === "not-finished") return "The recording was not closed cleanly";
  if (p.kind === "silent-channel")
    return p.detail === "mic"
      ? "Still recording — your microphone is silent"
      : "Still recording — this computer's audio is silent";
  if (p.kind === "wrong-output") return "Still recording — the call is on another output";
  if (p.kind === "channel-lost")
    return p.detail === "both"
      ? "Still recording — the microphone and this computer's audio are gone"
      : p.detail === "mic"
        ? "Still recording — the microphone is gone"
        : "Still recording — this computer's audio is gone";
  if (p.kind === "channel-back")
    return p.detail === "mic" ? "The microphone is recording again" : "This computer's audio is recording again";
  return "Still recording — no text is being produced";
}

export const TRANSCRIPT_VIEW_KEY = "kivo.meeting.transcript-view";
export type TranscriptView = "original" | "clean" | "compare";

export function readTranscriptView(storage: Pick<Storage, "getItem"> | null): TranscriptView {
  try {
    const v = storage?.getItem(TRANSCRIPT_VIEW_KEY);
    return v === "original" || v === "clean" || v === "compare" ? v : "clean";
  } catch {
    return "clean";
  }
}

// Which control the readable-transcript bar offers.
export function polishControl(
  record: { state: string; lines_done: number; lines_total: number } | null,
  status: JobStatus | null,
  meetingId: number,
  modelInstalled: boolean | null,
): "none" | "Cancel" | "Redo" | "Continue" | "Try again" | "Make readable" {
  if (modelInstalled === false) return "none";
  if (isActiveJob(status, meetingId, true)) return "Cancel";
  if (record?.state === "ready") return "Redo";
  if (record && record.lines_done > 0 && record.lines_done < record.lines_total) return "Continue";
  if (record?.state === "failed") return "Try again";
  return "Make readable";
}

export type TranscriptItem =
  | {
      kind: "line";
      key: string;
      id: number;
      speaker: string;
      at: number;
      text: string;
      readable: string | null;
      kept: string | null;
      unsaved?: boolean;
    }
  | { kind: "gap"; key: string; gap: MeetingGap | LiveGap };

// The live transcript: the lines as they came (a line the backend could not store is marked as not
// saved), the gaps but those the live view does not show.
export function liveItems(entries: TranscriptEntry[]): TranscriptItem[] {
  return entries
    .filter((e) => e.kind === "line" || !["synthetic-audio", "silent-channel"].includes(e.gap.reason))
    .map((e) =>
      e.kind === "line"
        ? {
            kind: "line",
            key: e.key,
            id: e.line.segment_id ?? 0,
            speaker: e.line.speaker,
            at: e.line.start_ms,
            text: e.line.text,
            readable: null,
            kept: null,
            unsaved: e.line.status === "not-saved",
          }
        : { kind: "gap", key: e.key, gap: e.gap },
    );
}

// A stored transcript: lines and gaps sorted by time, a line before a gap at the same time.
export function storedItems(segments: TranscriptSegment[], gaps: MeetingGap[]): TranscriptItem[] {
  const items: TranscriptItem[] = [
    ...segments.map((s) => ({
      kind: "line" as const,
      key: `s${s.id}`,
      id: s.id,
      speaker: s.speaker,
      at: s.start_ms,
      text: s.text,
      readable: s.clean_text ?? null,
      kept: s.clean_kept ?? null,
    })),
    ...gaps.map((g) => ({ kind: "gap" as const, key: `g${g.id}`, gap: g })),
  ];
  const at = (i: TranscriptItem) => (i.kind === "line" ? i.at : i.gap.start_ms);
  return items
    .map((item, index) => ({ item, index }))
    .sort(
      (a, b) =>
        at(a.item) - at(b.item) || (a.item.kind === b.item.kind ? a.index - b.index : a.item.kind === "line" ? -1 : 1),
    )
    .map((x) => x.item);
}
