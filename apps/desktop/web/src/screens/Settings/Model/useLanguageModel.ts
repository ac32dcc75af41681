// The language model of outlines, readable transcripts and chat: its status (kept current by its
// events), the models on offer (read again when the status changes model or phase), and the calls
// that change it.
import { useEffect, useState } from "react";
import { errorText, logFailure, meetingNotesApi, subscribeWhileMounted } from "../../../api/client";
import type { LanguageModelChoice } from "../../../api/commands";
import type { NotesModelStatus } from "../../../lib/models";
import type { Notice } from "../common";

export function useLanguageModel(setNotice: (n: Notice) => void) {
  const [notes, setNotes] = useState<NotesModelStatus | null>(null);
  const [models, setModels] = useState<LanguageModelChoice[]>([]);

  useEffect(() => {
    meetingNotesApi.modelStatus().then(
      (s) => setNotes(s),
      (e) => logFailure("notes-model-status", e),
    );
    return subscribeWhileMounted("kivo://notes-model", (s) => setNotes(s), "notes-model-events");
  }, []);
  useEffect(() => {
    void meetingNotesApi.models().then(
      (l) => setModels(l),
      (e) => logFailure("language-models", e),
    );
  }, [notes?.phase, notes?.model_id]);

  // `clear` empties the notice line first; `ok` is told on success, a failure in `failText`'s words
  // where it has them.
  const call = (
    label: string,
    run: () => Promise<NotesModelStatus>,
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

  return { notes, models, call };
}

export type LanguageModelState = ReturnType<typeof useLanguageModel>;
