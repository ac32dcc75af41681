// The recent notes and the search over them: the list follows the search after a pause (at once
// when the box is emptied).
import { useCallback, useEffect, useRef, useState } from "react";
import { listNotes, logFailure } from "../../api/client";
import type { NoteListRow } from "../../api/commands";

const SEARCH_MS = 600;

export function useNoteList() {
  const [rows, setRows] = useState<NoteListRow[] | null>(null);
  const [total, setTotal] = useState(0);
  const [search, setSearch] = useState("");
  const [failed, setFailed] = useState(false);
  const live = useRef(true);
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
    };
  }, []);

  useEffect(() => {
    if (search === "") {
      read();
      return;
    }
    const t = setTimeout(read, SEARCH_MS);
    return () => clearTimeout(t);
  }, [search, read]);

  return { rows, total, search, setSearch, failed, setFailed, read, live };
}
