// The speech model step: the download starts by itself when no model is installed, and can be
// cancelled, resumed or retried here; the flow keeps the model's newest status for the later steps.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  cancelModelInstall,
  errorText,
  installModel,
  logFailure,
  modelInfo,
  subscribeWhileMounted,
} from "../../api/client";
import { Badge, Button } from "../../components/ui";
import { errorSentence } from "../../lib/errors";
import { formatBytesBinary } from "../../lib/format";
import { newerSpeechStatus, speechModelBusy, speechModelSentence, type SpeechModelStatus } from "../../lib/models";
import { Progress, Step } from "./Step";

// A download that failed is told in a sentence: the one its reason has, else a plain one; the
// error's detail is in the log.
const DOWNLOAD_FAILED = "The model could not be downloaded. Try again, or choose another model in Settings.";
const modelStepSentence = (s: SpeechModelStatus | null) => {
  if (s?.phase !== "failed" || s.installed) return speechModelSentence(s);
  const told = errorSentence(s.message, DOWNLOAD_FAILED);
  return told === (s.message ?? "").trim() ? DOWNLOAD_FAILED : told;
};

// The button names what it fetches: the model's download size, or that a kept part resumes.
const downloadLabel = (s: SpeechModelStatus | null, failedToStart: boolean) => {
  if (!failedToStart && (s?.received ?? 0) > 0) return "Resume";
  return s && s.total > 0 ? `Download ${formatBytesBinary(s.total)}` : "Download";
};

export function useSpeechModel() {
  const [status, setRawStatus] = useState<SpeechModelStatus | null>(null);
  // Replies and events race: the newest status stays.
  const setStatus = useCallback(
    (s: SpeechModelStatus | null) => setRawStatus((prev) => newerSpeechStatus(prev, s)),
    [],
  );
  useEffect(() => {
    let live = true;
    modelInfo().then(
      (m) => live && setStatus(m.status),
      (e) => logFailure("onboarding-model-info", e),
    );
    const stop = subscribeWhileMounted("kivo://model", (s) => setStatus(s), "onboarding-model-events");
    return () => {
      live = false;
      stop();
    };
  }, [setStatus]);
  return [status, setStatus] as const;
}

export function ModelStep({
  status,
  setStatus,
}: {
  status: SpeechModelStatus | null;
  setStatus: (s: SpeechModelStatus) => void;
}) {
  const [error, setError] = useState<string | null>(null);
  const started = useRef(false);
  const install = () => {
    setError(null);
    installModel().then(
      (s) => setStatus(s),
      (e) => {
        logFailure("onboarding-install-model", e);
        setError(errorText(e, "The download did not start."));
      },
    );
  };
  useEffect(() => {
    if (started.current || !status) return;
    if (!status.installed && !speechModelBusy(status)) {
      started.current = true;
      install();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the download starts once, on the first status that finds no model; install is a new closure every render
  }, [status]);
  const busy = speechModelBusy(status);
  return (
    <Step heading="Getting the speech model" lede="The model downloads once. You can carry on setting up.">
      <div className="onboarding__card">
        <p className="type-body" role="status">
          {error ?? modelStepSentence(status)}
        </p>
        {status?.phase === "downloading" && status.total > 0 && (
          <Progress received={status.received} total={status.total} />
        )}
        <div className="onboarding__actions">
          {status?.loaded && <Badge tone="accent">Ready</Badge>}
          {busy ? (
            <Button
              onClick={() =>
                cancelModelInstall().then(
                  (s) => setStatus(s),
                  (e) => logFailure("onboarding-cancel-model", e),
                )
              }
            >
              Cancel
            </Button>
          ) : (
            !status?.loaded && <Button onClick={install}>{downloadLabel(status, !!error)}</Button>
          )}
        </div>
      </div>
    </Step>
  );
}
