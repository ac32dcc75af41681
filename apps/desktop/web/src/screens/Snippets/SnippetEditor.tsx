// The dialog that adds or edits a snippet: its trigger and the text it types.
import { Field, Modal, TextArea, TextInput } from "../../components/ui";
import type { useSnippetEditor } from "./useSnippetEditor";

export function SnippetEditor({ editor }: { editor: ReturnType<typeof useSnippetEditor> }) {
  const { working, setWorking, saving, editorError, close, save, canSave } = editor;
  return (
    <Modal
      open={working !== null}
      title={working?.id === null ? "Add a snippet" : "Edit snippet"}
      onClose={close}
      onConfirm={save}
      confirmLabel={saving ? "Saving…" : "Save snippet"}
      confirmDisabled={!canSave}
    >
      {working && (
        <div className="records__editor">
          <Field
            layout="stacked"
            label="Trigger"
            hint="Say this on its own and Kivo types the text below instead."
            error={editorError ?? undefined}
            disabled={saving}
          >
            <TextInput
              placeholder="my sign-off"
              value={working.phrase}
              onChange={(e) => setWorking((w) => (w ? { ...w, phrase: e.target.value } : w))}
            />
          </Field>
          <Field
            layout="stacked"
            label="What it types"
            hint="Typed exactly as written here, line breaks included."
            disabled={saving}
          >
            <TextArea
              rows={4}
              placeholder="Thanks so much — talk tomorrow."
              value={working.expansion}
              onChange={(e) => setWorking((w) => (w ? { ...w, expansion: e.target.value } : w))}
            />
          </Field>
        </div>
      )}
    </Modal>
  );
}
