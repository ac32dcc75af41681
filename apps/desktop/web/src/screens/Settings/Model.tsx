// The Model pane: the speech model (choice, language, install, where models are stored) and the
// language model of outlines, readable transcripts and chat, with the facts of the chosen model.
import { useEffect, useRef, useState } from "react";
import {
  cancelModelInstall,
  errorText,
  installModel,
  invokeCommand,
  logFailure,
  meetingNotesApi,
  modelInfo,
  setModelsDir,
  setSpeechLanguage,
  setSpeechModel,
  subscribeWhileMounted,
} from "../../api/client";
import type { LanguageModelChoice, SpeechModelInfo } from "../../api/commands";
import { Badge, Button, Field, Modal, Select, TextInput } from "../../components/ui";
import { formatBytesBinary } from "../../lib/format";
import {
  modelLabel,
  modelNote,
  notesModelBusy,
  notesModelLabel,
  notesModelSentence,
  RECOGNITION_MODES,
  speechModelBusy,
  speechModelSentence,
  type NotesModelStatus,
  type SpeechModelStatus,
} from "../../lib/models";
import { Facts, Group, NoticeLine, type Notice } from "./common";
import type { PaneProps } from "./SettingsDialog";

type ModelInfo = SpeechModelInfo;
type NotesStatus = NotesModelStatus;

const CLASS_NAMES: Record<string, string> = {
  editor: "Editors",
  "ai-chat": "AI chats",
  terminal: "Terminals",
  prose: "Everything else",
  unknown: "Not recorded",
};

export function languageName(code: string): string {
  if (code === "auto") return "Detect automatically";
  try {
    return new Intl.DisplayNames(["en"], { type: "language" }).of(code) ?? code;
  } catch {
    return code;
  }
}

function Progress({ received, total }: { received: number; total: number }) {
  return (
    <div
      role="meter"
      aria-label="Download"
      aria-valuemin={0}
      aria-valuemax={1}
      aria-valuenow={total > 0 ? received / total : 0}
      className="onboarding__progress"
    >
      <div className="dictation__bar">
        <span style={{ width: `${total > 0 ? Math.min(100, (received / total) * 100) : 0}%` }} />
      </div>
      <span className="type-micro tabular">
        {formatBytesBinary(received)} of {formatBytesBinary(total)}
      </span>
    </div>
  );
}

