/*
 * Builds the facts, axiom sets and validity maps of the reasoning tests from short literals.
 */
#pragma once
// Small builders for the reasoning tests.
#include <optional>

#include "kivo/graph/reason.hpp"

namespace kivo::graph::testing {

// Arguments read subject, predicate, object, but FactEdge is filled predicate first; all are
// std::int64_t, so a swap would still compile.
inline FactEdge fact(std::int64_t id, std::int64_t s, std::int64_t p, std::int64_t o,
                     std::optional<std::int64_t> from = std::nullopt, std::optional<std::int64_t> to = std::nullopt) {
  return FactEdge{id, p, s, o, ValidityInterval{from, to}};
}

inline RelationAxioms axioms_of(std::initializer_list<const char*> flags) {
  RelationAxioms a;
  for (std::string_view f : flags) {
    if (f == "transitive") a.transitive = true;
    if (f == "symmetric") a.symmetric = true;
    if (f == "asymmetric") a.asymmetric = true;
    if (f == "irreflexive") a.irreflexive = true;
    if (f == "functional") a.functional = true;
    if (f == "inverse_functional") a.inverse_functional = true;
  }
  return a;
}

inline ValidityMap validities_of(const std::vector<FactEdge>& facts) {
  ValidityMap m;
  // With a repeated id the last fact's interval wins.
  for (const auto& f : facts) m[f.id] = f.validity;
  return m;
}

}  // namespace kivo::graph::testing
