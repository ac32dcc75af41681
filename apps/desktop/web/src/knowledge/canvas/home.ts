// The camera that shows the whole graph in the part of the canvas the controls leave free: the top
// bar (search, legend, size controls) across the top, the tower of canvas controls down the left and
// the time scrubber across the bottom.
import type Sigma from "sigma";
import type { CameraState } from "sigma/types";

export type Clear = { top: number; left: number; bottom: number };

// A free area smaller than this on either side is not worth keeping clear: the whole canvas is used.
const LEAST_FREE = 120;

// The state of the camera with the graph's frame scaled into the free area and centred on it. The
// renderer frames the graph to the whole canvas at ratio 1; a larger ratio draws it smaller, and the
// camera's centre moves so that the frame's centre lands on the free area's centre.
export function homeCamera(width: number, height: number, clear: Clear, toFramed: FramedAt): CameraState {
  const freeW = width - clear.left;
  const freeH = height - clear.top - clear.bottom;
  const nothingOver = clear.left <= 0 && clear.top <= 0 && clear.bottom <= 0;
  if (nothingOver || width <= 0 || height <= 0 || freeW < LEAST_FREE || freeH < LEAST_FREE)
    return { x: 0.5, y: 0.5, ratio: 1, angle: 0 };
  const ratio = Math.max(width / freeW, height / freeH);
  // With the camera on the frame's centre, the framed point under the free area's centre is that
  // centre moved by the offset; the camera moves the other way by as much.
  const p = toFramed({ x: clear.left + freeW / 2, y: clear.top + freeH / 2 }, { x: 0.5, y: 0.5, ratio, angle: 0 });
  return { x: 1 - p.x, y: 1 - p.y, ratio, angle: 0 };
}

export type FramedAt = (viewport: { x: number; y: number }, camera: CameraState) => { x: number; y: number };

export function homeOf(renderer: Sigma, clear: Clear): CameraState {
  const { width, height } = renderer.getDimensions();
  return homeCamera(width, height, clear, (v, cameraState) => renderer.viewportToFramedGraph(v, { cameraState }));
}

// Whether the camera stands where `home` puts it (the person has not moved it since).
export function atHome(state: CameraState, home: CameraState) {
  const near = (a: number, b: number) => Math.abs(a - b) < 1e-6 * Math.max(1, Math.abs(b));
  return (
    near(state.x, home.x) && near(state.y, home.y) && near(state.ratio, home.ratio) && near(state.angle, home.angle)
  );
}

// Moves the camera of `renderer` home (over 300 ms when `animate`) and answers where home is.
export function goHome(renderer: Sigma, clear: Clear, animate: boolean): CameraState {
  const home = homeOf(renderer, clear);
  const camera = renderer.getCamera();
  if (animate) void camera.animate(home, { duration: 300 });
  else camera.setState(home);
  return home;
}
