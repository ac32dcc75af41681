// The speech engine group: the model, grouped by how it recognises, the language it listens for,
// its installation, where its files are and the notice line of the pane's changes.
import { installModel, setSpeechLanguage, setSpeechModel } from "../../../api/client";
import { Badge, Button, Field, Select } from "../../../components/ui";
import { formatBytesBinary } from "../../../lib/format";
import { modelLabel, RECOGNITION_MODES, speechModelSentence } from "../../../lib/models";
import { Group, NoticeLine, type Notice } from "../common";
import { languageName, mono, Progress } from "./texts";
import type { SpeechModelState } from "./useSpeechModelInfo";

function SpeechInstallControl({ speech }: { speech: SpeechModelState }) {
  const { status, selected, busy, change } = speech;
  const p = status?.phase;
  if (p === "ready") return <Badge tone="accent">Ready</Badge>;
  if (busy) return <Button onClick={speech.cancel}>Cancel</Button>;
  if (p === "loading") return <Badge tone="accent">Loading</Badge>;
  if (p === "failed")
    return (
      <>
        <Badge tone="danger">Failed</Badge>
        <Button onClick={() => change("install-model", installModel)}>Try again</Button>
      </>
    );
  if (p === "unsupported") return <Badge tone="danger">Unavailable</Badge>;
  return (
    <Button variant="primary" disabled={!status} onClick={() => change("install-model", installModel)}>
      {selected ? `Download ${formatBytesBinary(selected.archive_bytes)}` : "Download"}
    </Button>
  );
}

export function SpeechSection({
  speech,
  notice,
  onChangeFolder,
}: {
  speech: SpeechModelState;
  notice: Notice;
  onChangeFolder: () => void;
}) {
  const { info, status, selected, busy, change } = speech;
  const groups = ["streaming", "one_shot"]
    .map((mode) => [mode, (info?.options ?? []).filter((o) => o.mode === mode)] as const)
    .filter(([, rows]) => rows.length > 0);
  const languages = selected
    ? [...selected.languages].sort((a, b) => languageName(a).localeCompare(languageName(b)))
    : [];
  return (
    <Group title="Speech engine">
      <Field label="Speech model">
        <Select
          value={selected?.id ?? ""}
          disabled={!info || info.options.length === 0 || busy}
          onChange={(e) => {
            const id = e.target.value;
            change(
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
              change("set-speech-language", () => setSpeechLanguage(e.target.value === "" ? null : e.target.value))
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
        <div className="pane-actions">
          <SpeechInstallControl speech={speech} />
        </div>
      </Field>
      <Field label="Model files" hint={mono(info?.path)}>
        {info && (info.found ? <Badge tone="accent">Found</Badge> : <Badge tone="danger">Not found</Badge>)}
      </Field>
      <Field label="Stored in" hint={mono(info?.models_dir)}>
        <Button disabled={!info || busy} onClick={onChangeFolder}>
          Change
        </Button>
      </Field>
      {status?.phase === "downloading" && status.total > 0 && (
        <Progress received={status.received} total={status.total} />
      )}
      <NoticeLine notice={notice} />
    </Group>
  );
}
