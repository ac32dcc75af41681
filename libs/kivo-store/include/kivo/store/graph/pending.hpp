/*
 * Carries an uncertain statement from its first recording to the user's decision. A NewPendingFact
 * goes in through add_pending_fact, and the read calls hand it back as a PendingFact with names
 * and labels beside the ids. Confirming or rejecting then takes just the pending id, so a caller
 * needs no copy of the record to decide on it.
 */
#pragma once
// Pending facts: statements read with too little confidence wait for the user, who confirms them into
// the ledger (with their evidence and the functional check) or rejects them for good. Each decision is
// one transaction with its audit row ("pending.confirm", "pending.reject").
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/graph/values.hpp"
#include "kivo/core/fields.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct NewPendingFact {
  std::int64_t subject_id = 0;
  std::optional<std::int64_t> predicate_id;
  std::optional<std::int64_t> object_id;
  // An absent optional and an optional holding JSON null are different states, so test has_value()
  // before looking at the JSON.
  std::optional<nlohmann::json> object_value;
  std::optional<std::string> proposed_predicate;
  std::optional<std::string> valid_from;
  std::optional<kivo::graph::DatePrecision> valid_from_precision;
  std::optional<std::string> valid_to;
  std::optional<kivo::graph::DatePrecision> valid_to_precision;
  float confidence = 0.5F;
  std::optional<std::string> quote;
  std::int64_t chunk_id = 0;
};

// The precisions are plain text here, while NewPendingFact takes them as DatePrecision, so a
// record read back can't be passed on as input without converting them.
struct PendingFact {
  std::int64_t id = 0;
  std::int64_t subject_id = 0;
  std::string subject_name;
  std::optional<std::int64_t> predicate_id;
  std::optional<std::string> predicate_label;
  std::optional<std::string> proposed_predicate;
  std::optional<std::int64_t> object_id;
  std::optional<std::string> object_name;
  std::optional<nlohmann::json> object_value;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_from_precision;
  std::optional<std::string> valid_to;
  std::optional<std::string> valid_to_precision;
  float confidence = 0.0F;
  std::int64_t chunk_id = 0;
  std::string quote;                       // the stored quote, else the first 120 characters of the chunk
  std::optional<std::string> proposed_by;  // never filled by the store
  std::string created_at;
};
// Visits the fields in declaration order, not in byte order of their keys; a new field needs its
// own line here to be visited.
template <class F>
void describe(F& f, PendingFact& r) {
  f.record("PendingFact");
  f("id", r.id);
  f("subject_id", r.subject_id);
  f("subject_name", r.subject_name);
  f("predicate_id", r.predicate_id);
  f("predicate_label", r.predicate_label);
  f("proposed_predicate", r.proposed_predicate);
  f("object_id", r.object_id);
  f("object_name", r.object_name);
  f("object_value", r.object_value);
  f("valid_from", r.valid_from);
  f("valid_from_precision", r.valid_from_precision);
  f("valid_to", r.valid_to);
  f("valid_to_precision", r.valid_to_precision);
  f("confidence", r.confidence);
  f("chunk_id", r.chunk_id);
  f("quote", r.quote);
  f("proposed_by", r.proposed_by);
  f("created_at", r.created_at);
}

struct PendingAdded {
  std::int64_t id = 0;
};
// Empty on purpose: the type alone tells the outcome, and only PendingAdded has an id to give.
struct PendingRejectedBefore {};
struct PendingAlreadyKnown {};
using AddPendingOutcome = std::variant<PendingAdded, PendingRejectedBefore, PendingAlreadyKnown>;

// The total stands apart from facts.size() because limit and offset can cut the list short.
struct PendingPage {
  std::vector<PendingFact> facts;
  std::int64_t total = 0;
};

struct PendingConfirmation {
  std::int64_t fact_id = 0;
  bool created = false;
  std::uint64_t conflicts = 0;
};

// Two layers to check: a StoreResult without an error can still hold PendingRejectedBefore or
// PendingAlreadyKnown, so read the id only after testing for PendingAdded.
StoreResult<AddPendingOutcome> add_pending_fact(const Connection& db, const NewPendingFact& fact);
StoreResult<PendingFact> get_pending_fact(const Connection& db, std::int64_t id);
StoreResult<PendingPage> list_pending_facts(const Connection& db, std::int64_t limit, std::int64_t offset);
StoreResult<std::vector<PendingFact>> list_pending_facts_by_chunk(const Connection& db, std::int64_t chunk_id);
StoreResult<PendingConfirmation> confirm_pending_fact(const Connection& db, std::int64_t id);
StoreResult<void> reject_pending_fact(const Connection& db, std::int64_t id);
// Works from the record alone, with no connection and no error result, so the fact must have been
// read beforehand.
nlohmann::json pending_fact_summary(const PendingFact& fact);

}  // namespace kivo::store::graph
