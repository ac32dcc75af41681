// The optional notes model step: a switch that starts or cancels its download, with its progress.
import { useEffect, useState } from "react";
import { logFailure, meetingNotesApi, subscribeWhileMounted } from "../../api/client";
import { Badge, Toggle } from "../../components/ui";
import { formatBytesBinary } from "../../lib/format";
import {
  notesModelBusy,
  notesModelLabel,
  notesModelSentence,
  NOTES_MODEL_BYTES,
  type NotesModelStatus,
} from "../../lib/models";
import { Progress, Step } from "./Step";

export function NotesStep() {
  const [status, setStatus] = useState<NotesModelStatus | null>(null);
  useEffect(() => {
    meetingNotesApi.modelStatus().then(
      (s) => setStatus(s),
      (e) => logFailure("onboarding-notes-status", e),
    );
    return subscribeWhileMounted("kivo://notes-model", setStatus, "onboarding-notes-events");
  }, []);
  const label = notesModelLabel(status);
  const installed = status?.phase === "installed";
  const busy = notesModelBusy(status);
  return (
    <Step
      heading="Meeting notes, if you want them"
      lede={`After a meeting, write a short summary, the decisions and the action items from the transcript, using a language model on this computer. It is optional, it needs a ${formatBytesBinary(NOTES_MODEL_BYTES)} download. You can skip this and turn it on later.`}
    >
      <div className="onboarding__card">
        <div className="onboarding__row">
          <span className="type-label">Download {label} now</span>
          {installed ? (
            <Badge tone="accent">Installed</Badge>
          ) : (
            <Toggle
              checked={installed || busy}
              aria-label={`Download ${label}`}
              // The status comes from the download's events only: a reply can arrive after a newer one.
              onCheckedChange={(on) =>
                (on ? meetingNotesApi.installModel() : meetingNotesApi.cancelModelInstall()).catch((e) =>
                  logFailure(on ? "onboarding-notes-install" : "onboarding-notes-cancel", e),
                )
              }
            />
          )}
        </div>
        <p className="type-body onboarding__lede">{notesModelSentence(status)}</p>
        {status?.phase === "downloading" && (status.total ?? 0) > 0 && (
          <Progress received={status.received ?? 0} total={status.total ?? 0} />
        )}
      </div>
    </Step>
  );
}
