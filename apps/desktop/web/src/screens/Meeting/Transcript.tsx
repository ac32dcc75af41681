// The transcript list (stored and live), the media player and the readable-transcript bar.
import { useEffect, useRef, useState } from "react";
import { logFailure, meetingApi, meetingNotesApi, polishApi, subscribeWhileMounted } from "../../api/client";
import type { MeetingGap, MeetingPolishView, NotesModelStatus, TranscriptSegment } from "../../api/commands";
import type { TranscriptEntry } from "../../api/meetingStore";
import { BarRow } from "../../components/charts";
import { Button } from "../../components/ui";
import { formatClock, joinClasses, speakerLabel } from "../../lib/format";
import {
  droppedNote,
  gapSentence,
  isActiveJob,
  liveItems,
  polishControl,
  polishJobSentence,
  shownGaps,
  storedItems,
  type JobStatus,
  type TranscriptView,
} from "../../lib/meeting";

export type Seek = { ms: number; token: number };

export function TranscriptList({
  mode,
  segments = [],
  gaps = [],
  entries = [],
  dropped = 0,
  partials = { you: "", them: "" },
  focus = null,
  playing = null,
  view = "original",
  onSeek,
}: {
  mode: "live" | "stored";
  segments?: TranscriptSegment[];
  gaps?: MeetingGap[];
  entries?: TranscriptEntry[];
  dropped?: number;
  partials?: { you: string; them: string };
  focus?: number | null;
  playing?: number | null;
  view?: TranscriptView;
  onSeek?: (ms: number) => void;
}) {
  const items = mode === "live" ? liveItems(entries) : storedItems(segments, shownGaps(gaps));
  const endRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (mode === "live") endRef.current?.scrollIntoView({ block: "end" });
  }, [mode, items.length, partials.you.length, partials.them.length]);
  useEffect(() => {
    if (!focus) return;
    const el = listRef.current?.querySelector<HTMLElement>(`[data-segment="${focus}"]`);
    if (el) {
      el.scrollIntoView({ block: "center" });
      el.focus({ preventScroll: true });
    }
  }, [focus, items.length]);
  const compare = view === "compare";
  if (items.length === 0 && !partials.you && !partials.them)
    return (
      <p className="type-body transcript__empty">
        {mode === "live" ? "Listening — nothing has been said yet." : "No transcript for this meeting."}
      </p>
    );
  return (
    <div className={joinClasses("transcript", compare && "transcript--compare")} ref={listRef}>
      {dropped > 0 && <p className="type-body transcript__dropped">{droppedNote(items.length, dropped)}</p>}
      {compare && items.length > 0 && (
        <div className="transcript__head type-micro" aria-hidden="true">
          <span />
          <span>Original</span>
          <span>Readable</span>
        </div>
      )}
      {items.map((item) => {
        if (item.kind === "gap") {
          const g = item.gap;
          return (
            <div
              key={item.key}
              className={joinClasses("transcript__gap type-body", g.audio_missing && "transcript__gap--missing")}
              role="note"
            >
              <span className="tabular">{formatClock(g.start_ms)}</span> {gapSentence(g)}
            </div>
          );
        }
        const clock = formatClock(item.at);
        const marked = item.id !== 0;
        return (
          <div
            key={item.key}
            data-segment={marked ? item.id : undefined}
            tabIndex={marked && focus === item.id ? -1 : undefined}
            className={joinClasses(
              "transcript__line",
              marked && focus === item.id && "transcript__line--focus",
              marked && playing === item.id && "transcript__line--playing",
            )}
          >
            <div className="transcript__meta">
              <span className={joinClasses("type-micro", item.speaker === "them" && "transcript__them")}>
                {speakerLabel(item.speaker)}
              </span>
              {item.unsaved && <span className="type-micro transcript__unsaved">not saved</span>}
              {onSeek ? (
                <button
                  type="button"
                  className="transcript__time tabular type-body"
                  aria-label={`Play from ${clock}`}
                  onClick={() => onSeek(item.at)}
                >
                  {clock}
                </button>
              ) : (
                <span className="transcript__time tabular type-body">{clock}</span>
              )}
            </div>
            {compare ? (
              <>
                <p className="transcript__text selectable type-body">{item.text}</p>
                <p className="transcript__text selectable type-body">
                  {item.readable ?? item.text}
                  {item.kept && <span className="type-micro transcript__kept"> kept as spoken</span>}
                </p>
              </>
            ) : (
              <p className="transcript__text selectable type-body">
                {view === "clean" ? (item.readable ?? item.text) : item.text}
              </p>
            )}
          </div>
        );
      })}
      {mode === "live" &&
        (["you", "them"] as const).map((side) =>
          partials[side] ? (
            <div key={`partial-${side}`} className="transcript__line transcript__line--partial">
              <div className="transcript__meta">
                <span className="type-micro">{speakerLabel(side)}</span>
              </div>
              <p className="transcript__text type-body">{partials[side]}</p>
            </div>
          ) : null,
        )}
      <div ref={endRef} />
    </div>
  );
}

