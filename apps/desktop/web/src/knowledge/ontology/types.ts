// The ontology as the backend answers it: classes, properties and attributes, and the unmatched names.
import type { GraphIds } from "../../api/client";
import type { EntityTypeRecord, OntologyMiss, OntologyView, RelationTypeRecord } from "../../api/commands";

export type EntityType = GraphIds<EntityTypeRecord>;
export type RelationType = GraphIds<RelationTypeRecord>;
export type Miss = OntologyMiss;
export type Snapshot = GraphIds<OntologyView>;

export type Selection =
  | { kind: "none" }
  | { kind: "class"; id: string }
  | { kind: "new-class"; parent: string | null }
  | { kind: "property"; id: string }
  | { kind: "new-property" }
  | { kind: "tool"; tool: "import" | "refine" | "misses" };

// Ids as the commands take them.
export const num = (id: string | null | undefined) =>
  id === null || id === undefined || id === "" ? null : Number(id);
export const nums = (ids: string[]) => ids.map(Number);
