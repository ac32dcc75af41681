#pragma once
// Entity resolution of an extracted mention, and the queue of entity pairs that may be one thing.
//
// A mention is linked to a live entity of its class by name (through the name variants and aliases)
// and, when a chunk vector came with it, by the similarity of that vector to the entity's profile;
// across classes it links only with a vector, only to an entity of which one side has no class, and
// only at similarity 0.55 or more. Everything else that may be the same thing comes back as review
// proposals for the caller to queue at stage "adjudicating". Nothing here merges or asks the model.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kivo/core/fields.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct ReviewProposal {
  std::string reason;  // "ambiguous_name|0.41", "type_drift|person vs organization 0.62", "contains|Acme"
  std::string stage = "adjudicating";
  std::int64_t left_id = 0;   // the entity the mention resolved to
  std::int64_t right_id = 0;  // the other, existing entity
  float score = 0.0F;         // similarity to the other entity's profile, 0 when none could be computed
  friend bool operator==(const ReviewProposal&, const ReviewProposal&) = default;
};
// The same record under the name the containment step gives it.
using NewResolutionReview = ReviewProposal;

struct MentionResolution {
  std::vector<ReviewProposal> proposals;
  std::int64_t entity_id = 0;
  bool created = false;
};

struct ResolutionCandidate {
  std::int64_t id = 0;
  std::string canonical_name;
  std::optional<std::string> type_key;
  std::optional<std::int64_t> type_id;
  std::string type_source;
  std::optional<std::vector<float>> profile_vector;  // absent when NULL or not a whole number of floats
  std::int64_t live_fact_count = 0;
};

struct ContainmentCandidate {
  std::int64_t id = 0;
  std::string canonical_name;
  std::optional<std::string> type_key;
  std::optional<std::int64_t> type_id;
  std::optional<std::vector<float>> profile;
};

// Links or creates; "entity_name_required" when the name normalises to nothing (nothing read or written).
// Opens no transaction: rows written before a failure stay unless the caller rolls back.
StoreResult<MentionResolution> resolve_entity_mention(const Connection& db, std::optional<std::int64_t> type_id,
                                                      std::string_view name,
                                                      const std::optional<std::vector<float>>& vector);

// Live entities (the owner only on an exact lower-cased name) whose lower-cased name or an alias is one
// of the variants; "same class" selects `type_id IS ?`, otherwise `IS NOT`. In id order.
StoreResult<std::vector<ResolutionCandidate>> find_same_name_candidates(const Connection& db,
                                                                        std::optional<std::int64_t> type_id,
                                                                        std::string_view variants_json,
                                                                        std::string_view lower_name, bool same_class);
// Folds the vector into the entity's running-mean profile; NotFound "entity".
StoreResult<void> update_entity_profile(const Connection& db, std::int64_t entity_id, std::span<const float> vector);
StoreResult<std::int64_t> create_resolved_entity(const Connection& db, std::optional<std::int64_t> type_id,
                                                 std::string_view name,
                                                 const std::optional<std::vector<float>>& vector);
StoreResult<std::optional<std::string>> entity_type_key(const Connection& db, std::optional<std::int64_t> type_id);
// Every class declared disjoint with the class or one of its ancestors, and all their descendants.
StoreResult<std::unordered_set<std::int64_t>> disjoint_type_ids(const Connection& db,
                                                                std::optional<std::int64_t> type_id);

std::vector<ReviewProposal> propose_ambiguous_name_review(std::int64_t new_id, std::int64_t other_id, float score);
std::vector<ReviewProposal> propose_type_drift_reviews(std::int64_t entity_id,
                                                       const std::optional<std::string>& mention_key,
                                                       std::span<const ResolutionCandidate> candidates,
                                                       const std::optional<std::vector<float>>& vector);
// The containment search (names of 4 characters or more, at most 16 rows, names compared as plain
// substrings, never as patterns) feeding `propose_containment_reviews` with a cap of 4.
StoreResult<std::vector<ReviewProposal>> propose_contains_reviews(const Connection& db,
                                                                  std::optional<std::int64_t> type_id,
                                                                  std::string_view name, std::int64_t new_id,
                                                                  const std::optional<std::vector<float>>& vector);
// Drops candidates of a disjoint class or of a different, non-interchangeable class; at most `cap`
// proposals in candidate order, scored by profile similarity (0 where it cannot be computed).
std::vector<NewResolutionReview> propose_containment_reviews(std::span<const ContainmentCandidate> candidates,
                                                             const std::unordered_set<std::int64_t>& disjoint,
                                                             const std::optional<std::string>& mention_key,
                                                             std::int64_t new_id,
                                                             const std::optional<std::vector<float>>& vector,
                                                             std::size_t cap);

