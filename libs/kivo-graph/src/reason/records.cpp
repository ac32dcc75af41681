/*
 * Intersects validity intervals and gives rule and violation kinds their text.
 */
#include <algorithm>

#include "kivo/graph/reason.hpp"

namespace kivo::graph {

// A missing bound sets no limit, so the other interval's bound is taken. Intervals 1 to 5 and 3 to
// 9 give 3 to 5. Disjoint ones, such as 1 to 3 and 5 to 9, give 5 to 3, and it is left to
// `empty()` to tell.
ValidityInterval intersect(const ValidityInterval& a, const ValidityInterval& b) {
  ValidityInterval out;
  if (a.from && b.from) {
    out.from = std::max(*a.from, *b.from);
  } else {
    out.from = a.from ? a.from : b.from;
  }
  if (a.to && b.to) {
    out.to = std::min(*a.to, *b.to);
  } else {
    out.to = a.to ? a.to : b.to;
  }
  return out;
}

bool overlaps(const ValidityInterval& a, const ValidityInterval& b) { return !intersect(a, b).empty(); }

// The derivation check orders its disagreements by these texts, so changing one can reorder its
// results.
std::string_view rule_kind_text(RuleKind kind) {
  switch (kind) {
    case RuleKind::transitive:
      return "transitive";
    case RuleKind::symmetric:
      return "symmetric";
    case RuleKind::inverse:
      return "inverse";
    case RuleKind::sub_property:
      return "sub_property";
  }
  return "transitive";
}

std::string_view violation_kind_text(ViolationKind kind) {
  switch (kind) {
    case ViolationKind::self_loop:
      return "self_loop";
    case ViolationKind::asymmetry:
      return "asymmetry";
    case ViolationKind::cycle:
      return "cycle";
    case ViolationKind::functional:
      return "functional";
    case ViolationKind::signature:
      return "signature";
    case ViolationKind::derived_contradiction:
      return "derived_contradiction";
  }
  return "self_loop";
}

}  // namespace kivo::graph
