// The detail face of one stored meeting: title, summary, media, transcript and outline tabs.
import { useCallback, useEffect, useState } from "react";
import { logFailure, meetingApi } from "../../api/client";
import type { MeetingGap, TranscriptSegment } from "../../api/commands";
import { Banner, Button, EmptyState, Modal, PageHeader, Tabs } from "../../components/ui";
import {
  meetingSummary,
  meetingTitle,
  playingSegment,
  readTranscriptView,
  shownGaps,
  TRANSCRIPT_VIEW_KEY,
  type MeetingRow,
  type TranscriptView,
} from "../../lib/meeting";
import { NotesPanel } from "./NotesPanel";
import { MeetingMediaPlayer, ReadableTranscriptBar, TranscriptList, type Seek } from "./Transcript";

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function DeleteMeetingDialog({
  title,
  open,
  onClose,
  onConfirm,
}: {
  title: string;
  open: boolean;
  onClose: () => void;
  onConfirm: () => void;
}) {
  return (
    <Modal open={open} title="Delete this meeting?" confirmLabel="Delete" onClose={onClose} onConfirm={onConfirm}>
      <p className="type-body">
        “{meetingTitle(title)}”, its transcript and its recordings will be removed from this computer. This cannot be
        undone.
      </p>
    </Modal>
  );
}

export function MeetingDetail({
  id,
  focusSegment,
  onBack,
  onDeleted,
}: {
  id: number;
  focusSegment: number | null;
  onBack: () => void;
  onDeleted: () => void;
}) {
  const [tab, setTab] = useState("transcript");
  const [segments, setSegments] = useState<TranscriptSegment[] | null>(null);
  const [gaps, setGaps] = useState<MeetingGap[]>([]);
  const [row, setRow] = useState<MeetingRow | null>(null);
  const [title, setTitle] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [focus, setFocus] = useState<number | null>(focusSegment);
  const [seek, setSeek] = useState<Seek | null>(null);
  const [playing, setPlaying] = useState<number | null>(null);
  const [preference, setPreference] = useState<TranscriptView>(() => readTranscriptView(storage()));

  useEffect(() => setFocus(focusSegment), [id, focusSegment]);
  // A line's play belongs to its meeting: another meeting opens at its start, not playing.
  useEffect(() => setSeek(null), [id]);

  const [failed, setFailed] = useState(false);
  const [reads, setReads] = useState(0);
  useEffect(() => {
    let live = true;
    setSegments(null);
    setRow(null);
    setFailed(false);
    Promise.all([meetingApi.transcript(id), meetingApi.gaps(id), meetingApi.list(id + 1, 1)]).then(
      ([s, g, rows]) => {
        if (!live) return;
        setSegments(s);
        setGaps(g);
        const found = rows.find((r) => r.id === id) ?? null;
        setRow(found);
        setTitle(found?.title ?? "");
      },
      (e) => {
        logFailure("meeting-detail", e);
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [id, reads]);

  const reloadSegments = useCallback(() => {
    meetingApi.transcript(id).then(
      (s) => setSegments(s),
      (e) => logFailure("meeting-transcript-reload", e),
    );
  }, [id]);

  const hasReadable = (segments ?? []).some((s) => s.clean_text !== null);
  const view: TranscriptView = hasReadable ? preference : "original";
  const changeView = (v: TranscriptView) => {
    setPreference(v);
    try {
      window.localStorage.setItem(TRANSCRIPT_VIEW_KEY, v);
    } catch {
      // Preferences that cannot be stored are only lost.
    }
  };
  const visibleGaps = shownGaps(gaps);
  const media = row?.review_file
    ? { path: row.review_file, video: true }
    : row?.audio_file
      ? { path: row.audio_file, video: false }
      : null;

  return (
    <div className="meeting-detail">
      <PageHeader
        title={
          <input
            className="meeting-detail__title type-title selectable"
            value={title}
            placeholder="Untitled meeting"
            aria-label="Meeting title"
            onChange={(e) => setTitle(e.target.value)}
            onBlur={() => meetingApi.setTitle(id, title).catch((e) => logFailure("set-meeting-title", e))}
          />
        }
        action={
          <>
            <Button variant="ghost" onClick={() => setConfirming(true)}>
              Delete
            </Button>
            <Button onClick={onBack}>All meetings</Button>
          </>
        }
      />
      {row && <p className="type-body meeting-detail__summary">{meetingSummary(row, visibleGaps.length)}</p>}
      {row && row.attendees.length > 0 && (
        <p className="type-body meeting-detail__attendees">With {row.attendees.join(", ")}</p>
      )}
      {row?.state === "failed" && (
        <Banner tone="warn" title="This recording ended when Kivo closed">
          Everything up to the last line below is here.
        </Banner>
      )}
      {media ? (
        <MeetingMediaPlayer
          path={media.path}
          video={media.video}
          width={row?.video_width ?? 0}
          height={row?.video_height ?? 0}
          fps={row?.video_fps ?? 0}
          seek={seek}
          onPosition={(p) => setPlaying(playingSegment(segments ?? [], p))}
        />
      ) : (
        row && <p className="type-body meeting-detail__nomedia">No recording to play. The transcript is complete.</p>
      )}
      <Tabs
        items={[
          { value: "transcript", label: "Transcript" },
          { value: "outline", label: "Outline" },
        ]}
        value={tab}
        onValueChange={setTab}
        aria-label="Meeting"
      />
      {failed && (
        <EmptyState
          icon="record"
          headline="This meeting could not be read"
          description="It is still stored. Try again in a moment."
        >
          <Button onClick={() => setReads((n) => n + 1)}>Try again</Button>
        </EmptyState>
      )}
      {segments !== null &&
        (tab === "transcript" ? (
          <>
            {row?.state !== "recording" && (
              <ReadableTranscriptBar
                meetingId={id}
                view={view}
                hasReadable={hasReadable}
                onView={changeView}
                onLinesChanged={reloadSegments}
              />
            )}
            <TranscriptList
              mode="stored"
              segments={segments}
              gaps={gaps}
              focus={focus}
              playing={playing}
              view={view}
              onSeek={media ? (ms) => setSeek((s) => ({ ms, token: (s?.token ?? 0) + 1 })) : undefined}
            />
          </>
        ) : (
          <NotesPanel meetingId={id} rowState={row?.state ?? null} />
        ))}
      <DeleteMeetingDialog
        title={title}
        open={confirming}
        onClose={() => setConfirming(false)}
        onConfirm={() => {
          setConfirming(false);
          meetingApi.remove(id).then(onDeleted, (e) => logFailure("delete-meeting", e));
        }}
      />
    </div>
  );
}
