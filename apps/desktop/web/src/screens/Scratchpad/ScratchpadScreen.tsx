// The Scratchpad screen: notes that save themselves. The list face shows the recent notes with a
// search; the editor face one note.
import { useState } from "react";
import { deleteNote, logFailure } from "../../api/client";
import type { NoteListRow } from "../../api/commands";
import { Button, HeroCard, Modal, PageHeader } from "../../components/ui";
import { NoteEditor } from "./NoteEditor";
import { NoteList } from "./NoteList";
import { displayTitle } from "./texts";
import { useNoteEditor } from "./useNoteEditor";
import { useNoteList } from "./useNoteList";

export function ScratchpadScreen(_props: { open?: number }) {
  const { rows, total, search, setSearch, failed, setFailed, read, live } = useNoteList();
  const editor = useNoteEditor(read, live, setFailed);
  const { opened, startNew } = editor;
  const [confirming, setConfirming] = useState<NoteListRow | null>(null);

  const confirmDelete = () => {
    const row = confirming;
    setConfirming(null);
    if (!row) return;
    deleteNote(row.id).then(
      () => {
        if (opened?.id === row.id) editor.close();
        read();
      },
      (e) => logFailure("delete-note", e),
    );
  };

  if (opened) return <NoteEditor editor={editor} />;

  return (
    <div className="scratchpad">
      <PageHeader
        title="Scratchpad"
        action={
          <Button variant="primary" onClick={startNew}>
            Start new note
          </Button>
        }
      />
      <HeroCard
        size="compact"
        headline="For the thoughts that are not going anywhere else"
        body="Open a note, hold your key, and talk into it."
        actionLabel="Start new note"
        onAction={startNew}
      />
      <section className="scratchpad__recents">
        <h2 className="type-subhead">Recents</h2>
        <input
          type="search"
          className="text-input"
          placeholder="Search your notes"
          aria-label="Search your notes"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <NoteList
          rows={rows}
          total={total}
          failed={failed}
          onStart={startNew}
          onOpen={editor.openRow}
          onDelete={setConfirming}
        />
      </section>
      <Modal
        open={confirming !== null}
        title="Delete this note?"
        onClose={() => setConfirming(null)}
        onConfirm={confirmDelete}
        confirmLabel="Delete"
      >
        {confirming && (
          <p className="type-body">“{displayTitle(confirming.title)}” will be removed. This cannot be undone.</p>
        )}
      </Modal>
    </div>
  );
}
