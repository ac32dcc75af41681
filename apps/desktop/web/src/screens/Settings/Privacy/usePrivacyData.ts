// What the Data and Privacy pane reads of the stored settings and the history's totals.
import { useCallback, useEffect, useState } from "react";
import { historyStats, logFailure, subscribeWhileMounted } from "../../../api/client";
import type { HistoryStats } from "../../../api/commands";
import { publishSettings, readSettings as readStoredSettings, useSettings } from "../../../api/settingsStore";

export function usePrivacySettings() {
  const settings = useSettings();
  const readSettings = useCallback(() => readStoredSettings().catch((e) => logFailure("get-settings", e)), []);
  return { settings, setSettings: publishSettings, readSettings };
}

// The history's totals, read again whenever the history changes.
export function useHistoryTotals() {
  const [totals, setTotals] = useState<HistoryStats | null>(null);
  const readTotals = useCallback(
    (): Promise<HistoryStats | null> =>
      historyStats().then(
        (t) => (setTotals(t), t),
        (e) => (logFailure("history-stats", e), null),
      ),
    [],
  );
  useEffect(() => {
    readTotals();
    return subscribeWhileMounted("kivo://history", () => void readTotals(), "history-events");
  }, [readTotals]);
  return { totals, readTotals };
}

// One value read once when the pane opens, and read again on demand.
export function useRead<T, I = null>(read: () => Promise<T>, label: string, initial: I) {
  const [value, setValue] = useState<T | I>(initial);
  const again = useCallback(
    () =>
      read().then(
        (v) => setValue(v),
        (e) => logFailure(label, e),
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the command is fixed for the pane's life
    [label],
  );
  useEffect(() => {
    again();
  }, [again]);
  return [value, setValue, again] as const;
}
