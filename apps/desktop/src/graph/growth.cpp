/*
 * Acts on the ontology suggestions in one transaction: relations first, then classes. Each group
 * of wordings is tied to a relation or class, found or newly created, then the facts or entities
 * carrying that wording are moved onto it and its misses are deleted. A group that cannot get a
 * usable key or type is skipped with its misses kept, while any other store error ends the run and
 * undoes all of it. The result gathers the created keys, the changed batches and one total, which
 * also decide whether an audit event is written.
 */
#include "graph/growth.hpp"

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"
#include "kivo/graph/names.hpp"
#include "kivo/graph/phrases.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/batches.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/ontology_edits.hpp"
#include "kivo/store/graph/ontology_misses.hpp"
#include "kivo/store/graph/suggestions.hpp"
#include "kivo/store/transaction.hpp"

namespace kivo::graphjobs {

namespace sg = store::graph;

namespace {

store::StoreResult<OntologyGrowth> grow(const store::Connection& db) {
  const auto suggestions = KIVO_TRY(sg::collect_ontology_suggestions(db));
  // Only rows of kind "relation" can be matched. The map is filled once, so a relation created in
  // the loop below is not matched by later groups of the same run.
  graph::RelationPhraseMap phrases;
  for (const auto& r : KIVO_TRY(sg::list_relation_type_keys(db)))
    if (r.kind == "relation") phrases.add(r.key, r.id);
  OntologyGrowth g;

  for (const auto& s : suggestions.relations) {
    // The group's forms in order until one names a relation, as written or as its passive.
    std::optional<graph::PhraseMatch> match;
    for (const auto& form : s.forms) {
      auto m = graph::match_predicate_phrase(phrases, form);
      if (m.kind != graph::PhraseMatch::Kind::no_match) {
        match = m;
        break;
      }
    }
    std::int64_t target = 0;
    bool reversed = false;
    if (match) {
      // The first form that matches decides for the whole group, its direction included.
      target = match->relation;
      reversed = match->kind == graph::PhraseMatch::Kind::inverse;
    } else {
      const auto key = graph::make_key_from_label(s.leading);
      if (key.empty() || graph::check_ontology_key(key)) continue;
      // A taken key that no form matched is left alone. This also stops a second group that yields
      // the key of a relation made earlier in this run; its misses stay for the next run.
      if (KIVO_TRY(sg::relation_type_id_by_key(db, key))) continue;
      sg::NewRelationType t;
      t.key = key;
      t.label = key;
      // The key works_at gets the label "works at".
      std::replace(t.label.begin(), t.label.end(), '_', ' ');
      t.kind = "relation";
      t.temporal = "state";
      auto id = sg::create_relation_type(db, t);
      // A refused creation costs only this group; it is logged and the loop goes on, unlike the
      // errors passed up by KIVO_TRY.
      if (!id) {
        log::warn("auto-extend could not create a relation", {{"error", id.error().message()}});
        continue;
      }
      g.relations.push_back(key);
      target = *id;
    }
    const auto adopted = KIVO_TRY(sg::adopt_predicate_facts(db, target, s.forms, reversed, std::nullopt));
    g.facts_remapped += adopted.remapped;
    if (adopted.remapped != 0) g.batches.push_back(adopted.batch_id);
    // Deleted even when no fact was remapped, since the forms now have a relation. The word
    // "relation_type" must equal the one ingest.cpp records misses under.
    for (const auto& form : s.forms) KIVO_TRY(sg::delete_ontology_miss(db, "relation_type", form));
  }

  for (const auto& c : suggestions.classes) {
    const auto key = graph::make_key_from_label(c.form);
    if (key.empty() || graph::check_ontology_key(key)) continue;
    std::int64_t target = 0;
    // Unlike a relation's key, a class key already in use is adopted as the target, so two forms
    // with the same key end up on one class.
    if (auto existing = KIVO_TRY(sg::entity_type_id_by_key(db, key))) {
      target = *existing;
    } else {
      sg::NewEntityType t;
      t.key = key;
      t.label = c.form;
      auto id = sg::create_entity_type(db, t);
      if (!id) {
        log::warn("auto-extend could not create a class", {{"error", id.error().message()}});
        continue;
      }
      g.classes.push_back(key);
      target = *id;
    }
    const std::vector<std::string> words{c.form};
    const auto retyped = KIVO_TRY(sg::retype_by_proposed_type(db, target, words, std::nullopt));
    g.facts_remapped += retyped.retyped;
    if (retyped.retyped != 0) g.batches.push_back(retyped.batch_id);
    KIVO_TRY(sg::delete_ontology_miss(db, "entity_type", c.form));
  }

  // A run that only deleted misses writes no audit event.
  if (g.relations.empty() && g.classes.empty() && g.facts_remapped == 0) return g;
  nlohmann::json detail = {
      {"batches", g.batches}, {"classes", g.classes}, {"facts_remapped", g.facts_remapped}, {"relations", g.relations}};
  KIVO_TRY(sg::log_graph_audit(db, std::nullopt, "ontology.auto_extend", "ontology", std::nullopt, detail));
  log::info("ontology grown from the text",
            {{"relations", g.relations.size()}, {"classes", g.classes.size()}, {"facts_remapped", g.facts_remapped}});
  return g;
}

}  // namespace

// One unit: a failure part-way (a miss that cannot be deleted, say) leaves no relation made, no fact
// remapped and no miss gone, so the next run suggests the same growth again instead of skipping a
// relation it made while its misses stay.
store::StoreResult<OntologyGrowth> auto_extend_ontology(const store::Connection& db) {
  return store::in_transaction(db, [&] { return grow(db); });
}

}  // namespace kivo::graphjobs
