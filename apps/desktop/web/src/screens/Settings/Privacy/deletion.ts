// A section's deletions: which one waits for its confirmation and which one runs. A deletion that
// ends closes its dialog; one stopped by a failure may leave it open to try again.
import { useReducer } from "react";

export type DeletionState<K extends string> = { confirm: K | null; busy: K | null };
export type DeletionAction<K extends string> =
  | { type: "asked"; what: K }
  | { type: "closed" }
  | { type: "started"; what: K }
  | { type: "ended" }
  | { type: "stopped" };

export function deletionReducer<K extends string>(
  state: DeletionState<K>,
  action: DeletionAction<K>,
): DeletionState<K> {
  switch (action.type) {
    case "asked":
      return { ...state, confirm: action.what };
    case "closed":
      return { ...state, confirm: null };
    case "started":
      return { ...state, busy: action.what };
    case "ended":
      return { confirm: null, busy: null };
    case "stopped":
      return { ...state, busy: null };
  }
}

export function useDeletion<K extends string>() {
  return useReducer(deletionReducer<K>, { confirm: null, busy: null });
}
