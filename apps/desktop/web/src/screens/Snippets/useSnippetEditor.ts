// The snippet being added or edited, and its save: a trigger another snippet has is refused before
// the store is asked, and a snippet deleted meanwhile is offered back as a new one.
import { useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import { addSnippet, logFailure, updateSnippet } from "../../api/client";
import { snippetTaken } from "../../lib/records";
import type { Snippet } from "./SnippetsScreen";

export type Working = { id: number | null; phrase: string; expansion: string };

function failureText(e: unknown) {
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : "";
  return text.trim() !== "" ? text : "The snippet could not be saved.";
}

export function useSnippetEditor(
  snippets: Snippet[] | null,
  setSnippets: Dispatch<SetStateAction<Snippet[] | null>>,
  read: () => void,
  live: RefObject<boolean>,
) {
  const [working, setWorking] = useState<Working | null>(null);
  const [saving, setSaving] = useState(false);
  const [editorError, setEditorError] = useState<string | null>(null);

  const open = (copy: Working) => {
    setEditorError(null);
    setWorking(copy);
  };
  const close = () => {
    if (saving) return;
    setWorking(null);
    setEditorError(null);
  };
  const canSave = !!working && !saving && working.phrase.trim() !== "" && working.expansion.trim() !== "";

  const save = () => {
    if (!working || saving || !canSave) return;
    const w = working;
    setSaving(true);
    const done = (ok: boolean) => {
      if (!live.current) return;
      setSaving(false);
      if (ok) {
        setWorking(null);
        setEditorError(null);
      }
    };
    const phrase = w.phrase.trim();
    // The store files snippets by trigger: adding one whose trigger another snippet has would replace
    // that snippet's text.
    const taken = snippetTaken(snippets ?? [], phrase, w.id);
    if (taken) {
      done(false);
      setEditorError(`“${taken.phrase}” already types something else. Edit that snippet, or choose another trigger.`);
      return;
    }
    if (w.id === null) {
      addSnippet(phrase, w.expansion).then(
        () => {
          read();
          done(true);
        },
        (e) => {
          logFailure("save-snippet", e);
          done(false);
          if (live.current) setEditorError(failureText(e));
        },
      );
      return;
    }
    updateSnippet(w.id, phrase, w.expansion).then(
      (stored) => {
        read();
        if (stored === null) {
          done(false);
          if (!live.current) return;
          setSnippets((list) => (list ? list.filter((x) => x.id !== w.id) : list));
          setEditorError("That snippet has been deleted. Save it again to add it back.");
          setWorking({ id: null, phrase: w.phrase, expansion: w.expansion });
        } else done(true);
      },
      (e) => {
        logFailure("save-snippet", e);
        done(false);
        if (live.current) setEditorError(failureText(e));
      },
    );
  };

  return { working, setWorking, saving, editorError, open, close, canSave, save };
}
