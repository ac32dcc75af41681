// The dictionary's terms, read when the screen opens and again after every change.
import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand, logFailure } from "../../api/client";
import type { DictionaryEntry } from "./DictionaryScreen";

export function useDictionary() {
  const [entries, setEntries] = useState<DictionaryEntry[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const live = useRef(true);

  const read = useCallback(() => {
    invokeCommand("list_dictionary").then(
      (list) => {
        if (!live.current) return;
        setEntries(Array.isArray(list) ? list : []);
        setListError(null);
      },
      (e) => {
        logFailure("list-dictionary", e);
        if (!live.current) return;
        setEntries([]);
        setListError("The dictionary could not be read.");
      },
    );
  }, []);

  useEffect(() => {
    live.current = true;
    read();
    return () => {
      live.current = false;
    };
  }, [read]);

  return { entries, setEntries, listError, setListError, read, live };
}
