#pragma once
// The fact ledger: append-only facts with evidence. A row's content never changes after the insert;
// a change of validity is a new version that names the old row in `supersedes`, and the old row is
// invalidated in the same operation with its evidence copied over. Equal facts share subject, relation
// (null counts as equal) and object (entity id, or value text with no entity).
//
// The writers here open no transaction except where said; the user's corrections (close, reject,
// confirm, conflict decisions) each run in one transaction together with their audit row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/core/fields.hpp"
#include "kivo/graph/values.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

using kivo::graph::DatePrecision;
using kivo::graph::FactValidity;

// An entity object (its id) or a value object (any JSON value, stored as its compact text).
using FactObject = std::variant<std::int64_t, nlohmann::json>;

struct StoreFactOutcome {
  std::int64_t fact_id = 0;
  bool inserted = false;  // a new facts row was written
  friend bool operator==(const StoreFactOutcome&, const StoreFactOutcome&) = default;
};

struct ConflictCheckResult {
  std::vector<std::int64_t> closed_version_ids;
  std::uint64_t closed = 0;
  std::uint64_t conflicts = 0;
};

struct FactConflict {
  std::int64_t id = 0;
  std::string reason;
  std::string created_at;
  std::string predicate_label;
  std::int64_t old_fact_id = 0;
  std::string old_subject;
  std::optional<std::string> old_object;
  std::optional<std::string> old_valid_from;
  std::int64_t new_fact_id = 0;
  std::string new_subject;
  std::optional<std::string> new_object;
  std::optional<std::string> new_valid_from;
  float new_confidence = 0.0F;
};
template <class F>
void describe(F& f, FactConflict& r) {
  f.record("FactConflict");
  f("id", r.id);
  f("reason", r.reason);
  f("created_at", r.created_at);
  f("predicate_label", r.predicate_label);
  f("old_fact_id", r.old_fact_id);
  f("old_subject", r.old_subject);
  f("old_object", r.old_object);
  f("old_valid_from", r.old_valid_from);
  f("new_fact_id", r.new_fact_id);
  f("new_subject", r.new_subject);
  f("new_object", r.new_object);
  f("new_valid_from", r.new_valid_from);
  f("new_confidence", r.new_confidence);
}

struct ExtractionDrop {
  std::string source_kind;
  std::int64_t source_id = 0;
  std::optional<std::string> source_title;
  std::string reason;
  std::string detail;
  std::int64_t count = 0;
  std::optional<std::string> example;
};
template <class F>
void describe(F& f, ExtractionDrop& d) {
  f.record("ExtractionDrop");
  f("source_kind", d.source_kind);
  f("source_id", d.source_id);
  f("source_title", d.source_title);
  f("reason", d.reason);
  f("detail", d.detail);
  f("count", d.count);
  f("example", d.example);
}

struct FactEvidence {
  std::optional<std::string> proposed_predicate;
  std::optional<std::string> quote;
  std::int64_t chunk_id = 0;
  std::optional<std::int64_t> segment_id;
  std::string source_kind;  // "meeting_notes" reads as "meeting"
  std::int64_t source_id = 0;
  std::optional<std::string> source_title;
  std::int64_t seq = 0;
  std::int64_t source_version = 0;
  bool stale = false;
};
template <class F>
void describe(F& f, FactEvidence& r) {
  f.record("FactEvidence");
  f("proposed_predicate", r.proposed_predicate);
  f("quote", r.quote);
  f("chunk_id", r.chunk_id);
  f("segment_id", r.segment_id);
  f("source_kind", r.source_kind);
  f("source_id", r.source_id);
  f("source_title", r.source_title);
  f("seq", r.seq);
  f("source_version", r.source_version);
  f("stale", r.stale);
}

struct FactListRow {
  std::int64_t id = 0;
  std::string subject_name;
  std::optional<std::string> predicate_label;
  std::optional<std::string> object_name;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_to;
  float confidence = 0.0F;
  std::int64_t evidence_count = 0;
  std::optional<std::string> quote;
};
template <class F>
void describe(F& f, FactListRow& r) {
  f.record("FactListRow");
  f("id", r.id);
  f("subject_name", r.subject_name);
  f("predicate_label", r.predicate_label);
  f("object_name", r.object_name);
  f("valid_from", r.valid_from);
  f("valid_to", r.valid_to);
  f("confidence", r.confidence);
  f("evidence_count", r.evidence_count);
  f("quote", r.quote);
}

// The compact JSON text a value object is stored and compared as.
std::string fact_value_text(const nlohmann::json& value);

