import { describe, expect, test } from "vitest";
import {
  detectedCallBody,
  droppedNote,
  gapSentence,
  levelSteps,
  liveItems,
  meetingSummary,
  notesJobSentence,
  notesToText,
  playingSegment,
  polishControl,
  polishJobSentence,
  problemStopsRecording,
  problemTitle,
  readTranscriptView,
  shownGaps,
  startFailureBanner,
  storedItems,
  type JobStatus,
  type MeetingRow,
} from "../src/lib/meeting";

const row = (over: Partial<MeetingRow>): MeetingRow => ({
  id: 1,
  title: null,
  started_at: "not a stamp",
  ended_at: null,
  duration_ms: 0,
  state: "done",
  segments: 1,
  gaps: 0,
  has_audio: true,
  has_video: false,
  review_file: null,
  audio_file: null,
  video_fps: 0,
  video_width: 0,
  video_height: 0,
  attendees: [],
  app: null,
  ...over,
});

describe("meeting summary line", () => {
  test.each([
    [{ has_audio: false }, "not a stamp · 1 line · audio not kept"],
    [
      { has_video: true, has_audio: false, segments: 3 },
      "not a stamp · 3 lines · screen recorded · audio only inside the video",
    ],
    [{ duration_ms: 125000, segments: 10, gaps: 1 }, "not a stamp · 2 min · 10 lines · 1 gap"],
    [{ gaps: 4, segments: 0 }, "not a stamp · 0 lines · 4 gaps"],
  ])("%o", (over, text) => expect(meetingSummary(row(over))).toBe(text));

  test("the detail face counts the gaps it shows", () => {
    expect(meetingSummary(row({ gaps: 3 }), 0)).toBe("not a stamp · 1 line");
  });
});

test.each([
  [{ reason: "paused", channel: null, start_ms: 0, end_ms: 125000 }, "paused for 2 min"],
  [
    { reason: "transcription-overloaded", channel: "mic", start_ms: 0, end_ms: 20000 },
    "under a minute was recorded but transcription could not keep up",
  ],
  [
    { reason: "dropped-samples", channel: "system", start_ms: 0, end_ms: 180000 },
    "3 min of the system channel was dropped before it reached the recording",
  ],
  [
    { reason: "device-changed", channel: "mic", start_ms: 0, end_ms: 1 },
    "the audio device changed, and the microphone was interrupted",
  ],
  [
    { reason: "channel-lost", channel: "system", start_ms: 12000, end_ms: 132000 },
    "2 min of the system channel is missing: its device or the sound server was gone",
  ],
  [
    { reason: "video-source-lost", channel: null, start_ms: 5000, end_ms: 65000 },
    "the screen recording stopped for 1 min; the audio is complete",
  ],
  [{ reason: "something-new", channel: null, start_ms: 10000, end_ms: 0 }, "under a minute is unaccounted for"],
])("gap sentence %o", (gap, text) => expect(gapSentence(gap)).toBe(text));

test("the live and stored lists leave out synthetic-audio and silent-channel gaps", () => {
  const gaps = ["synthetic-audio", "paused", "silent-channel", "video-behind"].map((reason, id) => ({ id, reason }));
  expect(shownGaps(gaps).map((g) => g.reason)).toEqual(["paused", "video-behind"]);
});

const status = (over: Partial<JobStatus>): JobStatus => ({
  phase: "queued",
  kind: "notes",
  meeting_id: 7,
  chunk: 0,
  of: 0,
  message: null,
  queued: [],
  waiting_for_recording: false,
  ...over,
});

