// The stored dictations as the screen lists them: the first page for the search in force, the
// pages after it as the window reaches them, and new dictations arriving at the top.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { listHistory, logFailure, subscribeWhileMounted } from "../../api/client";
import type { HistoryEntry } from "../../api/commands";
import { OVERSCAN, ROW_HEIGHT, scrollParent } from "./useRowWindow";

const DEBOUNCE_MS = 180;

export function useDictationHistory({
  refresh,
  bump,
  readTotals,
  listRef,
}: {
  refresh: number;
  bump: () => void;
  readTotals: () => void;
  listRef: RefObject<HTMLUListElement | null>;
}) {
  const [rows, setRows] = useState<HistoryEntry[]>([]);
  const [next, setNext] = useState<number | null>(null);
  const [total, setTotal] = useState(0);
  const [typed, setTyped] = useState("");
  const [search, setSearch] = useState("");
  const [notSaved, setNotSaved] = useState(false);
  const [listFailed, setListFailed] = useState(false);
  const generation = useRef(0);
  const moreInFlight = useRef(false);
  const state = useRef({ rows, next, search });
  state.current = { rows, next, search };

  // The first page, for the search in force.
  useEffect(() => {
    const gen = ++generation.current;
    moreInFlight.current = false;
    listHistory(search, null, null).then(
      (page) => {
        if (gen !== generation.current) return;
        setListFailed(false);
        setRows(page.items ?? []);
        setNext(page.next ?? null);
        setTotal(page.total ?? 0);
      },
      (e) => {
        if (gen !== generation.current) return;
        logFailure("list-history", e);
        setListFailed(true);
        setRows([]);
        setNext(null);
        setTotal(0);
      },
    );
  }, [search, refresh]);

  // The search in force follows the box after a pause.
  useEffect(() => {
    const t = setTimeout(() => setSearch(typed.trim()), DEBOUNCE_MS);
    return () => clearTimeout(t);
  }, [typed]);

  const loadMore = useCallback(() => {
    const { next: before, search: query } = state.current;
    if (moreInFlight.current || before === null) return;
    moreInFlight.current = true;
    const gen = generation.current;
    listHistory(query, before, null).then(
      (page) => {
        moreInFlight.current = false;
        if (gen !== generation.current || query !== state.current.search) return;
        setRows((r) => [...r, ...(page.items ?? [])]);
        setNext(page.next ?? null);
        setTotal(page.total ?? 0);
      },
      (e) => {
        moreInFlight.current = false;
        logFailure("list-history", e);
      },
    );
  }, []);

  // A window ending near the last loaded row reads the next page.
  const reached = useCallback(
    (last: number) => {
      if (state.current.next !== null && last >= state.current.rows.length - OVERSCAN) loadMore();
    },
    [loadMore],
  );

  // Live updates.
  useEffect(() => {
    const stops = [
      subscribeWhileMounted(
        "kivo://history",
        (entry) => {
          readTotals();
          if (state.current.search !== "") {
            bump();
            return;
          }
          setNotSaved(false);
          if (state.current.rows[0]?.id === entry.id) return;
          setRows((r) => (r[0]?.id === entry.id ? r : [entry, ...r]));
          setTotal((t) => t + 1);
          const scroller = scrollParent(listRef.current);
          if (scroller && scroller.scrollTop > 0) scroller.scrollTop += ROW_HEIGHT;
        },
        "history-listen",
      ),
      subscribeWhileMounted("kivo://history-error", () => setNotSaved(true), "history-error-listen"),
    ];
    return () => stops.forEach((s) => s());
  }, [readTotals, bump, listRef]);

  // A deleted row leaves the list; the count drops when the program says a row was removed.
  const removed = useCallback((entry: HistoryEntry, counted: boolean) => {
    setRows((r) => r.filter((x) => x.id !== entry.id));
    if (counted) setTotal((t) => Math.max(0, t - 1));
  }, []);

  return { rows, next, total, typed, setTyped, search, notSaved, listFailed, reached, removed };
}
