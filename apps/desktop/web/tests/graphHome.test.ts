import { expect, test } from "vitest";
import type { CameraState } from "sigma/types";
import { atHome, homeCamera, revealCamera, type Clear } from "../src/knowledge/canvas/home";

// The renderer's conversion, as sigma frames a graph: the camera's point at the viewport's centre,
// one framed unit across the smaller side less the padding at ratio 1, y upwards.
const PADDING = 30;
const framing = (width: number, height: number) => {
  const unit = Math.min(width, height) - 2 * PADDING;
  const toFramed = (v: { x: number; y: number }, c: CameraState) => ({
    x: c.x + ((v.x - width / 2) * c.ratio) / unit,
    y: c.y - ((v.y - height / 2) * c.ratio) / unit,
  });
  const toViewport = (p: { x: number; y: number }, c: CameraState) => ({
    x: width / 2 + ((p.x - c.x) * unit) / c.ratio,
    y: height / 2 - ((p.y - c.y) * unit) / c.ratio,
  });
  return { toFramed, toViewport };
};

// The graph's frame (the unit square around the framed centre, as the renderer draws it at the
// reset camera) lies in the part of the canvas the controls leave free, centred there.
test.each<[string, number, number, Clear]>([
  ["a narrow window, legend on two rows, scrubber across", 640, 420, { top: 140, left: 102, bottom: 84, right: 0 }],
  ["a wide window, one row of controls", 1100, 700, { top: 60, left: 150, bottom: 70, right: 0 }],
  ["only the top bar", 800, 500, { top: 52, left: 0, bottom: 0, right: 0 }],
  ["a tall narrow canvas", 400, 900, { top: 200, left: 110, bottom: 90, right: 0 }],
  ["the entity panel open", 1060, 640, { top: 60, left: 102, bottom: 84, right: 340 }],
  ["the entity panel open in a small window", 680, 560, { top: 200, left: 102, bottom: 84, right: 330 }],
])("%s: the graph stands clear of the controls", (_, width, height, clear) => {
  const { toFramed, toViewport } = framing(width, height);
  const home = homeCamera(width, height, clear, toFramed);
  expect(home.ratio).toBeGreaterThan(1);
  const centre = toViewport({ x: 0.5, y: 0.5 }, home);
  expect(centre.x).toBeCloseTo(clear.left + (width - clear.left - clear.right) / 2, 6);
  expect(centre.y).toBeCloseTo(clear.top + (height - clear.top - clear.bottom) / 2, 6);
  // At the reset camera the frame spans the canvas less its padding; at home it spans the free part.
  const reset = { x: 0.5, y: 0.5, ratio: 1, angle: 0 };
  const half = { x: (width / 2 - PADDING) / (Math.min(width, height) - 2 * PADDING), y: 0 };
  half.y = ((height / 2 - PADDING) / (width / 2 - PADDING)) * half.x;
  const corners = [
    toViewport({ x: 0.5 - half.x, y: 0.5 + half.y }, home),
    toViewport({ x: 0.5 + half.x, y: 0.5 - half.y }, home),
  ];
  expect(toViewport({ x: 0.5 - half.x, y: 0.5 + half.y }, reset).x).toBeCloseTo(PADDING, 6);
  expect(corners[0].x).toBeGreaterThanOrEqual(clear.left - 1e-6);
  expect(corners[0].y).toBeGreaterThanOrEqual(clear.top - 1e-6);
  expect(corners[1].x).toBeLessThanOrEqual(width - clear.right + 1e-6);
  expect(corners[1].y).toBeLessThanOrEqual(height - clear.bottom + 1e-6);
  expect(atHome(home, homeCamera(width, height, clear, toFramed))).toBe(true);
  expect(atHome({ ...home, x: home.x + 0.01 }, home)).toBe(false);
});

// With nothing over the canvas, or too little left free to be worth it, the camera is the reset one.
test.each<[string, number, number, Clear]>([
  ["nothing over it", 640, 420, { top: 0, left: 0, bottom: 0, right: 0 }],
  ["the controls cover nearly all of it", 300, 260, { top: 120, left: 100, bottom: 80, right: 0 }],
  ["the panel leaves too narrow a strip", 560, 500, { top: 60, left: 102, bottom: 0, right: 340 }],
  ["no size yet", 0, 0, { top: 50, left: 50, bottom: 0, right: 0 }],
])("%s: the reset camera", (_, width, height, clear) => {
  expect(homeCamera(width, height, clear, framing(width, height).toFramed)).toEqual({
    x: 0.5,
    y: 0.5,
    ratio: 1,
    angle: 0,
  });
});

// A node under the panel (or any control, or off the canvas) is brought to the free area's centre
// with the zoom kept; one well inside the free area leaves the camera where it is.
test.each<[string, { x: number; y: number }, boolean]>([
  ["under the panel", { x: 900, y: 300 }, true],
  ["under the tower", { x: 40, y: 500 }, true],
  ["under the top bar", { x: 500, y: 20 }, true],
  ["off the canvas", { x: -400, y: 1200 }, true],
  ["just inside the panel's edge", { x: 710, y: 300 }, true],
  ["in the free area", { x: 400, y: 300 }, false],
])("a node %s", (_, point, moves) => {
  const [width, height] = [1060, 640];
  const clear = { top: 60, left: 102, bottom: 84, right: 340 };
  const { toFramed, toViewport } = framing(width, height);
  const camera = { x: 0.62, y: 0.41, ratio: 0.5, angle: 0 };
  const to = revealCamera(width, height, clear, point, camera, toFramed);
  if (!moves) return expect(to).toBeNull();
  expect(to).not.toBeNull();
  expect(to!.ratio).toBe(camera.ratio);
  const at = toViewport(toFramed(point, camera), to!);
  expect(at.x).toBeCloseTo((clear.left + width - clear.right) / 2, 6);
  expect(at.y).toBeCloseTo((clear.top + height - clear.bottom) / 2, 6);
});