describe("job sentences", () => {
  test.each([
    [{ queued: [7] }, "Waiting to start."],
    [{ queued: [3, 7] }, "Waiting behind 1 other meeting."],
    [{ queued: [3, 4, 7] }, "Waiting behind 2 other meetings."],
    [{ phase: "running", chunk: 2, of: 5 }, "Reading part 2 of 5. A few minutes in total."],
    [
      { phase: "running", waiting_for_recording: true },
      "Paused while a recording runs. It continues when the recording stops.",
    ],
    [{ phase: "merging" }, "Putting the parts together."],
    [{ phase: "failed" }, "Notes could not be written."],
    [{ phase: "failed", message: "the model ran out of room" }, "the model ran out of room"],
    [{ phase: "ready" }, ""],
    [{ meeting_id: 8 }, ""],
    [{ kind: "polish" }, ""],
  ])("notes %o", (over, text) => expect(notesJobSentence(status(over), 7)).toBe(text));

  test.each([
    [{ queued: [1, 2, 7] }, "Waiting behind 2 other jobs."],
    [{ queued: [1] }, "Waiting behind 1 other job."],
    [{ phase: "running", chunk: 1, of: 3 }, "Batch 1 of 3. Lines appear below as each batch is done."],
    [{ phase: "merging" }, "Finishing."],
    [{ phase: "failed" }, "The transcript could not be made readable."],
    [{ kind: "notes" }, ""],
  ])("readable %o", (over, text) => expect(polishJobSentence(status({ kind: "polish", ...over }), 7)).toBe(text));
});

test.each([
  [null, null, true, "Make readable"],
  [null, null, false, "none"],
  [null, status({ kind: "polish", phase: "running" }), true, "Cancel"],
  [null, status({ kind: "notes", phase: "running" }), true, "Make readable"],
  [{ state: "ready", lines_done: 10, lines_total: 10 }, null, true, "Redo"],
  [{ state: "cancelled", lines_done: 40, lines_total: 120 }, null, true, "Continue"],
  [{ state: "failed", lines_done: 0, lines_total: 120 }, null, true, "Try again"],
  [{ state: "cancelled", lines_done: 0, lines_total: 120 }, null, null, "Make readable"],
])("readable bar control for %o %o installed %s", (record, s, installed, control) =>
  expect(polishControl(record, s, 7, installed)).toBe(control),
);

test.each([
  [0, 0],
  [250, 4],
  [1000, 8],
  [5000, 8],
  [-20, 0],
  [Number.NaN, 0],
])("a reading of %d lights %d steps", (v, steps) => expect(levelSteps(v)).toBe(steps));

test("the playing line is the last one started at the position", () => {
  const segs = [
    { id: 1, start_ms: 1000 },
    { id: 2, start_ms: 3000 },
    { id: 3, start_ms: 3000 },
    { id: 4, start_ms: 9000 },
  ];
  expect(playingSegment(segs, 500)).toBeNull();
  expect(playingSegment(segs, 1000)).toBe(1);
  expect(playingSegment(segs, 5000)).toBe(3);
  expect(playingSegment(segs, 99999)).toBe(4);
});

test("stored items sort by time with a line before a gap at the same time", () => {
  const items = storedItems(
    [
      { id: 5, speaker: "you", start_ms: 2000, text: "b" },
      { id: 4, speaker: "them", start_ms: 0, text: "a" },
    ],
    [{ id: 1, start_ms: 2000, end_ms: 3000, reason: "paused" }],
  );
  expect(items.map((i) => i.key)).toEqual(["s4", "s5", "g1"]);
});

test("notes as text: empty sections, owners and dates", () => {
  const text = notesToText({
    summary: "",
    topics: ["Budget"],
    decisions: [],
    action_items: [
      { owner: "you", task: "Send the deck", due: "Friday" },
      { owner: "them", task: "Book the room", due: null },
      { owner: "unknown", task: "Call back", due: "Monday" },
      { owner: "unknown", task: "Think", due: null },
    ],
    open_questions: [],
    follow_ups: [],
  });
  expect(text.split("\n")).toEqual([
    "NOTES",
    "Generated on this device by Granite 4.2 3B. Generated text can be wrong.",
    "",
    "Summary",
    "  None.",
    "",
    "Topics",
    "  - Budget",
    "",
    "Decisions",
    "  None found.",
    "",
    "Action items",
    "  - Send the deck (you, by Friday)",
    "  - Book the room (the others)",
    "  - Call back (by Monday)",
    "  - Think",
    "",
    "Open questions",
    "  None found.",
    "",
    "Follow-ups",
    "  None found.",
    "",
  ]);
});

