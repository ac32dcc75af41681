// The other entities of the same name, each to open or merge into this one.
import type { Dispatch } from "react";
import { Button } from "../../components/ui";
import type { SameName } from "./types";
import type { EntityAction } from "./useEntity";

export function SameNames({
  sameName,
  busy,
  dispatch,
  onNavigate,
}: {
  sameName: SameName[];
  busy: boolean;
  dispatch: Dispatch<EntityAction>;
  onNavigate: (id: string) => void;
}) {
  return (
    <div className="k-same">
      <div className="k-row">
        <p className="type-body">
          {sameName.length} more {sameName.length === 1 ? "entity shares" : "entities share"} this name.
        </p>
        <Button size="small" variant="ghost" onClick={() => dispatch({ type: "sameNamesDismissed" })}>
          Dismiss
        </Button>
      </div>
      {sameName.map((s) => (
        <div key={s.id} className="k-row k-same__row">
          <span className="type-body">
            {s.type_label || "Untyped"}
            {s.disambiguator && s.disambiguator !== s.type_label ? ` · ${s.disambiguator}` : ""}
          </span>
          <Button size="small" onClick={() => onNavigate(s.id)}>
            Open
          </Button>
          <Button
            size="small"
            disabled={busy}
            title="Merge that entity into this one. Its facts move here."
            onClick={() => dispatch({ type: "mergeAsked", candidate: s })}
          >
            Merge in
          </Button>
        </div>
      ))}
    </div>
  );
}
