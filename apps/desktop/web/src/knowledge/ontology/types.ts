// The ontology as the backend answers it: classes, properties and attributes, and the unmatched names.
export type EntityType = {
  id: string;
  key: string;
  label: string;
  description: string | null;
  color: number;
  shape: string;
  parents: string[];
  primary_parent: string | null;
  disjoint: string[];
  builtin: boolean;
  usage: number;
};
export type RelationType = {
  id: string;
  key: string;
  label: string;
  description: string | null;
  kind: string;
  temporal: string;
  functional: boolean;
  inverse_functional: boolean;
  is_transitive: boolean;
  is_symmetric: boolean;
  is_asymmetric: boolean;
  is_irreflexive: boolean;
  inverse_of: string | null;
  sub_property_of: string | null;
  domains: string[];
  ranges: string[];
  datatype: string | null;
  unit: string | null;
  builtin: boolean;
  usage: number;
};
export type Miss = { kind: string; key: string; count: number; example: string | null };
export type Snapshot = {
  entity_types: EntityType[];
  relation_types: RelationType[];
  misses: Miss[];
  dismissed_misses: Miss[];
};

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
