// A meeting's notes as the Outline tab follows them: the stored record, the notes job and the notes
// model (each read once, then kept up to date from their events), and what the tab can ask for.
import { useEffect, useRef, useState } from "react";
import { errorText, logFailure, meetingNotesApi, subscribeWhileMounted } from "../../api/client";
import type { MeetingNotesView, NotesModelStatus } from "../../api/commands";
import { notesToText, type JobStatus, type Notes } from "../../lib/meeting";

export function useMeetingNotes(meetingId: number) {
  const [record, setRecord] = useState<MeetingNotesView | null>(null);
  const [status, setStatus] = useState<JobStatus | null>(null);
  const [model, setModel] = useState<NotesModelStatus | null>(null);
  const [copied, setCopied] = useState(false);
  // A first read that failed, and the count of reads asked for (a new one reads again).
  const [loadError, setLoadError] = useState<string | null>(null);
  const [reads, setReads] = useState(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    let live = true;
    Promise.all([meetingNotesApi.get(meetingId), meetingNotesApi.status(), meetingNotesApi.modelStatus()]).then(
      ([r, s, m]) => {
        if (!live) return;
        setLoadError(null);
        setRecord(r);
        setStatus(s);
        setModel(m);
      },
      (e) => {
        logFailure("notes-load", e);
        if (live) setLoadError(errorText(e, "The notes could not be read."));
      },
    );
    const stopJobs = subscribeWhileMounted("kivo://meeting-notes", (s) => {
      if (s.kind === "polish") return;
      setStatus(s);
      if (s.meeting_id === meetingId && ["ready", "failed", "cancelled"].includes(s.phase))
        meetingNotesApi.get(meetingId).then(setRecord, (e) => logFailure("notes-refetch", e));
    });
    const stopModel = subscribeWhileMounted("kivo://notes-model", setModel);
    return () => {
      live = false;
      stopJobs();
      stopModel();
      if (timer.current) clearTimeout(timer.current);
    };
  }, [meetingId, reads]);

  const generate = () =>
    meetingNotesApi.generate(meetingId).then(
      (s) => setStatus(s),
      (e) => logFailure("notes-generate", e),
    );
  const cancel = () =>
    meetingNotesApi.cancel(meetingId).then(
      (s) => setStatus(s),
      (e) => logFailure("notes-cancel", e),
    );
  // The download's status comes from its events only: a reply can arrive after a newer event.
  const install = () => meetingNotesApi.installModel().catch((e) => logFailure("notes-install", e));
  const cancelInstall = () => meetingNotesApi.cancelModelInstall().catch((e) => logFailure("notes-cancel-install", e));
  const copy = (notes: Notes) =>
    navigator.clipboard.writeText(notesToText(notes)).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 2000);
      },
      (e) => logFailure("notes-copy", e),
    );
  const readAgain = () => setReads((n) => n + 1);

  return { record, status, model, copied, loadError, generate, cancel, install, cancelInstall, copy, readAgain };
}
