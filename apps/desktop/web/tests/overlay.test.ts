import { expect, test } from "vitest";
import { barScales } from "../src/lib/meter";
import { chipLabel, stateLabel } from "../src/hud/Hud";

const round = (xs: number[]) => xs.map((x) => Math.round(x * 10000) / 10000);

test.each([
  [0, true, [0.06, 0.06, 0.06, 0.06, 0.06]],
  [1, true, [0.6992, 0.8496, 1, 0.8496, 0.6992]],
  [0.1, true, [0.3859, 0.5363, 0.6867, 0.5363, 0.3859]],
  [0.001, true, [0.06, 0.06, 0.06, 0.06, 0.06]],
  [1, false, [0.06, 0.06, 0.06, 0.06, 0.06]],
  [4, true, [0.6992, 0.8496, 1, 0.8496, 0.6992]],
])("rms %d active %s", (rms, active, bars) => expect(round(barScales(rms, active))).toEqual(bars));

test("state labels and chips", () => {
  expect(["arming", "listening", "finishing", "formatting", "injecting", "idle", "other"].map(stateLabel)).toEqual([
    "Listening",
    "Listening",
    "Transcribing",
    "Transcribing",
    "Typing",
    "Listening",
    "Listening",
  ]);
  expect(["editor", "ai-chat", "terminal", "prose", undefined].map(chipLabel)).toEqual([
    "Code",
    "Code",
    "Terminal",
    null,
    null,
  ]);
});
