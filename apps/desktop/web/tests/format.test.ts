import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import {
  counted,
  formatBytes,
  formatBytesBinary,
  formatClock,
  formatClockPadded,
  formatClockTime,
  formatDay,
  formatDuration,
  formatIsoDay,
  formatMoment,
  formatNearDate,
  formatTimeOfDay,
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
  [-5, "0 B"],
  [999, "999 B"],
  [1000, "1.0 kB"],
  [9949, "9.9 kB"],
  [9950, "10 kB"],
  [999_499, "999 kB"],
  [999_999, "1000 kB"],
  [12345678, "12 MB"],
  [532_000_000, "532 MB"],
  [1_125_000_000, "1.1 GB"],
  [4_200_000_000_000, "4200 GB"],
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

describe("one way to write a date", () => {
  const month = (d: Date) => d.toLocaleDateString(undefined, { month: "short" });
  const now = new Date(2025, 11, 16, 15, 0, 0);
  const today = new Date(2025, 11, 16, 9, 5, 0);
  const thisYear = new Date(2025, 2, 4, 14, 30, 0);
  const lastYear = new Date(2023, 6, 1, 23, 59, 0);
  test.each([
    ["the clock", formatClockTime(today), "09:05"],
    ["a moment", formatMoment(thisYear), `4 ${month(thisYear)} 14:30`],
    ["a moment with its year", formatMoment(lastYear, { year: true }), `1 ${month(lastYear)} 2023 23:59`],
    ["a day", formatDay(lastYear), `1 ${month(lastYear)} 2023`],
    ["a near date today", formatNearDate(today, now), "09:05"],
    ["a near date this year", formatNearDate(thisYear, now), `4 ${month(thisYear)}`],
    ["a near date of another year", formatNearDate(lastYear, now), `1 ${month(lastYear)} 2023`],
    ["a time of day today", formatTimeOfDay(today, now), "09:05"],
    ["a knowledge day", formatIsoDay(thisYear), "2025-03-04"],
    ["a stored stamp", formatTimestamp("2025-03-04 14:30:00"), formatMoment(Date.UTC(2025, 2, 4, 14, 30))],
    ["a moment that is no date", formatMoment(Number.NaN), ""],
  ])("%s", (_, text, expected) => expect(text).toBe(expected));

  test("another day's time of day names the weekday", () => {
    const weekday = thisYear.toLocaleDateString(undefined, { weekday: "short" });
    expect(formatTimeOfDay(thisYear, now)).toBe(`${weekday} 14:30`);
  });

  // The screens write dates and sizes only through the formatters above: no date is formatted by
  // hand with the locale's own order, and no size with its own unit.
  const files = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const p = join(dir, name);
      return statSync(p).isDirectory() ? files(p) : /\.tsx?$/.test(name) ? [p] : [];
    });
  const src = join(__dirname, "..", "src");
  const own = join(src, "lib", "format.ts");
  test.each([
    [
      "a locale date or time",
      /toLocale(Date|Time)String\(|toLocaleString\([^)]*\b(day|month|hour|minute|dateStyle|timeStyle)\b/,
    ],
    ["a date's own text", /new Date\([^)]*\)\.toLocaleString\(\)|\bwhen\.toLocaleString\(\)/],
    ["a size with its own unit", /\/ 1024\b|\}\s?[kK]B\b/],
  ])("no screen writes %s", (_, pattern) => {
    const found = files(src)
      .filter((f) => f !== own)
      .flatMap((f) =>
        readFileSync(f, "utf8")
          .split("\n")
          .map((line, i) => [f.slice(src.length + 1), i + 1, line] as const)
          .filter(([, , line]) => pattern.test(line)),
      )
      .map(([f, n, line]) => `${f}:${n}: ${line.trim()}`);
    expect(found).toEqual([]);
  });
});
