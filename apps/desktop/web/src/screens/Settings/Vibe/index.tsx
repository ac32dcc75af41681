// The Vibe coding pane: code dictation, variable recognition, file tagging, the identifier style,
// the workspace folder whose names are learnt, and what each known application is for.
import { useState } from "react";
import type { PaneProps } from "../SettingsDialog";
import { ApplicationsGroup } from "./ApplicationsGroup";
import { CodingGroup } from "./CodingGroup";
import { useVibeOptions } from "./useVibeOptions";
import { WorkspaceDialog } from "./WorkspaceDialog";

export { harvestText } from "./texts";

export function VibePane({ onFixed }: PaneProps) {
  const { vibe, setVibe, apps, readApps, fieldError, change, override, forget } = useVibeOptions(onFixed);
  const [dialog, setDialog] = useState(false);

  return (
    <div className="pane">
      <CodingGroup vibe={vibe} fieldError={fieldError} change={change} onSetUpFolder={() => setDialog(true)} />
      <ApplicationsGroup apps={apps} off={!vibe.enabled} onRetry={readApps} override={override} forget={forget} />
      <WorkspaceDialog
        open={dialog}
        onClose={() => setDialog(false)}
        workspace={vibe.workspace}
        setVibe={setVibe}
        onFixed={onFixed}
      />
    </div>
  );
}
