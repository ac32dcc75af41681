// What the editor shows beside the rail: a class with its attributes and instances, a property, a
// tool card, or the ontology's size.
import { ClassForm } from "./ClassForm";
import { AttributesCard } from "./AttributesCard";
import { InstancesCard } from "./InstancesCard";
import { PropertyForm } from "./PropertyForm";
import { ImportCard, RefineCard, UnmatchedCard } from "../OntologyTools";
import type { KnowledgeNotice } from "../NoticeLine";
import type { Selection, Snapshot } from "./types";

type Props = {
  snap: Snapshot;
  sel: Selection;
  carried: KnowledgeNotice;
  load: () => void;
  pick: (s: Selection) => void;
  created: (s: Selection) => void;
};

export function OntologyDetail({ snap, sel, carried, load, pick, created }: Props) {
  const classes = snap.entity_types;
  const properties = snap.relation_types.filter((r) => r.kind !== "attribute");
  const selectedClass = sel.kind === "class" ? classes.find((c) => c.id === sel.id) : undefined;
  const selectedProperty = sel.kind === "property" ? snap.relation_types.find((r) => r.id === sel.id) : undefined;
  if (selectedClass || sel.kind === "new-class") {
    const key = selectedClass ? `c${selectedClass.id}` : `new-${sel.kind === "new-class" ? sel.parent : ""}`;
    return (
      <div className="k-onto__grid">
        <div className="k-onto__card">
          <ClassForm
            key={key}
            cls={selectedClass}
            parent={sel.kind === "new-class" ? sel.parent : null}
            classes={classes}
            notice={carried}
            onSaved={(id) => (load(), id && created({ kind: "class", id }))}
            onSubclass={(id) => pick({ kind: "new-class", parent: id })}
            onDeleted={load}
          />
        </div>
        {selectedClass && (
          <div className="k-onto__side">
            <AttributesCard
              key={`a${selectedClass.id}`}
              cls={selectedClass}
              relations={snap.relation_types}
              onChanged={load}
            />
            <InstancesCard key={`i${selectedClass.id}`} cls={selectedClass} />
          </div>
        )}
      </div>
    );
  }
  if (selectedProperty || sel.kind === "new-property") {
    return (
      <div className="k-onto__card k-onto__card--narrow">
        <PropertyForm
          key={selectedProperty ? `p${selectedProperty.id}` : "new"}
          prop={selectedProperty}
          snapshot={snap}
          notice={carried}
          onSaved={(id) => (load(), id && created({ kind: "property", id }))}
          onDeleted={load}
        />
      </div>
    );
  }
  if (sel.kind === "tool") {
    if (sel.tool === "import")
      return (
        <div className="k-onto__card k-onto__card--narrow">
          <ImportCard onChanged={load} />
        </div>
      );
    if (sel.tool === "refine")
      return (
        <div className="k-onto__card k-onto__card--medium">
          <RefineCard onChanged={load} />
        </div>
      );
    return (
      <div className="k-onto__card k-onto__card--narrow">
        <UnmatchedCard misses={snap.misses} dismissed={snap.dismissed_misses} onChanged={load} />
      </div>
    );
  }
  return (
    <div className="k-onto__card">
      <h2 className="type-subhead">Ontology</h2>
      <p className="type-body">
        {classes.length} classes · {properties.length} properties
      </p>
      <p className="type-body k-muted">Pick a class or property on the left.</p>
    </div>
  );
}