export function MeetingMediaPlayer({
  path,
  video,
  poster,
  width,
  height,
  fps,
  seek,
  onPosition,
}: {
  path: string;
  video: boolean;
  poster: string | null;
  width: number;
  height: number;
  fps: number;
  seek: Seek | null;
  onPosition: (ms: number) => void;
}) {
  const [url, setUrl] = useState<string | null>(null);
  const [position, setPosition] = useState(0);
  const ref = useRef<HTMLMediaElement | null>(null);
  useEffect(() => {
    let live = true;
    setUrl(null);
    meetingApi.mediaUrl(path).then(
      (u) => live && setUrl(u),
      (e) => logFailure("media-url", e),
    );
    return () => {
      live = false;
    };
  }, [path]);
  // Until the video has loaded (nothing loads before the first play, see `preload` below), its box
  // shows the poster. A meeting recorded before posters were written has none: its box stays empty.
  const [posterUrl, setPosterUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setPosterUrl(null);
    if (poster)
      meetingApi.mediaUrl(poster).then(
        (u) => live && setPosterUrl(u),
        () => undefined,
      );
    return () => {
      live = false;
    };
  }, [poster]);
  useEffect(() => {
    const el = ref.current;
    if (!seek || !url || !el) return;
    setPosition(seek.ms);
    // The play and the seek wait for the recording's metadata, and the play is asked before the
    // seek: asked before the metadata (a line's button pressed while the player still loads),
    // WebKit's player seeks once the metadata comes and drops the play it is asked for while that
    // seek settles; it stays at the line's time, paused or with its clock stopped.
    const start = () => {
      el.play().catch((e) => logFailure("meeting-play", e));
      el.currentTime = seek.ms / 1000;
    };
    if (el.readyState >= HTMLMediaElement.HAVE_METADATA) {
      start();
      return;
    }
    el.addEventListener("loadedmetadata", start, { once: true });
    // Nothing is loaded before the first play (see `preload` below): the line's button loads it now.
    el.preload = "auto";
    return () => el.removeEventListener("loadedmetadata", start);
  }, [seek, url]);
  if (!url) return null;
  const report = () => {
    const el = ref.current;
    if (!el) return;
    const ms = Math.round(el.currentTime * 1000);
    setPosition(ms);
    onPosition(ms);
  };
  const common = {
    controls: true,
    // Loaded on the first play (the player's own button, or a line's, which asks for "auto"), and
    // then whole: WebKit's player seeks within what it holds. Streaming (what "metadata" leaves it
    // in) it fetches from the seek point anew and, a play asked while that fetch settles, it may
    // never resume. Not before: WebKit opens the sound server's stream when it loads, and the
    // stream's clock runs from then on while it has not yet played, so a first play that comes
    // seconds after the load starts behind as many seconds of silence (a picture that stands still
    // as long), measured with PulseAudio 16. A recording of its own gets an element of its own
    // (the key), which has not loaded yet.
    preload: "none",
    src: url,
    onTimeUpdate: report,
    onSeeked: report,
    className: "meeting-media__element",
  } as const;
  return (
    <div className="meeting-media">
      {video ? (
        <video
          {...common}
          key={url}
          ref={(el) => void (ref.current = el)}
          poster={posterUrl ?? undefined}
          style={{
            ...(width > 0 && height > 0 ? { aspectRatio: `${width} / ${height}` } : {}),
            // WebKit takes the poster away at the first play and draws nothing until the video's
            // first frame is in: the same picture behind the element fills that moment.
            ...(posterUrl ? { background: `center / contain no-repeat url(${JSON.stringify(posterUrl)})` } : {}),
          }}
          aria-label="Review video"
        />
      ) : (
        <audio {...common} key={url} ref={(el) => void (ref.current = el)} aria-label="Meeting recording" />
      )}
      <p className="type-body meeting-media__position tabular">
        {formatClock(position)}
        {video && fps > 0 ? ` Recorded at ${fps} frames a second.` : ""}
      </p>
    </div>
  );
}