test("small sentences of the live face", () => {
  expect(droppedNote(400, 3)).toBe(
    "Showing the last 400 lines. 3 earlier lines are on disk, and all of them are here once the recording stops.",
  );
  expect(droppedNote(400, 1)).toContain("1 earlier line is on disk");
  expect(detectedCallBody({ title: null, attendees: [] })).toBe("Nothing is being recorded.");
  expect(detectedCallBody({ title: "Weekly", attendees: ["Ana", "Bo"] })).toBe("Weekly With Ana, Bo.");
  expect(problemTitle({ kind: "silent-channel", detail: "mic" })).toBe("Still recording — your microphone is silent");
  expect(problemTitle({ kind: "silent-channel", detail: "system" })).toBe(
    "Still recording — this computer's audio is silent",
  );
  expect(problemTitle({ kind: "not-transcribing", detail: null })).toBe("Still recording — no text is being produced");
  expect(problemTitle({ kind: "channel-lost", detail: "mic" })).toBe("Still recording — the microphone is gone");
  expect(problemTitle({ kind: "channel-back", detail: "system" })).toBe("This computer's audio is recording again");
});

test.each([
  ["compare", "compare"],
  ["original", "original"],
  ["readable", "clean"],
  [null, "clean"],
])("stored view %s reads as %s", (stored, view) => expect(readTranscriptView({ getItem: () => stored })).toBe(view));

test("a storage that throws gives the readable view", () => {
  expect(
    readTranscriptView({
      getItem: () => {
        throw new Error("denied");
      },
    }),
  ).toBe("clean");
});

test("a live line the backend could not store is marked as not saved", () => {
  const items = liveItems([
    { kind: "line", key: "l7-0", line: { segment_id: 7, speaker: "you", text: "kept", status: "final", start_ms: 0 } },
    {
      kind: "line",
      key: "l0-900",
      line: { segment_id: 0, speaker: "them", text: "lost", status: "not-saved", start_ms: 900 },
    },
    { kind: "gap", key: "g1-5", gap: { reason: "silent-channel", start_ms: 5 } },
    { kind: "gap", key: "g1-6", gap: { reason: "paused", start_ms: 6 } },
  ]);
  expect(items.map((i) => (i.kind === "line" ? [i.text, i.unsaved] : [i.gap.reason]))).toEqual([
    ["kept", false],
    ["lost", true],
    ["paused"],
  ]);
});

test("problems that stop the recording, and a start that names its reason", () => {
  expect(problemTitle({ kind: "disk-full", detail: "mic" })).toBe(
    "Still recording — the disk is full and the audio is not being saved",
  );
  expect(problemTitle({ kind: "not-saved", detail: null })).toBe("Still recording — a line was not saved");
  expect(
    ["failed", "disk-full", "write-failed", "not-saved", "silent-channel"].map((kind) =>
      problemStopsRecording({ kind }),
    ),
  ).toEqual([true, false, false, false, false]);
  expect(startFailureBanner("the meeting could not be written to disk: No space left on device")).toEqual({
    tone: "danger",
    title: "The meeting could not start",
    body: "The meeting could not be written to disk: No space left on device. Nothing was recorded.",
  });
  expect(startFailureBanner("storage").body).toBe("Nothing was recorded. The log has the detail.");
  expect(startFailureBanner("no-model").title).toBe("No speech model is installed");
  // No microphone at all: the checklist's sentence of why, instead of the one about a held device.
  const noServer =
    "No sound server is running (PulseAudio, or PipeWire with its PulseAudio service), so Kivo has no microphone to record from and no system audio for meetings.";
  expect(startFailureBanner("no-microphone", noServer)).toEqual({
    tone: "danger",
    title: "The microphone could not be opened",
    body: noServer,
  });
  expect(startFailureBanner("no-microphone").body).toBe(
    "Another app may hold it, or it is muted or switched off in the system.",
  );
});
