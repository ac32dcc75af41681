// The Outline tab: a meeting's notes, generated, followed while the job runs, shown and copied.
import { useState } from "react";
import { Button, EmptyState } from "../../components/ui";
import { isActiveJob } from "../../lib/meeting";
import { NoNotes, NotesJobProgress, NotesModelNeeded } from "./NotesStates";
import { ReadyNotes } from "./ReadyNotes";
import { useMeetingNotes } from "./useMeetingNotes";

export function NotesPanel({ meetingId, rowState }: { meetingId: number; rowState: string | null }) {
  const { record, status, model, copied, loadError, generate, cancel, install, cancelInstall, copy, readAgain } =
    useMeetingNotes(meetingId);
  const [askRegenerate, setAskRegenerate] = useState(false);

  if (isActiveJob(status, meetingId, false))
    return <NotesJobProgress status={status!} meetingId={meetingId} onCancel={cancel} />;
  if (record?.state === "ready" && record.notes)
    return (
      <ReadyNotes
        record={record}
        n={record.notes}
        model={model}
        copied={copied}
        onCopy={copy}
        askRegenerate={askRegenerate}
        setAskRegenerate={setAskRegenerate}
        generate={generate}
      />
    );
  // Not "No notes yet": the notes may well be there.
  if (loadError && !record)
    return (
      <EmptyState headline="The notes could not be read." description={loadError}>
        <Button onClick={readAgain}>Try again</Button>
      </EmptyState>
    );
  if (model && !model.installed)
    return <NotesModelNeeded model={model} onInstall={install} onCancelInstall={cancelInstall} />;
  return <NoNotes record={record} recording={rowState === "recording"} onGenerate={generate} />;
}
