// A form's drafts with its busy flag and its notice: a field edited, a save or delete started (a
// save clears the last notice), answered, and settled.
import { useReducer } from "react";
import type { KnowledgeNotice } from "../NoticeLine";

export type FormState<D> = { draft: D; busy: boolean; notice: KnowledgeNotice };
export type FormAction<D> =
  | { [K in keyof D]: { type: "edited"; field: K; value: D[K] } }[keyof D]
  | { type: "saveStarted" }
  | { type: "started" }
  | { type: "answered"; notice: KnowledgeNotice }
  | { type: "settled" };

export function formReducer<D>(s: FormState<D>, a: FormAction<D>): FormState<D> {
  switch (a.type) {
    case "edited":
      return { ...s, draft: { ...s.draft, [a.field]: a.value } };
    case "saveStarted":
      return { ...s, busy: true, notice: null };
    case "started":
      return { ...s, busy: true };
    case "answered":
      return { ...s, notice: a.notice };
    case "settled":
      return { ...s, busy: false };
  }
}

export function useFormDraft<D>(draft: () => D, notice: KnowledgeNotice = null) {
  const [state, dispatch] = useReducer(formReducer<D>, null, () => ({ draft: draft(), busy: false, notice }));
  const edit = <K extends keyof D>(field: K, value: D[K]) =>
    dispatch({ type: "edited", field, value } as FormAction<D>);
  return { ...state, dispatch, edit };
}