// ---- The review queue and the verdict cache ----

struct AdjudicationItem {
  std::int64_t review_id = 0;
  std::int64_t left_id = 0;
  std::int64_t right_id = 0;
  friend bool operator==(const AdjudicationItem&, const AdjudicationItem&) = default;
};

struct ResolutionVerdict {
  std::optional<bool> same;  // absent: the model was unsure
  float confidence = 0.0F;
};

// The new review's id; absent for a pair of one entity with itself or a pair already pending.
StoreResult<std::optional<std::int64_t>> queue_resolution_review(const Connection& db, std::int64_t left_id,
                                                                 std::int64_t right_id, float score,
                                                                 std::string_view reason, std::string_view stage);
// Pending "adjudicating" reviews, oldest first.
StoreResult<std::vector<AdjudicationItem>> next_reviews_for_adjudication(const Connection& db, std::int64_t limit);
// Hands a pending review to the user ("human") with a new reason; a decided review is left alone.
StoreResult<void> move_review_to_stage(const Connection& db, std::int64_t review_id, std::string_view reason);
// An automatic outcome ("merged" or "kept", decided_by left null); a decided review is left alone.
StoreResult<void> set_review_outcome(const Connection& db, std::int64_t review_id, bool merged);
StoreResult<std::optional<ResolutionVerdict>> get_resolution_verdict(const Connection& db, std::string_view pair_key);
StoreResult<void> put_resolution_verdict(const Connection& db, std::string_view pair_key, std::optional<bool> same,
                                         float confidence, std::string_view model);

// ---- The user's side of the queue ----

struct ReviewEntitySummary {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> type_label;
  std::uint8_t color = 14;  // as the node's colour
  std::optional<std::string> disambiguator;
  std::int64_t degree = 0;
  std::vector<std::string> top_facts;  // at most three fact lines
};
template <class F>
void describe(F& f, ReviewEntitySummary& r) {
  f.record("ReviewEntitySummary");
  f("id", r.id);
  f("name", r.name);
  f("type_label", r.type_label);
  f("color", r.color);
  f("disambiguator", r.disambiguator);
  f("degree", r.degree);
  f("top_facts", r.top_facts);
}

struct ResolutionReviewItem {
  std::int64_t id = 0;
  float score = 0.0F;
  std::optional<std::string> reason;
  std::string stage;
  std::string created_at;
  ReviewEntitySummary left;
  ReviewEntitySummary right;
};
template <class F>
void describe(F& f, ResolutionReviewItem& r) {
  f.record("ResolutionReviewItem");
  f("id", r.id);
  f("score", r.score);
  f("reason", r.reason);
  f("stage", r.stage);
  f("created_at", r.created_at);
  f("left", r.left);
  f("right", r.right);
}

struct ResolutionReviewPage {
  std::vector<ResolutionReviewItem> items;
  std::int64_t total = 0;  // every pending "human" review
};

struct EntityMergeListRow {
  std::int64_t id = 0;
  std::string source_name;
  std::string target_name;
  std::optional<std::string> actor;
  std::optional<std::string> reason;
  std::string created_at;
  std::optional<std::string> reverted_at;
};
template <class F>
void describe(F& f, EntityMergeListRow& r) {
  f.record("EntityMergeListRow");
  f("id", r.id);
  f("source_name", r.source_name);
  f("target_name", r.target_name);
  f("actor", r.actor);
  f("reason", r.reason);
  f("created_at", r.created_at);
  f("reverted_at", r.reverted_at);
}

struct EntityMergePage {
  std::vector<EntityMergeListRow> merges;
  std::int64_t total = 0;  // reverted merges included
};

struct MergeDirection {
  std::int64_t source_id = 0;
  std::int64_t target_id = 0;
};

StoreResult<ResolutionReviewPage> list_resolution_reviews(const Connection& db, std::int64_t limit,
                                                          std::int64_t offset);
StoreResult<ReviewEntitySummary> review_entity_summary(const Connection& db, std::int64_t entity_id);
// "keep" or "merge" (exact). NotFound "review" for an unknown or decided review, checked first; another
// word is "unknown_action". A merge keeps the entity with more live facts (the lower id on a tie).
StoreResult<void> decide_resolution_review(const Connection& db, std::int64_t review_id, std::string_view decision);
StoreResult<EntityMergePage> list_entity_merges(const Connection& db, std::int64_t limit, std::int64_t offset);
StoreResult<std::int64_t> count_live_entity_facts(const Connection& db, std::int64_t entity_id);
// The entity with more live facts is the target; equal counts keep the lower id.
StoreResult<MergeDirection> choose_merge_direction(const Connection& db, std::int64_t a, std::int64_t b);

}  // namespace kivo::store::graph
