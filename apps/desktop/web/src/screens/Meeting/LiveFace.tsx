// The live face of a recording: its status, clock, level meter and controls, the banners about what
// it cannot record, and the transcript as it arrives.
import { useEffect, useState } from "react";
import { logFailure, meetingApi } from "../../api/client";
import type { LiveMeeting, meetingSnapshot } from "../../api/meetingStore";
import { Banner, Button } from "../../components/ui";
import { formatClockPadded, joinClasses, parseDbTimestamp } from "../../lib/format";
import { levelSteps } from "../../lib/meeting";
import { DevicesDialog, ProblemBanner, useDevices } from "./dialogs";
import { TranscriptList } from "./Transcript";

export function MeetingLevelMeter({
  mic,
  system,
  systemAudio,
  dimmed,
}: {
  mic: number;
  system: number;
  systemAudio: boolean;
  dimmed: boolean;
}) {
  const row = (label: string, v: number) => {
    const lit = levelSteps(v);
    return (
      <div className="level-meter__row">
        <span className="level-meter__label type-micro">{label}</span>
        <span
          className="level-meter__steps"
          role="meter"
          aria-valuemin={0}
          aria-valuemax={1000}
          aria-valuenow={Math.round(v || 0)}
          aria-label={`${label} audio level`}
        >
          {Array.from({ length: 8 }, (_, i) => (
            <span key={i} className={joinClasses("level-meter__step", i < lit && "level-meter__step--lit")} />
          ))}
        </span>
      </div>
    );
  };
  return (
    <div className={joinClasses("level-meter", dimmed && "level-meter--dimmed")}>
      {row("mic", mic)}
      {systemAudio ? (
        row("speaker", system)
      ) : (
        <div className="level-meter__row">
          <span className="level-meter__label type-micro">speaker</span>
          <span className="type-micro">microphone only</span>
        </div>
      )}
    </div>
  );
}

function useNow(active: boolean) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [active]);
  return now;
}

export function LiveFace({
  store,
  live,
  onStopped,
}: {
  store: ReturnType<typeof meetingSnapshot>;
  live: LiveMeeting;
  onStopped: () => void;
}) {
  const devices = useDevices();
  const now = useNow(true);
  // The start button the keyboard was on has gone with the list: Stop recording takes its place.
  useEffect(() => {
    if (document.activeElement === null || document.activeElement === document.body)
      document.querySelector<HTMLElement>(".meeting-live__stop")?.focus();
  }, []);
  const started = parseDbTimestamp(live.started_at);
  const elapsed = Number.isNaN(started) ? 0 : now - started;
  const stopping = live.phase === "stopping";
  const paused = live.phase === "paused";
  const problem = store.problem;
  return (
    <div className="meeting-live">
      <div className="meeting-live__status">
        <span className={joinClasses("meeting-live__dot", paused && "meeting-live__dot--paused")} aria-hidden="true" />
        <h1 className="type-title">{stopping ? "Finishing…" : paused ? "Paused" : "Recording"}</h1>
        <span className="type-title tabular meeting-live__clock">{formatClockPadded(Math.max(0, elapsed))}</span>
        <div className="meeting-live__controls">
          <MeetingLevelMeter
            mic={store.levels.mic}
            system={store.levels.system}
            systemAudio={live.system_audio !== false}
            dimmed={stopping || paused}
          />
          <Button variant="ghost" onClick={devices.show} aria-haspopup="dialog">
            Devices
          </Button>
          <Button
            disabled={stopping}
            onClick={() =>
              paused
                ? meetingApi.resume().catch((e) => logFailure("resume-meeting", e))
                : meetingApi.pause().catch((e) => logFailure("pause-meeting", e))
            }
          >
            {paused ? "Resume" : "Pause"}
          </Button>
          <Button
            variant="primary"
            className="meeting-live__stop"
            disabled={stopping}
            onClick={() => meetingApi.stop().then(onStopped, (e) => logFailure("stop-meeting", e))}
          >
            Stop recording
          </Button>
        </div>
      </div>
      {paused && (
        <Banner tone="info" title="Paused">
          Timestamps stay correct. No text appears until you resume.
        </Banner>
      )}
      <DevicesDialog d={devices} />
      {problem && <ProblemBanner problem={problem} devices={devices} />}
      {live.transcription === "none" && problem?.kind !== "not-transcribing" && (
        <Banner tone="warn" title="Recording audio — not transcribing">
          Audio is still being written. No more text will appear.
        </Banner>
      )}
      {live.system_audio === false && (
        <Banner tone="warn" title="Recording your microphone only">
          This computer's own audio could not be opened, so the other side of the call is not being recorded. The
          meeting is marked, and the transcript will say so.
        </Banner>
      )}
      {live.screen_failed && (
        <Banner tone="warn" title="Recording the audio, not the screen">
          Audio and transcript continue. Settings → System can allow the software encoder.
        </Banner>
      )}
      <TranscriptList mode="live" entries={store.entries} dropped={store.dropped} partials={store.partials} />
    </div>
  );
}
