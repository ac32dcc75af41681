// How long a meeting's parts are kept: the two channels kept apart, the recordings and the
// transcripts.
import type { MeetingOptions } from "../../../api/commands";
import { Field, Select, Toggle } from "../../../components/ui";
import { choices, MEETING_LABELS, meetingKeepHint } from "./texts";

export function MeetingKeeping({
  m,
  changeMeeting,
}: {
  m: MeetingOptions | undefined;
  changeMeeting: (patch: Partial<MeetingOptions>) => void;
}) {
  return (
    <>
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
    </>
  );
}
