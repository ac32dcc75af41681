#pragma once
// Contradictions of an ontology with itself: axiom clashes of one relation, inverses that do not point
// back, sub-property and subclass cycles, and classes disjoint with their own ancestors.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/graph/reason.hpp"

namespace kivo::graph {

enum class DefectKind : int {
  symmetric_and_asymmetric = 0,   // subject: relation
  transitive_and_functional = 1,  // subject: relation
  subclass_cycle = 2,             // subject: class; path: the cycle from the subject
  disjoint_with_ancestor = 3,     // subject: class; other: the ancestor
  inherits_disjoint = 4,          // subject: class; other: the second ancestor; path: the first
  inverse_of_itself = 5,          // subject: relation
  inverse_not_mutual = 6,         // subject: X; other: its inverse Y; path: X, Y, Z
  sub_property_cycle = 7,         // subject: relation; path: the walk up from it
};
// The stored `kind` texts ("symmetric_and_asymmetric", ...).
std::string_view defect_kind_text(DefectKind kind);

struct OntologyDefect {
  DefectKind kind = DefectKind::symmetric_and_asymmetric;
  std::int64_t subject = 0;
  std::optional<std::int64_t> other;
  std::vector<std::int64_t> path;

  friend bool operator==(const OntologyDefect&, const OntologyDefect&) = default;
};

// (child, parent) class edges and (a, b) disjoint pairs, the latter stored in both orientations.
using ClassEdge = std::pair<std::int64_t, std::int64_t>;

std::vector<OntologyDefect> find_ontology_defects(const AxiomMap& axioms, const std::vector<ClassEdge>& parent_edges,
                                                  const std::vector<ClassEdge>& disjoint_pairs);

}  // namespace kivo::graph
