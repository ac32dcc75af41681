// The Ontology sub-view: classes in a tree and properties in a list, one class (with its attributes and
// instances) or one property edited at a time, and the tool cards Import, Refine types and Unmatched.
import { EmptyState } from "../components/ui";
import { OntologyDetail } from "./ontology/OntologyDetail";
import { OntologyRail } from "./ontology/OntologyRail";
import { useOntology, useShown } from "./ontology/useOntology";

export { ClassDot } from "./ontology/ClassDot";
export { ClassPicker } from "./ontology/ClassPicker";
export type { EntityType, Miss, RelationType, Snapshot } from "./ontology/types";

export function OntologyEditor() {
  const { snap, loadFailed, load } = useOntology();
  const { sel, carried, pick, created } = useShown();
  if (!snap)
    return loadFailed ? (
      <EmptyState icon="graph" headline="The ontology could not be read" description="Try again in a moment." />
    ) : null;
  return (
    <div className="k-onto">
      <OntologyRail snap={snap} sel={sel} pick={pick} />
      <div className="k-onto__detail">
        <OntologyDetail snap={snap} sel={sel} carried={carried} load={load} pick={pick} created={created} />
      </div>
    </div>
  );
}
