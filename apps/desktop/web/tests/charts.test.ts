import { expect, test } from "vitest";
import {
  columnLabelStep,
  columnShare,
  heatmapDate,
  heatmapGrid,
  heatmapLevel,
  sumByDate,
  utcDay,
} from "../src/lib/charts";

// 2026-12-15 is a Tuesday: its week runs Sunday 13 to Saturday 19 December.
const END = "2026-12-15";

test("heatmap levels by the default thresholds and by given ones", () => {
  const t: [number, number, number] = [25, 50, 75];
  expect([0, -3, NaN, 1, 24.9, 25, 49, 50, 74, 75, 100, 1000].map((v) => heatmapLevel(v, t))).toEqual([
    0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4,
  ]);
  // The largest value is level 4 whatever the rest; values of one date are added first.
  const g = heatmapGrid({
    days: [
      { date: "2026-12-01", value: 3 },
      { date: "2026-12-01", value: 5 },
      { date: "2026-12-02", value: 2 },
      { date: "2026-12-03", value: 1 },
    ],
    endDate: END,
  });
  const cell = (d: string) => g.columns.flat().find((c) => c.date === d)!;
  expect([
    cell("2026-12-01").value,
    cell("2026-12-01").level,
    cell("2026-12-02").level,
    cell("2026-12-03").level,
    cell("2026-12-04").level,
  ]).toEqual([8, 4, 2, 1, 0]);
});

test("the window ends with the week of the end date and marks the days after it as future", () => {
  const g = heatmapGrid({
    days: [
      { date: "2026-12-17", value: 40 },
      { date: END, value: 3 },
    ],
    weeks: 52,
    endDate: END,
  });
  expect(g.columns).toHaveLength(52);
  expect(g.columns.every((c) => c.length === 7)).toBe(true);
  const last = g.columns[51];
  expect(last.map((c) => c.date)).toEqual([
    "2026-12-13",
    "2026-12-14",
    "2026-12-15",
    "2026-12-16",
    "2026-12-17",
    "2026-12-18",
    "2026-12-19",
  ]);
  expect(g.columns[0][0].date).toBe("2025-12-21");
  // A day after the end is level 0 and says so, whatever its value.
  expect(last[4]).toMatchObject({ level: 0, future: true, label: "No data yet for Thu 17 Dec 2026" });
  expect(last[2]).toMatchObject({ value: 3, level: 4, label: "3 on Tue 15 Dec 2026", future: false });
  expect(last[1].label).toBe("No activity on Mon 14 Dec 2026");
  expect(g.hasLater).toBe(false);
  expect(g.hasEarlier).toBe(false);
});

test("paging back a whole window, and the arrows' conditions", () => {
  const days = [
    { date: "2025-06-01", value: 2 },
    { date: END, value: 1 },
  ];
  const now = heatmapGrid({ days, weeks: 4, endDate: END });
  expect(now.columns[0][0].date).toBe("2026-11-22");
  expect(now.hasEarlier).toBe(true);
  const back = heatmapGrid({ days, weeks: 4, endDate: END, page: 1 });
  expect(back.columns[0][0].date).toBe("2026-10-25");
  expect(back.columns[3][6].date).toBe("2026-11-21");
  expect([back.hasEarlier, back.hasLater]).toEqual([true, true]);
  // Nothing earlier than the window: the previous arrow is off. Zero values are no data.
  expect(heatmapGrid({ days: [{ date: "2020-01-01", value: 0 }], weeks: 4, endDate: END }).hasEarlier).toBe(false);
});

test("month names stand over the first column of each new month, never over the first column", () => {
  const g = heatmapGrid({ days: [], weeks: 6, endDate: END });
  // Columns start on Sundays 8, 15, 22, 29 Nov, 6 and 13 Dec.
  expect(g.monthLabels).toEqual(["", "", "", "", "Dec", ""]);
  const custom = heatmapGrid({
    days: [{ date: END, value: 2 }],
    weeks: 1,
    endDate: END,
    formatCell: (v, d) => `${d}: ${v}`,
  });
  expect(custom.columns[0][2].label).toBe("2026-12-15: 2");
});

test("dates: unreadable ones are left out, time stamps are cut to their day", () => {
  expect(Number.isNaN(utcDay("2026-02-31"))).toBe(true);
  expect(Number.isNaN(utcDay("15/12/2026"))).toBe(true);
  expect(utcDay("2026-12-15 10:30:00")).toBe(Date.UTC(2026, 11, 15));
  expect([
    ...sumByDate([
      { date: "bad", value: 4 },
      { date: "2026-12-15T23:59:59Z", value: 1 },
      { date: "2026-12-15", value: Infinity },
      { date: "2026-12-15", value: 2 },
    ]),
  ]).toEqual([["2026-12-15", 3]]);
  expect(heatmapDate("2024-02-29")).toBe("Thu 29 Feb 2024");
});

test("column charts: the label step and the column heights", () => {
  expect([0, 1, 8, 9, 16, 17, 24, 31].map((n) => columnLabelStep(n))).toEqual([1, 1, 1, 2, 2, 3, 3, 4]);
  expect(columnLabelStep(12, 4)).toBe(3);
  expect([
    columnShare(5, 0),
    columnShare(5, 10),
    columnShare(10, 10),
    columnShare(12, 10),
    columnShare(-1, 10),
    columnShare(NaN, 10),
  ]).toEqual([0, 0.5, 1, 1, 0, 0]);
});
