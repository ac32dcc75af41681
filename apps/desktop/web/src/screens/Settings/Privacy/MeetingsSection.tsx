// Meetings: what a meeting keeps and for how long, deleting its video, audio or everything, what is
// on disk, and the recording notice. Every deletion asks first.
import { useState } from "react";
import { invoke, logFailure, meetingApi } from "../../../api/client";
import type { MeetingOptions, Settings } from "../../../api/commands";
import { DeleteQuestion } from "../../../components/DeleteQuestion";
import { Button, Field } from "../../../components/ui";
import { formatBytes } from "../../../lib/format";
import { RecordingNoticeDialog } from "../../Meeting/dialogs";
import { Group, NOT_SAVED, NoticeLine, type Notice } from "../common";
import { DeleteMeetingsDialog } from "./DeleteMeetingsDialog";
import { MeetingKeeping } from "./MeetingKeeping";
import { MeetingStorageFacts } from "./MeetingStorageFacts";
import { useMeetingPurge } from "./useMeetingPurge";
import { useRead } from "./usePrivacyData";
import { consentSentence } from "./texts";

type Props = { settings: Settings | null; setSettings: (s: Settings | null) => void; readSettings: () => void };

export function MeetingsSection({ settings, setSettings, readSettings }: Props) {
  const [consent, , readConsent] = useRead(meetingApi.consent, "meeting-consent", undefined);
  const [notice, setNotice] = useState<Notice>(null);
  const [readingNotice, setReadingNotice] = useState(false);
  const { meetingTotals, confirm, busy, dispatch, meetingBusy, purgeMeetings } = useMeetingPurge(
    setNotice,
    readConsent,
  );

  const changeMeeting = (patch: Partial<MeetingOptions>) => {
    if (!settings?.meeting) return;
    setNotice(null);
    const options = { ...settings.meeting, ...patch };
    setSettings({ ...settings, meeting: options });
    invoke("set_meeting_options", { options }).then(setSettings, (e) => {
      logFailure("set-meeting-options", e);
      readSettings();
      setNotice({ ok: false, message: NOT_SAVED });
    });
  };
  const m = settings?.meeting;
  return (
    <>
      <Group title="Meetings">
        <MeetingKeeping m={m} changeMeeting={changeMeeting} />
        <Field
          label="Delete screen recordings"
          hint={
            meetingTotals
              ? `${formatBytes(meetingTotals.video_bytes)} of video. The transcripts stay.`
              : "Removes the video and keeps the transcript."
          }
        >
          <Button
            disabled={!meetingTotals || !(meetingTotals.video_bytes > 0) || meetingBusy}
            onClick={() => dispatch({ type: "asked", what: "meetings-video" })}
          >
            {busy === "meetings-video" ? "Deleting…" : "Delete recordings"}
          </Button>
        </Field>
        <Field
          label="Delete meeting audio"
          hint={
            meetingTotals
              ? `${formatBytes(meetingTotals.audio_bytes)} of audio. The transcripts stay.`
              : "Removes the recordings and keeps the transcript."
          }
        >
          <Button
            disabled={!meetingTotals || !(meetingTotals.audio_bytes > 0) || meetingBusy}
            onClick={() => dispatch({ type: "asked", what: "meetings-audio" })}
          >
            {busy === "meetings-audio" ? "Deleting…" : "Delete audio"}
          </Button>
        </Field>
        <Field
          label="Delete all meetings"
          hint={meetingTotals ? `${meetingTotals.meetings} stored right now.` : "Empties the meeting list."}
        >
          <Button
            disabled={!meetingTotals || meetingTotals.meetings === 0 || meetingBusy}
            onClick={() => dispatch({ type: "asked", what: "meetings" })}
          >
            Delete all…
          </Button>
        </Field>
        <MeetingStorageFacts
          meetingTotals={meetingTotals}
          consentLine={consentSentence(consent)}
          noticeReadable={consent !== undefined}
          onReadNotice={() => setReadingNotice(true)}
        />
      </Group>
      <NoticeLine notice={notice} />
      <RecordingNoticeDialog
        open={readingNotice}
        mode="review"
        record={consent ?? null}
        onClose={() => setReadingNotice(false)}
      />
      <DeleteQuestion
        open={confirm === "meetings-video"}
        title="Delete every screen recording?"
        onCancel={() => dispatch({ type: "closed" })}
        onDelete={() => purgeMeetings("video")}
      >
        {`${meetingTotals ? `The ${formatBytes(meetingTotals.video_bytes)} of video` : "The video"} of every meeting will be removed. The transcripts stay. This cannot be undone.`}
      </DeleteQuestion>
      <DeleteQuestion
        open={confirm === "meetings-audio"}
        title="Delete the audio of every meeting?"
        onCancel={() => dispatch({ type: "closed" })}
        onDelete={() => purgeMeetings("audio")}
      >
        {`${meetingTotals ? `The ${formatBytes(meetingTotals.audio_bytes)} of audio` : "The audio"} of every meeting will be removed, and no meeting can be played back. The transcripts stay. This cannot be undone.`}
      </DeleteQuestion>
      <DeleteMeetingsDialog
        open={confirm === "meetings"}
        running={busy === "meetings-all"}
        busy={meetingBusy}
        meetingTotals={meetingTotals}
        onClose={() => dispatch({ type: "closed" })}
        onConfirm={() => purgeMeetings("all")}
      />
    </>
  );
}
