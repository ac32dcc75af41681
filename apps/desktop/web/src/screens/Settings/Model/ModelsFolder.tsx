// Where models are stored: the dialog that takes a new folder (or goes back to the default one),
// checked by the program before it is used.
import { useState } from "react";
import { errorText, logFailure, setModelsDir } from "../../../api/client";
import { Button, Field, Modal, TextInput } from "../../../components/ui";
import { formatBytesBinary } from "../../../lib/format";
import type { Notice } from "../common";
import type { SpeechModelState } from "./useSpeechModelInfo";

export function useModelsFolder(speech: SpeechModelState, setNotice: (n: Notice) => void, onFixed: () => void) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [folder, setFolder] = useState("");

  const start = () => {
    setError(null);
    setFolder(speech.info?.models_dir ?? "");
    setOpen(true);
  };

  const choose = (path: string) => {
    setBusy(true);
    setError(null);
    setModelsDir(path).then(
      async (st) => {
        setBusy(false);
        setOpen(false);
        speech.setStatus(st);
        await speech.readInfo();
        setNotice({
          ok: true,
          message: st?.installed
            ? "Models go in the new folder. This one was there, so it is loading."
            : "Models go in the new folder. This one is not there yet.",
        });
        onFixed();
      },
      (e) => {
        setBusy(false);
        logFailure("set-models-dir", e);
        setError(errorText(e, String(e)));
      },
    );
  };

  const dirty = folder.trim() !== "" && folder.trim() !== speech.info?.models_dir && !busy;
  return { open, busy, error, folder, setFolder, dirty, start, close: () => setOpen(false), choose };
}

export function ModelsFolderDialog({
  state,
  speech,
}: {
  state: ReturnType<typeof useModelsFolder>;
  speech: SpeechModelState;
}) {
  const { selected, info } = speech;
  const { folder, dirty, choose } = state;
  return (
    <Modal
      open={state.open}
      title="Choose a models folder"
      size="medium"
      onClose={state.close}
      footer={<Button onClick={state.close}>Cancel</Button>}
    >
      <p className="type-body">
        Models run from 450 MB to 1.6 GB each. The one you picked needs about{" "}
        {selected ? formatBytesBinary(selected.archive_bytes + selected.unpacked_bytes) : "1 GB"} while it installs.
      </p>
      <ul className="pane-points type-body">
        <li>
          Models you already downloaded <strong>do not move</strong>.
        </li>
        <li>Your history, dictionary and settings stay where they are.</li>
      </ul>
      <Field
        layout="stacked"
        label="Folder"
        hint="Paste the full path. The address bar of any file window has it."
        error={state.error ?? undefined}
      >
        <TextInput
          spellCheck={false}
          placeholder="D:\models"
          value={folder}
          onChange={(e) => state.setFolder(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && dirty) choose(folder.trim());
          }}
        />
      </Field>
      <div className="pane-actions">
        {info?.models_dir_is_custom && (
          <Button variant="ghost" disabled={state.busy} onClick={() => choose("")}>
            Use the default folder
          </Button>
        )}
        <Button variant="primary" disabled={!dirty} onClick={() => choose(folder.trim())}>
          {state.busy ? "Checking…" : "Use this folder"}
        </Button>
      </div>
    </Modal>
  );
}
