#pragma once
// The read side of derived facts: their rows with premise texts, one-line fact texts, proofs as full
// premise views, an entity's open blocked derivations, and the small queries the reasoning code shares
// (the live derived rows and their diff, dates from epoch seconds, id pairs). Nothing here writes.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kivo/core/fields.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct DerivedFactRow {
  std::int64_t id = 0;
  std::int64_t subject_id = 0;
  std::string subject;
  std::int64_t object_id = 0;
  std::string object;
  std::string predicate;  // the relation's label
  std::string rule;       // "transitive", "symmetric", "inverse" or "sub_property"
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_to;
  float confidence = 1.0F;
  std::string derived_at;
  std::vector<std::string> premises;  // one-line texts in chain order; "?" for one that cannot be read
};
template <class F>
void describe(F& f, DerivedFactRow& r) {
  f.record("DerivedFactRow");
  f("id", r.id);
  f("subject_id", r.subject_id);
  f("subject", r.subject);
  f("object_id", r.object_id);
  f("object", r.object);
  f("predicate", r.predicate);
  f("rule", r.rule);
  f("valid_from", r.valid_from);
  f("valid_to", r.valid_to);
  f("confidence", r.confidence);
  f("derived_at", r.derived_at);
  f("premises", r.premises);
}

struct EntityContradiction {
  std::int64_t violation_id = 0;
  std::int64_t subject_id = 0;
  std::string subject;
  std::int64_t object_id = 0;
  std::string object;
  std::string predicate;
  std::string rule;
  std::string via_label;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_to;
  std::int64_t against_fact = 0;
  std::string against_text;
  std::vector<std::int64_t> premises;
};
template <class F>
void describe(F& f, EntityContradiction& r) {
  f.record("EntityContradiction");
  f("violation_id", r.violation_id);
  f("subject_id", r.subject_id);
  f("subject", r.subject);
  f("object_id", r.object_id);
  f("object", r.object);
  f("predicate", r.predicate);
  f("rule", r.rule);
  f("via_label", r.via_label);
  f("valid_from", r.valid_from);
  f("valid_to", r.valid_to);
  f("against_fact", r.against_fact);
  f("against_text", r.against_text);
  f("premises", r.premises);
}

struct ProofStep {
  std::int64_t seq = 0;
  std::int64_t fact_id = 0;
  std::int64_t subject_id = 0;
  std::string subject;
  std::optional<std::int64_t> predicate_id;
  std::optional<std::string> predicate;
  std::optional<std::int64_t> object_id;
  std::optional<std::string> object;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_to;
  float confidence = 0.0F;
  bool retracted = false;
  std::vector<FactEvidence> evidence;
};
template <class F>
void describe(F& f, ProofStep& r) {
  f.record("ProofStep");
  f("seq", r.seq);
  f("fact_id", r.fact_id);
  f("subject_id", r.subject_id);
  f("subject", r.subject);
  f("predicate_id", r.predicate_id);
  f("predicate", r.predicate);
  f("object_id", r.object_id);
  f("object", r.object);
  f("valid_from", r.valid_from);
  f("valid_to", r.valid_to);
  f("confidence", r.confidence);
  f("retracted", r.retracted);
  f("evidence", r.evidence);
}

struct DerivedFactProof {
  DerivedFactRow derived;
  std::vector<ProofStep> steps;
};
template <class F>
void describe(F& f, DerivedFactProof& r) {
  f.record("DerivedFactProof");
  f("derived", r.derived);
  f("steps", r.steps);
}

struct FactSummary {
  std::string text;                  // subject · relation · object
  std::optional<std::string> label;  // the relation's label
};

// (subject, predicate, object, valid_from seconds, valid_to seconds): a derivation's identity.
using DerivationKey =
    std::tuple<std::int64_t, std::int64_t, std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>>;

// The derived-fact select; lists append their WHERE and ORDER BY.
inline constexpr std::string_view kDerivedFactSelect =
    "SELECT d.id, d.subject_id, s.canonical_name, d.object_id, o.canonical_name, r.label, ru.kind, d.valid_from, "
    "d.valid_to, d.confidence, d.derived_at FROM derived_facts d JOIN entities s ON s.id = d.subject_id JOIN entities "
    "o ON o.id = d.object_id JOIN relation_types r ON r.id = d.predicate_id JOIN rules ru ON ru.id = d.rule_id";
StoreResult<DerivedFactRow> read_derived_fact_row(const Statement& s);

// Premise fact ids in chain order (also known as `premise_fact_ids`).
StoreResult<std::vector<std::int64_t>> derived_fact_premises(const Connection& db, std::int64_t derived_id);
// The one-line text of any fact, live or not (also known as `stored_fact_text`); none for an unknown id.
StoreResult<std::optional<FactSummary>> fact_summary(const Connection& db, std::int64_t fact_id);
// Fills every row's premises (also known as `attach_premise_texts`).
StoreResult<void> attach_premise_summaries(const Connection& db, std::vector<DerivedFactRow>& rows);

// Live derived facts that touch the entity, newest first, with premise texts.
StoreResult<std::vector<DerivedFactRow>> derived_facts_of_entity(const Connection& db, std::int64_t entity_id);
// Open derived contradictions naming the entity as subject or object, newest first.
StoreResult<std::vector<EntityContradiction>> entity_contradictions(const Connection& db, std::int64_t entity_id);
// One derived fact, live or retired, with its premises as steps; none for an unknown id.
StoreResult<std::optional<DerivedFactProof>> derived_fact_proof(const Connection& db, std::int64_t derived_id);
// One step per fact that exists, `seq` its position in the list (gaps where a fact is gone).
StoreResult<std::vector<ProofStep>> proof_steps(const Connection& db, std::span<const std::int64_t> fact_ids);

// The live derived facts as (id, identity), read by the caller's running query.
StoreResult<std::vector<std::pair<std::int64_t, DerivationKey>>> live_derived_rows(Statement& statement);
// The ids of live rows whose identity is not wanted; matched identities are taken out of `wanted`, so
// what is left there is what still has to be stored.
template <class V>
std::vector<std::int64_t> retire_unmatched_derived(std::span<const std::pair<std::int64_t, DerivationKey>> live,
                                                   std::map<DerivationKey, V>& wanted) {
  std::vector<std::int64_t> out;
  for (const auto& [id, key] : live)
    if (wanted.erase(key) == 0) out.push_back(id);
  return out;
}

// "SELECT date(?1, 'unixepoch')"; none in, none out (also known as `format_unix_date`).
StoreResult<std::optional<std::string>> unix_date_text(const Connection& db, std::optional<std::int64_t> seconds);
// The first two columns of every row of a statement without parameters.
StoreResult<std::vector<std::pair<std::int64_t, std::int64_t>>> query_id_pairs(const Connection& db,
                                                                               std::string_view sql);
// A text that is not a JSON array of integers gives none; other items are skipped.
std::vector<std::int64_t> parse_id_list(std::string_view json_text);

}  // namespace kivo::store::graph
