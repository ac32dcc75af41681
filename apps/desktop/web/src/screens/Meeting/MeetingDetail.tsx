// The detail face of one stored meeting: title, summary, media, transcript and outline tabs.
import { useEffect, useState } from "react";
import { logFailure, meetingApi } from "../../api/client";
import { Banner, Button, EmptyState, Modal, PageHeader, Tabs } from "../../components/ui";
import { meetingSummary, meetingTitle, playingSegment, shownGaps, type MeetingRow } from "../../lib/meeting";
import { NotesPanel } from "./NotesPanel";
import { useMeetingRecord, useTranscriptView } from "./useMeetingRecord";
import { MeetingMediaPlayer, ReadableTranscriptBar, TranscriptList, type Seek } from "./Transcript";

export const MEETING_NOT_DELETED = "That meeting could not be deleted. It is still stored.";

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

// What the row says of the meeting: its summary line, who was there, and a recording cut short.
function MeetingFacts({ row, gaps }: { row: MeetingRow; gaps: number }) {
  return (
    <>
      <p className="type-body meeting-detail__summary">{meetingSummary(row, gaps)}</p>
      {row.attendees.length > 0 && (
        <p className="type-body meeting-detail__attendees">With {row.attendees.join(", ")}</p>
      )}
      {row.state === "failed" && (
        <Banner tone="warn" title="This recording ended when Kivo closed">
          Everything up to the last line below is here.
        </Banner>
      )}
    </>
  );
}

export function MeetingDetail({
  id,
  focusSegment,
  onBack,
  onDeleted,
  onTitleSaved,
}: {
  id: number;
  focusSegment: number | null;
  onBack: () => void;
  onDeleted: () => void;
  onTitleSaved: () => void;
}) {
  const [tab, setTab] = useState("transcript");
  const { segments, gaps, row, title, setTitle, saveTitle, failed, readAgain, reloadSegments } = useMeetingRecord(
    id,
    onTitleSaved,
  );
  const [confirming, setConfirming] = useState(false);
  const [deleteFailed, setDeleteFailed] = useState(false);
  const [focus, setFocus] = useState<number | null>(focusSegment);
  const [seek, setSeek] = useState<Seek | null>(null);
  const [playing, setPlaying] = useState<number | null>(null);
  const { view, hasReadable, changeView } = useTranscriptView(segments);

  useEffect(() => setFocus(focusSegment), [id, focusSegment]);
  // A line's play belongs to its meeting: another meeting opens at its start, not playing.
  useEffect(() => setSeek(null), [id]);
  useEffect(() => setDeleteFailed(false), [id]);

  const visibleGaps = shownGaps(gaps);
  // A review video's poster lies beside it: its first picture, written as the screen was recorded.
  const media = row?.review_file
    ? { path: row.review_file, video: true, poster: row.review_file.replace(/[^/]*$/, "poster.jpg") }
    : row?.audio_file
      ? { path: row.audio_file, video: false, poster: null }
      : null;

  return (
    <div className="meeting-detail">
      {/* The way back stands above the title, on the left: where the list then shows its title, not
          its start button, so a second click of a double click starts nothing. */}
      <Button variant="ghost" size="small" className="meeting-detail__back" onClick={onBack}>
        <span aria-hidden="true">← </span>All meetings
      </Button>
      <PageHeader
        title={
          <input
            className="meeting-detail__title type-title selectable"
            value={title}
            placeholder="Untitled meeting"
            aria-label="Meeting title"
            onChange={(e) => setTitle(e.target.value)}
            onBlur={saveTitle}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                e.preventDefault();
                saveTitle();
              }
            }}
          />
        }
        action={
          <Button variant="ghost" onClick={() => setConfirming(true)}>
            Delete
          </Button>
        }
      />
      {deleteFailed && <Banner tone="danger">{MEETING_NOT_DELETED}</Banner>}
      {row && <MeetingFacts row={row} gaps={visibleGaps.length} />}
      {media ? (
        <MeetingMediaPlayer
          path={media.path}
          video={media.video}
          poster={media.poster}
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
          <Button onClick={readAgain}>Try again</Button>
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
          setDeleteFailed(false);
          meetingApi.remove(id).then(onDeleted, (e) => {
            logFailure("delete-meeting", e);
            setDeleteFailed(true);
          });
        }}
      />
    </div>
  );
}
