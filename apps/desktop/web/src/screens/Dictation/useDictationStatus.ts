// What the Dictation screen shows around the list: the person's name and push-to-talk key, the
// stored totals and whether a speech model is loaded, each kept up to date.
import { useCallback, useEffect, useRef, useState } from "react";
import { historyStats, invokeCommand, logFailure, modelInfo, subscribeWhileMounted } from "../../api/client";
import type { HistoryStats as Totals } from "../../api/commands";
import type { SpeechModelStatus } from "../../lib/models";

export type { Totals };

// A count that every re-read of the page follows; a closing Settings dialog moves it on.
export function useRefreshCount(settingsOpen: boolean) {
  const [refresh, setRefresh] = useState(0);
  const wasSettingsOpen = useRef(settingsOpen);

  // A closing Settings dialog refreshes the page.
  useEffect(() => {
    if (wasSettingsOpen.current && !settingsOpen) setRefresh((n) => n + 1);
    wasSettingsOpen.current = settingsOpen;
  }, [settingsOpen]);

  const bump = useCallback(() => setRefresh((n) => n + 1), []);
  return [refresh, bump] as const;
}

export function useDictationStatus(refresh: number) {
  const [binding, setBinding] = useState<string | null>(null);
  const [displayName, setDisplayName] = useState("");
  const [totals, setTotals] = useState<Totals | null>(null);
  const [loaded, setLoaded] = useState<boolean | null>(null);
  const [model, setModel] = useState<SpeechModelStatus | null>(null);

  useEffect(() => {
    let live = true;
    invokeCommand("app_info").then(
      (i) => live && setDisplayName(i?.display_name ?? ""),
      (e) => logFailure("app-info", e),
    );
    modelInfo().then(
      (m) => {
        if (!live) return;
        setLoaded(m.status.loaded);
        setModel(m.status);
      },
      (e) => {
        logFailure("dictation-model-info", e);
        if (live) setLoaded(true);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const readTotals = useCallback(() => {
    historyStats().then(
      (t) => setTotals(t),
      (e) => logFailure("history-stats", e),
    );
  }, []);

  useEffect(() => {
    let live = true;
    readTotals();
    invokeCommand("get_binding").then(
      (b) => live && setBinding(b?.current ?? "right-ctrl"),
      (e) => {
        logFailure("get-binding", e);
        if (live) setBinding("right-ctrl");
      },
    );
    return () => {
      live = false;
    };
  }, [refresh, readTotals]);

  useEffect(
    () =>
      subscribeWhileMounted(
        "kivo://model",
        (s) => {
          setLoaded(!!s?.loaded);
          if (s) setModel(s);
        },
        "dictation-model-events",
      ),
    [],
  );

  return { binding, displayName, totals, readTotals, loaded, model };
}
