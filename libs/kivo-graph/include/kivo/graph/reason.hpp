#pragma once
// The rule reasoner over the graph's live facts: saturation by the rules the relation axioms imply,
// the validity and clashes of derived facts, and the axiom checks of asserted facts. Everything here
// is pure: the graph store loads the facts and axioms and stores what comes back. Identifiers are
// signed 64-bit integers, ordered ascending as signed integers wherever an order is taken.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kivo::graph {

// When a fact holds, in seconds since the Unix epoch; an absent bound is unbounded on that side.
struct ValidityInterval {
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;

  // Both bounds present and `from` not earlier than `to`.
  bool empty() const { return from && to && *from >= *to; }
  friend bool operator==(const ValidityInterval&, const ValidityInterval&) = default;
};

// The later of the present starts and the earlier of the present ends (possibly empty).
ValidityInterval intersect(const ValidityInterval& a, const ValidityInterval& b);
// A fact that ends exactly when the other begins does not overlap it.
bool overlaps(const ValidityInterval& a, const ValidityInterval& b);

// One live asserted fact between two entities (ended facts included). The store's loader calls the
// same record `ReasoningFact`.
struct FactEdge {
  std::int64_t id = 0;
  std::int64_t predicate = 0;
  std::int64_t subject = 0;
  std::int64_t object = 0;
  ValidityInterval validity;

  friend bool operator==(const FactEdge&, const FactEdge&) = default;
};
using ReasoningFact = FactEdge;

// What the ontology says of one relation; relations without any axiom are absent from the map.
struct RelationAxioms {
  std::optional<std::int64_t> inverse_of;
  std::optional<std::int64_t> sub_property_of;
  bool transitive = false;
  bool symmetric = false;
  bool asymmetric = false;
  bool irreflexive = false;
  bool functional = false;
  bool inverse_functional = false;
};
using AxiomMap = std::map<std::int64_t, RelationAxioms>;
using ValidityMap = std::unordered_map<std::int64_t, ValidityInterval>;

enum class RuleKind : int { transitive = 0, symmetric = 1, inverse = 2, sub_property = 3 };
// "transitive", "symmetric", "inverse", "sub_property" (the `kind` texts of stored rules).
std::string_view rule_kind_text(RuleKind kind);

// One fact derived by saturation. `via` is the relation whose axiom fired; `premises` starts with the
// asserted fact the derivation began from. The store and the graph jobs call the same record
// `Derivation` and `ClosureFact`.
struct DerivedFact {
  std::int64_t predicate = 0;
  std::int64_t subject = 0;
  std::int64_t object = 0;
  std::int64_t via = 0;
  RuleKind rule = RuleKind::transitive;
  std::vector<std::int64_t> premises;

  friend bool operator==(const DerivedFact&, const DerivedFact&) = default;
};
using Derivation = DerivedFact;
using ClosureFact = DerivedFact;

struct Saturation {
  std::vector<DerivedFact> derived;  // in the order derived; other records point into it by index
  std::vector<std::int64_t> capped;  // relations that reached the derived limit, ascending

  friend bool operator==(const Saturation&, const Saturation&) = default;
};

// The bounds of saturation.
inline constexpr int kSaturationPasses = 12;
inline constexpr std::size_t kPremiseLimit = 11;
inline constexpr std::size_t kDerivedPerRelation = 20000;

enum class ViolationKind : int {
  self_loop = 0,
  asymmetry = 1,
  cycle = 2,
  functional = 3,
  signature = 4,
  derived_contradiction = 5,
};
// "self_loop", "asymmetry", "cycle", "functional", "signature", "derived_contradiction".
std::string_view violation_kind_text(ViolationKind kind);

// A derived fact that breaks an axiom together with an asserted fact (asymmetry or functional).
struct Contradiction {
  std::size_t derived = 0;  // index into Saturation::derived
  std::int64_t fact = 0;
  ViolationKind kind = ViolationKind::asymmetry;

  friend bool operator==(const Contradiction&, const Contradiction&) = default;
};
// The graph jobs' name for the same record: a derivation blocked by an asserted fact.
using BlockedDerivation = Contradiction;

// Two rules whose derived facts break an axiom together; the lesser rule (via relation, then rule text)
// comes first. `pairs` are (lower, higher) indices into Saturation::derived, ascending, each once.
struct RuleDisagreement {
  std::int64_t first_via = 0;
  RuleKind first_rule = RuleKind::transitive;
  std::int64_t second_via = 0;
  RuleKind second_rule = RuleKind::transitive;
  ViolationKind kind = ViolationKind::asymmetry;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;

  friend bool operator==(const RuleDisagreement&, const RuleDisagreement&) = default;
};

struct DerivationCheck {
  std::vector<Contradiction> contradictions;
  std::vector<RuleDisagreement> disagreements;

  friend bool operator==(const DerivationCheck&, const DerivationCheck&) = default;
};

// Asserted facts that break an axiom; `path` holds a cycle's facts, empty for the other kinds.
struct AxiomViolation {
  ViolationKind kind = ViolationKind::self_loop;
  std::int64_t left = 0;
  std::int64_t right = 0;
  std::vector<std::int64_t> path;

  friend bool operator==(const AxiomViolation&, const AxiomViolation&) = default;
};
using FoundViolation = AxiomViolation;

// Applies the transitive, symmetric, inverse and sub-property rules pass after pass (at most 12
// passes; an item with more than 11 premises is not expanded; at most 20000 derived facts per
// relation, the relations that hit it listed in `capped`). `facts` come in ascending id order.
Saturation saturate_facts(std::span<const FactEdge> facts, const AxiomMap& axioms);

// The common validity of the premises; none when a premise is unknown or the premises never hold
// together. An empty premise list is unbounded.
std::optional<ValidityInterval> intersect_premise_validity(std::span<const std::int64_t> premises,
                                                           const ValidityMap& validities);

// Derived facts that break an asymmetric, functional or inverse-functional axiom against asserted facts
// (contradictions) or against each other (rule disagreements), while both hold. The store's consistency
// run builds its derived-contradiction rows from `contradictions`.
DerivationCheck derive_facts(const Saturation& saturation, std::span<const FactEdge> facts, const AxiomMap& axioms,
                             const ValidityMap& validities);

// The cycle search's budget of search steps per relation; a relation that exhausts it reports the
// cycles found until then.
inline constexpr std::size_t kCycleSearchSteps = 1'000'000;
inline constexpr std::size_t kMaxCycleFacts = 12;

// Asserted facts that break an axiom: self loops of irreflexive relations, both directions of an
// asymmetric relation and two partners under a functional or inverse-functional relation (whenever
// each held: time plays no part), and cycles of at most 12 facts of a transitive relation, each cycle
// once and written from its smallest fact id. Relations come in ascending id order.
std::vector<AxiomViolation> check_axiom_violations(std::span<const FactEdge> facts, const AxiomMap& axioms);

}  // namespace kivo::graph
