// The question before every meeting is deleted.
import type { MeetingStorageTotals } from "../../../api/commands";
import { Modal } from "../../../components/ui";
import { plural } from "./texts";

export function DeleteMeetingsDialog({
  open,
  running,
  busy,
  meetingTotals,
  onClose,
  onConfirm,
}: {
  open: boolean;
  running: boolean;
  busy: boolean;
  meetingTotals: MeetingStorageTotals | null;
  onClose: () => void;
  onConfirm: () => void;
}) {
  return (
    <Modal
      open={open}
      title="Delete every meeting?"
      onClose={onClose}
      onConfirm={onConfirm}
      confirmLabel={running ? "Deleting…" : "Delete everything"}
      confirmDisabled={busy}
    >
      <p className="type-body">
        {meetingTotals
          ? `Deletes all ${plural(meetingTotals.meetings, "meeting", "meetings")}, with their transcripts, their audio and their screen recordings.`
          : "Deletes every meeting."}
      </p>
      <p className="type-body">This cannot be undone. Dictations, dictionary and snippets stay.</p>
    </Modal>
  );
}
