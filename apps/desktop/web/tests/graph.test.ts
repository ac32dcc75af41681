import { expect, test } from "vitest";
import {
  classColour,
  etaText,
  GraphEventBatch,
  intervalText,
  readingBanner,
  ruleName,
  validityText,
  valueText,
} from "../src/lib/graph";

test("remaining time and the reading banner", () => {
  expect([null, 30, 89, 90, 3540, 3600, 5400, 7200].map((s) => etaText(s))).toEqual([
    "",
    " About a minute left.",
    " About a minute left.",
    " About 2 min left.",
    " About 59 min left.",
    " About 1 hour left.",
    " About 1.5 hours left.",
    " About 2 hours left.",
  ]);
  expect(readingBanner({ phase: "extracting", done: 3, total: 12, eta_secs: 600 })).toBe(
    "Reading your recordings… 3 of 12. About 10 min left.",
  );
  expect(readingBanner({ phase: "queued", done: 0, total: 4, eta_secs: null })).toBe(
    "Reading your recordings… 0 of 4.",
  );
  // A rebuild or a delete under way shows whatever its counts, until it has ended.
  expect(readingBanner({ phase: "rebuilding", done: 0, total: 0, eta_secs: null })).toBe(
    "Rebuilding the graph. What it shows is incomplete until it is read again.",
  );
  expect(readingBanner({ phase: "deleting", done: 0, total: 0, eta_secs: null })).toBe(
    "Deleting the graph. What it shows is incomplete until that has ended.",
  );
  expect([
    readingBanner({ phase: "extracting", done: 0, total: 0, eta_secs: null }),
    readingBanner({ phase: "ready", done: 5, total: 5, eta_secs: null }),
    readingBanner(null),
  ]).toEqual([null, null, null]);
});

// A hand-driven timer: what is scheduled runs when the test says so.
function manualTimer() {
  const due: Array<{ fn: () => void; ms: number; cancelled: boolean }> = [];
  return {
    due,
    schedule: (fn: () => void, ms: number) => {
      const t = { fn, ms, cancelled: false };
      due.push(t);
      return () => (t.cancelled = true);
    },
    fire: () => due.splice(0).forEach((t) => !t.cancelled && t.fn()),
  };
}

test("graph notices: a burst gives one callback with its kinds, other kinds are ignored", () => {
  const timer = manualTimer();
  const got: string[][] = [];
  const batch = new GraphEventBatch(["graph", "reasoning"], (k) => got.push([...k].sort()), timer.schedule);
  for (let i = 0; i < 10; i++) batch.notice({ kind: "graph" });
  batch.notice({ kind: "review" });
  batch.notice({ kind: "reasoning" });
  batch.notice("not an object");
  batch.notice({ kind: 3 });
  expect(timer.due.map((t) => t.ms)).toEqual([300]);
  timer.fire();
  expect(got).toEqual([["graph", "reasoning"]]);
  // A notice of an ignored kind starts nothing; the next burst is a new window.
  batch.notice({ kind: "review" });
  expect(timer.due).toHaveLength(0);
  batch.notice({ kind: "graph" });
  timer.fire();
  expect(got).toEqual([["graph", "reasoning"], ["graph"]]);
  // Disposing cancels a pending window.
  batch.notice({ kind: "graph" });
  batch.dispose();
  timer.fire();
  expect(got).toHaveLength(2);
});

test("display helpers: intervals, validity, values, rules and class colours", () => {
  expect([
    intervalText(null, null),
    intervalText("2026-01-02 10:00:00", null),
    intervalText(null, "2026-03-04"),
    intervalText("2025-05-06T00:00:00Z", "2026-03-04 12:00:00"),
  ]).toEqual(["", "2026-01-02 ~ now", "… ~ 2026-03-04", "2025-05-06 ~ 2026-03-04"]);
  const cases: Array<[Parameters<typeof validityText>[0], string]> = [
    [{ temporal: "eternal", valid_from: "2020-01-01" }, ""],
    [{}, ""],
    [{ valid_from: "2021-06-15 00:00:00", valid_from_precision: "year" }, "2021 ~ now"],
    [
      { valid_from: "2021-06-15", valid_from_precision: "month", valid_to: "2023-02-01", valid_to_precision: "day" },
      "2021-06 ~ 2023-02-01",
    ],
    [{ valid_to: "2023-02-01", valid_to_precision: "year" }, "~ 2023"],
    [{ valid_from: "2021-06-15", valid_to_precision: "unknown" }, "2021-06-15 ~ ended, date unknown"],
    [{ valid_to_precision: "unknown" }, "~ ended, date unknown"],
    [{ valid_from: "sometime", valid_from_precision: "day" }, "sometime ~ now"],
  ];
  for (const [f, want] of cases) expect(validityText(f)).toBe(want);
  expect([
    valueText({ value: true }),
    valueText({ value: false }),
    valueText({ value: 42, unit: "kg" }),
    valueText({ value: "blue" }),
    valueText({ summary: "three items" }),
    valueText({ other: 1 }),
    valueText(null),
    valueText(7),
  ]).toEqual(["yes", "no", "42 kg", "blue", "three items", '{"other":1}', "", "7"]);
  expect(["transitive", "symmetric", "inverse", "sub_property", "chain"].map(ruleName)).toEqual([
    "transitive",
    "symmetric",
    "inverse",
    "sub-property",
    "chain",
  ]);
  expect([classColour(0), classColour(15), classColour(16), classColour(-1), classColour(-17)]).toEqual([
    "var(--graph-cat-1)",
    "var(--graph-cat-16)",
    "var(--graph-cat-1)",
    "var(--graph-cat-16)",
    "var(--graph-cat-16)",
  ]);
});
