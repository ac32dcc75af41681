// The term being added or edited and its save. A term whose spoken form another term has is refused
// before the store is asked; focus goes to the word box on opening and back where it was on closing.
import { useRef, useState, type RefObject } from "react";
import { invokeCommand, logFailure } from "../../api/client";
import { termTaken } from "../../lib/records";
import { displayText, type DictionaryEntry } from "./DictionaryScreen";

export type Working = { id: number | null; spoken: string; written: string; correction: boolean; enabled: boolean };

export const NEW_COPY: Working = { id: null, spoken: "", written: "", correction: false, enabled: true };

const spokenOf = (w: Working) => (w.correction ? w.spoken : w.written).trim();

export function useTermEditor(entries: DictionaryEntry[] | null, read: () => void, live: RefObject<boolean>) {
  const [working, setWorking] = useState<Working | null>(null);
  const [editorError, setEditorError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const opener = useRef<HTMLElement | null>(null);
  const writtenBox = useRef<HTMLInputElement>(null);

  const openEditor = (copy: Working) => {
    opener.current = document.activeElement as HTMLElement | null;
    setEditorError(null);
    setWorking(copy);
    requestAnimationFrame(() => writtenBox.current?.focus());
  };
  const closeEditor = () => {
    setWorking(null);
    setEditorError(null);
    opener.current?.focus?.();
  };

  const canSave = !!working && !saving && working.written.trim() !== "" && spokenOf(working) !== "";

  const save = () => {
    if (!working || saving || !canSave) return;
    const w = working;
    // A new term whose spoken form is listed already would overwrite that term.
    const taken = termTaken(entries ?? [], spokenOf(w), w.id);
    if (taken) {
      setEditorError(
        `“${spokenOf(w)}” is in the dictionary already, as ${displayText(taken)}. Edit that term instead.`,
      );
      return;
    }
    setSaving(true);
    invokeCommand("save_dictionary_entry", {
      id: w.id,
      spoken: spokenOf(w),
      written: w.written.trim(),
      enabled: w.enabled,
    }).then(
      (stored) => {
        if (!live.current) return;
        setSaving(false);
        if (stored === null) setEditorError("That term is no longer in the dictionary.");
        else closeEditor();
        read();
      },
      (e) => {
        logFailure("save-dictionary-entry", e);
        if (!live.current) return;
        setSaving(false);
        setEditorError(typeof e === "string" ? e : "That term could not be saved.");
      },
    );
  };

  return { working, setWorking, editorError, canSave, save, openEditor, closeEditor, writtenBox };
}
