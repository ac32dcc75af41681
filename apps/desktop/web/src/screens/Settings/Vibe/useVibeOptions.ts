// The stored vibe options and the known applications, and a change to either: saved first, then
// shown, with the field that failed to save remembered.
import { useEffect, useState } from "react";
import { invokeCommand, logFailure } from "../../../api/client";
import { readSettings } from "../../../api/settingsStore";
import type { CodeApp, CodeAppItem, VibeOptions } from "../../../api/commands";

const DEFAULTS: VibeOptions = {
  enabled: true,
  identifiers: true,
  file_tagging: true,
  default_style: "camel",
  workspace: null,
  apps: [],
};

export function useVibeOptions(onFixed: () => void) {
  const [vibe, setVibe] = useState<VibeOptions>(DEFAULTS);
  const [apps, setApps] = useState<CodeAppItem[] | "failed" | null>(null);
  const [fieldError, setFieldError] = useState<string | null>(null);

  const readApps = () =>
    invokeCommand("code_apps").then(
      (l) => setApps(Array.isArray(l) ? l : []),
      (e) => {
        logFailure("code-apps", e);
        setApps("failed");
      },
    );
  useEffect(() => {
    readSettings().then(
      (s) => s?.vibe && setVibe(s.vibe),
      (e) => logFailure("get-settings", e),
    );
    void readApps();
  }, []);

  const change = (field: string, next: VibeOptions) => {
    setFieldError(null);
    invokeCommand("set_vibe_options", { options: next }).then(
      () => {
        setVibe(next);
        void readApps();
        onFixed();
      },
      (e) => {
        logFailure("set-vibe-options", e);
        if (field !== "apps") setFieldError(field);
      },
    );
  };
  const override = (app: CodeAppItem, patch: Partial<CodeApp>) => {
    const next: CodeApp = {
      app: app.app,
      class: patch.class ?? app.class,
      style: "style" in patch ? (patch.style ?? null) : app.style,
    };
    change("apps", { ...vibe, apps: [...vibe.apps.filter((o) => o.app !== app.app), next] });
  };
  const forget = (app: CodeAppItem) => change("apps", { ...vibe, apps: vibe.apps.filter((o) => o.app !== app.app) });

  return { vibe, setVibe, apps, readApps, fieldError, change, override, forget };
}
