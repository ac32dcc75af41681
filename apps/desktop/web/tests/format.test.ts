import { describe, expect, test } from "vitest";
import {
  counted,
  formatBytes,
  formatBytesBinary,
  formatClock,
  formatClockPadded,
  formatDuration,
  formatTimestamp,
  joinClasses,
  keyLabel,
  parseDbTimestamp,
  relativeTime,
  speakerLabel,
} from "../src/lib/format";

describe("clock texts", () => {
  test.each([
    [0, "0:00"],
    [-5000, "0:00"],
    [59999, "0:59"],
    [3599000, "59:59"],
    [3599999, "59:59"],
    [3600000, "1:00:00"],
    [36610000, "10:10:10"],
  ])("formatClock(%d) is %s", (ms, text) => expect(formatClock(ms)).toBe(text));

  test.each([
    [0, "00:00:00"],
    [3661000, "01:01:01"],
    [360000000, "100:00:00"],
  ])("formatClockPadded(%d) is %s", (ms, text) => expect(formatClockPadded(ms)).toBe(text));
});

test.each([
  [29999, "under a minute"],
  [30000, "1 min"],
  [59 * 60000, "59 min"],
  [60 * 60000, "1 h"],
  [90 * 60000, "1 h 30 min"],
  [120 * 60000, "2 h"],
])("formatDuration(%d) is %s", (ms, text) => expect(formatDuration(ms)).toBe(text));

test.each([
  [0, "0 B"],
  [-3, "0 B"],
  [999, "999 B"],
  [1000, "1.0 kB"],
  [9940, "9.9 kB"],
  [12345678, "12 MB"],
  [532_000_000, "532 MB"],
  [1_125_000_000, "1.1 GB"],
  [5_000_000_000_000, "5000 GB"],
])("formatBytes(%d) is %s", (b, text) => expect(formatBytes(b)).toBe(text));

test.each([
  [0, "0 bytes"],
  [-1, "0 bytes"],
  [Number.NaN, "0 bytes"],
  [Infinity, "0 bytes"],
  [512, "512 bytes"],
  [1023, "1023 bytes"],
  [1536, "1.5 KB"],
  [10 * 1024, "10 KB"],
  [2244012160, "2.1 GB"],
  [3 * 1024 ** 4, "3.0 TB"],
])("formatBytesBinary(%d) is %s", (b, text) => expect(formatBytesBinary(b)).toBe(text));

test.each([
  ["right-ctrl", "Right Ctrl"],
  ["f13", "F13"],
  ["right-alt", "Right Alt"],
])("keyLabel(%s) is %s", (id, text) => expect(keyLabel(id)).toBe(text));

test("speaker labels and class joining", () => {
  expect(speakerLabel("them")).toBe("speaker");
  expect(speakerLabel("you")).toBe("mic");
  expect(speakerLabel("anything")).toBe("mic");
  expect(joinClasses("a", "", null, undefined, false, "b")).toBe("a b");
});

test("database stamps are read as UTC", () => {
  expect(parseDbTimestamp("2024-03-05 10:20:30")).toBe(Date.UTC(2024, 2, 5, 10, 20, 30));
  expect(Number.isNaN(parseDbTimestamp("yesterday"))).toBe(true);
  expect(formatTimestamp("not a stamp")).toBe("not a stamp");
  const d = new Date(Date.UTC(2024, 2, 5, 10, 20, 30));
  expect(formatTimestamp("2024-03-05 10:20:30")).toContain(`${String(d.getHours()).padStart(2, "0")}:20`);
});

describe("relative time of a notification", () => {
  const now = Date.UTC(2024, 5, 20, 12, 0, 0);
  const ago = (ms: number) => new Date(now - ms).toISOString().slice(0, 19).replace("T", " ");
  test.each([
    [10_000, "just now"],
    [90_000, "1 min ago"],
    [59 * 60_000, "59 min ago"],
    [2 * 3600_000, "2 hr ago"],
    [25 * 3600_000, "yesterday"],
    [3 * 86400_000, "3 days ago"],
  ])("%d ms ago reads %s", (ms, text) => expect(relativeTime(ago(ms), now)).toBe(text));
  test("eight days ago is the short date; an unreadable stamp is now", () => {
    const t = new Date(now - 8 * 86400_000);
    expect(relativeTime(ago(8 * 86400_000), now)).toBe(
      `${t.getDate()} ${t.toLocaleDateString(undefined, { month: "short" })}`,
    );
    expect(relativeTime("garbage", now)).toBe("just now");
  });
});

test.each([
  [0, "0 facts"],
  [1, "1 fact"],
  [2, "2 facts"],
])("counted(%d) is %s", (n, text) => expect(counted(n, "fact", "facts")).toBe(text));
