import { expect, test } from "vitest";
import { DragAccumulator } from "../src/lib/drag";
import { anchorOf, phaseLabel, shownDuration } from "../src/recorder/Badge";

test("a drag of 10.6 px at pixel ratio 1.5 sends 15 and carries 0.9", () => {
  const acc = new DragAccumulator();
  acc.add(10.6, -10.6, 1.5);
  expect(acc.take()).toEqual({ dx: 15, dy: -15 });
  expect(acc.dx).toBeCloseTo(0.9, 9);
  expect(acc.dy).toBeCloseTo(-0.9, 9);
  acc.add(0.1, -0.1, 1.5);
  expect(acc.take()).toEqual({ dx: 1, dy: -1 });
  // An unknown ratio counts as 1.
  acc.reset();
  acc.add(2.5, 0, undefined);
  expect(acc.take()).toEqual({ dx: 2, dy: 0 });
});

test("a snapshot sets the clock to the time since the start, as the meeting page shows it", () => {
  const start = Date.parse("2026-03-01T10:00:00Z");
  // Thirteen seconds in, the transcript (and so the recorded figure) is at ten.
  const at = start + 13_000;
  expect(anchorOf({ recorded_ms: 10_000, started_at: "2026-03-01 10:00:00" }, at)).toEqual({ recorded_ms: 13_000, at });
  // A recorded figure further on than the wall clock, or a start that does not parse, keeps the figure.
  expect(anchorOf({ recorded_ms: 15_000, started_at: "2026-03-01 10:00:00" }, at).recorded_ms).toBe(15_000);
  expect(anchorOf({ recorded_ms: 10_000, started_at: "soon" }, at).recorded_ms).toBe(10_000);
  expect(
    shownDuration(anchorOf({ recorded_ms: 10_000, started_at: "2026-03-01 10:00:00" }, at), "recording", at + 2_000),
  ).toBe(15_000);
});

test("the clock runs only while recording", () => {
  const anchor = { recorded_ms: 59_000, at: 1_000_000 };
  expect(shownDuration(anchor, "recording", 1_002_500)).toBe(61_500);
  expect(shownDuration(anchor, "recording", 999_000)).toBe(59_000);
  expect(shownDuration(anchor, "paused", 1_010_000)).toBe(59_000);
  expect(shownDuration(null, "recording", 5)).toBe(0);
  expect(["starting", "recording", "paused", "stopping", "x"].map(phaseLabel)).toEqual([
    "Rec",
    "Rec",
    "Paused",
    "Saving",
    "Rec",
  ]);
});
