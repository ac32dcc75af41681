// The Outline tab's faces around the notes themselves: the job writing them, the notes model to
// download (or downloading), and the notes not there yet (never written, failed, stopped).
import type { MeetingNotesView, NotesModelStatus } from "../../api/commands";
import { BarRow } from "../../components/charts";
import { Button, EmptyState } from "../../components/ui";
import { formatBytesBinary } from "../../lib/format";
import { notesJobSentence, type JobStatus } from "../../lib/meeting";
import { notesModelLabel, notesModelSentence } from "../../lib/models";

const INSTALLING = new Set(["checking", "downloading", "verifying"]);

export function NotesJobProgress({
  status,
  meetingId,
  onCancel,
}: {
  status: JobStatus;
  meetingId: number;
  onCancel: () => void;
}) {
  return (
    <div className="notes" aria-live="polite">
      {status.phase === "running" && !status.waiting_for_recording && status.of > 0 && (
        <BarRow value={status.chunk / status.of} count={`Part ${status.chunk} of ${status.of}`} />
      )}
      <p className="type-body">{notesJobSentence(status, meetingId)}</p>
      <Button size="small" onClick={onCancel}>
        Cancel
      </Button>
    </div>
  );
}

export function NotesModelNeeded({
  model,
  onInstall,
  onCancelInstall,
}: {
  model: NotesModelStatus;
  onInstall: () => void;
  onCancelInstall: () => void;
}) {
  if (INSTALLING.has(model.phase))
    return (
      <div className="notes">
        <p className="type-body">{notesModelSentence(model)}</p>
        <BarRow
          value={model.total > 0 ? model.received / model.total : 0}
          count={`${formatBytesBinary(model.received)} of ${formatBytesBinary(model.total)}`}
        />
        <Button size="small" onClick={onCancelInstall}>
          Cancel
        </Button>
      </div>
    );
  return (
    <EmptyState
      headline="Notes need a small language model on this computer."
      description={`${notesModelLabel(model)} is a ${formatBytesBinary(model.total)} download.`}
    >
      <Button variant="primary" onClick={onInstall}>
        Download {formatBytesBinary(model.total)}
      </Button>
    </EmptyState>
  );
}

export function NoNotes({
  record,
  recording,
  onGenerate,
}: {
  record: MeetingNotesView | null;
  recording: boolean;
  onGenerate: () => void;
}) {
  if (record?.state === "failed")
    return (
      <EmptyState headline="Notes could not be written" description={record.error || undefined}>
        <Button onClick={onGenerate}>Try again</Button>
      </EmptyState>
    );
  if (record?.state === "cancelled")
    return (
      <EmptyState headline="Generation was stopped before it finished.">
        <Button onClick={onGenerate} disabled={recording}>
          Generate notes
        </Button>
      </EmptyState>
    );
  return (
    <EmptyState headline="No notes yet." description="Summary, decisions, action items and open questions.">
      <Button variant="primary" onClick={onGenerate} disabled={recording}>
        Generate notes
      </Button>
      {recording && <p className="type-body">Available when the recording ends.</p>}
    </EmptyState>
  );
}
