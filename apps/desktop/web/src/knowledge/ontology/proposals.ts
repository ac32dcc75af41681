// What the unmatched card offers to add to the ontology: the model's counted suggestions, or the
// proposals stored beside the ontology. A stored proposal's payload is whatever document was stored
// with it; it is read here, member by member, into the entries the card shows, and a payload that
// is not an object with a key is left out.
import type {
  JsonValue,
  ProposalSections,
  SuggestedAttribute,
  SuggestedChanges,
  SuggestedClass,
  SuggestedMapping,
  SuggestedRelation,
} from "../../api/commands";

export type Proposals = {
  entity_types: SuggestedClass[];
  relation_types: SuggestedRelation[];
  attribute_types: SuggestedAttribute[];
  map_to: SuggestedMapping[];
};

export const proposalCount = (p: Proposals) =>
  p.entity_types.length + p.relation_types.length + p.attribute_types.length + p.map_to.length;

export function suggestedProposals(s: SuggestedChanges): Proposals {
  return {
    entity_types: s.entity_types,
    relation_types: s.relation_types,
    attribute_types: s.attribute_types,
    map_to: s.map_to,
  };
}

type Members = { [key: string]: JsonValue };

function members(payload: JsonValue): (Members & { key: string }) | null {
  if (payload === null || typeof payload !== "object" || Array.isArray(payload)) return null;
  return typeof payload.key === "string" && payload.key !== "" ? { ...payload, key: payload.key } : null;
}
const text = (o: Members, name: string) => {
  const v = o[name];
  return typeof v === "string" ? v : null;
};
const forms = (o: Members) => {
  const v = o.forms;
  return Array.isArray(v) ? v.filter((f): f is string => typeof f === "string") : [];
};

function entries<T>(payloads: JsonValue[], read: (o: Members & { key: string }) => T): T[] {
  return payloads.flatMap((p) => {
    const o = members(p);
    return o ? [read(o)] : [];
  });
}

// The stored proposals as the card's entries: a missing label is the key, a missing temporal kind
// "state", a missing datatype "text", a missing mapping kind "relation".
export function storedProposals(p: ProposalSections): Proposals {
  const described = (o: Members & { key: string }) => ({
    key: o.key,
    label: text(o, "label") ?? o.key,
    description: text(o, "description") ?? "",
    forms: forms(o),
    reason: text(o, "reason") ?? "",
  });
  return {
    entity_types: entries(p.entity_types, described),
    relation_types: entries(p.relation_types, (o) => ({
      ...described(o),
      functional: o.functional === true,
      temporal: text(o, "temporal") ?? "state",
    })),
    attribute_types: entries(p.attribute_types, (o) => ({
      ...described(o),
      datatype: text(o, "datatype") ?? "text",
      unit: text(o, "unit"),
    })),
    map_to: entries(p.map_to, (o) => ({
      key: o.key,
      kind: text(o, "kind") ?? "relation",
      forms: forms(o),
      reason: text(o, "reason") ?? "",
    })),
  };
}

// The proposals without the entry of one section that has the key.
export function withoutProposal(p: Proposals, section: keyof Proposals, key: string): Proposals {
  const keep = <T extends { key: string }>(list: T[], s: keyof Proposals) =>
    s === section ? list.filter((x) => x.key !== key) : list;
  return {
    entity_types: keep(p.entity_types, "entity_types"),
    relation_types: keep(p.relation_types, "relation_types"),
    attribute_types: keep(p.attribute_types, "attribute_types"),
    map_to: keep(p.map_to, "map_to"),
  };
}
