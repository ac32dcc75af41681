// The canvas over time: the time cursor with the fades of playback, and the derived edges' reveal,
// fade and pulse.
import { activeAt } from "../../lib/knowledge";
import {
  DERIVED_FADE_MS,
  derivedProgress,
  startDerivedFade,
  type CanvasState,
  type DerivedToggle,
} from "../canvasStyle";
import type { Built, Callbacks } from "./built";

// During playback whatever turns active fades in over 320 ms; a frame loop refreshes the picture
// until every fade is over. Stopping playback clears the fades.
export function applyTime(callbacks: Callbacks, b: Built, s: CanvasState, t: number | null, playing: boolean) {
  if (!playing) s.fade.clear();
  if (t === null) {
    s.activeNodes = null;
    s.activeEdges = null;
    callbacks.current.onActiveCount(b.graph.size);
    return;
  }
  const a = activeAt(
    b.graph.nodes().map((id) => ({ id })),
    b.edges,
    t,
  );
  if (playing) {
    const now = performance.now();
    for (const id of a.activeNodes) if (s.activeNodes && !s.activeNodes.has(id)) s.fade.set(id, now);
    for (const id of a.activeEdges) if (s.activeEdges && !s.activeEdges.has(id)) s.fade.set(id, now);
    if (s.fade.size > 0 && b.fadeFrame === null) {
      const loop = (ms: number) => {
        for (const [id, at] of s.fade) if (ms - at > 320) s.fade.delete(id);
        b.renderer?.refresh();
        b.fadeFrame = s.fade.size > 0 ? requestAnimationFrame(loop) : null;
      };
      b.fadeFrame = requestAnimationFrame(loop);
    }
  }
  s.activeNodes = a.activeNodes;
  s.activeEdges = a.activeEdges;
  callbacks.current.onActiveCount([...a.activeEdges].filter((id) => b.graph.hasEdge(id)).length);
}

// Refreshes the picture at every frame until `ms` from now (a fade running).
export function animateFor(b: Built, ms: number) {
  b.frameUntil = Math.max(b.frameUntil, performance.now() + ms);
  if (b.frame !== null) return;
  const tick = (t: number) => {
    b.renderer?.refresh();
    b.frame = t < b.frameUntil ? requestAnimationFrame(tick) : null;
  };
  b.frame = requestAnimationFrame(tick);
}

// Derived edges shown: a fade-in from `toggle` (none above 400 of them), refreshed at every frame
// for 620 ms; while 1 to 400 are shown they pulse, refreshed 30 times a second.
function reveal(callbacks: Callbacks, b: Built, s: CanvasState, toggle: DerivedToggle) {
  const count = callbacks.current.derivedCount;
  const animated = count >= 1 && count <= 400;
  s.derivedRevealed = true;
  s.pulse = animated;
  s.derivedToggle = animated ? toggle : null;
  if (animated) {
    animateFor(b, 620);
    b.pulseTimer = setInterval(() => b.renderer?.refresh(), 1000 / 30);
  }
  b.renderer?.refresh();
}

// Derived edges stay hidden when a view is first shown and appear 500 ms later, or 500 ms after the
// switch is turned on. Turning it off fades them out over 420 ms; turning it on while that fade
// runs brings them back from where the fade was. Above 400 derived edges nothing fades.
export function switchDerived(callbacks: Callbacks, b: Built, s: CanvasState, on: boolean, changed: boolean) {
  if (b.revealTimer) clearTimeout(b.revealTimer);
  if (b.pulseTimer) clearInterval(b.pulseTimer);
  b.revealTimer = null;
  b.pulseTimer = null;
  const now = performance.now();
  const count = callbacks.current.derivedCount;
  const fades = changed && count >= 1 && count <= 400;
  const fadingOut = s.derivedToggle !== null && !s.derivedToggle.on && derivedProgress(s.derivedToggle, now) < 1;
  if (!on) {
    s.derivedRevealed = false;
    s.pulse = false;
    s.derivedToggle = fades ? startDerivedFade(s.derivedToggle, false, now) : null;
    if (fades) animateFor(b, DERIVED_FADE_MS);
    b.renderer?.refresh();
    return;
  }
  if (fades && fadingOut) {
    reveal(callbacks, b, s, startDerivedFade(s.derivedToggle, true, now));
    return;
  }
  s.derivedRevealed = false;
  s.derivedToggle = null;
  b.renderer?.refresh();
  b.revealTimer = setTimeout(() => {
    b.revealTimer = null;
    reveal(callbacks, b, s, { start: performance.now(), on: true });
  }, 500);
}
