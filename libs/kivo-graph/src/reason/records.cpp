#include <algorithm>

#include "kivo/graph/reason.hpp"

namespace kivo::graph {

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

std::string_view rule_kind_text(RuleKind kind) {
  switch (kind) {
    case RuleKind::Transitive:
      return "transitive";
    case RuleKind::Symmetric:
      return "symmetric";
    case RuleKind::Inverse:
      return "inverse";
    case RuleKind::SubProperty:
      return "sub_property";
  }
  return "transitive";
}

std::string_view violation_kind_text(ViolationKind kind) {
  switch (kind) {
    case ViolationKind::SelfLoop:
      return "self_loop";
    case ViolationKind::Asymmetry:
      return "asymmetry";
    case ViolationKind::Cycle:
      return "cycle";
    case ViolationKind::Functional:
      return "functional";
    case ViolationKind::Signature:
      return "signature";
    case ViolationKind::DerivedContradiction:
      return "derived_contradiction";
  }
  return "self_loop";
}

}  // namespace kivo::graph
