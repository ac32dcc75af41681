import { expect, test } from "vitest";
import { DragAccumulator } from "../src/lib/drag";
import { phaseLabel, shownDuration } from "../src/recorder/Badge";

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