export function ReadableTranscriptBar({
  meetingId,
  view,
  hasReadable,
  onView,
  onLinesChanged,
}: {
  meetingId: number;
  view: TranscriptView;
  hasReadable: boolean;
  onView: (v: TranscriptView) => void;
  onLinesChanged: () => void;
}) {
  const [record, setRecord] = useState<MeetingPolishView | null>(null);
  const [status, setStatus] = useState<JobStatus | null>(null);
  const [model, setModel] = useState<NotesModelStatus | null>(null);
  const chunkSeen = useRef(0);
  const changed = useRef(onLinesChanged);
  changed.current = onLinesChanged;
  useEffect(() => {
    let live = true;
    Promise.all([polishApi.get(meetingId), meetingNotesApi.status(), meetingNotesApi.modelStatus()]).then(
      ([r, s, m]) => {
        if (!live) return;
        setRecord(r);
        setStatus(s);
        setModel(m);
      },
      (e) => logFailure("polish-load", e),
    );
    const stopJobs = subscribeWhileMounted("kivo://meeting-notes", (s) => {
      if (s.kind === "notes") return;
      setStatus(s);
      if (s.meeting_id !== meetingId || s.kind !== "polish") return;
      if (s.phase === "running") {
        if (s.chunk !== chunkSeen.current) {
          chunkSeen.current = s.chunk;
          if (s.chunk > 1) changed.current();
        }
      } else if (["ready", "failed", "cancelled"].includes(s.phase)) {
        chunkSeen.current = 0;
        changed.current();
        polishApi.get(meetingId).then(setRecord, (e) => logFailure("polish-refetch", e));
      }
    });
    const stopModel = subscribeWhileMounted("kivo://notes-model", setModel);
    return () => {
      live = false;
      stopJobs();
      stopModel();
    };
  }, [meetingId]);
  const installed: boolean | null = model ? model.installed : null;
  const control = polishControl(record, status, meetingId, installed);
  const active = isActiveJob(status, meetingId, true);
  const start = () =>
    polishApi.start(meetingId).then(
      (s) => setStatus(s),
      (e) => logFailure("polish-start", e),
    );
  const cancel = () =>
    polishApi.cancel(meetingId).then(
      (s) => setStatus(s),
      (e) => logFailure("polish-cancel", e),
    );
  let line: React.ReactNode = null;
  if (installed === false) line = "A readable transcript needs the outline model. Download it in Settings, Model.";
  else if (active)
    line = (
      <>
        {status!.phase === "running" && !status!.waiting_for_recording && status!.of > 0 && (
          <BarRow value={status!.chunk / status!.of} count={`Batch ${status!.chunk} of ${status!.of}`} />
        )}
        {polishJobSentence(status, meetingId)}
      </>
    );
  else if (record?.state === "failed")
    line = <span className="readable-bar__error">{record.error || "The transcript could not be made readable."}</span>;
  else if (record?.state === "cancelled" && record.lines_done > 0 && record.lines_done < record.lines_total)
    line = `Stopped after ${record.lines_done} of ${record.lines_total} lines. Continue picks up where it stopped.`;
  const views: Array<[TranscriptView, string]> = [
    ["original", "Original"],
    ["clean", "Readable"],
    ["compare", "Compare"],
  ];
  return (
    <div className="readable-bar">
      <div className="readable-bar__row">
        <div role="group" aria-label="Transcript view" className="readable-bar__views">
          {views.map(([v, label]) => (
            <Button
              key={v}
              size="small"
              variant={view === v ? "primary" : "secondary"}
              aria-pressed={view === v}
              disabled={v !== "original" && !hasReadable}
              onClick={() => onView(v)}
            >
              {label}
            </Button>
          ))}
        </div>
        {control !== "none" && (
          <Button size="small" variant="secondary" onClick={control === "Cancel" ? cancel : start}>
            {control}
          </Button>
        )}
      </div>
      {line && <div className="type-body readable-bar__line">{line}</div>}
    </div>
  );
}
