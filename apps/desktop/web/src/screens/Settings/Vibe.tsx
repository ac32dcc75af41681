// The Vibe coding pane: code dictation, variable recognition, file tagging, the identifier style,
// the workspace folder whose names are learnt, and what each known application is for.
import { useEffect, useState } from "react";
import { errorText, invokeCommand, logFailure } from "../../api/client";
import { readSettings } from "../../api/settingsStore";
import { Button, Field, Modal, Select, TextInput, Toggle } from "../../components/ui";
import { Group, NOT_SAVED } from "./common";
import type { PaneProps } from "./SettingsDialog";
import type { CodeApp as GeneratedCodeApp, CodeAppItem, SymbolHarvest, VibeOptions } from "../../api/commands";

type Vibe = VibeOptions;
type Override = GeneratedCodeApp;
type CodeApp = CodeAppItem;
type Harvest = SymbolHarvest;
type Style = VibeOptions["default_style"];
type AppClass = CodeAppItem["class"];

const DEFAULTS: Vibe = {
  enabled: true,
  identifiers: true,
  file_tagging: true,
  default_style: "camel",
  workspace: null,
  apps: [],
};
const STYLES: Array<[Style, string]> = [
  ["camel", "getUserById"],
  ["pascal", "GetUserById"],
  ["snake", "get_user_by_id"],
  ["kebab", "get-user-by-id"],
  ["screaming-snake", "GET_USER_BY_ID"],
];
const CLASSES: Array<[AppClass, string]> = [
  ["editor", "Editor"],
  ["ai-chat", "AI chat"],
  ["terminal", "Terminal"],
  ["prose", "Prose (leave it alone)"],
];

export function harvestText(h: Harvest): string {
  if (h.files === 0) return "No source files there. Check the path is a code project.";
  const text = `${h.symbols.toLocaleString()} identifiers from ${h.files.toLocaleString()} files, in ${h.millis.toLocaleString()} ms.`;
  return h.truncated ? `${text} Stopped early on this large folder.` : text;
}

