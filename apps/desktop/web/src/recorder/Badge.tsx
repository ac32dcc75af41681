// The recording badge: phase, clock, title or the latest problem, and Pause/Resume, Stop and Hide.
// A drag of the pill is sent to the backend as relative moves in physical pixels.
import { formatClock } from "../lib/format";
import { BadgeActions } from "./BadgeActions";
import { shownDuration } from "./meetingClock";
import { useBadgeDrag } from "./useBadgeDrag";
import { useBadgeMeeting } from "./useBadgeMeeting";

export { HIDE_LABEL } from "./BadgeActions";
export { anchorOf, shownDuration } from "./meetingClock";

const PHASES: Record<string, string> = { starting: "Rec", recording: "Rec", paused: "Paused", stopping: "Saving" };
export const phaseLabel = (phase: string) => PHASES[phase] ?? "Rec";

export function Badge() {
  const { live, problem, anchor, now, phase } = useBadgeMeeting();
  const { dragging, ...pointer } = useBadgeDrag();

  if (!live) return null;
  const duration = shownDuration(anchor, phase, now);
  return (
    <div
      className="badge"
      data-phase={phase}
      data-dragging={dragging ? "true" : undefined}
      onPointerDown={pointer.onPointerDown}
      onPointerMove={pointer.onPointerMove}
      onPointerUp={pointer.onPointerUp}
      onPointerCancel={pointer.onPointerCancel}
    >
      <span className="badge__dot" aria-hidden="true" />
      <span className="badge__label">{phaseLabel(phase)}</span>
      <span className="badge__clock">{formatClock(duration)}</span>
      {problem ? (
        <span className="badge__warning">{problem.message}</span>
      ) : (
        <span className="badge__title">{live.title ?? "Untitled meeting"}</span>
      )}
      <BadgeActions phase={phase} />
    </div>
  );
}
