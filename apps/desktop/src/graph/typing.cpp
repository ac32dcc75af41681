/*
 * Finds classes for entities that need one, by building a short list of candidates for each and
 * letting a model pick from it. `run_type_resolution_batch` reads the entities, embeds their texts
 * and returns the plan without changing the store; `run_type_resolution` starts from that plan,
 * asks the model, and sorts the answers into retypes, picks for review and entities left alone.
 * Retypes are gathered first and written as one batch at the end, so an error or a noticed cancel
 * before that leaves the stored classes as they were. The store lock is taken in short holds and
 * is not held here during model calls.
 */
#include "graph/typing.hpp"

#include <map>
#include <unordered_map>

#include "kivo/store/graph/batches.hpp"
#include "kivo/store/graph/entities.hpp"
#include "kivo/store/graph/history.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/ontology_misses.hpp"
#include "kivo/store/graph/type_embeddings.hpp"
#include "kivo/store/graph/views.hpp"

namespace kivo::graphjobs {

namespace sg = store::graph;

namespace {
using Err = std::unexpected<ResolutionError>;
}

std::expected<TypeResolutionPlan, ResolutionError> run_type_resolution_batch(store::StoreHandle store,
                                                                             GraphModels& models,
                                                                             const CancelFlag& cancel) {
  TypeResolutionPlan plan;
  std::unordered_map<std::int64_t, sg::EntityTypeRecord> classes;
  std::vector<sg::GraphEntity> shortlist;
  {
    auto db = store.lock();
    auto entities = sg::list_entities_needing_type(*db, kTypingShortlist);
    if (!entities) return Err(entities.error());
    shortlist = std::move(*entities);
    auto types = sg::list_entity_types(*db);
    if (!types) return Err(types.error());
    for (auto& t : *types) classes.emplace(t.id, std::move(t));
  }
  // Each entity's facts and hints under a short hold of its own.
  for (const auto& e : shortlist) {
    {
      auto db = store.lock();
      TypeResolutionEntry entry;
      entry.entity_id = e.id;
      entry.name = e.canonical_name;
      entry.type_id = e.type_id;
      auto lines = sg::list_entity_fact_lines(*db, e.id, 4);
      if (!lines) return Err(lines.error());
      entry.lines = std::move(*lines);
      entry.fact_count = entry.lines.size();
      // Two layers: the outer one is a failed read and ends the run, the inner one is an entity
      // without hints, which is fine.
      auto hints = sg::get_entity_type_hints(*db, e.id);
      if (!hints) return Err(hints.error());
      if (*hints) {
        entry.proposed_type = (*hints)->proposed_type;
        entry.specific_type = (*hints)->specific_type;
      }
      // With the specific type "vendor" and two facts the text reads "Acme Corp (vendor): fact
      // one; fact two"; with neither it is "Ana Lopez: ", colon and space included.
      entry.profile = e.canonical_name;
      if (entry.specific_type) entry.profile += " (" + *entry.specific_type + ")";
      entry.profile += ": ";
      for (std::size_t i = 0; i < entry.lines.size(); ++i) entry.profile += (i ? "; " : "") + entry.lines[i];
      if (e.type_id)
        if (auto it = classes.find(*e.type_id); it != classes.end()) {
          entry.coarse = it->second.label;
          entry.coarse_description = it->second.description;
        }
      plan.push_back(std::move(entry));
    }
  }
  if (plan.empty()) return plan;
  std::vector<std::string> texts;
  // Two texts per entry, profile then name, so entry k owns vectors 2k and 2k + 1. The loops below
  // rely on this order.
  for (const auto& e : plan) {
    texts.push_back(e.profile);
    texts.push_back(e.name);
  }
  std::vector<std::vector<float>> vectors;
  for (std::size_t i = 0; i < texts.size(); i += 8) {
    if (cancel.is_cancelled()) return Err(llm::LlmError::cancelled());
    std::vector<std::string> batch(texts.begin() + static_cast<std::ptrdiff_t>(i),
                                   texts.begin() + static_cast<std::ptrdiff_t>(std::min(texts.size(), i + 8)));
    auto r = models.embed(batch, PrefixKind::query, cancel);
    if (!r) return Err(r.error());
    for (auto& v : *r) vectors.push_back(std::move(v));
  }
  // The typed neighbours of every entry in one pass over the entities, in short holds of the lock.
  std::vector<std::int64_t> ids;
  // Keeps only entries that have at least a profile vector: 8 vectors for 5 entries leave 4 ids,
  // and the fifth entry drops out of the plan.
  for (std::size_t i = 0; i < plan.size() && 2 * i < vectors.size(); ++i) ids.push_back(plan[i].entity_id);
  // The result is read by position below, so `ids` must keep the order of `plan`. The call takes
  // the store itself and not a held lock, so none may be held here.
  auto ranked = sg::rank_nearest_typed_entities(store, ids, 10);
  if (!ranked) return Err(ranked.error());
  std::size_t next = 0;
  TypeResolutionPlan out;
  for (std::size_t at = 0; at < ids.size(); ++at) {
    auto& entry = plan[at];
    std::vector<sg::TypeMatch> by_description, by_label;
    const auto& profile_vector = vectors[next++];
    // Without a name vector both nearest lists stay empty, and the neighbours' vote alone supplies
    // candidates.
    if (next < vectors.size()) {
      const auto& name_vector = vectors[next++];
      auto db = store.lock();
      auto d = sg::nearest_entity_types(*db, profile_vector, kTypingCandidates, false);
      if (!d) return Err(d.error());
      by_description = std::move(*d);
      auto l = sg::nearest_entity_types(*db, name_vector, kTypingCandidates, true);
      if (!l) return Err(l.error());
      by_label = std::move(*l);
    }
    const auto& neighbours = (*ranked)[at];
    std::map<std::int64_t, std::pair<double, std::uint64_t>> votes;
    std::vector<std::int64_t> vote_order;
    for (const auto& n : neighbours) {
      // Skipping classes that were not loaded is what lets `classes.at` below find every voted id.
      if (!classes.contains(n.type_id)) continue;
      auto& v = votes[n.type_id];
      if (v.second == 0) vote_order.push_back(n.type_id);
      v.first += n.similarity;
      ++v.second;
    }
    // Ranks by summed similarity, so two neighbours at 0.9 and 0.5 (1.4) beat one at 0.95. The
    // distance stored below uses the mean instead: 0.3 for the first class, 0.05 for the second.
    // Ties keep the order in which the neighbours came.
    std::stable_sort(vote_order.begin(), vote_order.end(),
                     [&](std::int64_t a, std::int64_t b) { return votes[a].first > votes[b].first; });
    std::vector<TypeCandidateEntry> by_vote;
    for (auto id : vote_order) {
      const auto& c = classes.at(id);
      const auto& [sum, count] = votes[id];
      by_vote.push_back(
          {id, c.key, c.label, c.description, static_cast<float>(1.0 - sum / static_cast<double>(count))});
    }
    auto as_entry = [](const sg::TypeMatch& m) {
      return TypeCandidateEntry{m.id, m.key, m.label, m.description, m.distance};
    };
    // Each round takes the i-th class of every list. A class already present uses up its list's
    // turn: description [1, 2], label [1, 3] and vote [4] give 1, 4, 2, 3. The loop ends when the
    // entry is full or a round finds all three lists used up.
    for (std::size_t i = 0; entry.candidates.size() < kTypingCandidates; ++i) {
      bool any = false;
      auto take = [&](const TypeCandidateEntry& c) {
        // Needed besides the loop's own test, since one round can add up to three classes.
        if (entry.candidates.size() >= kTypingCandidates) return;
        for (const auto& have : entry.candidates)
          if (have.id == c.id) return;
        entry.candidates.push_back(c);
      };
      if (i < by_description.size()) any = true, take(as_entry(by_description[i]));
      if (i < by_label.size()) any = true, take(as_entry(by_label[i]));
      if (i < by_vote.size()) any = true, take(by_vote[i]);
      if (!any) break;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::expected<TypeResolutionOutcome, ResolutionError> run_type_resolution(store::StoreHandle store, GraphModels& models,
                                                                          const CancelFlag& cancel) {
  auto plan = run_type_resolution_batch(store, models, cancel);
  if (!plan) return Err(plan.error());
  TypeResolutionOutcome outcome;
  if (plan->empty()) return outcome;
  std::vector<std::pair<std::int64_t, std::int64_t>> retypes;
  for (std::size_t at = 0; at < plan->size(); at += static_cast<std::size_t>(kTypingShortlist)) {
    if (cancel.is_cancelled()) return Err(llm::LlmError::cancelled());
    const auto end = std::min(plan->size(), at + static_cast<std::size_t>(kTypingShortlist));
    std::vector<llm::RetypeRecord> records;
    for (std::size_t k = at; k < end; ++k) {
      const auto& e = (*plan)[k];
      llm::RetypeRecord r;
      r.name = e.name;
      r.called = e.specific_type;
      r.facts = e.lines;
      // The model sees keys and labels only and answers with a key, which is matched against these
      // same candidates below.
      for (const auto& c : e.candidates) r.candidates.push_back({c.key, c.label});
      records.push_back(std::move(r));
    }
    auto items = models.retype(records, cancel);
    if (!items) return Err(items.error());
    // Taken only once the model has answered, and released at the end of each pass, before the
    // final write takes the lock again.
    auto db = store.lock();
    auto pairs = sg::list_type_refinement_pairs(*db);
    if (!pairs) return Err(pairs.error());
    // Answers belong to entries by position; surplus answers are ignored.
    for (std::size_t k = 0; k < items->size() && at + k < end; ++k) {
      const auto& e = (*plan)[at + k];
      const auto& item = (*items)[k];
      std::optional<std::string> top;
      if (!e.candidates.empty()) top = e.candidates.front().key;
      if (!item.choice) {
        outcome.left_alone.push_back({e.name, e.coarse, e.specific_type, item.reason, top});
        continue;
      }
      const TypeCandidateEntry* picked = nullptr;
      for (const auto& c : e.candidates)
        if (c.key == *item.choice) picked = &c;
      // A key that was not offered to this entity is dropped, so the model cannot bring in a class
      // of its own.
      if (!picked) continue;
      bool crosses = false;
      // An entity without a class, or one whose class is picked again, crosses nothing. Otherwise
      // the pick crosses unless its exact pair is approved or it lies below the present class.
      if (e.type_id && *e.type_id != picked->id) {
        bool approved = false;
        for (const auto& p : *pairs)
          approved = approved || (p.from_type_id == *e.type_id && p.to_type_id == picked->id);
        if (!approved) {
          auto below = sg::type_descendant_ids(*db, *e.type_id);
          if (!below) return Err(below.error());
          crosses = std::find(below->begin(), below->end(), picked->id) == below->end();
        }
      }
      // Written as a negated `>=` so that a NaN confidence also goes to review. A crossing pick
      // goes there at any confidence.
      if (!(item.confidence >= kTypingConfidence) || crosses) {
        outcome.for_review.push_back(
            {e.entity_id, e.name, e.coarse, e.type_id, picked->id, picked->key, item.confidence, crosses, item.reason});
        continue;
      }
      // A confident pick of the class the entity already has needs no write and is not reported.
      if (!e.type_id || *e.type_id != picked->id) retypes.emplace_back(e.entity_id, picked->id);
    }
  }
  // With nothing to retype no batch is made, and `outcome.batch` stays empty.
  if (!retypes.empty()) {
    auto db = store.lock();
    auto batch = sg::retype_entity_batch(*db, retypes, std::nullopt, "type_resolution");
    if (!batch) return Err(batch.error());
    outcome.batch = batch->batch_id;
    outcome.retyped = batch->retyped;
  }
  return outcome;
}

}  // namespace kivo::graphjobs
