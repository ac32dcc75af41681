// The recent notes, or why there are none to show (unreadable, none matching, none yet).
import type { NoteListRow } from "../../api/commands";
import { Button, EmptyState, ListRow } from "../../components/ui";
import { counted } from "../../lib/format";
import { displayTitle, rowDate } from "./texts";

export function NoteList({
  rows,
  total,
  failed,
  onStart,
  onOpen,
  onDelete,
}: {
  rows: NoteListRow[] | null;
  total: number;
  failed: boolean;
  onStart: () => void;
  onOpen: (row: NoteListRow) => void;
  onDelete: (row: NoteListRow) => void;
}) {
  if (failed) return <EmptyState headline="Your notes could not be read" description="Try again in a moment." />;
  if (rows === null) return null;
  if (rows.length === 0 && total > 0) return <EmptyState headline="No notes match" />;
  if (rows.length === 0)
    return (
      <EmptyState icon="note" headline="No notes found" description="Start one and dictate into it.">
        <Button variant="primary" onClick={onStart}>
          Start new note
        </Button>
      </EmptyState>
    );
  return (
    <ul className="records__list" aria-label="Notes">
      {rows.map((row) => {
        const name = displayTitle(row.title);
        return (
          <ListRow
            key={row.id}
            label={name}
            className="scratchpad__row"
            onEdit={() => onOpen(row)}
            onDelete={() => onDelete(row)}
          >
            <button type="button" className="scratchpad__open type-label" onClick={() => onOpen(row)}>
              {name}
            </button>
            <span className="scratchpad__meta type-body">
              {rowDate(row.updated_at)} · {counted(row.words, "word", "words", row.words.toLocaleString())}
            </span>
            {row.preview !== "" && <span className="scratchpad__preview type-body">{row.preview}</span>}
          </ListRow>
        );
      })}
    </ul>
  );
}
