// Renaming the entity and changing its class.
import type { Dispatch } from "react";
import { Button } from "../../components/ui";
import type { EntityAction, EntityState } from "./useEntity";

type Props = {
  state: EntityState;
  dispatch: Dispatch<EntityAction>;
  currentClassId: string;
  changed: boolean;
  onSave: () => void;
};

export function EditForm({ state, dispatch, currentClassId, changed, onSave }: Props) {
  const { nameDraft, classDraft, classes, busy } = state;
  return (
    <form
      className="k-panel__edit"
      onSubmit={(ev) => {
        ev.preventDefault();
        onSave();
      }}
      onKeyDown={(ev) => {
        // Escape leaves the form, not the panel.
        if (ev.key !== "Escape") return;
        ev.preventDefault();
        dispatch({ type: "editCancelled" });
      }}
    >
      <label className="k-field">
        <span className="type-label">Name</span>
        <input autoFocus value={nameDraft} onChange={(ev) => dispatch({ type: "nameTyped", name: ev.target.value })} />
        {!nameDraft.trim() && <span className="k-error type-label">A name is needed.</span>}
      </label>
      <label className="k-field">
        <span className="type-label">Class</span>
        {/* The update cannot clear a class, so "Untyped" is offered only while the entity has none. */}
        <select value={classDraft} onChange={(ev) => dispatch({ type: "classPicked", id: ev.target.value })}>
          {currentClassId === "" && <option value="">Untyped</option>}
          {(classes ?? []).map((c) => (
            <option key={c.id} value={c.id}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
      <div className="k-row">
        <Button type="submit" variant="primary" disabled={busy || !nameDraft.trim() || !changed}>
          Save
        </Button>
        <Button onClick={() => dispatch({ type: "editCancelled" })}>Cancel</Button>
      </div>
    </form>
  );
}
