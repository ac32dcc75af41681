// The General pane: the push-to-talk key with its shortcut dialog, the microphone, the languages and
// the appearance.
import { useEffect, useState } from "react";
import { errorText, invokeCommand, logFailure, modelInfo } from "../../api/client";
import { publishSettings, useSettings } from "../../api/settingsStore";
import { Icon } from "../../components/Icon";
import { MicrophonePicker, type MicrophoneOption } from "../../components/Microphone";
import { Button, Chip, Field, Modal, Select } from "../../components/ui";
import { keyLabel } from "../../lib/format";
import { bindingForKey } from "../../lib/models";
import { readThemePreference, saveTheme, systemTheme, watchSystemTheme, type ThemePreference } from "../../theme/theme";
import type { PaneProps } from "./SettingsDialog";

import type { BindingChoices, MicrophoneInfo as Microphone } from "../../api/commands";
export type { BindingChoices };

const KEY_IN_USE = "That key is already in use by another app.";

export function microphoneLine(chosen: string | null, list: Microphone[] | null, failed: boolean): string {
  if (chosen === null) return "Whichever microphone the system is set to use.";
  const hit = list?.find((m) => m.id === chosen);
  if (hit) return hit.name;
  if (failed) return "The system would not list the microphones, so this cannot be checked.";
  if (list === null) return "Reading the saved microphone…";
  return "That microphone is not plugged in. Using the system default.";
}

export function useMicrophones() {
  const [list, setList] = useState<Microphone[] | null>(null);
  const [failed, setFailed] = useState(false);
  const read = (label = "list-microphones") => {
    setFailed(false);
    invokeCommand("list_microphones").then(
      (l) => setList(Array.isArray(l) ? l : []),
      (e) => {
        logFailure(label, e);
        setFailed(true);
      },
    );
  };
  const options: MicrophoneOption[] | null = list
    ? list.map((m) => ({
        id: m.id,
        label: m.name,
        note: m.is_default ? "The system is defaulting to this one." : undefined,
      }))
    : null;
  return { list, failed, read, options };
}

function dictationLanguageName(code: string | null): string {
  if (code === null || code === "") return "The model's default";
  if (code === "auto") return "Detect automatically";
  try {
    return new Intl.DisplayNames(["en"], { type: "language" }).of(code) ?? code;
  } catch {
    return code;
  }
}

export function GeneralPane({ onFixed }: PaneProps) {
  const [binding, setBinding] = useState<BindingChoices | null>(null);
  const chosenMic: string | null = useSettings()?.input_device ?? null;
  const [shortcutError, setShortcutError] = useState<string | null>(null);
  const [micError, setMicError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<"shortcut" | "microphone" | null>(null);
  const [theme, setTheme] = useState<ThemePreference>(readThemePreference);
  // The dictation language is chosen with the speech model (the Model pane); shown here as it stands.
  const [dictationLanguage, setDictationLanguage] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    modelInfo().then(
      (m) => live && setDictationLanguage(m.language),
      (e) => logFailure("general-model-info", e),
    );
    return () => {
      live = false;
    };
  }, []);
  const [scheme, setScheme] = useState(systemTheme);
  const mics = useMicrophones();

  useEffect(() => {
    mics.read();
    invokeCommand("get_binding").then(setBinding, (e) => logFailure("get-binding", e));
    return watchSystemTheme(setScheme);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the binding and the microphones are read once, when the pane opens
  }, []);

  const current = binding?.current ?? "right-ctrl";
  const chooseKey = (key: string) => {
    setShortcutError(null);
    invokeCommand("set_binding", { key }).then(
      (b) => {
        setBinding(b);
        onFixed();
      },
      (e) => {
        logFailure("set-binding", e);
        // The backend's own words: a failed save of the settings is not a key in use.
        setShortcutError(errorText(e, KEY_IN_USE));
      },
    );
  };
  const chooseMic = (id: string | null) => {
    setMicError(null);
    invokeCommand("set_microphone", { id }).then(
      (s) => {
        publishSettings(s);
        onFixed();
      },
      (e) => {
        logFailure("set-microphone", e);
        setMicError("That microphone could not be saved as your choice.");
      },
    );
  };
  const toggle = (d: "shortcut" | "microphone") => {
    if (d === "microphone" && dialog !== "microphone") mics.read();
    setDialog(dialog === d ? null : d);
  };

  return (
    <div className="pane">
      <Field label="Shortcut" hint="Hold to say something, release to type it." error={shortcutError ?? undefined}>
        <button
          type="button"
          className="key-field"
          aria-label={`Shortcut, currently ${keyLabel(current)}. Change it.`}
          aria-haspopup="dialog"
          onClick={() => toggle("shortcut")}
        >
          <Chip size="compact">{keyLabel(current)}</Chip>
          <Icon name="pencil" size={16} />
        </button>
      </Field>
      <Field label="Microphone" hint={microphoneLine(chosenMic, mics.list, mics.failed)} error={micError ?? undefined}>
        <Button aria-label="Change microphone" aria-haspopup="dialog" onClick={() => toggle("microphone")}>
          Change
        </Button>
      </Field>
      <Field label="Dictation language" hint="Chosen with the speech model, in the Model pane.">
        <span className="type-body">
          {dictationLanguage === undefined ? "—" : dictationLanguageName(dictationLanguage)}
        </span>
      </Field>
      <Field label="App language" hint="The language of this app.">
        <Select defaultValue="en">
          <option value="en">English</option>
        </Select>
      </Field>
      <Field
        label="Appearance"
        hint={
          theme === "system" ? `Following the system, now ${scheme}.` : "This theme stays, whatever the system does."
        }
      >
        <Select
          value={theme}
          onChange={(e) => {
            const v = e.target.value as ThemePreference;
            saveTheme(v);
            setTheme(v);
          }}
        >
          <option value="system">Match the system</option>
          <option value="light">Light</option>
          <option value="dark">Dark</option>
        </Select>
      </Field>
      <ShortcutDialog
        open={dialog === "shortcut"}
        onClose={() => setDialog(null)}
        binding={binding}
        onChoose={chooseKey}
        error={shortcutError}
      />
      <MicrophonePicker
        open={dialog === "microphone"}
        onClose={() => setDialog(null)}
        microphones={mics.options}
        failed={mics.failed}
        chosen={chosenMic}
        onChoose={chooseMic}
        error={micError}
      />
    </div>
  );
}

