// The first-start flow: the speech model, the microphone, the push-to-talk key, the optional notes
// model and a practice dictation. Every step can be skipped; finishing marks onboarding complete.
import { useEffect, useState, type MutableRefObject } from "react";
import { invokeCommand, logFailure } from "../../api/client";
import { readSettings } from "../../api/settingsStore";
import { shellOp } from "../../api/transport";
import { KivoMarkIcon } from "../../components/Icon";
import { Button } from "../../components/ui";
import { WindowControls } from "../../frame/TitleBar";
import { joinClasses } from "../../lib/format";
import { KeyStep } from "./KeyStep";
import { MicStep } from "./MicStep";
import { ModelStep, useSpeechModel } from "./ModelStep";
import { NotesStep } from "./NotesStep";
import { PracticeStep } from "./PracticeStep";

const STEPS = [
  { id: "model", label: "Model" },
  { id: "mic", label: "Microphone" },
  { id: "key", label: "Key" },
  { id: "notes", label: "Notes" },
  { id: "practice", label: "Try it" },
] as const;

export function Onboarding({
  onBinding,
  setForwardKey,
  heldListener,
  onComplete,
  binding,
}: {
  onBinding: (b: string) => void;
  setForwardKey: (f: boolean) => void;
  heldListener: MutableRefObject<((held: boolean) => void) | null>;
  onComplete: () => void;
  binding: string | null;
}) {
  const [step, setStep] = useState(0);
  const [chosenMic, setChosenMic] = useState<string | null>(null);
  const [held, setHeld] = useState(false);
  const [model, setModel] = useSpeechModel();

  useEffect(() => {
    readSettings().then(
      (s) => setChosenMic(s?.input_device ?? null),
      (e) => logFailure("get-settings", e),
    );
  }, []);
  useEffect(() => {
    heldListener.current = setHeld;
    return () => {
      heldListener.current = null;
    };
  }, [heldListener]);
  useEffect(() => {
    setForwardKey(STEPS[step].id === "practice");
  }, [step, setForwardKey]);

  const finish = () => {
    setForwardKey(true);
    invokeCommand("complete_onboarding").then(
      () => onComplete(),
      (e) => {
        logFailure("complete-onboarding", e);
        onComplete();
      },
    );
  };
  const chooseMic = (id: string | null) => {
    setChosenMic(id);
    invokeCommand("set_microphone", { id }).catch((e) => logFailure("onboarding-set-microphone", e));
  };
  const chooseKey = (key: string) => {
    invokeCommand("set_binding", { key }).then(
      (b) => onBinding(b?.current ?? key),
      (e) => logFailure("onboarding-set-binding", e),
    );
  };

  const id = STEPS[step].id;
  const last = step === STEPS.length - 1;
  return (
    <div className="onboarding">
      <header
        className="onboarding__caption"
        onMouseDown={(e) => {
          if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
          void shellOp("window.start_dragging").catch(() => undefined);
        }}
      >
        <KivoMarkIcon size={20} />
        <div className="titlebar__spacer" />
        <WindowControls />
      </header>
      <div className="onboarding__body">
        <ol className="onboarding__steps" aria-label="Setup steps">
          {STEPS.map((s, i) => (
            <li
              key={s.id}
              className={joinClasses(
                "type-micro",
                "onboarding__step",
                i < step && "onboarding__step--done",
                i === step && "onboarding__step--current",
              )}
              aria-current={i === step ? "step" : undefined}
            >
              {s.label}
            </li>
          ))}
        </ol>
        {id === "model" && <ModelStep status={model} setStatus={setModel} />}
        {id === "mic" && <MicStep chosen={chosenMic} onChoose={chooseMic} />}
        {id === "key" && <KeyStep binding={binding} held={held} onChoose={chooseKey} />}
        {id === "notes" && <NotesStep />}
        {id === "practice" && <PracticeStep binding={binding} held={held} model={model} />}
        <div className="onboarding__nav">
          {step > 0 && (
            <Button variant="ghost" onClick={() => setStep(step - 1)}>
              Back
            </Button>
          )}
          <div className="titlebar__spacer" />
          {!last && (
            <Button variant="ghost" onClick={finish}>
              Skip
            </Button>
          )}
          <Button variant="primary" onClick={last ? finish : () => setStep(step + 1)}>
            {last ? "Start using Kivo" : "Next"}
          </Button>
        </div>
      </div>
    </div>
  );
}
