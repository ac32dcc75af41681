// The opened note: its title and body as typed, saved a moment after the last change, and what
// leaving it does (a waiting save is carried out; a note created here and never typed in is
// discarded).
import { useEffect, useRef, useState, type RefObject } from "react";
import { createNote, deleteNote, getNote, logFailure, saveNote, setNoteFocus } from "../../api/client";
import type { NoteListRow, NoteRecord } from "../../api/commands";
import type { Status } from "./texts";

const AUTOSAVE_MS = 600;

export function useNoteEditor(read: () => void, live: RefObject<boolean>, setFailed: (failed: boolean) => void) {
  const [opened, setOpened] = useState<NoteRecord | null>(null);
  const [stored, setStored] = useState<NoteRecord | null>(null);
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [status, setStatus] = useState<Status>("idle");
  const bodyBox = useRef<HTMLTextAreaElement>(null);
  const pending = useRef<{ timer: ReturnType<typeof setTimeout>; run: () => void } | null>(null);
  // The note created in this visit and not typed in since: the only one leaving may discard.
  const createdHere = useRef<number | null>(null);

  useEffect(
    () => () => {
      // A waiting save is carried out at once; the note box no longer has the focus.
      if (pending.current) {
        clearTimeout(pending.current.timer);
        pending.current.run();
        pending.current = null;
      }
      setNoteFocus(false).catch(() => undefined);
    },
    [],
  );

  const open = (note: NoteRecord) => {
    setOpened(note);
    setStored(note);
    setTitle(note.title);
    setBody(note.body);
    setStatus("idle");
  };
  const close = () => {
    setOpened(null);
    setStored(null);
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
          setStored(note as NoteRecord);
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
        createdHere.current = (note as NoteRecord).id;
        open(note as NoteRecord);
      },
      (e) => {
        logFailure("create-note", e);
        if (live.current) setFailed(true);
      },
    );
  };

  const openRow = (row: NoteListRow) => {
    getNote(row.id).then(
      (note) => {
        if (!live.current) return;
        if (note === null) read();
        else open(note as NoteRecord);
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
    close();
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

  return { opened, title, setTitle, body, setBody, status, bodyBox, startNew, openRow, leave, close };
}
