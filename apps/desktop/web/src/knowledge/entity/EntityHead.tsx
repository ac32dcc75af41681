// The head of the entity panel: the class's dot, the name with the class and the count of facts,
// and the Edit and Close buttons.
import { Icon } from "../../components/Icon";
import { classColour } from "../../lib/graph";
import { counted } from "../../lib/format";
import type { Detail } from "./types";

export function EntityHead({
  e,
  loadFailed,
  factCount,
  editing,
  onEdit,
  onClose,
}: {
  e: Detail["entity"] | undefined;
  loadFailed: boolean;
  factCount: number;
  editing: boolean;
  onEdit: () => void;
  onClose: () => void;
}) {
  return (
    <header className="k-panel__head">
      {e && (
        <span
          className={`k-dot${e.shape === "square" ? " k-dot--square" : ""}`}
          style={{ background: classColour(e.color ?? 0) }}
          aria-hidden="true"
        />
      )}
      <div className="k-panel__title">
        <h2 className="type-subhead">{e ? e.name : loadFailed ? "Could not load." : "Loading…"}</h2>
        {e && (
          <p className="type-label k-muted">
            {e.disambiguator && e.disambiguator !== e.type_label ? `${e.disambiguator} · ` : ""}
            {e.type_label || "Untyped"} · {counted(factCount, "fact", "facts")}
          </p>
        )}
      </div>
      {e && !editing && (
        <button
          type="button"
          className="k-icon-button"
          aria-label="Edit"
          title="Rename or change the class"
          onClick={onEdit}
        >
          <Icon name="pencil" size={16} />
        </button>
      )}
      <button type="button" className="k-icon-button" aria-label="Close" onClick={onClose}>
        <Icon name="close" size={16} />
      </button>
    </header>
  );
}
