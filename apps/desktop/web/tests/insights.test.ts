import { expect, test } from "vitest";
import { heatmapCells } from "../src/components/charts";
import {
  presetRange,
  retentionNote,
  shareChange,
  speedGauge,
  talkShare,
  timeBuckets,
  bucketDescription,
} from "../src/lib/insights";

test.each([
  ["7d", { from: "2026-03-04", to: "2026-03-10" }],
  ["30d", { from: "2026-02-09", to: "2026-03-10" }],
  ["90d", { from: "2025-12-11", to: "2026-03-10" }],
  ["year", { from: "2026-01-01", to: "2026-03-10" }],
  ["all", { from: null, to: "2026-03-10" }],
])("preset %s", (preset, range) => expect(presetRange(preset, "2026-03-10", { from: "", to: "" })).toEqual(range));

test.each([
  [
    { from: "2026-03-01", to: "2026-03-05" },
    { from: "2026-03-01", to: "2026-03-05" },
  ],
  [{ from: "2026-03-06", to: "2026-03-05" }, null],
  [{ from: "", to: "2026-03-05" }, null],
  [{ from: "2026-02-30", to: "2026-03-05" }, null],
])("custom range %o", (custom, range) => expect(presetRange("custom", "2026-03-10", custom)).toEqual(range));

test("14 days give day columns, 15 give Sunday weeks, every bucket present", () => {
  const fourteen = timeBuckets("2026-03-01", "2026-03-14", [{ day: "2026-03-02", meetings: 2, length_ms: 3_600_000 }]);
  expect(fourteen.unit).toBe("day");
  expect(fourteen.buckets).toHaveLength(14);
  expect(fourteen.buckets[1]).toMatchObject({ label: "2 Mar", meetings: 2 });
  expect(bucketDescription(fourteen.buckets[1])).toBe("1 h across 2 meetings, 2 Mar");
  expect(bucketDescription(fourteen.buckets[0])).toBe("No meetings, 1 Mar");
  // 2026-03-01 is a Sunday: 15 days span three weeks (1, 8 and 15 March).
  const fifteen = timeBuckets("2026-03-01", "2026-03-15", [
    { day: "2026-03-14", meetings: 1, length_ms: 60_000 },
    { day: "2026-03-09", meetings: 1, length_ms: 60_000 },
  ]);
  expect(fifteen.unit).toBe("week");
  expect(fifteen.buckets.map((b) => [b.label, b.meetings])).toEqual([
    ["1 Mar", 0],
    ["8 Mar", 2],
    ["15 Mar", 0],
  ]);
  // A span starting mid-week labels its first week by that week's Sunday.
  expect(timeBuckets("2026-03-04", "2026-03-20", []).buckets[0].label).toBe("1 Mar");
});

test("a span over the new year has month columns with their years", () => {
  const r = timeBuckets("2025-12-20", "2026-02-10", []);
  expect(r.unit).toBe("week");
  const long = timeBuckets("2025-10-10", "2026-02-10", [{ day: "2026-01-05", meetings: 1, length_ms: 1 }]);
  expect(long.unit).toBe("month");
  expect(long.buckets.map((b) => b.label)).toEqual(["Oct 2025", "Nov 2025", "Dec 2025", "Jan 2026", "Feb 2026"]);
  expect(long.buckets[3].meetings).toBe(1);
});

test("all time starts at the first day with meetings, or is one bucket at the end", () => {
  expect(
    timeBuckets(null, "2026-03-10", [{ day: "2026-03-08", meetings: 1, length_ms: 5 }]).buckets.map((b) => b.key),
  ).toEqual(["2026-03-08", "2026-03-09", "2026-03-10"]);
  expect(timeBuckets(null, "2026-03-10", []).buckets).toHaveLength(1);
});

test("talk share and its change", () => {
  expect(talkShare({ you_ms: 0, them_ms: 0 })).toBeNull();
  expect(talkShare({ you_ms: 1, them_ms: 3 })).toBe(0.25);
  expect(shareChange({ you_ms: 1, them_ms: 1 }, null)).toBeNull();
  expect(shareChange({ you_ms: 1, them_ms: 1 }, { you_ms: 0, them_ms: 0 })).toBeNull();
  expect(shareChange({ you_ms: 1, them_ms: 1 }, { you_ms: 1, them_ms: 3 })).toBe(25);
  expect(shareChange({ you_ms: 1, them_ms: 3 }, { you_ms: 1, them_ms: 1 })).toBe(-25);
});

test.each([
  [100, 100, 0.5, "the same as your all-time speed"],
  [100, 200, 1, "+100% against your all-time speed"],
  [100, 50, 0.25, "−50% against your all-time speed"],
  [100, 100.4, 0.502, "the same as your all-time speed"],
])("speed gauge %d against %d", (wpm, trailing, value, note) => {
  const g = speedGauge(wpm, trailing)!;
  expect(g.value).toBeCloseTo(value, 3);
  expect(g.note).toBe(note);
});

test("a missing trailing speed gives no gauge", () => expect(speedGauge(120, null)).toBeNull());

test.each([
  ["30d", 5, 10, "Last 30 days only"],
  ["30d", 10, 10, ""],
  ["forever", 5, 10, ""],
  ["never", 0, 10, "History is off"],
])("retention %s with %d of %d stored", (r, stored, total, text) => expect(retentionNote(r, stored, total)).toBe(text));

test("heatmap levels, sums and days after the end", () => {
  const end = Date.UTC(2026, 2, 11); // a Wednesday
  const { cells, earlier } = heatmapCells(
    [
      { date: "2026-03-10", value: 100 },
      { date: "2026-03-09", value: 20 },
      { date: "2026-03-09", value: 30 },
      { date: "2026-03-08", value: 10 },
      { date: "2026-03-12", value: 500 },
      { date: "2024-01-01", value: 1 },
    ],
    2,
    end,
    0,
  );
  const at = (d: number) => cells.find((c) => c.date === Date.UTC(2026, 2, d))!;
  expect(cells).toHaveLength(14);
  expect(at(10).level).toBe(4);
  expect(at(9)).toMatchObject({ value: 50, level: 3 });
  expect(at(8).level).toBe(1);
  expect(at(12)).toMatchObject({ future: true, level: 0 });
  expect(at(7).level).toBe(0);
  expect(earlier).toBe(true);
});
