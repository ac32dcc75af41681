// The dialog that adds or edits a term: a plain word, or a correction of what Kivo hears, and
// whether dictation uses it.
import { Icon } from "../../components/Icon";
import { Button, Modal, Toggle } from "../../components/ui";
import type { useTermEditor } from "./useTermEditor";

function InfoTip({ text }: { text: string }) {
  return (
    <span className="records__info" title={text}>
      <Icon name="info" size={16} />
      <span className="sr-only">{text}</span>
    </span>
  );
}

export function TermEditor({ editor }: { editor: ReturnType<typeof useTermEditor> }) {
  const { working, setWorking, editorError, canSave, save, closeEditor, writtenBox } = editor;
  const onEnter = (e: React.KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      save();
    }
  };
  return (
    <Modal
      open={working !== null}
      title={working?.id === null ? "Add to vocabulary" : "Edit term"}
      onClose={closeEditor}
      footer={
        <>
          <Button onClick={closeEditor}>Cancel</Button>
          <Button variant="primary" disabled={!canSave} onClick={save}>
            {working?.id === null ? "Add word" : "Save"}
          </Button>
        </>
      }
    >
      {working && (
        <div className="records__editor">
          <div className="records__switch">
            <Toggle
              checked={working.correction}
              aria-label="Correct a misspelling"
              onCheckedChange={(on) =>
                setWorking((w) =>
                  w ? { ...w, correction: on, spoken: on && w.spoken === "" ? w.written : w.spoken } : w,
                )
              }
            />
            <span className="type-label">Correct a misspelling</span>
            <InfoTip text="On, you give what Kivo hears and what it should type." />
          </div>
          <div className="records__switch">
            <Toggle
              checked={working.enabled}
              aria-label="Use in dictation"
              onCheckedChange={(on) => setWorking((w) => (w ? { ...w, enabled: on } : w))}
            />
            <span className="type-label">Use in dictation</span>
            <InfoTip text="Off keeps the term but stops applying it." />
          </div>
          {working.correction && (
            <input
              className="text-input"
              placeholder="What Kivo hears"
              aria-label="What Kivo hears"
              value={working.spoken}
              onChange={(e) => setWorking((w) => (w ? { ...w, spoken: e.target.value } : w))}
              onKeyDown={onEnter}
            />
          )}
          <input
            ref={writtenBox}
            className="text-input"
            placeholder={working.correction ? "How it should be written" : "Add a new word"}
            aria-label={working.correction ? "How it should be written" : "The word to add"}
            value={working.written}
            onChange={(e) => setWorking((w) => (w ? { ...w, written: e.target.value } : w))}
            onKeyDown={onEnter}
          />
          {editorError && (
            <p role="alert" className="records__error type-body">
              {editorError}
            </p>
          )}
        </div>
      )}
    </Modal>
  );
}
