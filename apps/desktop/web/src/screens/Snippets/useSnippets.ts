// The stored snippets, read when the screen opens and again after every change.
import { useCallback, useEffect, useRef, useState } from "react";
import { listSnippets, logFailure } from "../../api/client";
import type { Snippet } from "./SnippetsScreen";

export function useSnippets() {
  const [snippets, setSnippets] = useState<Snippet[] | null>(null);
  const [failed, setFailed] = useState(false);
  const live = useRef(true);

  const read = useCallback(() => {
    listSnippets().then(
      (list) => {
        if (!live.current) return;
        setSnippets(Array.isArray(list) ? (list as Snippet[]) : []);
        setFailed(false);
      },
      (e) => {
        logFailure("list-snippets", e);
        if (!live.current) return;
        setSnippets([]);
        setFailed(true);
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

  return { snippets, setSnippets, failed, read, live };
}
