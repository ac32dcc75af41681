// The Outline tab: a meeting's notes, generated, followed while the job runs, shown and copied.
import { useEffect, useRef, useState } from "react";
import { errorText, logFailure, meetingNotesApi, subscribeWhileMounted } from "../../api/client";
import type { MeetingNotesView, NotesModelStatus } from "../../api/commands";
import { BarRow } from "../../components/charts";
import { Button, EmptyState, Modal } from "../../components/ui";
import { formatBytesBinary, formatMoment, parseDbTimestamp } from "../../lib/format";
import { notesModelLabel, notesModelSentence } from "../../lib/models";
import {
  actionOwnerText,
  isActiveJob,
  notesJobSentence,
  notesToText,
  type JobStatus,
  type Notes,
} from "../../lib/meeting";

const INSTALLING = new Set(["checking", "downloading", "verifying"]);

function List({ items }: { items: string[] }) {
  if (items.length === 0) return <p className="type-body notes__none">None found.</p>;
  return (
    <ul className="notes__list">
      {items.map((t, i) => (
        <li key={i} className="type-body selectable">
          {t}
        </li>
      ))}
    </ul>
  );
}

export function NotesPanel({ meetingId, rowState }: { meetingId: number; rowState: string | null }) {
  const [record, setRecord] = useState<MeetingNotesView | null>(null);
  const [status, setStatus] = useState<JobStatus | null>(null);
  const [model, setModel] = useState<NotesModelStatus | null>(null);
  const [copied, setCopied] = useState(false);
  const [askRegenerate, setAskRegenerate] = useState(false);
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
    const stopJobs = subscribeWhileMounted<JobStatus>("kivo://meeting-notes", (s) => {
      if (s.kind === "polish") return;
      setStatus(s);
      if (s.meeting_id === meetingId && ["ready", "failed", "cancelled"].includes(s.phase))
        meetingNotesApi.get(meetingId).then(setRecord, (e) => logFailure("notes-refetch", e));
    });
    const stopModel = subscribeWhileMounted<NotesModelStatus>("kivo://notes-model", setModel);
    return () => {
      live = false;
      stopJobs();
      stopModel();
      if (timer.current) clearTimeout(timer.current);
    };
  }, [meetingId, reads]);

  const recording = rowState === "recording";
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

  if (isActiveJob(status, meetingId, false))
    return (
      <div className="notes" aria-live="polite">
        {status!.phase === "running" && !status!.waiting_for_recording && status!.of > 0 && (
          <BarRow value={status!.chunk / status!.of} count={`Part ${status!.chunk} of ${status!.of}`} />
        )}
        <p className="type-body">{notesJobSentence(status, meetingId)}</p>
        <Button size="small" onClick={cancel}>
          Cancel
        </Button>
      </div>
    );
  if (record?.state === "ready" && record.notes) {
    const n = record.notes;
    const at = record.generated_at ? parseDbTimestamp(record.generated_at) : NaN;
    const when = Number.isNaN(at) ? "" : ` at ${formatMoment(at, { year: true })}`;
    return (
      <div className="notes">
        <p className="type-body notes__origin">
          Generated on this device by {notesModelLabel(model)}
          {when}, from {record.source === "readable" ? "the readable transcript" : "the transcript as spoken"}.
          Generated text can be wrong — check it against the transcript.
        </p>
        <div className="notes__actions">
          <Button
            size="small"
            onClick={() => setAskRegenerate(true)}
            disabled={!!model && !model.installed}
            title={model && !model.installed ? "Install the notes model to write them again." : undefined}
          >
            Regenerate
          </Button>
          <Button size="small" onClick={() => copy(n)}>
            {copied ? "Copied" : "Copy notes"}
          </Button>
        </div>
        <section className="notes__section">
          <h3 className="type-label">Summary</h3>
          <p className="type-body selectable">{n.summary ? n.summary : "None."}</p>
        </section>
        <section className="notes__section">
          <h3 className="type-label">Topics</h3>
          <List items={n.topics ?? []} />
        </section>
        <section className="notes__section">
          <h3 className="type-label">Decisions</h3>
          <List items={n.decisions ?? []} />
        </section>
        <section className="notes__section">
          <h3 className="type-label">Action items</h3>
          <List
            items={(n.action_items ?? []).map(
              (a) =>
                a.task +
                (actionOwnerText(a.owner) ? ` · ${actionOwnerText(a.owner)}` : "") +
                (a.due ? ` · by ${a.due}` : ""),
            )}
          />
        </section>
        <section className="notes__section">
          <h3 className="type-label">Open questions</h3>
          <List items={n.open_questions ?? []} />
        </section>
        <section className="notes__section">
          <h3 className="type-label">Follow-ups</h3>
          <List items={n.follow_ups ?? []} />
        </section>
        <Modal
          open={askRegenerate}
          title="Write these notes again?"
          onClose={() => setAskRegenerate(false)}
          onConfirm={() => {
            setAskRegenerate(false);
            generate();
          }}
          confirmLabel="Regenerate"
        >
          <p className="type-body">The notes shown here are replaced by the new ones; the old ones are not kept.</p>
        </Modal>
      </div>
    );
  }
  // Not "No notes yet": the notes may well be there.
  if (loadError && !record)
    return (
      <EmptyState headline="The notes could not be read." description={loadError}>
        <Button onClick={() => setReads((n) => n + 1)}>Try again</Button>
      </EmptyState>
    );
  if (model && !model.installed) {
    if (INSTALLING.has(model.phase))
      return (
        <div className="notes">
          <p className="type-body">{notesModelSentence(model)}</p>
          <BarRow
            value={model.total > 0 ? model.received / model.total : 0}
            count={`${formatBytesBinary(model.received)} of ${formatBytesBinary(model.total)}`}
          />
          <Button size="small" onClick={cancelInstall}>
            Cancel
          </Button>
        </div>
      );
    return (
      <EmptyState
        headline="Notes need a small language model on this computer."
        description={`${notesModelLabel(model)} is a ${formatBytesBinary(model.total)} download.`}
      >
        <Button variant="primary" onClick={install}>
          Download {formatBytesBinary(model.total)}
        </Button>
      </EmptyState>
    );
  }
  if (record?.state === "failed")
    return (
      <EmptyState headline="Notes could not be written" description={record.error || undefined}>
        <Button onClick={generate}>Try again</Button>
      </EmptyState>
    );
  if (record?.state === "cancelled")
    return (
      <EmptyState headline="Generation was stopped before it finished.">
        <Button onClick={generate} disabled={recording}>
          Generate notes
        </Button>
      </EmptyState>
    );
  return (
    <EmptyState headline="No notes yet." description="Summary, decisions, action items and open questions.">
      <Button variant="primary" onClick={generate} disabled={recording}>
        Generate notes
      </Button>
      {recording && <p className="type-body">Available when the recording ends.</p>}
    </EmptyState>
  );
}
