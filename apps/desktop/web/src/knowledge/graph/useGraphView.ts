// The part of the graph on the canvas: the best-connected entities or one entity's neighbourhood,
// read again when the graph or the reasoner changes it; an answer to an older read is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { graphApi, logFailure } from "../../api/client";
import type { GraphView } from "../../lib/knowledge";
import { useGraphEvents } from "../useGraphEvents";

const RELOAD_KINDS = ["graph", "reasoning"];

export function useGraphView(focus: string | null, budget: number, showSources: boolean) {
  const [view, setView] = useState<GraphView | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadFailed, setLoadFailed] = useState(false);
  const request = useRef(0);
  const load = useCallback(() => {
    const n = ++request.current;
    setLoading(true);
    const call =
      focus !== null
        ? graphApi.neighborhood(focus, 2, null, showSources)
        : graphApi.overview(budget, null, showSources);
    call.then(
      (v) => {
        if (n !== request.current) return;
        setView(v);
        setLoadFailed(false);
        setLoading(false);
      },
      (e) => {
        if (n !== request.current) return;
        logFailure("graph-load", e);
        setLoadFailed(true);
        setLoading(false);
      },
    );
  }, [focus, budget, showSources]);
  useEffect(load, [load]);
  useGraphEvents(RELOAD_KINDS, load);
  return { view, loading, loadFailed, load };
}
