#pragma once
// The reasoner's stored side: rules compiled from the relation axioms, the live facts loaded for
// reasoning, and the inference run that brings derived_facts in line with what the rules derive now.
// A derivation that an asserted fact contradicts is held back unless the user accepted that
// contradiction; derivations two rules disagree on are held back too.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivo/graph/reason.hpp"
#include "kivo/graph/values.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/hold_slicing.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

using kivo::graph::DatePrecision;

struct PremiseInfo {
  float confidence = 1.0F;
  DatePrecision from_precision = DatePrecision::unknown;
  DatePrecision to_precision = DatePrecision::unknown;
};

struct ReasoningFacts {
  std::vector<kivo::graph::ReasoningFact> facts;  // ascending id
  kivo::graph::ValidityMap validity;
  std::unordered_map<std::int64_t, PremiseInfo> premise_info;
};

struct PremiseSummary {
  DatePrecision from_precision = DatePrecision::unknown;
  DatePrecision to_precision = DatePrecision::unknown;
  float confidence = 1.0F;
  friend bool operator==(const PremiseSummary&, const PremiseSummary&) = default;
};

// (subject id, predicate id, object id, blocking fact id) of an accepted derived contradiction.
using AcceptedContradiction = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

struct InferenceReport {
  std::vector<std::pair<std::string, std::int64_t>> capped;  // (relation label or "?", derivations)
  std::int64_t rules = 0;
  std::int64_t edges = 0;
  std::int64_t derived = 0;
  std::int64_t inserted = 0;
  std::int64_t invalidated = 0;
  std::int64_t blocked = 0;
};

StoreResult<kivo::graph::AxiomMap> load_relation_axioms(const Connection& db);
StoreResult<ReasoningFacts> load_reasoning_facts(const Connection& db);
// (relation id, kind text) -> rule id; rows are written one by one and never deleted here.
StoreResult<std::map<std::pair<std::int64_t, std::string>, std::int64_t>> compile_rules(
    const Connection& db, const kivo::graph::AxiomMap& axioms);
// The one loader of accepted derived contradictions (also known as `accepted_contradiction_keys`);
// a row whose detail lacks a non-negative integer subject_id, predicate_id or object_id adds nothing.
StoreResult<std::set<AcceptedContradiction>> load_accepted_contradictions(const Connection& db);
inline StoreResult<std::set<AcceptedContradiction>> accepted_contradiction_keys(const Connection& db) {
  return load_accepted_contradictions(db);
}
// The coarsest known precision of each end among the premises and their lowest confidence (1.0 when
// none is found); also known as `premise_summary`.
PremiseSummary premise_precision_confidence(std::span<const std::int64_t> premises,
                                            const std::unordered_map<std::int64_t, PremiseInfo>& info);
inline PremiseSummary premise_summary(std::span<const std::int64_t> premises,
                                      const std::unordered_map<std::int64_t, PremiseInfo>& info) {
  return premise_precision_confidence(premises, info);
}
// Needs the plain connection: the diff against the stored derived facts is one transaction. The
// caller stamps last_inference_at first and holds the store lock for the whole run.
StoreResult<InferenceReport> run_inference(const Connection& db);

// The live facts as load_reasoning_facts reads them, page by page in id order over short holds.
StoreResult<ReasoningFacts> load_reasoning_facts(const StoreHandle& store, const HoldSlicing& slicing);

// The inference run over short holds of the store lock: the facts are read in pages, the reasoning
// runs with no lock held, and the diff is written in committed slices (stale rows invalidated first,
// then the new derivations in identity order). On a store nobody else writes meanwhile it leaves what
// run_inference leaves. A derivation whose premises changed or went after they were read is not
// written (the next run derives from what is there then); a run cut short (a failure, a crash) leaves
// committed slices that the next run completes, since every run diffs against what is stored. Runs
// in one process take their turns. The caller stamps last_inference_at first, with the lock let go.
StoreResult<InferenceReport> run_inference(const StoreHandle& store, const HoldSlicing& slicing = {});

}  // namespace kivo::store::graph
