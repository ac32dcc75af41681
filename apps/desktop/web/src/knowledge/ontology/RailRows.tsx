// The rows of the editor's rail: a class (with its fold button in the tree), a property, and a tool.
import type { ReactNode } from "react";
import { Icon } from "../../components/Icon";
import { ClassDot } from "./ClassDot";
import type { EntityType, RelationType, Selection } from "./types";

const same = (a: Selection, b: Selection) => JSON.stringify(a) === JSON.stringify(b);

export function ClassRow({
  c,
  depth,
  hasChildren,
  foldable,
  folded,
  onFold,
  sel,
  pick,
}: {
  c: EntityType;
  depth: number;
  hasChildren: boolean;
  foldable: boolean;
  folded: boolean;
  onFold: (id: string) => void;
  sel: Selection;
  pick: (s: Selection) => void;
}) {
  return (
    <div className="k-tree__row" style={{ paddingLeft: `${depth * 14}px` }}>
      {foldable && hasChildren ? (
        <button
          type="button"
          className="k-tree__fold"
          aria-expanded={!folded}
          aria-label={`${folded ? "Unfold" : "Fold"} ${c.label}`}
          onClick={() => onFold(c.id)}
        >
          {folded ? "▸" : "▾"}
        </button>
      ) : (
        <span className="k-tree__fold" aria-hidden="true" />
      )}
      <button
        type="button"
        className="k-tree__item"
        aria-current={same({ kind: "class", id: c.id }, sel) ? "true" : undefined}
        onClick={() => pick({ kind: "class", id: c.id })}
      >
        <ClassDot color={c.color} shape={c.shape} />
        {c.label}
      </button>
    </div>
  );
}

export function PropertyRow({ r, sel, pick }: { r: RelationType; sel: Selection; pick: (s: Selection) => void }) {
  return (
    <div className="k-tree__row">
      <button
        type="button"
        className="k-tree__item"
        aria-current={same({ kind: "property", id: r.id }, sel) ? "true" : undefined}
        onClick={() => pick({ kind: "property", id: r.id })}
      >
        {r.label}
        {r.functional && (
          <span className="k-badge" aria-label="functional">
            1:1
          </span>
        )}
      </button>
    </div>
  );
}

export function RailTool({
  tool,
  label,
  icon,
  badge,
  sel,
  pick,
}: {
  tool: "import" | "refine" | "misses";
  label: string;
  icon: string;
  badge?: ReactNode;
  sel: Selection;
  pick: (s: Selection) => void;
}) {
  return (
    <button
      type="button"
      className="k-tree__item"
      aria-current={same({ kind: "tool", tool }, sel) ? "true" : undefined}
      onClick={() => pick({ kind: "tool", tool })}
    >
      <Icon name={icon} size={16} />
      {label}
      {badge}
    </button>
  );
}
