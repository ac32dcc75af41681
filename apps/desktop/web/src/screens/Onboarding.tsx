// The first-start flow: the speech model, the microphone, the push-to-talk key, the optional notes
// model and a practice dictation. Every step can be skipped; finishing marks onboarding complete.
import { useCallback, useEffect, useRef, useState, type MutableRefObject, type ReactNode } from "react";
import {
  cancelModelInstall,
  errorText,
  installModel,
  invokeCommand,
  logFailure,
  meetingNotesApi,
  modelInfo,
  setNoteFocus,
  setupItems,
  startMicMonitor,
  stopMicMonitor,
  subscribe,
  subscribeWhileMounted,
} from "../api/client";
import { readSettings } from "../api/settingsStore";
import { shellOp } from "../api/transport";
import { KivoMarkIcon } from "../components/Icon";
import { LevelBars, MicrophonePicker } from "../components/Microphone";
import { Badge, Banner, Button, Chip, Toggle } from "../components/ui";
import { WindowControls } from "../frame/Frame";
import { formatBytesBinary, joinClasses, keyLabel } from "../lib/format";
import {
  notesModelBusy,
  notesModelLabel,
  notesModelSentence,
  NOTES_MODEL_BYTES,
  newerSpeechStatus,
  SETTING_UP,
  speechModelBusy,
  speechModelSentence,
  type NotesModelStatus,
  type SpeechModelStatus,
} from "../lib/models";
import { errorSentence } from "../lib/errors";
import { useMicrophones, type BindingChoices } from "./Settings/General";

const STEPS = [
  { id: "model", label: "Model" },
  { id: "mic", label: "Microphone" },
  { id: "key", label: "Key" },
  { id: "notes", label: "Notes" },
  { id: "practice", label: "Try it" },
] as const;

function Progress({ received, total }: { received: number; total: number }) {
  return (
    <div className="onboarding__progress">
      <div
        role="progressbar"
        aria-label="Download progress"
        aria-valuemin={0}
        aria-valuemax={1}
        aria-valuenow={total > 0 ? received / total : 0}
        className="dictation__bar"
      >
        <span style={{ width: `${total > 0 ? Math.min(100, (received / total) * 100) : 0}%` }} />
      </div>
      <span className="type-micro tabular">
        {formatBytesBinary(received)} of {formatBytesBinary(total)}
      </span>
    </div>
  );
}

function Step({ heading, lede, children }: { heading: string; lede: ReactNode; children?: ReactNode }) {
  return (
    <div className="onboarding__panel">
      <h1 className="type-heading">{heading}</h1>
      <p className="type-body onboarding__lede">{lede}</p>
      {children}
    </div>
  );
}

// A download that failed is told in a sentence: the one its reason has, else a plain one; the
// error's detail is in the log.
const DOWNLOAD_FAILED = "The model could not be downloaded. Try again, or choose another model in Settings.";
const modelStepSentence = (s: SpeechModelStatus | null) => {
  if (s?.phase !== "failed" || s.installed) return speechModelSentence(s);
  const told = errorSentence(s.message, DOWNLOAD_FAILED);
  return told === (s.message ?? "").trim() ? DOWNLOAD_FAILED : told;
};

function useSpeechModel() {
  const [status, setRawStatus] = useState<SpeechModelStatus | null>(null);
  // Replies and events race: the newest status stays.
  const setStatus = useCallback(
    (s: SpeechModelStatus | null) => setRawStatus((prev) => newerSpeechStatus(prev, s)),
    [],
  );
  useEffect(() => {
    let live = true;
    modelInfo().then(
      (m) => live && setStatus(m.status),
      (e) => logFailure("onboarding-model-info", e),
    );
    const stop = subscribeWhileMounted<SpeechModelStatus>(
      "kivo://model",
      (s) => setStatus(s),
      "onboarding-model-events",
    );
    return () => {
      live = false;
      stop();
    };
  }, [setStatus]);
  return [status, setStatus] as const;
}