// Recognises the fact when the ledger holds it (same start: the confidence is raised to the larger one)
// or writes a new row; a dated fact replaces an equal open undated one. A fact that says it ended and
// meets an equal open fact with the same start closes that fact (a new closed version is written), so
// the end is never lost.
StoreResult<StoreFactOutcome> store_fact(const Connection& db, std::int64_t subject_id,
                                         std::optional<std::int64_t> predicate_id, const FactObject& object,
                                         const FactValidity& validity, float confidence);
// The quote is cut to 120 characters; a repeat keeps the first quote and proposed predicate (a missing
// one is filled). An unknown chunk is NotFound "chunk".
StoreResult<void> add_fact_evidence(const Connection& db, std::int64_t fact_id, std::int64_t chunk_id,
                                    std::optional<std::string_view> quote,
                                    std::optional<std::string_view> proposed_predicate);
// A new version of a live fact with the given end ("year", "month" or "day"); the old row invalidated and
// its evidence copied. A fact that is not live: nothing written, the same id answered.
StoreResult<std::int64_t> insert_closed_fact_version(const Connection& db, std::int64_t fact_id,
                                                     std::string_view valid_to, std::string_view precision);
StoreResult<void> copy_fact_evidence(const Connection& db, std::int64_t from_fact, std::int64_t to_fact);

// Functional and inverse-functional "state" relations: closes the earlier of two open facts where the
// starts tell, else records a conflict ("no_time", "simultaneous", "low_confidence").
StoreResult<ConflictCheckResult> detect_fact_conflicts(const Connection& db, std::int64_t fact_id,
                                                       std::int64_t subject_id, std::int64_t predicate_id,
                                                       std::optional<std::int64_t> object_id,
                                                       std::optional<std::string_view> object_value,
                                                       const FactValidity& validity, float confidence);
StoreResult<void> insert_fact_conflict(const Connection& db, std::int64_t old_fact, std::int64_t new_fact,
                                       std::string_view reason);
// Open conflicts one of whose facts is no longer live become resolved "stale"; answers how many.
StoreResult<std::int64_t> mark_stale_fact_conflicts(const Connection& db);
// The same sweep run by a reader: the reader's own statements leave such conflicts out whether or not
// it wrote, so a sweep that cannot write (a full disk, a read-only file) is logged and the read goes on.
void sweep_stale_fact_conflicts_for_read(const Connection& db);
// The open conflicts with both facts live, newest first.
StoreResult<std::vector<FactConflict>> list_fact_conflicts(const Connection& db, std::int64_t limit,
                                                           std::int64_t offset);
// "keep", "close" (the old fact, at the given date or the new fact's start) or "reject_new"; one
// transaction with the audit row.
StoreResult<void> resolve_fact_conflict(const Connection& db, std::int64_t conflict_id, std::string_view decision,
                                        std::optional<std::string_view> close_at);

// The user's corrections, each one transaction with its audit row ("fact.close", "fact.reject",
// "fact.confirm"). A fact that is not live is NotFound "fact".
StoreResult<std::int64_t> close_fact(const Connection& db, std::int64_t fact_id, std::string_view valid_to,
                                     DatePrecision precision);
// The same steps inside the caller's transaction.
StoreResult<std::int64_t> close_fact_in_transaction(const Connection& db, std::int64_t fact_id,
                                                    std::string_view valid_to, DatePrecision precision);
StoreResult<void> reject_fact(const Connection& db, std::int64_t fact_id);
StoreResult<void> confirm_fact(const Connection& db, std::int64_t fact_id);
// The row as it is now, live or not; absent when there is none.
StoreResult<std::optional<nlohmann::json>> read_fact_snapshot(const Connection& db, std::int64_t fact_id);

StoreResult<void> record_extraction_drop(const Connection& db, std::string_view source_kind, std::int64_t source_id,
                                         std::string_view reason, std::string_view detail,
                                         std::optional<std::string_view> example);
StoreResult<void> clear_extraction_drops(const Connection& db, std::string_view source_kind, std::int64_t source_id);
StoreResult<std::vector<ExtractionDrop>> list_extraction_drops(const Connection& db, std::int64_t limit);
StoreResult<std::vector<FactEvidence>> list_fact_evidence(const Connection& db, std::int64_t fact_id);
// Live facts none of whose evidence is in a live chunk, newest recorded first.
StoreResult<std::vector<FactListRow>> list_stale_facts(const Connection& db, std::int64_t limit, std::int64_t offset);
// Live facts below the threshold, lowest confidence first, then newest recorded.
StoreResult<std::vector<FactListRow>> list_low_confidence_facts(const Connection& db, float threshold,
                                                                std::int64_t limit, std::int64_t offset);
// The fact list statement with a condition and ordering tail; the row reader by column name.
std::string fact_list_select(std::string_view where_and_order);
StoreResult<FactListRow> read_fact_list_row(const Statement& s);

}  // namespace kivo::store::graph
