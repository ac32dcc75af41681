// The notes written for a meeting: where they came from, regenerate and copy, and each section.
import type { MeetingNotesView, NotesModelStatus } from "../../api/commands";
import { Button, Modal } from "../../components/ui";
import { formatMoment, parseDbTimestamp } from "../../lib/format";
import { actionOwnerText, type Notes } from "../../lib/meeting";
import { notesModelLabel } from "../../lib/models";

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

export function ReadyNotes({
  record,
  n,
  model,
  copied,
  onCopy,
  askRegenerate,
  setAskRegenerate,
  generate,
}: {
  record: MeetingNotesView;
  n: Notes;
  model: NotesModelStatus | null;
  copied: boolean;
  onCopy: (n: Notes) => void;
  askRegenerate: boolean;
  setAskRegenerate: (ask: boolean) => void;
  generate: () => void;
}) {
  const at = record.generated_at ? parseDbTimestamp(record.generated_at) : NaN;
  const when = Number.isNaN(at) ? "" : ` at ${formatMoment(at, { year: true })}`;
  return (
    <div className="notes">
      <p className="type-body notes__origin">
        Generated on this device by {notesModelLabel(model)}
        {when}, from {record.source === "readable" ? "the readable transcript" : "the transcript as spoken"}. Generated
        text can be wrong — check it against the transcript.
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
        <Button size="small" onClick={() => onCopy(n)}>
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
