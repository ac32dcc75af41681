// The badge's buttons: Pause or Resume, Stop and Hide. They never take the focus from the window
// the person is working in.
import type { MouseEvent } from "react";
import { invokeCommand, logFailure } from "../api/client";
import type { CommandName } from "../api/commands";
import { useTrayShown } from "../components/useTrayShown";

export const HIDE_LABEL =
  "Hide the recording badge. This does not stop the recording — it keeps running, and the red tray icon stops it or brings the badge back.";
// The same on a desktop that shows no tray icons.
export const HIDE_LABEL_NO_TRAY =
  "Hide the recording badge. This does not stop the recording — it keeps running, and Kivo's Meeting screen stops it.";

function call(command: CommandName, args: Record<string, unknown> = {}) {
  invokeCommand(command, args).catch((e) => logFailure(command, e));
}

export function BadgeActions({ phase }: { phase: string }) {
  const keepFocus = (e: MouseEvent) => e.preventDefault();
  const hideLabel = useTrayShown() ? HIDE_LABEL : HIDE_LABEL_NO_TRAY;
  return (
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
        aria-label={hideLabel}
        title={hideLabel}
        onClick={() => call("hide_meeting_badge")}
      >
        Hide
      </button>
    </span>
  );
}
