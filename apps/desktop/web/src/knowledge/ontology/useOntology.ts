// The ontology as last read, read again whenever it changes; and what the editor shows: a class, a
// property, a new one or a tool card, with the notice a just-created item carries into its form.
import { useCallback, useEffect, useReducer, useState } from "react";
import { graphApi, logFailure } from "../../api/client";
import type { KnowledgeNotice } from "../NoticeLine";
import { useGraphEvents } from "../useGraphEvents";
import type { Selection, Snapshot } from "./types";

const RELOAD = ["ontology"];

export function useOntology() {
  const [snap, setSnap] = useState<Snapshot | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const load = useCallback(() => {
    graphApi.ontology().then(
      (s) => {
        setSnap(s);
        setLoadFailed(false);
      },
      (e) => {
        logFailure("ontology", e);
        setLoadFailed(true);
      },
    );
  }, []);
  useEffect(load, [load]);
  useGraphEvents(RELOAD, load);
  return { snap, loadFailed, load };
}

export type Shown = { sel: Selection; carried: KnowledgeNotice };
export type ShownAction = { type: "picked"; sel: Selection } | { type: "created"; sel: Selection };

export function shownReducer(_: Shown, a: ShownAction): Shown {
  switch (a.type) {
    case "picked":
      return { sel: a.sel, carried: null };
    case "created":
      // A created class or property is shown in a fresh form that still says it was created.
      return { sel: a.sel, carried: { tone: "info", text: "Created" } };
  }
}

export function useShown() {
  const [shown, dispatch] = useReducer(shownReducer, { sel: { kind: "none" }, carried: null });
  return {
    ...shown,
    pick: (sel: Selection) => dispatch({ type: "picked", sel }),
    created: (sel: Selection) => dispatch({ type: "created", sel }),
  };
}
