import { expect, test } from "vitest";
import {
  answerBlocks,
  chatErrorSentence,
  chatGroupLabel,
  chatTitle,
  readSummary,
  thinkingSentence,
} from "../src/lib/chat";

test("an answer of a line, two numbered lines and a bullet gives a paragraph, an ordered and an unordered list", () => {
  expect(answerBlocks("Here is what I found:\n1. First thing\n2) Second thing\n- A loose end")).toEqual([
    { kind: "p", text: "Here is what I found:" },
    { kind: "ol", items: ["First thing", "Second thing"] },
    { kind: "ul", items: ["A loose end"] },
  ]);
});

test.each([
  [
    "one\ntwo\n\nthree",
    [
      { kind: "p", text: "one two" },
      { kind: "p", text: "three" },
    ],
  ],
  ["- a\n* b\n• c", [{ kind: "ul", items: ["a", "b", "c"] }]],
  [
    "- a\n\n- b",
    [
      { kind: "ul", items: ["a"] },
      { kind: "ul", items: ["b"] },
    ],
  ],
  ["-a is not an item\n2024 was a year", [{ kind: "p", text: "-a is not an item 2024 was a year" }]],
  [
    "- a\nafter",
    [
      { kind: "ul", items: ["a"] },
      { kind: "p", text: "after" },
    ],
  ],
  ["", []],
])("answer blocks of %j", (text, blocks) => expect(answerBlocks(text)).toEqual(blocks));

test.each([
  ["2026-03-10 09:00:00", "Today"],
  ["2026-03-09 21:30:00", "Yesterday"],
  ["2026-03-03 12:00:00", "Previous 7 days"],
  ["2026-03-02 12:00:00", "Older"],
  ["2026-03-11 08:00:00", "Today"],
])("a chat updated %s is in %s", (stamp, group) => {
  // Local noon; the stamps are UTC, so the group depends only on whole local days.
  const now = new Date(2026, 2, 10, 12, 0, 0);
  const local = new Date(Date.parse(stamp.replace(" ", "T") + "Z"));
  const days = Math.round(
    (Date.UTC(2026, 2, 10) - Date.UTC(local.getFullYear(), local.getMonth(), local.getDate())) / 86400000,
  );
  // The table is written for UTC; in another zone the expectation follows the local day of the stamp.
  const expected = days <= 0 ? "Today" : days === 1 ? "Yesterday" : days <= 7 ? "Previous 7 days" : "Older";
  expect(chatGroupLabel(stamp, now)).toBe(expected);
  if (new Date().getTimezoneOffset() === 0) expect(expected).toBe(group);
});

test.each([
  ["model-missing", "The language model is not installed."],
  ["busy", "An answer is already being written."],
  ["not-found", "This chat was deleted."],
  ["empty", "Type a question first."],
  ["no-question", "Nothing to answer yet."],
  ["the store is gone", "The question could not be sent."],
])("refusal %s reads %s", (code, text) => expect(chatErrorSentence(code)).toBe(text));

test("too-long names the limit in the user's number format", () => {
  expect(chatErrorSentence("too-long")).toBe(`Over ${(4000).toLocaleString()} characters.`);
});

test("read summaries and thinking sentences", () => {
  const read = [
    { kind: "meeting", id: 1, label: "a", detail: null },
    { kind: "meeting", id: 2, label: "b", detail: null },
    { kind: "note", id: 3, label: "c", detail: null },
  ];
  expect(readSummary(read)).toBe("2 meetings, 1 note");
  expect(readSummary([{ kind: "overview", id: 0, label: "", detail: null }])).toBe("the overview");
  expect(thinkingSentence({ phase: "reading", read })).toBe("Reading 2 meetings, 1 note");
  expect(thinkingSentence({ phase: "reading", read: [] })).toBe("Searching");
  expect(thinkingSentence({ phase: "waiting", waiting_for: "recording" })).toBe("Waiting for the recording to stop");
  expect(thinkingSentence({ phase: "waiting", waiting_for: "outline" })).toBe("Waiting for the outline job");
  expect(chatTitle("   ")).toBe("New chat");
  expect(chatTitle(" Plans ")).toBe("Plans");
});
