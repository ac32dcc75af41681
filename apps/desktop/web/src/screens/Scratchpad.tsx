// The Scratchpad screen: notes that save themselves. The list face shows the recent notes with a
// search; the editor face one note, whose body box tells the backend when it has the focus so that
// push-to-talk dictation can type into it.
import { useCallback, useEffect, useRef, useState } from "react";
import { createNote, deleteNote, getNote, listNotes, logFailure, saveNote, setNoteFocus } from "../api/client";
import type { NoteListRow, NoteRecord } from "../api/commands";
import { Button, EmptyState, HeroCard, ListRow, Modal, PageHeader } from "../components/ui";
import { counted, formatMoment, parseDbTimestamp } from "../lib/format";
import { SpeechModelBanner } from "../components/SpeechModelBanner";

type NoteRow = NoteListRow;
type Note = NoteRecord;
type Status = "idle" | "saving" | "saved" | "failed" | "gone";

const AUTOSAVE_MS = 600;
const SEARCH_MS = 600;

export const displayTitle = (title: string) => (title.trim() === "" ? "Untitled" : title.trim());
export const wordCount = (body: string) => (body.trim() === "" ? 0 : body.trim().split(/\s+/).length);

const STATUS_TEXT: Record<Status, string> = {
  idle: "Kept on this machine",
  saving: "Saving…",
  saved: "Saved on this machine",
  failed: "Could not save — your text is still in the box",
  gone: "This note was deleted, so nothing is being saved",
};

function rowDate(stamp: string) {
  const t = parseDbTimestamp(stamp);
  if (Number.isNaN(t)) return stamp;
  return formatMoment(t);
}

