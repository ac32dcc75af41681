#pragma once
// The consistency check: one look at the whole graph that keeps the axiom violations and the
// "rules_disagree" defects in step with it, keeping the user's decisions (an accepted violation stays
// resolved; one resolved by changing a fact or the axiom is reopened when it is found again), then the
// ontology defect check: on the plain connection under one hold, or over short holds of the shared one.
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/core/fields.hpp"
#include "kivo/graph/reason.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/graph/reasoning.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct NameMaps {
  std::unordered_map<std::int64_t, std::string> entities;   // id -> canonical name
  std::unordered_map<std::int64_t, std::string> relations;  // id -> label
};

// A two-column (id, text) query over the ids bound as ?1 (a JSON array).
StoreResult<std::unordered_map<std::int64_t, std::string>> lookup_names(const Connection& db, std::string_view sql,
                                                                        const std::set<std::int64_t>& ids);
// "?" for an id the maps lack.
std::string entity_name(const NameMaps& names, std::int64_t id);
std::string relation_label(const NameMaps& names, std::int64_t id);
// subject · predicate · object
std::string fact_text(const NameMaps& names, const kivo::graph::ClosureFact& fact);

struct RulesDisagreeDefect {
  std::int64_t subject = 0;  // via relation of the first rule
  std::int64_t other = 0;    // via relation of the second
  nlohmann::json detail;     // {"count", "rules"}
};
std::vector<RulesDisagreeDefect> summarise_rule_disagreements(
    std::span<const kivo::graph::ClosureFact> closure, std::span<const kivo::graph::RuleDisagreement> disagreements,
    const NameMaps& names);

using ViolationPair = std::pair<std::int64_t, std::int64_t>;  // (left fact, right fact)

// One "derived_contradiction" per blocked derivation with premises, appended to `out`: a (left, right)
// pair once, at most 50 per derived relation in one call. Answers the detail of each pair. Writes
// nothing. Also known as `collect_derived_contradictions`.
StoreResult<std::map<ViolationPair, nlohmann::json>> build_derived_contradictions(
    const Connection& db, const ReasoningFacts& facts, std::span<const kivo::graph::Derivation> derivations,
    std::span<const kivo::graph::BlockedDerivation> blocked, const NameMaps& names,
    std::vector<kivo::graph::FoundViolation>& out);
inline constexpr std::size_t kDerivedContradictionsPerRelation = 50;

struct ConsistencyReport {
  std::uint64_t edges = 0;
  std::uint64_t predicates_with_axioms = 0;
  std::uint64_t found = 0;
  std::uint64_t inserted = 0;
  std::uint64_t cleared = 0;
  std::uint64_t classes = 0;
  std::uint64_t defects_found = 0;
  std::uint64_t defects_new = 0;
  friend bool operator==(const ConsistencyReport&, const ConsistencyReport&) = default;
};
template <class F>
void describe(F& f, ConsistencyReport& r) {
  f.record("ConsistencyReport");
  f("edges", r.edges);
  f("predicates_with_axioms", r.predicates_with_axioms);
  f("found", r.found);
  f("inserted", r.inserted);
  f("cleared", r.cleared);
  f("classes", r.classes);
  f("defects_found", r.defects_found);
  f("defects_new", r.defects_new);
}

// Needs the plain connection: the reconciliation is one transaction, the defect check another.
StoreResult<ConsistencyReport> run_consistency_check(const Connection& db);
// The same check over short holds of the store lock: the facts read in pages, the signature test a
// few hundred facts a hold, the reasoning with no lock held, the findings stored in committed slices
// and the clearing of what was not found again in the last one. On a store nobody else writes
// meanwhile it leaves what the one-hold form leaves; a finding whose fact went meanwhile is left out.
// A check cut short leaves its committed findings, which the next check keeps or clears. Checks in
// one process take their turns.
StoreResult<ConsistencyReport> run_consistency_check(const StoreHandle& store, const HoldSlicing& slicing = {});

}  // namespace kivo::store::graph
