// Taking the unmatched card's proposals into the ontology: the bodies sent for a relation, an
// attribute or a mapping onto an existing property, adding every proposal at once, taking adoptions
// back, and the sentences that report what moved.
import { graphApi } from "../../api/client";
import type { SuggestedAttribute, SuggestedMapping, SuggestedRelation } from "../../api/commands";
import type { Proposals } from "./proposals";

export function addedSentence(moved: number, left = 0) {
  if (left > 0) return `Added — ${moved} reclassified, ${left} left behind`;
  if (moved === 0) return "Added to the ontology";
  return moved === 1 ? "Added — 1 fact reclassified" : `Added — ${moved} facts reclassified`;
}

export const revertedSentence = (n: number) =>
  n === 1 ? "Reverted — 1 fact restored" : `Reverted — ${n} facts restored`;

// What an adoption moved, and the batch that takes it back (a relation created without wordings
// moves nothing).
export type Moved = { remapped: number; batch?: string; unconvertible?: number };

const relationBody = (r: SuggestedRelation) => ({
  key: r.key,
  label: r.label,
  temporal: r.temporal,
  functional: r.functional,
  description: r.description,
  forms: r.forms,
});
export const addRelationCall = (r: SuggestedRelation): Promise<Moved> =>
  r.forms.length > 0
    ? graphApi.adoptPredicate(relationBody(r))
    : graphApi.createRelationType(relationBody(r)).then(() => ({ remapped: 0 }));

export const attributeBody = (a: SuggestedAttribute) => ({
  key: a.key,
  kind: "attribute",
  label: a.label,
  datatype: a.datatype,
  unit: a.unit,
  description: a.description,
  forms: a.forms,
});

export const mappingBody = (m: SuggestedMapping) => ({
  key: m.key,
  existing: true,
  kind: m.kind === "attribute" ? "attribute" : "relation",
  forms: m.forms,
});

// Adds every proposal in turn, going on past a failure; says which keys failed, how many facts moved
// and the batches that take them back.
export async function addAllCall(p: Proposals) {
  const failed: string[] = [];
  let moved = 0;
  const batches: string[] = [];
  const take = (r: Moved) => {
    if (r.remapped > 0) {
      moved += r.remapped;
      if (r.batch) batches.push(r.batch);
    }
  };
  for (const e of p.entity_types)
    await graphApi
      .createEntityType({ key: e.key, label: e.label, description: e.description })
      .catch(() => failed.push(e.key));
  for (const r of p.relation_types) await addRelationCall(r).then(take, () => failed.push(r.key));
  for (const a of p.attribute_types.filter((a) => a.forms.length > 0))
    await graphApi.adoptPredicate(attributeBody(a)).then(take, () => failed.push(a.key));
  for (const m of p.map_to.filter((m) => m.forms.length > 0))
    await graphApi.adoptPredicate(mappingBody(m)).then(take, () => failed.push(m.key));
  return { failed, moved, batches };
}

// Takes the batches back one after another; the number of facts restored.
export async function unadoptCall(batches: string[]) {
  let n = 0;
  for (const b of batches) n += (await graphApi.unadopt(b)).reverted;
  return n;
}

// Follow-up calls whose failure changes nothing the card shows.
export const quiet = (p: Promise<unknown>) => p.catch(() => undefined);
