// The recording badge: phase, clock, title or the latest problem, and Pause/Resume, Stop and Hide.
// A drag of the pill is sent to the backend as relative moves in physical pixels.
import { useEffect, useRef, useState, type MouseEvent, type PointerEvent } from "react";
import { invokeCommand, logFailure, subscribeWhileMounted } from "../api/client";
import type { CommandName, LiveMeetingInfo, MeetingState } from "../api/commands";
import type { MeetingProblem } from "../api/meetingStore";
import { DragAccumulator } from "../lib/drag";
import { formatClock, parseDbTimestamp } from "../lib/format";

type Live = LiveMeetingInfo;
type Problem = MeetingProblem;

const PHASES: Record<string, string> = { starting: "Rec", recording: "Rec", paused: "Paused", stopping: "Saving" };
export const phaseLabel = (phase: string) => PHASES[phase] ?? "Rec";

export const HIDE_LABEL =
  "Hide the recording badge. This does not stop the recording — it keeps running, and the red tray icon stops it or brings the badge back.";

let nudgingEnabled = true;

function call(command: CommandName, args: Record<string, unknown> = {}) {
  invokeCommand(command, args).catch((e) => logFailure(command, e));
}

// Where a snapshot puts the clock: the backend's recorded figure, or the time since the recording
// started when that is further on (the recorded figure follows the transcript, which runs seconds
// behind; the meeting page shows the time since the start).
export function anchorOf(live: { recorded_ms: number; started_at?: string }, now: number) {
  const started = parseDbTimestamp(live.started_at ?? "");
  const since = Number.isNaN(started) ? 0 : now - started;
  return { recorded_ms: Math.max(live.recorded_ms, since), at: now };
}

// The shown duration: the anchor, with local time filling the seconds between snapshots.
export function shownDuration(anchor: { recorded_ms: number; at: number } | null, phase: string, now: number) {
  if (!anchor) return 0;
  if (phase !== "recording") return anchor.recorded_ms;
  return anchor.recorded_ms + Math.max(0, now - anchor.at);
}

export function Badge() {
  const [live, setLive] = useState<Live | null>(null);
  const [problem, setProblem] = useState<Problem | null>(null);
  const [anchor, setAnchor] = useState<{ recorded_ms: number; at: number } | null>(null);
  const [now, setNow] = useState(Date.now());
  const [dragging, setDragging] = useState(false);
  const eventSeen = useRef(false);
  const drag = useRef({ pointer: -1, x: 0, y: 0, frame: 0, acc: new DragAccumulator() });

  useEffect(() => {
    const apply = (snapshot: MeetingState) => {
      const l = snapshot.live;
      setLive(l);
      setAnchor(l ? anchorOf(l, Date.now()) : null);
      setNow(Date.now());
      setProblem((p) => (p && l && p.id === l.id ? p : null));
    };
    const stops = [
      subscribeWhileMounted<MeetingState>("kivo://meeting", (s) => {
        eventSeen.current = true;
        apply(s);
      }),
      subscribeWhileMounted<Problem>("kivo://meeting-problem", (p) => setProblem(p)),
    ];
    invokeCommand("meeting_state").then(
      (s) => {
        if (!eventSeen.current) apply(s);
      },
      (e) => logFailure("meeting_state", e),
    );
    const d = drag.current;
    return () => {
      stops.forEach((s) => s());
      if (d.frame) cancelAnimationFrame(d.frame);
    };
  }, []);

  const phase = live?.phase ?? "";
  useEffect(() => {
    if (phase !== "recording") return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [phase]);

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

  if (!live) return null;
  const keepFocus = (e: MouseEvent) => e.preventDefault();
  const duration = shownDuration(anchor, phase, now);
  return (
    <div
      className="badge"
      data-phase={phase}
      data-dragging={dragging ? "true" : undefined}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
    >
      <span className="badge__dot" aria-hidden="true" />
      <span className="badge__label">{phaseLabel(phase)}</span>
      <span className="badge__clock">{formatClock(duration)}</span>
      {problem ? (
        <span className="badge__warning">{problem.message}</span>
      ) : (
        <span className="badge__title">{live.title ?? "Untitled meeting"}</span>
      )}
      <span className="badge__actions">
        {phase === "paused" ? (
          <button
            type="button"
            className="badge__button"
            tabIndex={-1}
            onMouseDown={keepFocus}
            onClick={() => call("resume_meeting")}
          >
            Resume
          </button>
        ) : (
          <button
            type="button"
            className="badge__button"
            tabIndex={-1}
            onMouseDown={keepFocus}
            disabled={phase !== "recording"}
            onClick={() => call("pause_meeting")}
          >
            Pause
          </button>
        )}
        <button
          type="button"
          className="badge__button"
          tabIndex={-1}
          onMouseDown={keepFocus}
          disabled={phase === "stopping"}
          onClick={() => call("stop_meeting")}
        >
          Stop
        </button>
        <button
          type="button"
          className="badge__button"
          tabIndex={-1}
          onMouseDown={keepFocus}
          aria-label={HIDE_LABEL}
          title={HIDE_LABEL}
          onClick={() => call("hide_meeting_badge")}
        >
          Hide
        </button>
      </span>
    </div>
  );
}
