/*
 * Settles queued reviews that ask whether two graph entities are the same, by merging them,
 * keeping them apart or handing the pair to the user. A first pass under one store lock deals with
 * the pairs that need no model: those with easily confused types and those with a cached verdict.
 * The rest go to the model in batches, with the store unlocked while it answers. Cached and fresh
 * verdicts are carried out by the same function, and a fresh one is cached first. Errors from the
 * store or the model travel as one type and become short codes at the end.
 */
#include "graph/adjudication.hpp"

#include <cmath>

#include <fmt/format.h>

#include "kivo/core/log.hpp"
#include "kivo/store/graph/merges.hpp"
#include "kivo/store/graph/resolution.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/views.hpp"

#include "graph/engine.hpp"
#include "graph/ingest.hpp"

namespace kivo::graphjobs {

namespace sg = store::graph;

namespace {

// A pair with two different types from this list goes to the user without asking the model:
// "project" against "product" does, "project" against "project" does not.
const std::string_view kConfusable[] = {"project", "product", "organization"};

bool confusable(const std::optional<std::string>& key) {
  if (!key) return false;
  for (auto k : kConfusable)
    if (*key == k) return true;
  return false;
}

// The ids stay beside the question because the model answers with a position in the batch, not
// with an id.
struct PendingPair {
  std::int64_t review_id = 0, left_id = 0, right_id = 0;
  llm::AdjudicationPair pair;
};

// An entity that is not found is no error: its name and type stay empty and it has no key, so the
// confusable check cannot apply to it.
store::StoreResult<std::pair<llm::AdjudicationSide, std::optional<std::string>>> load_side(const store::Connection& db,
                                                                                           std::int64_t id) {
  llm::AdjudicationSide side;
  std::optional<std::string> key;
  if (auto node = KIVO_TRY(sg::get_graph_node(db, id))) {
    side.name = node->name;
    side.type = node->type_label.value_or("");
    key = node->type_key;
  }
  side.facts = KIVO_TRY(sg::list_entity_fact_lines(db, id, 4));
  return std::make_pair(std::move(side), std::move(key));
}

}  // namespace

// The prefix brings its own separator: "unsure|" with 0.42 gives "unsure|0.42".
std::string confidence_reason(std::string_view prefix, float confidence) {
  return fmt::format("{}{:.2f}", prefix, static_cast<double>(confidence));
}

// A call that succeeds raises exactly one of to_human, merged and kept; a store error is returned
// with none of them raised.
store::StoreResult<void> apply_adjudication_verdict(const store::Connection& db, std::int64_t review_id,
                                                    std::int64_t left_id, std::int64_t right_id, llm::Verdict verdict,
                                                    float confidence, AdjudicationCounts& counts) {
  // Written as a negated >= so that a confidence that is not a number also goes to the user; a
  // plain < would let it through.
  if (verdict == llm::Verdict::unsure || !(confidence >= kVerdictConfidence)) {
    KIVO_TRY(sg::move_review_to_stage(db, review_id, confidence_reason("unsure|", confidence)));
    ++counts.to_human;
    return {};
  }
  if (verdict == llm::Verdict::same) {
    const auto left = KIVO_TRY(sg::count_live_entity_facts(db, left_id));
    const auto right = KIVO_TRY(sg::count_live_entity_facts(db, right_id));
    // The entity with more live facts survives, and on a tie the lower id: left 7 and right 4 with
    // three facts each merge 7 into 4.
    std::int64_t target = left_id, source = right_id;
    if (right > left || (right == left && right_id < left_id)) std::swap(target, source);
    // The owner is never merged away, whatever it holds.
    if (source == kOwnerEntity) std::swap(target, source);
    auto merged = sg::merge_entities(db, source, target, std::nullopt, confidence_reason("adjudicated|", confidence));
    if (!merged) {
      // Only an "invalid" error counts as a refusal; any other store error goes back to the caller
      // and ends the run.
      if (merged.error().kind() != store::StoreError::Kind::invalid) return std::unexpected(merged.error());
      // A merge the store refuses (an entity merged meanwhile, ...) goes to the user to decide; it
      // must not stop this run or, through the cached verdict, every later one.
      log::warn("an adjudicated merge was refused",
                {{"review_id", review_id}, {"code", std::string(merged.error().code())}});
      KIVO_TRY(sg::move_review_to_stage(db, review_id, "merge_refused|" + std::string(merged.error().code())));
      ++counts.to_human;
      return {};
    }
    // Set only after the merge has succeeded, so a review is not marked as merged when the
    // entities were not.
    KIVO_TRY(sg::set_review_outcome(db, review_id, true));
    ++counts.merged;
    return {};
  }
  KIVO_TRY(sg::set_review_outcome(db, review_id, false));
  ++counts.kept;
  return {};
}

std::expected<AdjudicationCounts, ResolutionError> adjudicate_resolution_reviews(store::StoreHandle store,
                                                                                 GraphModels& models,
                                                                                 const CancelFlag& cancel) {
  using Err = std::unexpected<ResolutionError>;
  const std::string model = models.generation_name();
  AdjudicationCounts counts;
  std::vector<PendingPair> pending;
  {
    // The lock lasts for this block only and is released before the first request to the model.
    auto db = store.lock();
    auto reviews = sg::next_reviews_for_adjudication(*db, kReviewsPerPhase);
    if (!reviews) return Err(reviews.error());
    for (const auto& r : *reviews) {
      ++counts.considered;
      auto left = load_side(*db, r.left_id);
      if (!left) return Err(left.error());
      auto right = load_side(*db, r.right_id);
      if (!right) return Err(right.error());
      if (left->second && right->second && *left->second != *right->second && confusable(left->second) &&
          confusable(right->second)) {
        if (auto m = sg::move_review_to_stage(*db, r.review_id, "confusable_types"); !m) return Err(m.error());
        ++counts.to_human;
        continue;
      }
      auto cached = sg::get_resolution_verdict(*db, sg::resolution_pair_key(r.left_id, r.right_id));
      if (!cached) return Err(cached.error());
      if (*cached) {
        // The cached answer has three states: empty is unsure, true is same, false is different.
        // Its stored confidence is held to the threshold again.
        const auto kind = !(*cached)->same   ? llm::Verdict::unsure
                          : *(*cached)->same ? llm::Verdict::same
                                             : llm::Verdict::different;
        if (auto a = apply_adjudication_verdict(*db, r.review_id, r.left_id, r.right_id, kind, (*cached)->confidence,
                                                counts);
            !a)
          return Err(a.error());
        continue;
      }
      pending.push_back({r.review_id, r.left_id, r.right_id, {std::move(left->first), std::move(right->first)}});
    }
  }
  // The last batch may be short: ten pending pairs at four a request would go as 4, 4 and 2.
  for (std::size_t at = 0; at < pending.size(); at += kPairsPerRequest) {
    if (cancel.is_cancelled()) return Err(llm::LlmError::cancelled());
    const std::size_t n = std::min(kPairsPerRequest, pending.size() - at);
    std::vector<llm::AdjudicationPair> pairs;
    for (std::size_t k = 0; k < n; ++k) pairs.push_back(pending[at + k].pair);
    auto verdicts = models.adjudicate(pairs, cancel);
    // Locked again only once the model has answered. The graph may have changed meanwhile, which
    // is one way a merge comes to be refused.
    auto db = store.lock();
    if (!verdicts) {
      // Cancelling leaves this batch's reviews where they are. Any other failure passes them to
      // the user, and the next batch is still tried.
      if (verdicts.error().kind() == llm::LlmErrorKind::cancelled) return Err(verdicts.error());
      log::warn("adjudication failed", {{"error", verdicts.error().message()}, {"pairs", n}});
      for (std::size_t k = 0; k < n; ++k) {
        if (auto m = sg::move_review_to_stage(*db, pending[at + k].review_id, "no_model"); !m) return Err(m.error());
        ++counts.to_human;
      }
      continue;
    }
    for (const auto& v : *verdicts) {
      // Positions count from the start of the batch: with at = 8 and n = 2, position 1 is
      // pending[9], and 2 would belong to no pair that was asked about.
      if (v.i >= n) continue;
      const auto& p = pending[at + v.i];
      std::optional<bool> same;
      if (v.verdict == llm::Verdict::same) same = true;
      if (v.verdict == llm::Verdict::different) same = false;
      // Stored before it is applied, so if applying fails a later run can use the answer without
      // asking the model again. Unsure answers are stored too, with same left empty.
      if (auto w = sg::put_resolution_verdict(*db, sg::resolution_pair_key(p.left_id, p.right_id), same, v.confidence,
                                              model);
          !w)
        return Err(w.error());
      if (auto a = apply_adjudication_verdict(*db, p.review_id, p.left_id, p.right_id, v.verdict, v.confidence, counts);
          !a)
        return Err(a.error());
    }
  }
  return counts;
}

std::string type_resolution_error_code(const ResolutionError& e) {
  if (const auto* s = std::get_if<store::StoreError>(&e)) return graph_store_error_text(*s);
  const auto& l = std::get<llm::LlmError>(e);
  switch (l.kind()) {
    case llm::LlmErrorKind::not_installed:
      return "model-missing";
    case llm::LlmErrorKind::cancelled:
      return "cancelled";
    default:
      return "model_error";
  }
}

// Cancelling yields no text, so it is not reported as a failed stage; the function above still
// gives it a code.
std::optional<std::string> graph_stage_error_text(const ResolutionError& e) {
  if (const auto* l = std::get_if<llm::LlmError>(&e); l && l->kind() == llm::LlmErrorKind::cancelled)
    return std::nullopt;
  return type_resolution_error_code(e);
}

}  // namespace kivo::graphjobs
