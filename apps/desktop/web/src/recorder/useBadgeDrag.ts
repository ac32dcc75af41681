// A drag of the badge's pill, sent to the backend as relative moves in physical pixels, at most one
// a frame. A backend that cannot move the badge is not asked again.
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { invokeCommand, logFailure } from "../api/client";
import { DragAccumulator } from "../lib/drag";

let nudgingEnabled = true;

export function useBadgeDrag() {
  const [dragging, setDragging] = useState(false);
  const drag = useRef({ pointer: -1, x: 0, y: 0, frame: 0, acc: new DragAccumulator() });

  useEffect(() => {
    const d = drag.current;
    return () => {
      if (d.frame) cancelAnimationFrame(d.frame);
    };
  }, []);

  const flush = () => {
    const d = drag.current;
    d.frame = 0;
    const { dx, dy } = d.acc.take();
    if ((dx !== 0 || dy !== 0) && nudgingEnabled) {
      try {
        invokeCommand("nudge_meeting_badge", { dx, dy }).catch((e) => {
          nudgingEnabled = false;
          logFailure("nudge_meeting_badge", e);
        });
      } catch (e) {
        nudgingEnabled = false;
        logFailure("nudge_meeting_badge", e);
      }
    }
  };

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !e.isPrimary) return;
    if ((e.target as HTMLElement).closest("button")) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const d = drag.current;
    d.pointer = e.pointerId;
    d.x = e.screenX;
    d.y = e.screenY;
    d.acc.reset();
    setDragging(true);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (e.pointerId !== d.pointer) return;
    d.acc.add(e.screenX - d.x, e.screenY - d.y, window.devicePixelRatio);
    d.x = e.screenX;
    d.y = e.screenY;
    if (!d.frame) d.frame = requestAnimationFrame(flush);
  };
  const onPointerEnd = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (e.pointerId !== d.pointer) return;
    d.pointer = -1;
    setDragging(false);
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    if (d.frame) cancelAnimationFrame(d.frame);
    flush();
  };

  return { dragging, onPointerDown, onPointerMove, onPointerUp: onPointerEnd, onPointerCancel: onPointerEnd };
}