export function ModelPane({ onFixed }: PaneProps) {
  const [info, setInfo] = useState<ModelInfo | null>(null);
  const [status, setStatus] = useState<SpeechModelStatus | null>(null);
  const [pipeline, setPipeline] = useState<{ near_miss_terms: number; app_class: string } | null>(null);
  const [notes, setNotes] = useState<NotesStatus | null>(null);
  const [models, setModels] = useState<LanguageModelChoice[]>([]);
  const [notice, setNotice] = useState<Notice>(null);
  const [folderOpen, setFolderOpen] = useState(false);
  const [folderBusy, setFolderBusy] = useState(false);
  const [folderError, setFolderError] = useState<string | null>(null);
  const [folder, setFolder] = useState("");
  const lastPhase = useRef<string | null>(null);

  const readInfo = () =>
    modelInfo().then(
      (m) => {
        setInfo(m);
        setStatus(m.status);
        lastPhase.current = m.status?.phase ?? null;
        return m;
      },
      (e) => {
        logFailure("model-info", e);
        setNotice({ ok: false, message: "The model could not be read from the host." });
        return null;
      },
    );
  const readModels = () =>
    meetingNotesApi.models().then(
      (l) => setModels(l),
      (e) => logFailure("language-models", e),
    );

  useEffect(() => {
    void readInfo();
    invokeCommand("text_pipeline").then(setPipeline, (e) => logFailure("text-pipeline", e));
    meetingNotesApi.modelStatus().then(
      (s) => setNotes(s),
      (e) => logFailure("notes-model-status", e),
    );
    const stops = [
      subscribeWhileMounted<SpeechModelStatus>(
        "kivo://model",
        (s) => {
          setStatus(s);
          if (s?.phase !== lastPhase.current) {
            lastPhase.current = s?.phase ?? null;
            void readInfo();
          }
        },
        "model-events",
      ),
      subscribeWhileMounted<NotesStatus>("kivo://notes-model", (s) => setNotes(s), "notes-model-events"),
    ];
    return () => stops.forEach((s) => s());
  }, []);
  useEffect(() => {
    void readModels();
  }, [notes?.phase, notes?.model_id]);

  const selected = info?.options.find((o) => o.selected) ?? null;
  const busy = speechModelBusy(status);
  const speechChange = (
    label: string,
    run: () => Promise<SpeechModelStatus>,
    message?: (s: SpeechModelStatus) => string,
  ) => {
    setNotice(null);
    run().then(
      async (st) => {
        setStatus(st);
        lastPhase.current = st?.phase ?? null;
        await readInfo();
        if (message) setNotice({ ok: true, message: message(st) });
        onFixed();
      },
      (e) => {
        logFailure(label, e);
        setNotice({ ok: false, message: errorText(e, String(e)) });
      },
    );
  };
  const notesCall = (
    label: string,
    run: () => Promise<NotesStatus>,
    clear: boolean,
    ok?: string,
    failText?: (t: string) => string,
  ) => {
    if (clear) setNotice(null);
    run().then(
      (s) => {
        setNotes(s);
        if (ok) setNotice({ ok: true, message: ok });
      },
      (e) => {
        logFailure(label, e);
        const t = errorText(e, String(e));
        setNotice({ ok: false, message: failText ? failText(t) : t });
      },
    );
  };

  const groups = ["streaming", "one_shot"]
    .map((mode) => [mode, (info?.options ?? []).filter((o) => o.mode === mode)] as const)
    .filter(([, rows]) => rows.length > 0);
  const languages = selected
    ? [...selected.languages].sort((a, b) => languageName(a).localeCompare(languageName(b)))
    : [];
  const folderDirty = folder.trim() !== "" && folder.trim() !== info?.models_dir && !folderBusy;

  const chooseFolder = (path: string) => {
    setFolderBusy(true);
    setFolderError(null);
    setModelsDir(path).then(
      async (st) => {
        setFolderBusy(false);
        setFolderOpen(false);
        setStatus(st);
        await readInfo();
        setNotice({
          ok: true,
          message: st?.installed
            ? "Models go in the new folder. This one was there, so it is loading."
            : "Models go in the new folder. This one is not there yet.",
        });
        onFixed();
      },
      (e) => {
        setFolderBusy(false);
        logFailure("set-models-dir", e);
        setFolderError(errorText(e, String(e)));
      },
    );
  };

  const installControl = () => {
    const p = status?.phase;
    if (p === "ready") return <Badge tone="accent">Ready</Badge>;
    if (busy)
      return (
        <Button
          onClick={() =>
            cancelModelInstall().then(
              (s) => setStatus(s),
              (e) => setNotice({ ok: false, message: errorText(e, String(e)) }),
            )
          }
        >
          Cancel
        </Button>
      );
    if (p === "loading") return <Badge tone="accent">Loading</Badge>;
    if (p === "failed")
      return (
        <>
          <Badge tone="danger">Failed</Badge>
          <Button onClick={() => speechChange("install-model", installModel)}>Try again</Button>
        </>
      );
    if (p === "unsupported") return <Badge tone="danger">Unavailable</Badge>;
    return (
      <Button variant="primary" disabled={!status} onClick={() => speechChange("install-model", installModel)}>
        {selected ? `Download ${formatBytesBinary(selected.archive_bytes)}` : "Download"}
      </Button>
    );
  };
  const notesControl = () => {
    if (!notes)
      return (
        <Button variant="primary" disabled>
          Download
        </Button>
      );
    if (notes.phase === "installed")
      return (
        <>
          <Badge tone="accent">Ready</Badge>
          <Button
            onClick={() =>
              notesCall(
                "notes-remove",
                meetingNotesApi.removeModel,
                true,
                "The outline model was removed. Download it again from here when you need it.",
                (t) => (t.includes("busy") ? "A meeting outline is being written. Try again when it is done." : t),
              )
            }
          >
            Remove
          </Button>
        </>
      );
    if (notesModelBusy(notes))
      return (
        <Button onClick={() => notesCall("notes-cancel-install", meetingNotesApi.cancelModelInstall, false)}>
          Cancel
        </Button>
      );
    if (notes.phase === "failed")
      return (
        <>
          <Badge tone="danger">Failed</Badge>
          <Button onClick={() => notesCall("notes-install", meetingNotesApi.installModel, true)}>Try again</Button>
        </>
      );
    return (
      <Button variant="primary" onClick={() => notesCall("notes-install", meetingNotesApi.installModel, true)}>
        Download {formatBytesBinary(notes.total ?? 0)}
      </Button>
    );
  };
  const mono = (t: string | null | undefined) => (t ? <span className="mono">{t}</span> : "—");

  return (
    <div className="pane">
      <Group title="Speech engine">
        <Field label="Speech model">
          <Select
            value={selected?.id ?? ""}
            disabled={!info || info.options.length === 0 || busy}
            onChange={(e) => {
              const id = e.target.value;
              speechChange(
                "set-speech-model",
                () => setSpeechModel(id),
                (s) =>
                  s?.installed
                    ? `Switched to ${modelLabel(id)}. It is loading, and your next dictation uses it.`
                    : `Switched to ${modelLabel(id)}. Download it before you dictate.`,
              );
            }}
          >
            {groups.length === 0 && <option value="">—</option>}
            {groups.map(([mode, rows]) => (
              <optgroup key={mode} label={RECOGNITION_MODES[mode]}>
                {rows.map((r) => (
                  <option key={r.id} value={r.id}>
                    {modelLabel(r.id)}
                    {r.installed ? "" : " (not installed)"}
                  </option>
                ))}
              </optgroup>
            ))}
          </Select>
        </Field>
        {selected && selected.languages.length > 0 && (
          <Field label="Language" hint="The language you dictate in." disabled={busy}>
            <Select
              value={info?.language ?? ""}
              disabled={busy}
              onChange={(e) =>
                speechChange("set-speech-language", () =>
                  setSpeechLanguage(e.target.value === "" ? null : e.target.value),
                )
              }
            >
              <option value="">Model default{selected.language ? ` (${languageName(selected.language)})` : ""}</option>
              {languages.map((l) => (
                <option key={l} value={l}>
                  {languageName(l)}
                </option>
              ))}
              <option value="auto">Detect automatically</option>
            </Select>
          </Field>
        )}
        <Field label="Installation" hint={speechModelSentence(status)}>
          <div className="pane-actions">{installControl()}</div>
        </Field>
        <Field label="Model files" hint={mono(info?.path)}>
          {info && (info.found ? <Badge tone="accent">Found</Badge> : <Badge tone="danger">Not found</Badge>)}
        </Field>
        <Field label="Stored in" hint={mono(info?.models_dir)}>
          <Button
            disabled={!info || busy}
            onClick={() => {
              setFolderError(null);
              setFolder(info?.models_dir ?? "");
              setFolderOpen(true);
            }}
          >
            Change
          </Button>
        </Field>
        {status?.phase === "downloading" && status.total > 0 && (
          <Progress received={status.received} total={status.total} />
        )}
        <NoticeLine notice={notice} />
      </Group>
      <Group title="Language model">
        <Field label="Language model">
          <Select
            value={notes?.model_id ?? ""}
            disabled={models.length === 0 || notesModelBusy(notes)}
            onChange={(e) =>
              notesCall(
                "set-language-model",
                () => meetingNotesApi.setModel(e.target.value),
                true,
                undefined,
                (t) =>
                  t === "busy"
                    ? "Wait for the download or the outline that is running, then switch."
                    : "The model could not be switched.",
              )
            }
          >
            {models.length === 0 ? (
              <option value={notes?.model_id ?? ""}>{notesModelLabel(notes)}</option>
            ) : (
              models.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.label}
                  {m.installed ? "" : ` (${formatBytesBinary(m.bytes)}, not installed)`}
                </option>
              ))
            )}
          </Select>
        </Field>
        <Field label="Installation" hint={notesModelSentence(notes)}>
          <div className="pane-actions">{notesControl()}</div>
        </Field>
        <Field label="Model files" hint={mono(notes?.path)}>
          {notes && (notes.installed ? <Badge tone="accent">Found</Badge> : <Badge tone="danger">Not found</Badge>)}
        </Field>
        {notes?.phase === "downloading" && (notes.total ?? 0) > 0 && (
          <Progress received={notes.received ?? 0} total={notes.total ?? 0} />
        )}
      </Group>
      <Group
        title="Correcting what it mishears"
        note="Dictionary terms only, four sounds or more, and never an everyday word."
      >
        <Facts
          items={[
            ["Terms it can reach", pipeline ? String(pipeline.near_miss_terms) : "—"],
            ["Built for", pipeline ? (CLASS_NAMES[pipeline.app_class] ?? pipeline.app_class) : "—"],
          ]}
        />
      </Group>
      <Group title="About this model">
        {selected && modelNote(selected.id) && <p className="type-body pane-lead">{modelNote(selected.id)}</p>}
        <Facts
          items={[
            ["Download size", selected ? formatBytesBinary(selected.archive_bytes) : "—"],
            ["On disk, unpacked", selected ? `about ${formatBytesBinary(selected.unpacked_bytes)}` : "—"],
            [
              "Live preview",
              selected
                ? selected.mode === "streaming"
                  ? "Yes, while you speak"
                  : "No, only after you release the key"
                : "—",
            ],
            [
              "Languages",
              selected
                ? selected.languages.length === 0
                  ? "English only"
                  : `${selected.languages.length} available`
                : "—",
            ],
            [
              "Language prompt",
              selected
                ? selected.language
                  ? (info?.language ?? selected.language)
                  : "None. This build is English only."
                : "—",
            ],
            ["CPU threads", selected && info ? String(info.num_threads) : "—"],
            ["Verified against", selected ? mono(selected.sha256) : "—"],
            ["Downloaded from", selected ? mono(selected.url) : "—"],
          ]}
        />
      </Group>
      <Modal
        open={folderOpen}
        title="Choose a models folder"
        size="medium"
        onClose={() => setFolderOpen(false)}
        footer={<Button onClick={() => setFolderOpen(false)}>Cancel</Button>}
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
          error={folderError ?? undefined}
        >
          <TextInput
            spellCheck={false}
            placeholder="D:\models"
            value={folder}
            onChange={(e) => setFolder(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && folderDirty) chooseFolder(folder.trim());
            }}
          />
        </Field>
        <div className="pane-actions">
          {info?.models_dir_is_custom && (
            <Button variant="ghost" disabled={folderBusy} onClick={() => chooseFolder("")}>
              Use the default folder
            </Button>
          )}
          <Button variant="primary" disabled={!folderDirty} onClick={() => chooseFolder(folder.trim())}>
            {folderBusy ? "Checking…" : "Use this folder"}
          </Button>
        </div>
      </Modal>
    </div>
  );
}
