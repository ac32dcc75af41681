// The Meeting screen: the live face while a recording runs, else the start controls over the list
// of stored meetings, or the detail face of one of them.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { logFailure, meetingApi, setupItems } from "../../api/client";
import type { UpcomingEvent } from "../../api/commands";
import { meetingSnapshot, subscribeMeetingStore, type LiveMeeting } from "../../api/meetingStore";
import { Banner, Button, Checkbox, HeroCard, PageHeader } from "../../components/ui";
import { formatClockPadded, formatTimeOfDay, joinClasses, parseDbTimestamp } from "../../lib/format";
import { detectedCallBody, levelSteps, startFailureBanner, type MeetingRow } from "../../lib/meeting";
import { openLink, pageLink } from "../../lib/route";
import { navigate } from "../../frame/useRoute";
import {
  DevicesDialog,
  ProblemBanner,
  RecordingNoticeDialog,
  ScreenNoticeDialog,
  useDevices,
  type Consent,
} from "./dialogs";
import { MeetingDetail } from "./MeetingDetail";
import { MeetingList } from "./MeetingList";
import { TranscriptList } from "./Transcript";
import "./meeting.css";

type Face = { kind: "list" } | { kind: "detail"; id: number; segment: number | null };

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

function LiveFace({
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

export function MeetingScreen({ open }: { open?: number }) {
  const store = useSyncExternalStore(subscribeMeetingStore, meetingSnapshot);
  const [face, setFace] = useState<Face>(() =>
    open !== undefined ? { kind: "detail", id: open, segment: null } : { kind: "list" },
  );
  const [rows, setRows] = useState<MeetingRow[] | null>(null);
  const [consent, setConsent] = useState<Consent | null | undefined>(undefined);
  const [startFailure, setStartFailure] = useState<string | null>(null);
  const [microphoneProblem, setMicrophoneProblem] = useState<string | null>(null);
  const [screenFlag, setScreenFlag] = useState(false);
  const [notice, setNotice] = useState<"start" | "screen-flag" | null>(null);
  const [screenNotice, setScreenNotice] = useState(false);
  const [upcoming, setUpcoming] = useState<UpcomingEvent | null>(null);
  const devices = useDevices();
  const mounted = useRef(true);

  const [rowsFailed, setRowsFailed] = useState(false);
  const reloadRows = useCallback(() => {
    meetingApi.list(null, null).then(
      (r) => {
        if (!mounted.current) return;
        setRowsFailed(false);
        setRows(r);
      },
      (e) => {
        logFailure("list-meetings", e);
        if (!mounted.current) return;
        setRowsFailed(true);
        setRows([]);
      },
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    reloadRows();
    meetingApi.consent().then(
      (c) => mounted.current && setConsent(c),
      (e) => logFailure("meeting-consent", e),
    );
    meetingApi.calendarStatus().then(
      (s) => mounted.current && setUpcoming(s.upcoming[0] ?? null),
      (e) => logFailure("calendar-status", e),
    );
    return () => {
      mounted.current = false;
    };
  }, [reloadRows]);

  // A recording that ends brings the list back up to date.
  const liveId = store.state.live?.id ?? null;
  const lastLive = useRef(liveId);
  useEffect(() => {
    if (lastLive.current !== null && liveId === null) reloadRows();
    lastLive.current = liveId;
  }, [liveId, reloadRows]);

  // The route's `open` decides between the list and a detail face.
  useEffect(() => {
    setFace((f) => {
      if (open === undefined) return f.kind === "list" ? f : { kind: "list" };
      if (f.kind === "detail" && f.id === open) return f;
      return { kind: "detail", id: open, segment: null };
    });
  }, [open]);

  const start = useCallback(() => {
    setStartFailure(null);
    setMicrophoneProblem(null);
    meetingApi.start(null, screenFlag).then(
      () => setFace({ kind: "list" }),
      (e) => {
        logFailure("start-meeting", e);
        if (e === "consent-required") setNotice("start");
        else setStartFailure(typeof e === "string" ? e : String(e));
        // No microphone at all (no sound server, or none the system reports): the checklist says why.
        if (e === "no-microphone")
          setupItems().then(
            (items) => setMicrophoneProblem(items.find((i) => i.id === "microphone-missing")?.message ?? null),
            (err) => logFailure("setup-items", err),
          );
      },
    );
  }, [screenFlag]);

  const tickScreen = (checked: boolean) => {
    if (!checked) return setScreenFlag(false);
    if (!consent || !consent.current) setNotice("screen-flag");
    else if (consent.screen_text_version === null) setScreenNotice(true);
    else setScreenFlag(true);
  };

  const acceptNotice = () => {
    const reason = notice;
    meetingApi.acknowledge(false).then(
      (c) => {
        setConsent(c);
        setNotice(null);
        if (reason === "screen-flag") setScreenNotice(true);
        else start();
      },
      (e) => {
        logFailure("acknowledge-consent", e);
        setNotice(null);
      },
    );
  };

  const acceptScreen = () =>
    meetingApi.acknowledge(true).then(
      (c) => {
        setConsent(c);
        setScreenNotice(false);
        setScreenFlag(true);
      },
      (e) => {
        logFailure("acknowledge-screen-consent", e);
        setScreenNotice(false);
      },
    );

  const openMeeting = (id: number, segment: number | null) => {
    setFace({ kind: "detail", id, segment });
    navigate(openLink("meeting", id));
  };
  const back = () => {
    setFace({ kind: "list" });
    if (open !== undefined) navigate(pageLink("meeting"));
    reloadRows();
  };

  let content;
  if (store.state.live) content = <LiveFace store={store} live={store.state.live} onStopped={reloadRows} />;
  else if (face.kind === "detail")
    content = <MeetingDetail id={face.id} focusSegment={face.segment} onBack={back} onDeleted={back} />;
  else {
    const banner = startFailure ? startFailureBanner(startFailure, microphoneProblem) : null;
    const detected = store.state.detected;
    content = (
      <div className="meeting-idle">
        <PageHeader
          title="Meeting"
          action={
            <>
              <Button variant="ghost" aria-haspopup="dialog" onClick={devices.show}>
                Devices
              </Button>
              <Button variant="primary" onClick={start}>
                Start recording
              </Button>
            </>
          }
        />
        <DevicesDialog d={devices} />
        {banner && (
          <Banner tone={banner.tone} title={banner.title ?? undefined}>
            {banner.body}
          </Banner>
        )}
        {store.problem && <ProblemBanner problem={store.problem} devices={devices} />}
        {detected && (
          <Banner
            tone="info"
            title={`Call detected in ${detected.app}`}
            actions={
              <>
                <Button size="small" variant="primary" onClick={start}>
                  Start recording
                </Button>
                <Button
                  size="small"
                  variant="ghost"
                  onClick={() => meetingApi.dismissDetected().catch((e) => logFailure("dismiss-detected", e))}
                >
                  Dismiss
                </Button>
              </>
            }
          >
            {detectedCallBody(detected)}
          </Banner>
        )}
        <HeroCard
          size="compact"
          headline="Capture both sides of the call."
          body="Kivo records and transcribes in real time."
        />
        <Checkbox checked={screenFlag} onChange={(e) => tickScreen(e.target.checked)}>
          Record the primary display as well
        </Checkbox>
        {upcoming && !detected && (
          <p className="type-body meeting-idle__next">
            Next on your calendar: {upcoming.title}, {formatTimeOfDay(upcoming.start_ms)}
          </p>
        )}
        <MeetingList rows={rows} failed={rowsFailed} onOpen={openMeeting} onRowsChanged={reloadRows} />
      </div>
    );
  }
  return (
    <>
      {content}
      <RecordingNoticeDialog
        open={notice !== null}
        mode="first-run"
        onConfirm={acceptNotice}
        onClose={() => setNotice(null)}
      />
      <ScreenNoticeDialog open={screenNotice} onConfirm={acceptScreen} onClose={() => setScreenNotice(false)} />
    </>
  );
}
