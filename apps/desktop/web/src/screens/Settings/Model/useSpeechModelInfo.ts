// The speech model as the Model pane shows it: the catalogue with the chosen model, its status
// (kept current by the model's events, the catalogue read again at every change of phase), and the
// changes made from the pane, each told in the pane's notice line.
import { useCallback, useEffect, useRef, useState } from "react";
import { cancelModelInstall, errorText, logFailure, modelInfo, subscribeWhileMounted } from "../../../api/client";
import type { SpeechModelInfo } from "../../../api/commands";
import { speechModelBusy, type SpeechModelStatus } from "../../../lib/models";
import type { Notice } from "../common";

export function useSpeechModelInfo(setNotice: (n: Notice) => void, onFixed: () => void) {
  const [info, setInfo] = useState<SpeechModelInfo | null>(null);
  const [status, setStatus] = useState<SpeechModelStatus | null>(null);
  const lastPhase = useRef<string | null>(null);

  const readInfo = useCallback(
    () =>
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
      ),
    [setNotice],
  );

  useEffect(() => {
    void readInfo();
    return subscribeWhileMounted(
      "kivo://model",
      (s) => {
        setStatus(s);
        if (s?.phase !== lastPhase.current) {
          lastPhase.current = s?.phase ?? null;
          void readInfo();
        }
      },
      "model-events",
    );
  }, [readInfo]);

  // A change of model, language or install: the status it answers, the catalogue read again, and
  // the sentence `message` makes of it.
  const change = (label: string, run: () => Promise<SpeechModelStatus>, message?: (s: SpeechModelStatus) => string) => {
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

  const cancel = () =>
    cancelModelInstall().then(
      (s) => setStatus(s),
      (e) => setNotice({ ok: false, message: errorText(e, String(e)) }),
    );

  const selected = info?.options.find((o) => o.selected) ?? null;
  return { info, status, setStatus, readInfo, selected, busy: speechModelBusy(status), change, cancel };
}

export type SpeechModelState = ReturnType<typeof useSpeechModelInfo>;
