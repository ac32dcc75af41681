import { expect, test } from "vitest";
import { initialMeetingState, reduceMeetingStore, type MeetingMessage } from "../src/api/meetingStore";
import { problemTitle } from "../src/lib/meeting";

const live = (id: number) => ({ live: { id, phase: "recording" }, detected: null });
const line = (i: number, speaker = "you"): MeetingMessage => ({
  type: "transcript",
  payload: {
    id: 1,
    segment_id: i,
    speaker,
    text: `line ${i}`,
    status: "final",
    start_ms: i * 1000,
    end_ms: i * 1000 + 900,
  },
});

test("401 final lines keep 400 and count 1 dropped; a new recording starts over", () => {
  let s = reduceMeetingStore(initialMeetingState(), { type: "snapshot", payload: live(1) });
  for (let i = 1; i <= 401; i++) s = reduceMeetingStore(s, line(i));
  expect(s.entries).toHaveLength(400);
  expect(s.dropped).toBe(1);
  expect(s.entries[0].key).toBe("l2-2000");
  // A gap never trims.
  s = reduceMeetingStore(s, { type: "gap", payload: { id: 1, start_ms: 5, end_ms: 9 } });
  expect(s.entries).toHaveLength(401);
  expect(s.entries[400].key).toBe("g1-5");
  // The same recording keeps its lines; another one clears everything.
  const same = reduceMeetingStore(s, { type: "snapshot", payload: { ...live(1), detected: { app: "x" } } });
  expect(same.entries).toHaveLength(401);
  expect(same.state.detected).toEqual({ app: "x" });
  const next = reduceMeetingStore(same, { type: "snapshot", payload: live(2) });
  expect(next.entries).toHaveLength(0);
  expect(next.dropped).toBe(0);
});

test("partials per side, levels and problems", () => {
  let s = initialMeetingState();
  const before = s;
  s = reduceMeetingStore(s, { type: "transcript", payload: { speaker: "you", status: "partial", text: "hel" } });
  s = reduceMeetingStore(s, { type: "transcript", payload: { speaker: "them", status: "partial", text: "wor" } });
  s = reduceMeetingStore(s, line(3, "them"));
  expect(s.partials).toEqual({ you: "hel", them: "" });
  s = reduceMeetingStore(s, { type: "transcript", payload: { speaker: "robot", status: "partial", text: "x" } });
  expect(s.partials.you).toBe("x");
  s = reduceMeetingStore(s, { type: "level", payload: { id: 1, mic: 300, system: 20 } });
  s = reduceMeetingStore(s, { type: "problem", payload: { id: 1, kind: "silent-channel", message: "m" } });
  expect(s.levels).toEqual({ mic: 300, system: 20 });
  expect(s.problem.kind).toBe("silent-channel");
  // Every step answers a new object; the old one is untouched.
  expect(before).toEqual(initialMeetingState());
  expect(s).not.toBe(before);
});

test("a recording that ends on a problem keeps it; one that ends well starts over", () => {
  const ended = (kind: string) => {
    let s = reduceMeetingStore(initialMeetingState(), { type: "snapshot", payload: live(1) });
    s = reduceMeetingStore(s, {
      type: "problem",
      payload: { id: 1, kind, message: "the disk is full: the meeting audio from 12:03 is not being saved" },
    });
    return reduceMeetingStore(s, { type: "snapshot", payload: { live: null, detected: null } });
  };
  expect(ended("disk-full").problem.message).toBe("the disk is full: the meeting audio from 12:03 is not being saved");
  expect(ended("write-failed").problem.kind).toBe("write-failed");
  expect(ended("not-finished").problem.kind).toBe("not-finished");
  expect(ended("silent-channel").problem).toBeNull();
  // A new recording clears it.
  const next = reduceMeetingStore(ended("disk-full"), { type: "snapshot", payload: live(2) });
  expect(next.problem).toBeNull();
});

test("the sound server's loss names both channels, and a return leaves the other's loss standing", () => {
  const lost = (detail: string) => ({ id: 1, kind: "channel-lost", message: `${detail} stopped`, detail });
  const back = (detail: string) => ({ id: 1, kind: "channel-back", message: `${detail} again`, detail });
  const after = (...problems: ReturnType<typeof lost>[]) => {
    let s = reduceMeetingStore(initialMeetingState(), { type: "snapshot", payload: live(1) });
    for (const p of problems) s = reduceMeetingStore(s, { type: "problem", payload: p });
    return s.problem && { kind: s.problem.kind, detail: s.problem.detail, title: problemTitle(s.problem) };
  };
  const both = {
    kind: "channel-lost",
    detail: "both",
    title: "Still recording — the microphone and this computer's audio are gone",
  };
  const cases: Array<[string, ReturnType<typeof lost>[], unknown]> = [
    [
      "one channel",
      [lost("system")],
      { kind: "channel-lost", detail: "system", title: "Still recording — this computer's audio is gone" },
    ],
    ["system then microphone", [lost("system"), lost("mic")], both],
    ["microphone then system", [lost("mic"), lost("system")], both],
    [
      "both, then the microphone back",
      [lost("mic"), lost("system"), back("mic")],
      { kind: "channel-lost", detail: "system", title: "Still recording — this computer's audio is gone" },
    ],
    [
      "both, then both back",
      [lost("mic"), lost("system"), back("mic"), back("system")],
      { kind: "channel-back", detail: "system", title: "This computer's audio is recording again" },
    ],
    [
      "lost and back, then lost again",
      [lost("mic"), back("mic"), lost("system")],
      { kind: "channel-lost", detail: "system", title: "Still recording — this computer's audio is gone" },
    ],
  ];
  for (const [name, problems, want] of cases) expect(after(...problems), name).toEqual(want);
});