export function ScratchpadScreen(_props: { open?: number }) {
  const [rows, setRows] = useState<NoteRow[] | null>(null);
  const [total, setTotal] = useState(0);
  const [search, setSearch] = useState("");
  const [failed, setFailed] = useState(false);
  const [opened, setOpened] = useState<Note | null>(null);
  const [stored, setStored] = useState<Note | null>(null);
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [status, setStatus] = useState<Status>("idle");
  const [confirming, setConfirming] = useState<NoteRow | null>(null);
  const live = useRef(true);
  const bodyBox = useRef<HTMLTextAreaElement>(null);
  const pending = useRef<{ timer: ReturnType<typeof setTimeout>; run: () => void } | null>(null);
  // The note created in this visit and not typed in since: the only one leaving may discard.
  const createdHere = useRef<number | null>(null);
  const searchRef = useRef(search);
  searchRef.current = search;

  const read = useCallback(() => {
    listNotes(searchRef.current, null).then(
      (r) => {
        if (!live.current) return;
        setRows(r.items);
        setTotal(r.total);
        setFailed(false);
      },
      (e) => {
        logFailure("list-notes", e);
        if (live.current) setFailed(true);
      },
    );
  }, []);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      // A waiting save is carried out at once; the note box no longer has the focus.
      if (pending.current) {
        clearTimeout(pending.current.timer);
        pending.current.run();
        pending.current = null;
      }
      setNoteFocus(false).catch(() => undefined);
    };
  }, []);

  // The list follows the search after a pause (at once when the box is emptied).
  useEffect(() => {
    if (search === "") {
      read();
      return;
    }
    const t = setTimeout(read, SEARCH_MS);
    return () => clearTimeout(t);
  }, [search, read]);

  const open = (note: Note) => {
    setOpened(note);
    setStored(note);
    setTitle(note.title);
    setBody(note.body);
    setStatus("idle");
  };
  // The body box takes the focus once the opened note's editor is on the page (a turn after the
  // render, so that the button the click left focused does not keep it).
  const openedId = opened?.id;
  useEffect(() => {
    if (openedId === undefined) return;
    const t = setTimeout(() => bodyBox.current?.focus(), 0);
    return () => clearTimeout(t);
  }, [openedId]);

  // Autosave after the last change.
  useEffect(() => {
    if (!stored || status === "gone") return;
    if (title === stored.title && body === stored.body) return;
    createdHere.current = null;
    setStatus("saving");
    const id = stored.id;
    const run = () => {
      pending.current = null;
      saveNote(id, title, body).then(
        (note) => {
          if (!live.current) return;
          if (note === null) {
            setStatus("gone");
            return;
          }
          setStored(note as Note);
          setStatus("saved");
          read();
        },
        (e) => {
          logFailure("save-note", e);
          if (live.current) setStatus("failed");
        },
      );
    };
    const timer = setTimeout(run, AUTOSAVE_MS);
    pending.current = { timer, run };
    return () => {
      clearTimeout(timer);
      if (pending.current?.timer === timer) pending.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- an edit or a stored note restarts the autosave timer; the status and the list it reads do not
  }, [title, body, stored]);

  const flush = () => {
    if (pending.current) {
      clearTimeout(pending.current.timer);
      pending.current.run();
    }
  };

  const startNew = () => {
    createNote().then(
      (note) => {
        if (!live.current) return;
        createdHere.current = (note as Note).id;
        open(note as Note);
      },
      (e) => {
        logFailure("create-note", e);
        if (live.current) setFailed(true);
      },
    );
  };

  const openRow = (row: NoteRow) => {
    getNote(row.id).then(
      (note) => {
        if (!live.current) return;
        if (note === null) read();
        else open(note as Note);
      },
      (e) => {
        logFailure("get-note", e);
        if (live.current) setFailed(true);
      },
    );
  };

  const leave = () => {
    const note = opened;
    const untouchedEmpty =
      note && createdHere.current === note.id && note.body === "" && body === "" && title === note.title;
    createdHere.current = null;
    if (untouchedEmpty) {
      if (pending.current) {
        clearTimeout(pending.current.timer);
        pending.current = null;
      }
    } else flush();
    setOpened(null);
    setStored(null);
    setStatus("idle");
    if (untouchedEmpty && note) {
      deleteNote(note.id).then(
        () => read(),
        (e) => {
          logFailure("discard-empty-note", e);
          read();
        },
      );
    } else read();
  };

  const confirmDelete = () => {
    const row = confirming;
    setConfirming(null);
    if (!row) return;
    deleteNote(row.id).then(
      () => {
        if (opened?.id === row.id) {
          setOpened(null);
          setStored(null);
          setStatus("idle");
        }
        read();
      },
      (e) => logFailure("delete-note", e),
    );
  };

  if (opened) {
    return (
      <div className="scratchpad">
        <PageHeader title="Scratchpad" action={<Button onClick={leave}>All notes</Button>} />
        <SpeechModelBanner page="scratchpad" />
        <input
          className="scratchpad__title type-subhead"
          placeholder="Untitled"
          aria-label="Note title"
          value={title}
          onChange={(e) => setTitle(e.target.value)}
        />
        <textarea
          ref={bodyBox}
          className="scratchpad__body type-body selectable"
          placeholder="Hold your push-to-talk key and talk."
          aria-label="Note"
          value={body}
          onChange={(e) => setBody(e.target.value)}
          onFocus={() => void setNoteFocus(true).catch(() => undefined)}
          onBlur={() => void setNoteFocus(false).catch(() => undefined)}
        />
        <p className="scratchpad__footer type-body" data-status={status}>
          <span className="tabular">{counted(wordCount(body), "word", "words", wordCount(body).toLocaleString())}</span>{" "}
          · <span>{STATUS_TEXT[status]}</span>
        </p>
      </div>
    );
  }

  let list = null;
  if (failed) list = <EmptyState headline="Your notes could not be read" description="Try again in a moment." />;
  else if (rows !== null) {
    if (rows.length === 0 && total > 0) list = <EmptyState headline="No notes match" />;
    else if (rows.length === 0)
      list = (
        <EmptyState icon="note" headline="No notes found" description="Start one and dictate into it.">
          <Button variant="primary" onClick={startNew}>
            Start new note
          </Button>
        </EmptyState>
      );
    else
      list = (
        <ul className="records__list" aria-label="Notes">
          {rows.map((row) => {
            const name = displayTitle(row.title);
            return (
              <ListRow
                key={row.id}
                label={name}
                className="scratchpad__row"
                onEdit={() => openRow(row)}
                onDelete={() => setConfirming(row)}
              >
                <button type="button" className="scratchpad__open type-label" onClick={() => openRow(row)}>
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
        {list}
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
