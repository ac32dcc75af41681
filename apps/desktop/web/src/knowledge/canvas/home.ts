// The camera that shows the whole graph in the part of the canvas the controls leave free: the top
// bar (search, legend, size controls) across the top, the tower of canvas controls down the left, the
// time scrubber across the bottom and, while it is open, the entity panel down the right.
import type Sigma from "sigma";
import type { CameraState } from "sigma/types";

export type Clear = { top: number; left: number; bottom: number; right: number };

// A free area smaller than this on either side is not worth keeping clear: the whole canvas is used.
const LEAST_FREE = 120;

// The state of the camera with the graph's frame scaled into the free area and centred on it. The
// renderer frames the graph to the whole canvas at ratio 1; a larger ratio draws it smaller, and the
// camera's centre moves so that the frame's centre lands on the free area's centre.
export function homeCamera(width: number, height: number, clear: Clear, toFramed: FramedAt): CameraState {
  const freeW = width - clear.left - clear.right;
  const freeH = height - clear.top - clear.bottom;
  const nothingOver = clear.left <= 0 && clear.top <= 0 && clear.bottom <= 0 && clear.right <= 0;
  if (nothingOver || width <= 0 || height <= 0 || freeW < LEAST_FREE || freeH < LEAST_FREE)
    return { x: 0.5, y: 0.5, ratio: 1, angle: 0 };
  const ratio = Math.max(width / freeW, height / freeH);
  // With the camera on the frame's centre, the framed point under the free area's centre is that
  // centre moved by the offset; the camera moves the other way by as much.
  const p = toFramed({ x: clear.left + freeW / 2, y: clear.top + freeH / 2 }, { x: 0.5, y: 0.5, ratio, angle: 0 });
  return { x: 1 - p.x, y: 1 - p.y, ratio, angle: 0 };
}

// The camera moved (its zoom kept) so that a point of the viewport that lies outside the free area,
// or less than `margin` inside its edge, comes to the free area's centre; none when the point is
// well inside already, or when too little is free to be worth it.
export function revealCamera(
  width: number,
  height: number,
  clear: Clear,
  point: { x: number; y: number },
  camera: CameraState,
  toFramed: FramedAt,
  margin = 24,
): CameraState | null {
  const right = width - clear.right;
  const bottom = height - clear.bottom;
  if (right - clear.left < LEAST_FREE || bottom - clear.top < LEAST_FREE) return null;
  const inside =
    point.x >= clear.left + margin &&
    point.x <= right - margin &&
    point.y >= clear.top + margin &&
    point.y <= bottom - margin;
  if (inside) return null;
  const at = toFramed(point, camera);
  const centre = toFramed({ x: (clear.left + right) / 2, y: (clear.top + bottom) / 2 }, camera);
  return { ...camera, x: camera.x + at.x - centre.x, y: camera.y + at.y - centre.y };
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
  if (animate) animateCamera(renderer, camera.animate(home, { duration: 300 }));
  else camera.setState(home);
  return home;
}

// Moves the camera of `renderer` (over 300 ms) so that the node `node` stands in the free area, when
// it does not already.
export function revealNode(renderer: Sigma, node: string, clear: Clear) {
  const data = renderer.getNodeDisplayData(node);
  if (!data) return;
  const { width, height } = renderer.getDimensions();
  const camera = renderer.getCamera();
  const state = camera.getState();
  const point = renderer.framedGraphToViewport(data, { cameraState: state });
  const to = revealCamera(width, height, clear, point, state, (v, cameraState) =>
    renderer.viewportToFramedGraph(v, { cameraState }),
  );
  if (to) animateCamera(renderer, camera.animate(to, { duration: 300 }));
}

// Once a camera animation has ended the picture is drawn once more on the next frame: WebKit may
// leave the WebGL layers showing an earlier frame of the move while the labels show the last.
// A renderer whose view has gone (killed) is not drawn again by a frame asked for before it went.
export function animateCamera(renderer: Sigma, moving: Promise<void>) {
  void moving.then(() =>
    requestAnimationFrame(() => {
      if (!gone.has(renderer)) renderer.scheduleRender();
    }),
  );
}

const gone = new WeakSet<Sigma>();

// Called as a view's renderer is killed.
export function rendererGone(renderer: Sigma) {
  gone.add(renderer);
}
