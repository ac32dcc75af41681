// The usage figures of the Insights screen, read once on show; an application's category can be
// chosen (or reset to the one it was given) and the answer is the new figures.
import { useEffect, useState } from "react";
import { logFailure, setAppCategory, usageInsights } from "../../api/client";
import type { UsageInsights } from "../../api/commands";

export function useUsageInsights() {
  const [record, setRecord] = useState<UsageInsights | null>(null);
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    usageInsights().then(
      (r) => {
        if (!live) return;
        setRecord(r);
        setFailed(false);
      },
      (e) => {
        logFailure("insights", e);
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, []);
  const assign = (app: string, category: string | null) => {
    setBusy(app);
    setAppCategory(app, category)
      .then(
        (r) => {
          setRecord(r);
          setFailed(false);
        },
        (e) => logFailure("set-app-category", e),
      )
      .finally(() => setBusy(null));
  };
  return { record, failed, busy, assign };
}
