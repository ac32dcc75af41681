// Meetings: what a meeting keeps and for how long, deleting its video, audio or everything, what is
// on disk, and the recording notice.
import { useState } from "react";
import { errorText, invoke, logFailure, meetingApi } from "../../../api/client";
import type { MeetingOptions, MeetingStorageTotals, Settings } from "../../../api/commands";
import { Button, Field, Modal, Select, Toggle } from "../../../components/ui";
import { formatBytes } from "../../../lib/format";
import { RecordingNoticeDialog } from "../../Meeting/dialogs";
import { Facts, Group, NOT_SAVED, NoticeLine, type Notice } from "../common";
import { useDeletion } from "./deletion";
import { useRead } from "./usePrivacyData";
import { choices, consentSentence, MEETING_LABELS, meetingKeepHint, plural } from "./texts";

type Scope = "video" | "audio" | "all";
type Props = { settings: Settings | null; setSettings: (s: Settings | null) => void; readSettings: () => void };

export function MeetingsSection({ settings, setSettings, readSettings }: Props) {
  const [meetingTotals, setMeetingTotals] = useRead(meetingApi.stats, "meeting-stats", null);
  const [consent, , readConsent] = useRead(meetingApi.consent, "meeting-consent", undefined);
  const [notice, setNotice] = useState<Notice>(null);
  const [readingNotice, setReadingNotice] = useState(false);
  const [{ confirm, busy }, dispatch] = useDeletion<`meetings-${Scope}` | "meetings">();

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
  const purgeMeetings = (scope: Scope) => {
    setNotice(null);
    dispatch({ type: "started", what: `meetings-${scope}` });
    const size = (t: MeetingStorageTotals | null) =>
      !t
        ? 0
        : scope === "video"
          ? t.video_bytes
          : scope === "audio"
            ? t.audio_bytes
            : t.audio_bytes + t.video_bytes + t.transcript_bytes;
    const before = meetingTotals;
    meetingApi.purge(scope).then(
      (after) => {
        dispatch({ type: "ended" });
        setMeetingTotals(after);
        const freed = Math.max(0, size(before) - size(after));
        if (scope === "all") {
          readConsent();
          const deleted = before && after ? Math.max(0, before.meetings - after.meetings) : 0;
          setNotice({
            ok: true,
            message:
              deleted > 0
                ? `Deleted ${plural(deleted, "meeting", "meetings")}${freed > 0 ? ` and freed ${formatBytes(freed)}` : ""}.`
                : "Nothing was deleted.",
          });
        } else setNotice({ ok: true, message: freed > 0 ? `Freed ${formatBytes(freed)}.` : "Nothing was deleted." });
      },
      (e) => {
        dispatch({ type: "ended" });
        logFailure("purge-meetings", e);
        setNotice({ ok: false, message: errorText(e, String(e)) });
      },
    );
  };

  const m = settings?.meeting;
  const meetingBusy = busy?.startsWith("meetings-") ?? false;
  return (
    <>
      <Group title="Meetings">
        <Field label="Keep Mic and Speaker separately" disabled={!m}>
          <Toggle checked={!!m?.keep_audio} disabled={!m} onCheckedChange={(v) => changeMeeting({ keep_audio: v })} />
        </Field>
        <Field
          label="Keep recordings"
          hint={meetingKeepHint(m?.audio_retention, "How long a recording survives.", "recordings")}
          disabled={!m}
        >
          <Select
            value={m?.audio_retention ?? "30d"}
            onChange={(e) => changeMeeting({ audio_retention: e.target.value, video_retention: e.target.value })}
          >
            {choices(MEETING_LABELS, m?.audio_retention).map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </Select>
        </Field>
        <Field
          label="Keep transcripts for"
          hint={meetingKeepHint(m?.transcript_retention, "How long the words of a meeting survive.", "transcripts")}
          disabled={!m}
        >
          <Select
            value={m?.transcript_retention ?? "forever"}
            onChange={(e) => changeMeeting({ transcript_retention: e.target.value })}
          >
            {choices(MEETING_LABELS, m?.transcript_retention, ["7d", "30d", "90d", "forever"]).map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </Select>
        </Field>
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
            onClick={() => purgeMeetings("video")}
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
            onClick={() => purgeMeetings("audio")}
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
                {consentSentence(consent)}{" "}
                <Button
                  size="small"
                  variant="secondary"
                  disabled={consent === undefined}
                  onClick={() => setReadingNotice(true)}
                >
                  Read the notice
                </Button>
              </>,
            ],
          ]}
        />
      </Group>
      <NoticeLine notice={notice} />
      <RecordingNoticeDialog
        open={readingNotice}
        mode="review"
        record={consent ?? null}
        onClose={() => setReadingNotice(false)}
      />
      <Modal
        open={confirm === "meetings"}
        title="Delete every meeting?"
        onClose={() => dispatch({ type: "closed" })}
        onConfirm={() => purgeMeetings("all")}
        confirmLabel={busy === "meetings-all" ? "Deleting…" : "Delete everything"}
        confirmDisabled={meetingBusy}
      >
        <p className="type-body">
          {meetingTotals
            ? `Deletes all ${plural(meetingTotals.meetings, "meeting", "meetings")}, with their transcripts, their audio and their screen recordings.`
            : "Deletes every meeting."}
        </p>
        <p className="type-body">This cannot be undone. Dictations, dictionary and snippets stay.</p>
      </Modal>
    </>
  );
}
