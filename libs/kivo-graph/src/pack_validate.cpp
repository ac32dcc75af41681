/*
 * Checks a pack's classes and relations and hands back the first problem found as a value, or
 * nothing when all checks pass; a second function turns such a problem into a line of text. The
 * validator collects all class keys before it resolves references to them, then does the same for
 * relations, so an entry may point at one declared further down. The search for parent cycles
 * comes last because it looks parents up without a fallback and relies on unknown ones having been
 * refused already. The lookup tables hold pointers into the pack, which must stay unchanged while
 * the checks run.
 */
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "kivo/graph/names.hpp"
#include "kivo/graph/pack.hpp"

#include "unicode.hpp"

namespace kivo::graph {

namespace {

using Kind = PackProblem::Kind;

PackProblem problem(Kind kind, std::string first, std::string second = {}) {
  return PackProblem{kind, std::move(first), std::move(second)};
}

bool is_functional_allowed(std::string_view key) {
  return std::find(std::begin(kFunctionalRelationKeys), std::end(kFunctionalRelationKeys), key) !=
         std::end(kFunctionalRelationKeys);
}

// Both tables must already hold the whole pack's keys, otherwise a reference to a later entry
// would be refused as unknown. The first failed test decides the result, so the order of the tests
// fixes which problem is reported for a relation with several.
std::optional<PackProblem> check_relation(const PackRelation& r, const std::unordered_set<std::string>& classes,
                                          const std::unordered_map<std::string, const PackRelation*>& relations) {
  if (uni::trim(r.label).empty()) return problem(Kind::bad_relation, r.key, "blank label");
  for (const auto* side : {&r.domains, &r.ranges}) {
    for (const auto& c : *side) {
      if (!classes.contains(c)) return problem(Kind::unknown_class, r.key, c);
    }
  }
  if (r.temporal != "state" && r.temporal != "event" && r.temporal != "eternal") {
    return problem(Kind::bad_relation, r.key, "temporal must be state, event or eternal");
  }
  if (r.kind == "attribute") {
    const auto& d = r.datatype;
    // The test for a missing datatype has to come first, as the comparisons after it dereference
    // the optional.
    if (!d || (*d != "text" && *d != "number" && *d != "date" && *d != "bool")) {
      return problem(Kind::bad_relation, r.key, "an attribute needs a datatype");
    }
    if (r.domains.empty()) return problem(Kind::bad_relation, r.key, "an attribute needs at least one domain");
    if (!r.ranges.empty()) return problem(Kind::bad_relation, r.key, "an attribute has no ranges");
    if (r.inverse_of || r.sub_property_of) {
      return problem(Kind::bad_relation, r.key, "an attribute has no inverse or super-property");
    }
    if (r.transitive || r.symmetric || r.asymmetric || r.irreflexive) {
      return problem(Kind::bad_relation, r.key, "an attribute has no edge axioms");
    }
  } else if (r.kind == "relation") {
    // A unit is refused only here: an attribute may carry one, and the branch above lets it pass
    // unchecked.
    if (r.datatype || r.unit) return problem(Kind::bad_relation, r.key, "a relation has no datatype or unit");
    if (r.symmetric && r.asymmetric) return problem(Kind::bad_relation, r.key, "symmetric and asymmetric never both");
  } else {
    return problem(Kind::bad_relation, r.key, "kind must be relation or attribute");
  }
  // This stands after the two kind branches, so the allowed list binds attributes and relations
  // alike.
  if (r.functional && !is_functional_allowed(r.key)) return problem(Kind::functional_not_allowed, r.key);
  if (r.inverse_of) {
    const auto it = relations.find(*r.inverse_of);
    if (it == relations.end()) return problem(Kind::unknown_relation, r.key, *r.inverse_of);
    // The partner must name this relation in return. If a names b while b names c, or names
    // nothing, the comparison is unequal and a is reported with b. A relation that names itself
    // passes here, because the partner found is the relation itself, and is caught by the next
    // test.
    if (it->second->inverse_of != r.key) return problem(Kind::inverse_not_mutual, r.key, *r.inverse_of);
    if (*r.inverse_of == r.key) return problem(Kind::bad_relation, r.key, "inverse of itself; use symmetric");
  }
  if (r.sub_property_of) {
    if (!relations.contains(*r.sub_property_of)) return problem(Kind::unknown_relation, r.key, *r.sub_property_of);
    if (*r.sub_property_of == r.key) return problem(Kind::bad_relation, r.key, "sub-property of itself");
  }
  return std::nullopt;
}

// Depth-first over the parent links, with an explicit stack so that a long chain of classes cannot
// exhaust the thread's stack. The class reported is the first one met again on its own path.
std::optional<PackProblem> find_parent_cycle(const Pack& pack) {
  std::unordered_map<std::string, const PackClass*> by_key;
  for (const auto& c : pack.classes) by_key.emplace(c.key, &c);
  // Classes whose ancestors have all been followed without meeting a cycle. They are not walked
  // again, so a class shared by many descendants is expanded once.
  std::unordered_set<std::string> finished;
  std::unordered_set<std::string> on_path;
  struct Frame {
    const PackClass* cls;
    // Index of the parent to look at next, so the walk resumes where it left off when a frame
    // comes back to the top.
    std::size_t next;
  };
  std::vector<Frame> stack;
  for (const auto& start : pack.classes) {
    if (finished.contains(start.key)) continue;
    on_path.insert(start.key);
    stack.push_back({&start, 0});
    while (!stack.empty()) {
      // This reference dies as soon as a frame is pushed, so nothing may use it after the push
      // below. The parent string lives in the pack, not in the frame, and stays valid.
      Frame& top = stack.back();
      if (top.next < top.cls->parents.size()) {
        const std::string& parent = top.cls->parents[top.next++];
        // Meeting a finished class again is no cycle. With d under b and c, and both under a, the
        // walk finishes a by way of b and skips it when it comes from c.
        if (finished.contains(parent)) continue;
        // For c under a, a under b and b under a, the path is c, a, b when a turns up again, so a
        // is reported and not c. A class that is its own parent is caught here too.
        if (on_path.contains(parent)) return problem(Kind::parent_cycle, parent);
        on_path.insert(parent);
        // The lookup throws on a key that is not in the pack, hence the need for the earlier check
        // of parents.
        stack.push_back({by_key.at(parent), 0});
        continue;
      }
      on_path.erase(top.cls->key);
      finished.insert(top.cls->key);
      stack.pop_back();
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PackProblem> validate_ontology_pack(const Pack& pack) {
  std::unordered_set<std::string> class_keys;
  for (const auto& c : pack.classes) {
    if (auto bad = check_ontology_key(c.key)) return problem(Kind::bad_key, *bad);
    if (!class_keys.insert(c.key).second) return problem(Kind::duplicate_key, c.key);
  }
  // A second pass over the classes, since the key set is complete only after the first.
  for (const auto& c : pack.classes) {
    for (const auto& p : c.parents) {
      if (!class_keys.contains(p)) return problem(Kind::unknown_class, c.key, p);
    }
    for (const auto& d : c.disjoint) {
      if (!class_keys.contains(d)) return problem(Kind::unknown_class, c.key, d);
      if (d == c.key) return problem(Kind::bad_class, c.key, "disjoint with itself");
    }
    // An absent color is accepted; 15 passes and 16 is refused.
    if (c.color && *c.color > 15) {
      return problem(Kind::bad_class, c.key, "color " + std::to_string(*c.color) + " is not 0..15");
    }
    if (uni::trim(c.label).empty()) return problem(Kind::bad_class, c.key, "blank label");
    if (c.shape && *c.shape != "square" && *c.shape != "circle") {
      return problem(Kind::bad_class, c.key, "shape " + *c.shape);
    }
  }
  // Filled completely before any relation is checked, because the inverse test reads the partner's
  // own fields through these pointers.
  std::unordered_map<std::string, const PackRelation*> relations;
  for (const auto& r : pack.relations) {
    if (auto bad = check_ontology_key(r.key)) return problem(Kind::bad_key, *bad);
    if (!relations.emplace(r.key, &r).second) return problem(Kind::duplicate_key, r.key);
  }
  for (const auto& r : pack.relations) {
    if (auto p = check_relation(r, class_keys, relations)) return p;
  }
  return find_parent_cycle(pack);
}

// The meaning of the two texts depends on the kind: the second is a missing key, an inverse's key
// or a free explanation, and some kinds leave it unused. A new kind needs a case here, or its
// message comes out empty.
std::string fmt_pack_problem(const PackProblem& p) {
  switch (p.kind) {
    case Kind::invalid_json:
      return "pack is not valid JSON: " + p.first;
    case Kind::bad_key:
      return "bad key " + p.first + ": must be lowercase snake_case (a-z, 0-9, _), max 40 chars";
    case Kind::duplicate_key:
      return "duplicate key " + p.first;
    case Kind::unknown_class:
      return p.first + " points at unknown class " + p.second;
    case Kind::unknown_relation:
      return p.first + " points at unknown relation " + p.second;
    case Kind::bad_class:
      return "class " + p.first + ": " + p.second;
    case Kind::bad_relation:
      return "relation " + p.first + ": " + p.second;
    case Kind::inverse_not_mutual:
      return p.first + " is inverse of " + p.second + " but " + p.second + " does not point back";
    case Kind::parent_cycle:
      return "parent cycle through class " + p.first;
    case Kind::functional_not_allowed:
      return p.first + " is functional but is not in the allowed list";
  }
  return {};
}

}  // namespace kivo::graph
