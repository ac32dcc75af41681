// The main window's meeting live store: the last meeting snapshot, the transcript lines and gaps of
// the running recording (at most 400), the unsettled text per side, the levels and the last problem.
import { logFailure, meetingApi, subscribe } from "./client";
import type { DetectedCall, EventName, Events, LiveMeetingInfo, MeetingState } from "./commands";

// The live meeting and the call that call detection last reported, as `meeting_state` and
// `kivo://meeting` give them.
export type LiveMeeting = LiveMeetingInfo;
export type MeetingSnapshot = MeetingState;
export type { DetectedCall };

// The payloads of the recording's events, as the backend declares them; a line's side and status
// and a gap's channel are the texts the backend writes.
export type TranscriptLine = Events["kivo://meeting-transcript"] & {
  speaker: "you" | "them";
  status: "partial" | "final" | "not-saved";
};
export type LiveGap = Events["kivo://meeting-gap"] & { channel: "mic" | "system" | null };
export type MeetingLevels = Events["kivo://meeting-level"];
export type MeetingProblem = Events["kivo://meeting-problem"];

export type TranscriptEntry =
  { kind: "line"; key: string; line: TranscriptLine } | { kind: "gap"; key: string; gap: LiveGap };
export type MeetingStoreState = {
  state: MeetingSnapshot;
  entries: TranscriptEntry[];
  dropped: number;
  partials: { you: string; them: string };
  levels: { mic: number; system: number };
  problem: MeetingProblem | null;
  // The channels whose capture is gone now ("mic", "system"), with the problem that said so.
  lost: Record<string, MeetingProblem>;
};

export const ENTRY_CAP = 400;
const ENDING_PROBLEMS = new Set(["disk-full", "write-failed", "not-finished"]);

export function initialMeetingState(state: MeetingSnapshot = { live: null, detected: null }): MeetingStoreState {
  return {
    state,
    entries: [],
    dropped: 0,
    partials: { you: "", them: "" },
    levels: { mic: 0, system: 0 },
    problem: null,
    lost: {},
  };
}

const liveId = (s: MeetingSnapshot | null | undefined) => s?.live?.id ?? null;

export type MeetingMessage =
  | { type: "snapshot"; payload: MeetingSnapshot }
  | { type: "transcript"; payload: TranscriptLine }
  | { type: "gap"; payload: LiveGap }
  | { type: "level"; payload: MeetingLevels }
  | { type: "problem"; payload: MeetingProblem };

// Both channels gone at once (the sound server went): one problem that names both.
const BOTH_LOST =
  "The microphone and this computer's audio stopped recording. The meeting goes on, and each is recorded again as soon as it is back.";

// A problem on the live face. The loss of a channel is kept until it is back: a loss of the other
// channel meanwhile names both, and the return of one leaves the other's loss standing.
function withProblem(s: MeetingStoreState, p: MeetingProblem): MeetingStoreState {
  const channel = p?.detail ?? "";
  if (p?.kind === "channel-lost") {
    const lost = { ...s.lost, [channel]: p };
    const both = Object.keys(lost).length > 1;
    return { ...s, lost, problem: both ? { ...p, detail: "both", message: BOTH_LOST } : p };
  }
  if (p?.kind === "channel-back") {
    const lost = { ...s.lost };
    delete lost[channel];
    const still = Object.values(lost)[0];
    return { ...s, lost, problem: still ?? p };
  }
  return { ...s, problem: p };
}

// One step of the store; answers a new state object on every message.
export function reduceMeetingStore(s: MeetingStoreState, m: MeetingMessage): MeetingStoreState {
  switch (m.type) {
    case "snapshot":
      if (liveId(m.payload) !== liveId(s.state)) {
        // A recording that ended on a problem (the disk filled, the meeting could not be marked
        // finished) keeps saying so after it is gone.
        const next = initialMeetingState(m.payload);
        if (liveId(m.payload) === null && s.problem && ENDING_PROBLEMS.has(s.problem.kind)) next.problem = s.problem;
        return next;
      }
      return { ...s, state: m.payload };
    case "transcript": {
      const side = m.payload?.speaker === "them" ? "them" : "you";
      if (m.payload?.status === "partial") return { ...s, partials: { ...s.partials, [side]: m.payload.text } };
      let entries = [
        ...s.entries,
        { kind: "line" as const, key: `l${m.payload?.segment_id}-${m.payload?.start_ms}`, line: m.payload },
      ];
      let dropped = s.dropped;
      if (entries.length > ENTRY_CAP) {
        const extra = entries.length - ENTRY_CAP;
        entries = entries.slice(extra);
        dropped += extra;
      }
      return { ...s, entries, dropped, partials: { ...s.partials, [side]: "" } };
    }
    case "gap":
      return {
        ...s,
        entries: [...s.entries, { kind: "gap", key: `g${m.payload?.id}-${m.payload?.start_ms}`, gap: m.payload }],
      };
    case "level":
      return { ...s, levels: { mic: m.payload?.mic, system: m.payload?.system } };
    case "problem":
      return withProblem(s, m.payload);
  }
}

let current = initialMeetingState();
let started = false;
const listeners = new Set<() => void>();

function dispatch(m: MeetingMessage) {
  current = reduceMeetingStore(current, m);
  for (const l of [...listeners]) l();
}

export function startMeetingStore(): void {
  if (started) return;
  started = true;
  meetingApi.state().then(
    (snapshot) => dispatch({ type: "snapshot", payload: snapshot }),
    (e) => logFailure("meeting-state", e),
  );
  const on = <E extends EventName>(name: E, message: (payload: Events[E]) => MeetingMessage) =>
    subscribe(name, (payload) => dispatch(message(payload))).catch((e) => logFailure("meeting-subscribe", e));
  on("kivo://meeting", (payload) => ({ type: "snapshot", payload }));
  on("kivo://meeting-transcript", (payload) => ({ type: "transcript", payload: payload as TranscriptLine }));
  on("kivo://meeting-gap", (payload) => ({ type: "gap", payload: payload as LiveGap }));
  on("kivo://meeting-level", (payload) => ({ type: "level", payload }));
  on("kivo://meeting-problem", (payload) => ({ type: "problem", payload }));
}

export function subscribeMeetingStore(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function meetingSnapshot(): MeetingStoreState {
  return current;
}
