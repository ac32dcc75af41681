// The unmatched card's state: the proposals on show (stored ones first, the model's on asking), how
// many facts each wording holds, the last automatic extension, the adoption that can be taken back,
// and the actions that add, map and undo.
import { useEffect, useState } from "react";
import { graphApi, logFailure, type GraphIds } from "../../api/client";
import type {
  AutoExtensionRun,
  SuggestedAttribute,
  SuggestedClass,
  SuggestedMapping,
  SuggestedRelation,
} from "../../api/commands";
import {
  addAllCall,
  addedSentence,
  addRelationCall,
  attributeBody,
  mappingBody,
  quiet,
  revertedSentence,
  unadoptCall,
  type Moved,
} from "./adoption";
import { proposalCount, storedProposals, suggestedProposals, withoutProposal, type Proposals } from "./proposals";
import { useToolActions } from "./useToolActions";

export type Adoption = { key: string; moved: number; batches: string[] };
export type Undoing = { batches: string[]; moved: number };

export function useUnmatched(onChanged: () => void) {
  const { busy, notice, setNotice, run } = useToolActions();
  const [proposals, setProposals] = useState<Proposals | null>(null);
  const [forms, setForms] = useState<Map<string, number>>(() => new Map());
  const [autoRun, setAutoRun] = useState<GraphIds<AutoExtensionRun> | null>(null);
  const [adoption, setAdoption] = useState<Adoption | null>(null);
  const [undoing, setUndoing] = useState<Undoing | null>(null);

  const readAuto = () =>
    graphApi.lastAutoExtension().then(
      (r) => setAutoRun(r.run),
      (e) => logFailure("auto-extension", e),
    );
  useEffect(() => {
    graphApi.proposals().then(
      (sections) => {
        const p = storedProposals(sections);
        if (proposalCount(p) > 0) setProposals((cur) => cur ?? p);
      },
      (e) => logFailure("stored-proposals", e),
    );
    graphApi.proposedPredicates().then(
      (r) => setForms(new Map(r.forms.map((f) => [f.form, f.fact_count]))),
      (e) => logFailure("proposed-predicates", e),
    );
    void readAuto();
  }, []);

  const drop = (section: keyof Proposals, key: string) =>
    setProposals((p) => (p ? withoutProposal(p, section, key) : p));
  const adopted = (key: string, r: Moved) => {
    if (r.remapped > 0 && r.batch) setAdoption({ key, moved: r.remapped, batches: [r.batch] });
  };

  const suggest = () =>
    run(
      "suggest",
      "The model could not be asked.",
      () => graphApi.suggest(),
      (p) => setProposals(suggestedProposals(p)),
    );
  const addClass = (e: SuggestedClass) =>
    run(
      `entity:${e.key}`,
      "The class could not be added.",
      () => graphApi.createEntityType({ key: e.key, label: e.label, description: e.description }),
      () => {
        setNotice({ tone: "info", text: "Added to the ontology" });
        void quiet(graphApi.dismissMiss("entity_type", e.key));
        void quiet(graphApi.decideProposal("entity_types", e.key, "adopted"));
        drop("entity_types", e.key);
        onChanged();
      },
    );
  const addRelation = (r: SuggestedRelation) =>
    run(
      `relation:${r.key}`,
      "The relation could not be added.",
      () => addRelationCall(r),
      (res) => {
        setNotice({ tone: "info", text: addedSentence(res.remapped) });
        adopted(r.key, res);
        void quiet(graphApi.dismissMiss("relation_type", r.key));
        void quiet(graphApi.decideProposal("relation_types", r.key, "adopted"));
        drop("relation_types", r.key);
        onChanged();
      },
    );
  const addAttribute = (a: SuggestedAttribute) =>
    run(
      `attribute:${a.key}`,
      "The attribute could not be added.",
      () => graphApi.adoptPredicate(attributeBody(a)),
      (res) => {
        setNotice({ tone: "info", text: addedSentence(res.remapped, res.unconvertible) });
        adopted(a.key, res);
        for (const f of a.forms) void quiet(graphApi.dismissMiss("relation_type", f));
        void quiet(graphApi.decideProposal("attribute_types", a.key, "adopted"));
        drop("attribute_types", a.key);
        onChanged();
      },
    );
  const mapTo = (m: SuggestedMapping) =>
    run(
      `map:${m.key}`,
      "The wordings could not be mapped.",
      () => graphApi.adoptPredicate(mappingBody(m)),
      (res) => {
        setNotice({ tone: "info", text: res.remapped > 0 ? addedSentence(res.remapped) : "Saved" });
        adopted(m.key, res);
        for (const f of m.forms) void quiet(graphApi.dismissMiss("relation_type", f));
        drop("map_to", m.key);
        onChanged();
      },
    );
  const addAll = (p: Proposals) =>
    run(
      "add-all",
      "The proposals could not be added.",
      () => addAllCall(p),
      ({ failed, moved, batches }) => {
        setNotice(
          failed.length > 0
            ? { tone: "danger", text: `Some could not be added: ${failed.join(", ")}` }
            : { tone: "info", text: addedSentence(moved) },
        );
        if (batches.length > 0) setAdoption({ key: "batch", moved, batches });
        setProposals(null);
        onChanged();
      },
    );
  const unadopt = (u: Undoing) => {
    setUndoing(null);
    run(
      "unadopt",
      "The change could not be undone.",
      () => unadoptCall(u.batches),
      (n) => {
        setNotice({ tone: "info", text: revertedSentence(n) });
        setAdoption(null);
        void readAuto();
        onChanged();
      },
    );
  };

  const adopt = { addClass, addRelation, addAttribute, mapTo, addAll };
  return { busy, notice, run, proposals, forms, autoRun, adoption, undoing, setUndoing, suggest, adopt, unadopt };
}
