// The editor's rail: the filter, classes in a tree (folding) or properties in a list, New, and the
// tool cards at the foot.
import { useState } from "react";
import { SegmentedControl } from "../../components/ui";
import { Icon } from "../../components/Icon";
import { classTree } from "../../lib/knowledge";
import { ClassRow, PropertyRow, RailTool } from "./RailRows";
import type { EntityType, RelationType, Selection, Snapshot } from "./types";

type Props = { snap: Snapshot; sel: Selection; pick: (s: Selection) => void };

export function OntologyRail({ snap, sel, pick }: Props) {
  const [mode, setMode] = useState<"classes" | "properties">("classes");
  const [filter, setFilter] = useState("");
  const [folded, setFolded] = useState<Set<string>>(() => new Set());
  const classes = snap.entity_types;
  const properties = snap.relation_types.filter((r) => r.kind !== "attribute");
  const f = filter.trim().toLowerCase();
  const match = (x: { label: string; key: string }) =>
    x.label.toLowerCase().includes(f) || x.key.toLowerCase().includes(f);
  const tree = classTree(classes);
  const hiddenBy = (id: string): boolean => {
    const c = classes.find((x) => x.id === id);
    const p = c?.primary_parent;
    if (!p || !classes.some((x) => x.id === p)) return false;
    return folded.has(p) || hiddenBy(p);
  };
  const fold = (id: string) =>
    setFolded((s) => {
      const n = new Set(s);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      return n;
    });
  const classRow = (c: EntityType, depth: number, hasChildren: boolean, foldable: boolean) => (
    <ClassRow
      key={c.id}
      c={c}
      depth={depth}
      hasChildren={hasChildren}
      foldable={foldable}
      folded={folded.has(c.id)}
      onFold={fold}
      sel={sel}
      pick={pick}
    />
  );
  const propertyRow = (r: RelationType) => <PropertyRow key={r.id} r={r} sel={sel} pick={pick} />;

  return (
    <nav className="k-onto__rail" aria-label="Ontology">
      <div className="k-onto__filter">
        <Icon name="search" size={16} />
        <input
          placeholder="Filter"
          aria-label="Filter classes and properties"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
      </div>
      <SegmentedControl
        aria-label="Classes or properties"
        size="compact"
        items={[
          { value: "classes", label: "Classes" },
          { value: "properties", label: "Properties" },
        ]}
        value={mode}
        onValueChange={(v) => setMode(v as "classes" | "properties")}
      />
      <div className="k-onto__list">
        {f ? (
          <>
            <h3 className="type-label k-muted">Classes</h3>
            {classes.filter(match).map((c) => classRow(c, 0, false, false))}
            {classes.filter(match).length === 0 && <p className="type-label k-muted">No classes match</p>}
            <h3 className="type-label k-muted">Properties</h3>
            {properties.filter(match).map(propertyRow)}
            {properties.filter(match).length === 0 && <p className="type-label k-muted">No properties match</p>}
          </>
        ) : (
          <>
            <button
              type="button"
              className="k-tree__item"
              onClick={() => pick(mode === "classes" ? { kind: "new-class", parent: null } : { kind: "new-property" })}
            >
              <Icon name="plus" size={16} />
              {mode === "classes" ? "New class" : "New property"}
            </button>
            {mode === "classes"
              ? tree
                  .filter((r) => !hiddenBy(String(r.cls.id)))
                  .map((r) => classRow(r.cls, r.depth, r.hasChildren, true))
              : properties.map(propertyRow)}
            {mode === "classes" && classes.length === 0 && <p className="type-label k-muted">No classes match</p>}
            {mode === "properties" && properties.length === 0 && (
              <p className="type-label k-muted">No properties match</p>
            )}
          </>
        )}
      </div>
      <div className="k-onto__foot">
        <RailTool tool="import" label="Import" icon="download" sel={sel} pick={pick} />
        <RailTool tool="refine" label="Refine types" icon="wand" sel={sel} pick={pick} />
        <RailTool
          tool="misses"
          label="Unmatched"
          icon="layers"
          badge={
            snap.misses.length > 0 ? (
              <span className="k-badge k-badge--danger">
                <span aria-hidden="true">{snap.misses.length}</span>
                <span className="sr-only">{snap.misses.length} unmatched</span>
              </span>
            ) : undefined
          }
          sel={sel}
          pick={pick}
        />
      </div>
    </nav>
  );
}
