#pragma once
// Stored axiom violations once written: the review listing with readable texts and a hint, the premise
// chain of a blocked derivation as proof steps, and the user's decisions (accept, relax the axiom, close
// the left fact at a date, retract one of the facts). Each decision is one transaction with its audit
// rows: a failure anywhere leaves the violation and its facts as they were.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/core/fields.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/graph/derived.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct ViolationPathItem {
  std::int64_t id = 0;
  std::string text;  // "?" for a fact that is gone
};
template <class F>
void describe(F& f, ViolationPathItem& r) {
  f.record("ViolationPathItem");
  f("id", r.id);
  f("text", r.text);
}

struct ViolationRow {
  std::int64_t id = 0;
  std::string kind;
  std::optional<std::string> predicate;  // the left fact's relation label
  std::int64_t left_fact = 0;
  std::string left_text;
  std::int64_t right_fact = 0;
  std::string right_text;
  std::vector<ViolationPathItem> path;
  std::string detected_at;
  nlohmann::json detail;            // an empty object when the stored text does not parse
  std::optional<std::string> hint;  // "stale", "duplicate" or "unsure"; derived contradictions only
};
template <class F>
void describe(F& f, ViolationRow& r) {
  f.record("ViolationRow");
  f("id", r.id);
  f("kind", r.kind);
  f("predicate", r.predicate);
  f("left_fact", r.left_fact);
  f("left_text", r.left_text);
  f("right_fact", r.right_fact);
  f("right_text", r.right_text);
  f("path", r.path);
  f("detected_at", r.detected_at);
  f("detail", r.detail);
  f("hint", r.hint);
}

struct ViolationPage {
  std::vector<ViolationRow> rows;  // newest first
  std::int64_t total = 0;          // open violations
};

StoreResult<ViolationPage> list_axiom_violations(const Connection& db, std::int64_t limit, std::int64_t offset);
// None unless a "derived_contradiction" has the id; a path that does not parse gives no steps.
StoreResult<std::optional<std::vector<ProofStep>>> violation_path(const Connection& db, std::int64_t violation_id);

// "accepted", "fact_closed" (closes the left fact at `close_at`, a date `parse_partial_date` reads) or
// "axiom_relaxed". Invalid "unknown_resolution" / "close_at_required"; NotFound "violation" unless open.
StoreResult<void> resolve_axiom_violation(const Connection& db, std::int64_t violation_id, std::string_view resolution,
                                          std::optional<std::string_view> close_at,
                                          std::optional<std::string_view> decider);
// Invalidates one fact the violation names (its one fact when none is given) and resolves the violation
// "fact_retracted"; answers the fact's id. Invalid "fact_required" for any other fact.
StoreResult<std::int64_t> retract_violating_fact(const Connection& db, std::int64_t violation_id,
                                                 std::optional<std::int64_t> fact_id,
                                                 std::optional<std::string_view> decider);

}  // namespace kivo::store::graph
