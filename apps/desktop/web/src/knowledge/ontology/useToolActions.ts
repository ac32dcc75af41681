// One action in flight per tool card; failures show the backend's text or the action's sentence.
import { useState } from "react";
import { errorText, logFailure } from "../../api/client";
import type { KnowledgeNotice } from "../NoticeLine";

export type RunAction = <T>(action: string, fallback: string, call: () => Promise<T>, done: (r: T) => void) => void;

export function useToolActions() {
  const [busy, setBusy] = useState<string | null>(null);
  const [notice, setNotice] = useState<KnowledgeNotice>(null);
  const run: RunAction = (action, fallback, call, done) => {
    if (busy) return;
    setBusy(action);
    setNotice(null);
    call()
      .then(done, (e) => {
        logFailure(action, e);
        setNotice({ tone: "danger", text: errorText(e, fallback) });
      })
      .finally(() => setBusy(null));
  };
  return { busy, notice, setNotice, run };
}
