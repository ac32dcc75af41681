// The language model group: the model of outlines, readable transcripts and chat, chosen from those
// on offer, with its installation and its files.
import { meetingNotesApi } from "../../../api/client";
import { Badge, Button, Field, Select } from "../../../components/ui";
import { formatBytesBinary } from "../../../lib/format";
import { notesModelBusy, notesModelLabel, notesModelSentence } from "../../../lib/models";
import { Group } from "../common";
import { mono, Progress } from "./texts";
import type { LanguageModelState } from "./useLanguageModel";

function NotesInstallControl({ language }: { language: LanguageModelState }) {
  const { notes, call } = language;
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
            call(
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
      <Button onClick={() => call("notes-cancel-install", meetingNotesApi.cancelModelInstall, false)}>Cancel</Button>
    );
  if (notes.phase === "failed")
    return (
      <>
        <Badge tone="danger">Failed</Badge>
        <Button onClick={() => call("notes-install", meetingNotesApi.installModel, true)}>Try again</Button>
      </>
    );
  return (
    <Button variant="primary" onClick={() => call("notes-install", meetingNotesApi.installModel, true)}>
      Download {formatBytesBinary(notes.total ?? 0)}
    </Button>
  );
}

export function LanguageModelSection({ language }: { language: LanguageModelState }) {
  const { notes, models, call } = language;
  return (
    <Group title="Language model">
      <Field label="Language model">
        <Select
          value={notes?.model_id ?? ""}
          disabled={models.length === 0 || notesModelBusy(notes)}
          onChange={(e) =>
            call(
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
        <div className="pane-actions">
          <NotesInstallControl language={language} />
        </div>
      </Field>
      <Field label="Model files" hint={mono(notes?.path)}>
        {notes && (notes.installed ? <Badge tone="accent">Found</Badge> : <Badge tone="danger">Not found</Badge>)}
      </Field>
      {notes?.phase === "downloading" && (notes.total ?? 0) > 0 && (
        <Progress received={notes.received ?? 0} total={notes.total ?? 0} />
      )}
    </Group>
  );
}
