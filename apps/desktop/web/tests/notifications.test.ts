import { expect, test } from "vitest";
import { kindOf, notificationTarget } from "../src/frame/notifications";

// Where opening a notification leads, over the page it was opened on, and what it is filed under.
test.each([
  ["model", "Speech model installed", null, "snippets", "#/snippets?settings=model", "Model"],
  ["microphone", "Microphone changed", null, "dictation", "#/dictation?settings=general", "Microphone"],
  ["meeting", "Notes model installed", null, "chat", "#/chat?settings=model", "Model"],
  ["meeting", "Notes model download failed", null, "help", "#/help?settings=model", "Model"],
  ["meeting", "Notes ready", 12, "dictation", "#/meeting?open=12", "Recording"],
  ["meeting", "Meeting notes failed", 3, "meeting", "#/meeting?open=3", "Recording"],
  ["meeting", "Recording completed", 4, "chat", "#/meeting?open=4", "Recording"],
  // About a meeting that is gone (or never named one): the meetings.
  ["meeting", "Notes ready", null, "dictation", "#/meeting", "Recording"],
  ["meeting", "Call detected", null, "dictation", "#/meeting", "Recording"],
  ["meeting", "Kivo could not read your calendar", null, "insights", "#/insights?settings=system", "Recording"],
  ["injection", "Text was not inserted", null, "dictation", null, "Text insertion"],
  ["calendar", "From a newer build", null, "dictation", null, "Notice"],
  ["info", "The database is damaged", null, "dictation", null, "Notice"],
] as const)("%s %s (meeting %s) on %s opens %s, filed under %s", (kind, title, meeting, page, target, label) => {
  const item = { kind, title, meeting_id: meeting };
  expect(notificationTarget(item, page)).toBe(target);
  expect(kindOf(item).label).toBe(label);
});
