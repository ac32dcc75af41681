// What the meetings take on disk, and the recording notice with a button to read it.
import type { ReactNode } from "react";
import type { MeetingStorageTotals } from "../../../api/commands";
import { Button } from "../../../components/ui";
import { formatBytes } from "../../../lib/format";
import { Facts } from "../common";

export function MeetingStorageFacts({
  meetingTotals,
  consentLine,
  noticeReadable,
  onReadNotice,
}: {
  meetingTotals: MeetingStorageTotals | null;
  consentLine: ReactNode;
  noticeReadable: boolean;
  onReadNotice: () => void;
}) {
  return (
    <Facts
      items={[
        [
          "Disk used by meetings",
          meetingTotals
            ? formatBytes(meetingTotals.audio_bytes + meetingTotals.video_bytes + meetingTotals.transcript_bytes)
            : "—",
        ],
        ["Meeting audio", meetingTotals ? formatBytes(meetingTotals.audio_bytes) : "—"],
        ["Screen recordings", meetingTotals ? formatBytes(meetingTotals.video_bytes) : "—"],
        ["Transcripts", meetingTotals ? formatBytes(meetingTotals.transcript_bytes) : "—"],
        ["Meetings", meetingTotals ? String(meetingTotals.meetings) : "—"],
        [
          "Recording notice",
          <>
            {consentLine}{" "}
            <Button size="small" variant="secondary" disabled={!noticeReadable} onClick={onReadNotice}>
              Read the notice
            </Button>
          </>,
        ],
      ]}
    />
  );
}
