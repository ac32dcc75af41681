// The microphone step: the level bars of the chosen microphone, a callout when it sends only
// silence or stops, and the picker to choose another.
import { useState } from "react";
import { LevelBars, MicrophonePicker } from "../../components/Microphone";
import { Banner, Button } from "../../components/ui";
import { useMicrophones } from "../Settings/General";
import { Step } from "./Step";
import { useMicMonitor } from "./useMicMonitor";

export function MicStep({ chosen, onChoose }: { chosen: string | null; onChoose: (id: string | null) => void }) {
  const { reading, error } = useMicMonitor(chosen);
  const [picker, setPicker] = useState(false);
  const mics = useMicrophones();

  return (
    <Step heading="Test your microphone" lede="Wired microphones are the most reliable.">
      {/* The callout's place is kept while it is hidden, so that the card and its button below do not
          move under the pointer whenever the microphone falls silent or speaks again. */}
      <div className="onboarding__callout">
        <Banner
          tone="warn"
          title="The microphone sends only silence"
          className={reading?.blocked ? undefined : "onboarding__callout--kept"}
        >
          It may be muted in the system’s sound settings, or by a switch on the microphone itself. Kivo will pick it up
          once it is unmuted, without a restart.
        </Banner>
        {!reading?.blocked && error && (
          <Banner tone="warn" title="The microphone stopped">
            {error}
          </Banner>
        )}
      </div>
      <div className="onboarding__card">
        <p className="type-label">Do the bars move while you speak?</p>
        <LevelBars rms={reading?.rms ?? 0} active={!!reading && !reading.blocked} />
        <Button
          onClick={() => {
            mics.read("onboarding-list-microphones");
            setPicker(true);
          }}
        >
          Change microphone
        </Button>
      </div>
      <MicrophonePicker
        open={picker}
        onClose={() => setPicker(false)}
        microphones={
          mics.list
            ? mics.list.map((m) => ({ id: m.id, label: m.name, note: m.is_default ? "System default" : undefined }))
            : null
        }
        failed={mics.failed}
        chosen={chosen}
        onChoose={onChoose}
      />
    </Step>
  );
}
