// The design kit's meeting and onboarding parts on fixed samples: a transcript, the level meters,
// the recording notice in both its forms, the microphone meter and keycap, and a transcript's gaps.
import { useState } from "react";
import type { MeetingGap, TranscriptSegment } from "../../api/commands";
import { LevelBars } from "../../components/Microphone";
import { Button, Chip } from "../../components/ui";
import { RecordingNoticeDialog } from "../../screens/Meeting/dialogs";
import { MeetingLevelMeter } from "../../screens/Meeting/MeetingScreen";
import { TranscriptList } from "../../screens/Meeting/Transcript";
import { Kit } from "./Kit";

const line = (id: number, speaker: string, start_ms: number, end_ms: number, text: string): TranscriptSegment => ({
  id,
  speaker,
  start_ms,
  end_ms,
  text,
  clean_text: null,
  clean_kept: null,
});
const SAMPLE_SEGMENTS: TranscriptSegment[] = [
  line(1, "you", 4_000, 9_000, "Shall we start with the budget?"),
  line(2, "them", 11_000, 17_000, "Yes, the numbers came in this morning."),
  line(3, "you", 95_000, 99_000, "Good, that settles it."),
];
const SAMPLE_GAPS: MeetingGap[] = [
  { id: 1, reason: "paused", channel: null, start_ms: 20_000, end_ms: 80_000, audio_missing: false, detail: null },
  {
    id: 2,
    reason: "dropped-samples",
    channel: "system",
    start_ms: 85_000,
    end_ms: 88_000,
    audio_missing: true,
    detail: null,
  },
];

export function MeetingKit() {
  const [notice, setNotice] = useState<"" | "first-run" | "review">("");
  return (
    <>
      <Kit caption="Meeting — transcript">
        <div style={{ width: 560 }}>
          <TranscriptList mode="stored" segments={SAMPLE_SEGMENTS} />
        </div>
      </Kit>
      <Kit caption="Meeting — levels">
        <div style={{ width: 360, flex: "none" }}>
          <MeetingLevelMeter mic={620} system={240} systemAudio dimmed={false} />
        </div>
        <div style={{ width: 360, flex: "none" }}>
          <MeetingLevelMeter mic={120} system={0} systemAudio={false} dimmed />
        </div>
      </Kit>
      <Kit caption="Meeting — the recording notice">
        <Button onClick={() => setNotice("first-run")}>Before you record</Button>
        <Button onClick={() => setNotice("review")}>The notice on file</Button>
        <RecordingNoticeDialog
          open={notice === "first-run"}
          mode="first-run"
          onConfirm={() => setNotice("")}
          onClose={() => setNotice("")}
        />
        <RecordingNoticeDialog
          open={notice === "review"}
          mode="review"
          record={
            {
              acknowledged_at: "2026-03-01 09:30:00",
              app_version: "0.1.0",
              text_version: 1,
              screen_text_version: null,
              current: true,
            } as never
          }
          onClose={() => setNotice("")}
        />
      </Kit>
      <Kit caption="Onboarding — the meter and the keycap">
        <LevelBars rms={0.2} active />
        <LevelBars rms={0} active={false} />
        <Chip kind="key">Right Ctrl</Chip>
        <Chip kind="key" className="chip--held" data-held="true">
          Right Ctrl
        </Chip>
      </Kit>
      <Kit caption="Meeting — gaps">
        <div style={{ width: 560 }}>
          <TranscriptList mode="stored" segments={SAMPLE_SEGMENTS.slice(2)} gaps={SAMPLE_GAPS} />
        </div>
      </Kit>
    </>
  );
}
