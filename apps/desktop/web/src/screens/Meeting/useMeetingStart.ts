// Starting a recording: the recording notice the first time (and the screen notice before the first
// screen recording), the screen checkbox, and why a start failed.
import { useCallback, useEffect, useState } from "react";
import { logFailure, meetingApi, setupItems } from "../../api/client";
import type { Consent } from "./dialogs";

const MICROPHONE_RECHECK_MS = 2000;

export function useMeetingStart(onStarted: () => void) {
  const [consent, setConsent] = useState<Consent | null | undefined>(undefined);
  const [startFailure, setStartFailure] = useState<string | null>(null);
  const [microphoneProblem, setMicrophoneProblem] = useState<string | null>(null);
  const [screenFlag, setScreenFlag] = useState(false);
  const [notice, setNotice] = useState<"start" | "screen-flag" | null>(null);
  const [screenNotice, setScreenNotice] = useState(false);

  useEffect(() => {
    let mounted = true;
    meetingApi.consent().then(
      (c) => mounted && setConsent(c),
      (e) => logFailure("meeting-consent", e),
    );
    return () => {
      mounted = false;
    };
  }, []);

  // A start refused for want of any microphone (no sound server runs, or the system reports none):
  // the checklist is asked again every few seconds, and the failure goes once it no longer says so.
  useEffect(() => {
    if (startFailure !== "no-microphone" || microphoneProblem === null) return;
    let mounted = true;
    const timer = setInterval(() => {
      setupItems().then(
        (items) => {
          if (!mounted) return;
          const missing = items.find((i) => i.id === "microphone-missing");
          setMicrophoneProblem(missing ? missing.message : null);
          if (!missing) setStartFailure(null);
        },
        (err) => logFailure("setup-items", err),
      );
    }, MICROPHONE_RECHECK_MS);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, [startFailure, microphoneProblem]);

  const start = useCallback(() => {
    setStartFailure(null);
    setMicrophoneProblem(null);
    meetingApi.start(null, screenFlag).then(onStarted, (e) => {
      logFailure("start-meeting", e);
      if (e === "consent-required") setNotice("start");
      else setStartFailure(typeof e === "string" ? e : String(e));
      // No microphone at all (no sound server, or none the system reports): the checklist says why.
      if (e === "no-microphone")
        setupItems().then(
          (items) => setMicrophoneProblem(items.find((i) => i.id === "microphone-missing")?.message ?? null),
          (err) => logFailure("setup-items", err),
        );
    });
  }, [screenFlag, onStarted]);

  const tickScreen = (checked: boolean) => {
    if (!checked) return setScreenFlag(false);
    if (!consent || !consent.current) setNotice("screen-flag");
    else if (consent.screen_text_version === null) setScreenNotice(true);
    else setScreenFlag(true);
  };

  const acceptNotice = () => {
    const reason = notice;
    meetingApi.acknowledge(false).then(
      (c) => {
        setConsent(c);
        setNotice(null);
        if (reason === "screen-flag") setScreenNotice(true);
        else start();
      },
      (e) => {
        logFailure("acknowledge-consent", e);
        setNotice(null);
      },
    );
  };

  const acceptScreen = () =>
    meetingApi.acknowledge(true).then(
      (c) => {
        setConsent(c);
        setScreenNotice(false);
        setScreenFlag(true);
      },
      (e) => {
        logFailure("acknowledge-screen-consent", e);
        setScreenNotice(false);
      },
    );

  return {
    startFailure,
    microphoneProblem,
    screenFlag,
    notice,
    setNotice,
    screenNotice,
    setScreenNotice,
    start,
    tickScreen,
    acceptNotice,
    acceptScreen,
  };
}