export function VibePane({ onFixed }: PaneProps) {
  const [vibe, setVibe] = useState<Vibe>(DEFAULTS);
  const [apps, setApps] = useState<CodeApp[] | "failed" | null>(null);
  const [fieldError, setFieldError] = useState<string | null>(null);
  const [dialog, setDialog] = useState(false);
  const [busy, setBusy] = useState(false);
  const [harvest, setHarvest] = useState<Harvest | null>(null);
  const [dialogError, setDialogError] = useState<string | null>(null);
  const [folder, setFolder] = useState("");

  const readApps = () =>
    invokeCommand("code_apps").then(
      (l) => setApps(Array.isArray(l) ? l : []),
      (e) => {
        logFailure("code-apps", e);
        setApps("failed");
      },
    );
  useEffect(() => {
    readSettings().then(
      (s) => s?.vibe && setVibe(s.vibe),
      (e) => logFailure("get-settings", e),
    );
    void readApps();
  }, []);
  useEffect(() => {
    if (dialog) setFolder(vibe.workspace ?? "");
  }, [dialog, vibe.workspace]);

  const change = (field: string, next: Vibe) => {
    setFieldError(null);
    invokeCommand("set_vibe_options", { options: next }).then(
      () => {
        setVibe(next);
        void readApps();
        onFixed();
      },
      (e) => {
        logFailure("set-vibe-options", e);
        if (field !== "apps") setFieldError(field);
      },
    );
  };
  const override = (app: CodeApp, patch: Partial<Override>) => {
    const next: Override = {
      app: app.app,
      class: patch.class ?? app.class,
      style: "style" in patch ? (patch.style ?? null) : app.style,
    };
    change("apps", { ...vibe, apps: [...vibe.apps.filter((o) => o.app !== app.app), next] });
  };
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
  const read = () => {
    const path = folder.trim();
    if (path === "" || busy || path === vibe.workspace) return;
    folderCall(
      "set-workspace-folder",
      () => invokeCommand("set_workspace_folder", { path }),
      (r) => {
        const a = r as { folder: string | null; harvest: Harvest };
        setVibe((v) => ({ ...v, workspace: a.folder }));
        setHarvest(a.harvest);
      },
      "Could not read that folder. Check the path and try again.",
    );
  };
  const off = !vibe.enabled;

  return (
    <div className="pane">
      <Group title="Dictating into code" note="Applies to your next dictation, in the applications below.">
        <Field
          label="Understand code when you dictate into an editor"
          error={fieldError === "enabled" ? NOT_SAVED : undefined}
        >
          <Toggle checked={vibe.enabled} onCheckedChange={(v) => change("enabled", { ...vibe, enabled: v })} />
        </Field>
        <Field
          label="Recognise variables"
          hint="Turns what you say into a variable name."
          error={fieldError === "identifiers" ? NOT_SAVED : undefined}
          disabled={off}
        >
          <Toggle
            checked={vibe.identifiers}
            disabled={off}
            onCheckedChange={(v) => change("identifiers", { ...vibe, identifiers: v })}
          />
        </Field>
        <Field
          label="Tag files in chat"
          hint="Writes @filename so the editor picks it up."
          error={fieldError === "file_tagging" ? NOT_SAVED : undefined}
          disabled={off}
        >
          <Toggle
            checked={vibe.file_tagging}
            disabled={off}
            onCheckedChange={(v) => change("file_tagging", { ...vibe, file_tagging: v })}
          />
        </Field>
        <Field
          label="Spell identifiers like"
          hint="Applies when you do not say the style out loud."
          error={fieldError === "default_style" ? NOT_SAVED : undefined}
          disabled={off}
        >
          <Select
            value={vibe.default_style}
            disabled={off}
            onChange={(e) => change("default_style", { ...vibe, default_style: e.target.value as Style })}
          >
            {STYLES.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </Select>
        </Field>
        <Field
          label="Learn from your own code"
          hint={vibe.workspace ?? "Off. Only a short built-in word list is used."}
          disabled={off}
        >
          <Button disabled={off} onClick={() => setDialog(true)}>
            {vibe.workspace ? "Change" : "Set up"}
          </Button>
        </Field>
      </Group>
      <Group title="Applications" note="Anything not listed is treated as plain text.">
        {apps === null ? (
          <p className="type-body pane-notice">Reading the list…</p>
        ) : apps === "failed" ? (
          <p className="type-body pane-notice">
            The list could not be read.{" "}
            <Button size="small" onClick={readApps}>
              Try again
            </Button>
          </p>
        ) : (
          apps.map((a) => (
            <Field
              key={a.app}
              label={<code className="mono">{a.app}</code>}
              hint={a.shipped ? (a.overridden ? "Changed from the default." : undefined) : "Added by you."}
              disabled={off}
            >
              <div className="pane-actions">
                <Select
                  aria-label={`What ${a.app} is for`}
                  value={a.class}
                  disabled={off}
                  onChange={(e) => override(a, { class: e.target.value as AppClass })}
                >
                  {CLASSES.map(([v, l]) => (
                    <option key={v} value={v}>
                      {l}
                    </option>
                  ))}
                </Select>
                <Select
                  aria-label={`How ${a.app} spells identifiers`}
                  value={a.style ?? ""}
                  disabled={off || a.class === "prose"}
                  onChange={(e) => override(a, { style: e.target.value === "" ? null : (e.target.value as Style) })}
                >
                  <option value="">Default casing</option>
                  {STYLES.map(([v, l]) => (
                    <option key={v} value={v}>
                      {l}
                    </option>
                  ))}
                </Select>
                <Button
                  size="small"
                  variant="ghost"
                  aria-label={`${a.shipped ? "Reset" : "Remove"} ${a.app}`}
                  disabled={off || !a.overridden}
                  onClick={() => change("apps", { ...vibe, apps: vibe.apps.filter((o) => o.app !== a.app) })}
                >
                  {a.shipped ? "Reset" : "Remove"}
                </Button>
              </div>
            </Field>
          ))
        )}
      </Group>
      <Modal
        open={dialog}
        title="Learn from a folder"
        size="medium"
        onClose={() => setDialog(false)}
        footer={
          <div className="mic-picker__footer">
            <span>
              {vibe.workspace && (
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
              {vibe.workspace && (
                <Button
                  disabled={busy}
                  onClick={() =>
                    folderCall(
                      "rescan-workspace",
                      () => invokeCommand("rescan_workspace"),
                      (r) => {
                        const a = r as { folder: string | null; harvest: Harvest };
                        setVibe((v) => ({ ...v, workspace: a.folder }));
                        setHarvest(a.harvest);
                      },
                      "Could not read that folder again. It may have moved.",
                    )
                  }
                >
                  Scan again
                </Button>
              )}
              <Button
                variant="primary"
                disabled={busy || folder.trim() === "" || folder.trim() === vibe.workspace}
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
    </div>
  );
}
