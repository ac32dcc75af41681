// The dictionary's terms, read when the screen opens and again after every change.
import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand, logFailure } from "../../api/client";
import type { DictionaryEntry } from "./DictionaryScreen";

// A list that could not be read is said so, never shown as an empty dictionary; a delete that failed
// stays said after the read that follows it, until the next delete or read failure.
export function useDictionary() {
  const [entries, setEntries] = useState<DictionaryEntry[] | null>(null);
  const [readFailed, setReadFailed] = useState(false);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const live = useRef(true);

  const read = useCallback(() => {
    invokeCommand("list_dictionary").then(
      (list) => {
        if (!live.current) return;
        setEntries(Array.isArray(list) ? list : []);
        setReadFailed(false);
      },
      (e) => {
        logFailure("list-dictionary", e);
        if (!live.current) return;
        setEntries([]);
        setReadFailed(true);
      },
    );
  }, []);
  const listError = readFailed ? "The dictionary could not be read." : deleteError;

  useEffect(() => {
    live.current = true;
    read();
    return () => {
      live.current = false;
    };
  }, [read]);

  return { entries, setEntries, readFailed, listError, setDeleteError, read, live };
}