export function ShortcutDialog({
  open,
  onClose,
  binding,
  onChoose,
  error,
}: {
  open: boolean;
  onClose: () => void;
  binding: BindingChoices | null;
  onChoose: (key: string) => void;
  error: string | null;
}) {
  const [listening, setListening] = useState(false);
  const [rejection, setRejection] = useState<string | null>(null);
  const current = binding?.current ?? "right-ctrl";

  useEffect(() => {
    if (!listening) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === "Escape") {
        setListening(false);
        setRejection(null);
        return;
      }
      const r = bindingForKey(e);
      if ("binding" in r) {
        setRejection(null);
        setListening(false);
        onChoose(r.binding);
      } else setRejection(r.rejected);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [listening, onChoose]);

  const close = () => {
    setListening(false);
    setRejection(null);
    onClose();
  };
  const keys = binding
    ? binding.options.map((o) => keyLabel(o.id)).join(", ")
    : "Right Ctrl, Left Ctrl, Right Alt, Right Shift or F13";
  const warning = binding?.options.find((o) => o.id === current)?.warning ?? null;

  return (
    <Modal
      open={open}
      title="Shortcuts"
      size="medium"
      onClose={close}
      footer={
        <>
          <Button onClick={() => onChoose("right-ctrl")}>Reset to default</Button>
          <Button variant="primary" onClick={close}>
            Done
          </Button>
        </>
      }
    >
      <p className="type-body">Choose your shortcuts.</p>
      <div className="shortcut-row">
        <div>
          <p className="type-label">Push to talk</p>
          <p className="type-body shortcut-row__note">Hold to say something, release to type it.</p>
        </div>
        <button
          type="button"
          className="key-field"
          aria-label={
            listening
              ? "Listening for a key. Press Escape to cancel."
              : `Push to talk, currently ${keyLabel(current)}. Press to record a new key.`
          }
          onClick={() => setListening((l) => !l)}
          onKeyDown={(e) => {
            if (listening) e.preventDefault();
          }}
          onKeyUp={(e) => {
            if (listening) e.preventDefault();
          }}
        >
          {listening ? (
            <span className="type-body">Press a key…</span>
          ) : (
            <>
              <Chip size="compact">{keyLabel(current)}</Chip>
              <Icon name="pencil" size={16} />
            </>
          )}
        </button>
      </div>
      {rejection && (
        <p role="alert" className="type-body shortcut-row__rejection">
          <Icon name="info" size={16} /> {rejection}
        </p>
      )}
      <p className="type-body shortcut-row__status" role="status">
        {listening
          ? "Press the key you want to hold. Escape cancels."
          : `Click the field, then press a key. You can use ${keys}.`}
      </p>
      {warning && !listening && (
        <p className="type-body shortcut-row__warning">
          <Icon name="info" size={16} /> {warning}
        </p>
      )}
      {error && (
        <p role="alert" className="type-body shortcut-row__error">
          {error}
        </p>
      )}
    </Modal>
  );
}
