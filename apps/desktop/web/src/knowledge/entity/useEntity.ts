// The entity panel's state: the entity as last read, the open view and fact, and the edit form with
// its drafts, its busy flag, the notice it leaves and the same-named entities one may merge in.
import { useEffect, useReducer, useRef } from "react";
import { graphApi, logFailure } from "../../api/client";
import type { ClassRow, Detail, SameName } from "./types";

export type PanelView = "relations" | "timeline" | "history" | "derived";
export type PanelIntent = { view: PanelView; open: string };

export type EntityState = {
  detail: Detail | null;
  loadFailed: boolean;
  tab: PanelView;
  openFact: string | null;
  editing: boolean;
  nameDraft: string;
  classDraft: string;
  classes: ClassRow[] | null;
  sameNameOverride: SameName[] | null;
  mergeCandidate: SameName | null;
  busy: boolean;
  notice: string;
};
export type EntityAction =
  | { type: "opened"; view: PanelView; open: string | null }
  | { type: "loaded"; detail: Detail }
  | { type: "loadFailed" }
  | { type: "tabChosen"; tab: PanelView }
  | { type: "factToggled"; id: string }
  | { type: "editStarted"; name: string }
  | { type: "classesRead"; classes: ClassRow[] }
  | { type: "classPicked"; id: string }
  | { type: "nameTyped"; name: string }
  | { type: "editCancelled" }
  | { type: "saveStarted" }
  | { type: "saved"; sameName: SameName[] }
  | { type: "failed"; notice: string }
  | { type: "settled" }
  | { type: "mergeAsked"; candidate: SameName }
  | { type: "mergeClosed" }
  | { type: "mergeStarted" }
  | { type: "merged"; sameName: SameName[] }
  | { type: "sameNamesDismissed" };

export const entityStart: EntityState = {
  detail: null,
  loadFailed: false,
  tab: "relations",
  openFact: null,
  editing: false,
  nameDraft: "",
  classDraft: "",
  classes: null,
  sameNameOverride: null,
  mergeCandidate: null,
  busy: false,
  notice: "",
};

export function entityReducer(s: EntityState, a: EntityAction): EntityState {
  switch (a.type) {
    case "opened":
      return {
        ...s,
        detail: null,
        loadFailed: false,
        sameNameOverride: null,
        notice: "",
        editing: false,
        tab: a.view,
        openFact: a.open,
      };
    case "loaded":
      return { ...s, detail: a.detail, loadFailed: false };
    case "loadFailed":
      return { ...s, loadFailed: true };
    case "tabChosen":
      return { ...s, tab: a.tab };
    case "factToggled":
      return { ...s, openFact: s.openFact === a.id ? null : a.id };
    case "editStarted":
      return { ...s, nameDraft: a.name, editing: true };
    case "classesRead":
      return { ...s, classes: a.classes };
    case "classPicked":
      return { ...s, classDraft: a.id };
    case "nameTyped":
      return { ...s, nameDraft: a.name };
    case "editCancelled":
      return { ...s, editing: false };
    case "saveStarted":
      return { ...s, busy: true };
    case "saved":
      return { ...s, editing: false, sameNameOverride: a.sameName, notice: "Saved." };
    case "failed":
      return { ...s, notice: a.notice };
    case "settled":
      return { ...s, busy: false };
    case "mergeAsked":
      return { ...s, mergeCandidate: a.candidate };
    case "mergeClosed":
      return { ...s, mergeCandidate: null };
    case "mergeStarted":
      return { ...s, mergeCandidate: null, busy: true };
    case "merged":
      return { ...s, sameNameOverride: a.sameName, notice: "Merged." };
    case "sameNamesDismissed":
      return { ...s, sameNameOverride: [] };
  }
}

// One entity, read when the panel opens on it and again after each change; an answer to an older
// read is dropped.
export function useEntity(
  entityId: string,
  sourceId: string | undefined,
  intent: PanelIntent | null,
  onIntentTaken: () => void,
) {
  const [state, dispatch] = useReducer(entityReducer, entityStart);
  const request = useRef(0);
  const load = () => {
    if (sourceId !== undefined) return;
    const n = ++request.current;
    graphApi.entityDetail(entityId).then(
      (detail) => {
        if (n === request.current) dispatch({ type: "loaded", detail });
      },
      (e) => {
        if (n !== request.current) return;
        logFailure("graph-entity", e);
        dispatch({ type: "loadFailed" });
      },
    );
  };
  useEffect(() => {
    dispatch({ type: "opened", view: intent?.view ?? "relations", open: intent?.open ?? null });
    if (intent) onIntentTaken();
    load();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only another entity resets the panel
  }, [entityId, sourceId]);
  return { state, dispatch, load };
}
