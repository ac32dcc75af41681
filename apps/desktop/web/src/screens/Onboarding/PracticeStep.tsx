// The practice step: a box that takes a first dictation while the key is held, saying so when the
// speech model is not there yet or sentences will arrive only on release.
import { useEffect, useRef, useState } from "react";
import { logFailure, setNoteFocus, setupItems } from "../../api/client";
import { Banner, Chip } from "../../components/ui";
import { joinClasses, keyLabel } from "../../lib/format";
import { SETTING_UP, speechModelSentence, type SpeechModelStatus } from "../../lib/models";
import { Step } from "./Step";

export function PracticeStep({
  binding,
  held,
  model,
}: {
  binding: string | null;
  held: boolean;
  model: SpeechModelStatus | null;
}) {
  const loaded = !!model?.loaded;
  const arriving = !model || SETTING_UP.has(model.phase);
  const [text, setText] = useState("");
  // Why sentences will not be typed as the person pauses, when they will not be.
  const [pauses, setPauses] = useState<string | null>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    box.current?.focus();
    return () => void setNoteFocus(false).catch(() => undefined);
  }, []);
  useEffect(() => {
    let live = true;
    setupItems().then(
      (items) => live && setPauses(items.find((i) => i.id === "streaming-unavailable")?.message ?? null),
      (e) => logFailure("setup-items", e),
    );
    return () => {
      live = false;
    };
  }, [loaded]);
  return (
    <Step
      heading="Try it"
      lede={
        <>
          Hold{" "}
          {binding ? (
            <Chip kind="key" size="compact">
              {keyLabel(binding)}
            </Chip>
          ) : (
            "your key"
          )}{" "}
          and say a sentence. Let go when you have finished.
        </>
      }
    >
      {!loaded && arriving && (
        <Banner title="The model is still arriving">
          Finish setting up now. Dictation starts when the download is done.
        </Banner>
      )}
      {!loaded && !arriving && (
        <Banner tone="warn" title="The speech model is not installed">
          {speechModelSentence(model)} Finish setting up now and download it from Settings, Model; dictation starts once
          it is there.
        </Banner>
      )}
      {loaded && pauses && <Banner title="Your words arrive when you let go">{pauses}</Banner>}
      <div className={joinClasses("onboarding__card", held && "onboarding__card--held")}>
        <textarea
          ref={box}
          className="onboarding__practice type-body selectable"
          aria-label="Practice dictation"
          placeholder={
            loaded
              ? "Hold your key and talk. What you say is typed in here."
              : arriving
                ? "Waiting for the speech model."
                : "Dictation needs the speech model."
          }
          value={text}
          onChange={(e) => setText(e.target.value)}
          onFocus={() => void setNoteFocus(true).catch(() => undefined)}
          onBlur={() => void setNoteFocus(false).catch(() => undefined)}
        />
        {text.trim() !== "" && (
          <p className="type-body">That is all there is to it. It works the same way in any application.</p>
        )}
      </div>
    </Step>
  );
}