function ModelStep({
  status,
  setStatus,
}: {
  status: SpeechModelStatus | null;
  setStatus: (s: SpeechModelStatus) => void;
}) {
  const [error, setError] = useState<string | null>(null);
  const started = useRef(false);
  const install = () => {
    setError(null);
    installModel().then(
      (s) => setStatus(s),
      (e) => {
        logFailure("onboarding-install-model", e);
        setError(errorText(e, "The download did not start."));
      },
    );
  };
  useEffect(() => {
    if (started.current || !status) return;
    if (!status.installed && !speechModelBusy(status)) {
      started.current = true;
      install();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the download starts once, on the first status that finds no model; install is a new closure every render
  }, [status]);
  const busy = speechModelBusy(status);
  return (
    <Step heading="Getting the speech model" lede="The model downloads once. You can carry on setting up.">
      <div className="onboarding__card">
        <p className="type-body" role="status">
          {error ?? modelStepSentence(status)}
        </p>
        {status?.phase === "downloading" && status.total > 0 && (
          <Progress received={status.received} total={status.total} />
        )}
        <div className="onboarding__actions">
          {status?.loaded && <Badge tone="accent">Ready</Badge>}
          {busy ? (
            <Button
              onClick={() =>
                cancelModelInstall().then(
                  (s) => setStatus(s),
                  (e) => logFailure("onboarding-cancel-model", e),
                )
              }
            >
              Cancel
            </Button>
          ) : (
            !status?.loaded && (
              <Button onClick={install}>{!error && (status?.received ?? 0) > 0 ? "Resume" : "Download"}</Button>
            )
          )}
        </div>
      </div>
    </Step>
  );
}

function MicStep({ chosen, onChoose }: { chosen: string | null; onChoose: (id: string | null) => void }) {
  const [reading, setReading] = useState<{ rms: number; blocked: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [picker, setPicker] = useState(false);
  const mics = useMicrophones();

  useEffect(() => {
    let tornDown = false;
    let monitor: number | null = null;
    const stops: Array<() => void> = [];
    Promise.all([
      subscribe<{ rms: number; blocked: boolean }>("kivo://mic-monitor", (p) => {
        if (tornDown) return;
        setReading(p);
        setError(null);
      }),
      subscribe<{ message: string | null }>("kivo://mic-monitor-stopped", (p) => {
        if (!tornDown && p?.message) setError(p.message);
      }),
    ])
      .then((fns) => {
        if (tornDown) {
          fns.forEach((f) => f());
          return;
        }
        stops.push(...fns);
        return startMicMonitor(chosen).then((id) => {
          if (tornDown) void stopMicMonitor(id).catch(() => undefined);
          else monitor = id;
        });
      })
      .catch((e) => {
        logFailure("onboarding-mic-monitor", e);
        if (!tornDown) setError(errorText(e, String(e)));
      });
    return () => {
      tornDown = true;
      stops.forEach((f) => f());
      if (monitor !== null) void stopMicMonitor(monitor).catch(() => undefined);
    };
  }, [chosen]);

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

function KeyStep({
  binding,
  held,
  onChoose,
}: {
  binding: string | null;
  held: boolean;
  onChoose: (key: string) => void;
}) {
  const [choices, setChoices] = useState<BindingChoices | null>(null);
  const [hookInstalled, setHookInstalled] = useState(true);
  const [seen, setSeen] = useState(false);
  useEffect(() => {
    invokeCommand("get_binding").then(setChoices, (e) => logFailure("onboarding-get-binding", e));
    invokeCommand("app_info").then(
      (i) => setHookInstalled(i?.hotkey_installed !== false),
      (e) => logFailure("onboarding-app-info", e),
    );
  }, []);
  useEffect(() => {
    if (held) setSeen(true);
  }, [held]);
  const current = binding ?? choices?.current ?? "right-ctrl";
  const warning = choices?.options.find((o) => o.id === current)?.warning;
  return (
    <Step heading="Test your key" lede="Hold the key anywhere to dictate. Let go when you finish.">
      {!hookInstalled && (
        <Banner tone="warn" title="Kivo could not watch the keyboard">
          The keyboard hook did not install. Restart Kivo first.
        </Banner>
      )}
      {warning && (
        <Banner tone="warn" title="About this key">
          {warning}
        </Banner>
      )}
      <div className="onboarding__card">
        <p className="type-label" role="status">
          {seen ? "That is the one. Press Next." : "Hold the key now."}
        </p>
        <div className="onboarding__keycap">
          <Chip kind="key" className={joinClasses(held && "chip--held")} data-held={held ? "true" : undefined}>
            {keyLabel(current)}
          </Chip>
        </div>
        <div className="onboarding__actions">
          {(choices?.options ?? [])
            .filter((o) => o.id !== current)
            .map((o) => (
              <Button key={o.id} onClick={() => onChoose(o.id)}>
                Use {keyLabel(o.id)}
              </Button>
            ))}
        </div>
      </div>
    </Step>
  );
}

function NotesStep() {
  const [status, setStatus] = useState<NotesModelStatus | null>(null);
  useEffect(() => {
    meetingNotesApi.modelStatus().then(
      (s) => setStatus(s),
      (e) => logFailure("onboarding-notes-status", e),
    );
    return subscribeWhileMounted<NotesModelStatus>("kivo://notes-model", setStatus, "onboarding-notes-events");
  }, []);
  const label = notesModelLabel(status);
  const installed = status?.phase === "installed";
  const busy = notesModelBusy(status);
  return (
    <Step
      heading="Meeting notes, if you want them"
      lede={`After a meeting, write a short summary, the decisions and the action items from the transcript, using a language model on this computer. It is optional, it needs a ${formatBytesBinary(NOTES_MODEL_BYTES)} download. You can skip this and turn it on later.`}
    >
      <div className="onboarding__card">
        <div className="onboarding__row">
          <span className="type-label">Download {label} now</span>
          {installed ? (
            <Badge tone="accent">Installed</Badge>
          ) : (
            <Toggle
              checked={installed || busy}
              aria-label={`Download ${label}`}
              // The status comes from the download's events only: a reply can arrive after a newer one.
              onCheckedChange={(on) =>
                (on ? meetingNotesApi.installModel() : meetingNotesApi.cancelModelInstall()).catch((e) =>
                  logFailure(on ? "onboarding-notes-install" : "onboarding-notes-cancel", e),
                )
              }
            />
          )}
        </div>
        <p className="type-body onboarding__lede">{notesModelSentence(status)}</p>
        {status?.phase === "downloading" && (status.total ?? 0) > 0 && (
          <Progress received={status.received ?? 0} total={status.total ?? 0} />
        )}
      </div>
    </Step>
  );
}

function PracticeStep({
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
