// The dialog that chooses the folder whose identifiers dictation learns: read a folder, read it
// again, or stop reading it.
import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import { errorText, invokeCommand, logFailure } from "../../../api/client";
import type { SymbolHarvest, VibeOptions } from "../../../api/commands";
import { Button, Field, Modal, TextInput } from "../../../components/ui";
import { harvestText } from "./texts";

type Reading = { folder: string | null; harvest: SymbolHarvest };

export function WorkspaceDialog({
  open,
  onClose,
  workspace,
  setVibe,
  onFixed,
}: {
  open: boolean;
  onClose: () => void;
  workspace: string | null;
  setVibe: Dispatch<SetStateAction<VibeOptions>>;
  onFixed: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [harvest, setHarvest] = useState<SymbolHarvest | null>(null);
  const [dialogError, setDialogError] = useState<string | null>(null);
  const [folder, setFolder] = useState("");

  useEffect(() => {
    if (open) setFolder(workspace ?? "");
  }, [open, workspace]);

  const folderCall = (label: string, run: () => Promise<unknown>, onOk: (r: unknown) => void, fallback: string) => {
    setBusy(true);
    setDialogError(null);
    run().then(
      (r) => {
        setBusy(false);
        onOk(r);
        onFixed();
      },
      (e) => {
        setBusy(false);
        logFailure(label, e);
        setDialogError(label === "set-workspace-folder" ? errorText(e, fallback) : fallback);
      },
    );
  };
  const took = (r: unknown) => {
    const a = r as Reading;
    setVibe((v) => ({ ...v, workspace: a.folder }));
    setHarvest(a.harvest);
  };
  const read = () => {
    const path = folder.trim();
    if (path === "" || busy || path === workspace) return;
    folderCall(
      "set-workspace-folder",
      () => invokeCommand("set_workspace_folder", { path }),
      took,
      "Could not read that folder. Check the path and try again.",
    );
  };

  return (
    <Modal
      open={open}
      title="Learn from a folder"
      size="medium"
      onClose={onClose}
      footer={
        <div className="mic-picker__footer">
          <span>
            {workspace && (
              <Button
                disabled={busy}
                onClick={() =>
                  folderCall(
                    "clear-workspace-folder",
                    () => invokeCommand("set_workspace_folder", { path: null }),
                    () => {
                      setVibe((v) => ({ ...v, workspace: null }));
                      setHarvest(null);
                    },
                    "That was not saved. The old folder is still in use.",
                  )
                }
              >
                Stop reading it
              </Button>
            )}
          </span>
          <span className="pane-actions">
            {workspace && (
              <Button
                disabled={busy}
                onClick={() =>
                  folderCall(
                    "rescan-workspace",
                    () => invokeCommand("rescan_workspace"),
                    took,
                    "Could not read that folder again. It may have moved.",
                  )
                }
              >
                Scan again
              </Button>
            )}
            <Button
              variant="primary"
              disabled={busy || folder.trim() === "" || folder.trim() === workspace}
              onClick={read}
            >
              {busy ? "Reading…" : "Read this folder"}
            </Button>
          </span>
        </div>
      }
    >
      <p className="type-body">
        Learns the names in your code, so saying <code className="mono">getUserById</code> spells it the way your code
        does.
      </p>
      <ul className="pane-points type-body">
        <li>Only the identifiers are kept. No file contents, no filenames, no paths.</li>
        <li>Nothing is sent anywhere. The list stays on this computer.</li>
        <li>
          One folder, read when you ask. Skips <code className="mono">node_modules</code> and{" "}
          <code className="mono">target</code>.
        </li>
      </ul>
      <Field
        layout="stacked"
        label="Folder"
        hint="Paste the full path. The address bar of any file window has it."
        error={dialogError ?? undefined}
      >
        <TextInput
          spellCheck={false}
          placeholder="C:\Users\you\projects\your-repo"
          value={folder}
          onChange={(e) => setFolder(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") read();
          }}
        />
      </Field>
      {harvest && (
        <p role="status" className="type-body">
          {harvestText(harvest)}
        </p>
      )}
    </Modal>
  );
}
