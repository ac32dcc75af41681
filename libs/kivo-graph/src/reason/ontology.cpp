// Ontology defects: contradictions of the stored axioms, subclass edges and disjointness declarations.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "kivo/graph/ontology_defects.hpp"

#include "components.hpp"

namespace kivo::graph {

namespace {

// Bounds the three graph walks below, so that a long chain ends the search instead of driving it
// on. Each walk counts its steps in its own way.
constexpr std::size_t kMaxWalk = 32;

using Parents = std::map<std::int64_t, std::vector<std::int64_t>>;

// Looks at one relation at a time, and at its declared inverse where it has one.
void relation_axioms(const AxiomMap& axioms, std::vector<OntologyDefect>& out) {
  for (const auto& [x, ax] : axioms) {
    if (ax.symmetric && ax.asymmetric) out.push_back({DefectKind::symmetric_and_asymmetric, x, {}, {}});
    if (ax.transitive && (ax.functional || ax.inverse_functional)) {
      out.push_back({DefectKind::transitive_and_functional, x, {}, {}});
    }
    if (!ax.inverse_of) continue;
    const std::int64_t y = *ax.inverse_of;
    if (y == x) {
      out.push_back({DefectKind::inverse_of_itself, x, {}, {}});
      // A relation that is its own inverse turns (x, 1, 2) into (x, 2, 1), which makes it
      // symmetric in effect and at odds with being asymmetric.
      if (ax.asymmetric) out.push_back({DefectKind::symmetric_and_asymmetric, x, {}, {}});
      continue;
    }
    const auto it = axioms.find(y);
    // An inverse that has no axioms or names no inverse itself is accepted; only one that names a
    // third relation is a defect. With 1 naming 2 and 2 naming 3, relation 1 is reported with the
    // list 1, 2, 3.
    if (it == axioms.end() || !it->second.inverse_of || *it->second.inverse_of == x) continue;
    const std::int64_t z = *it->second.inverse_of;
    out.push_back({DefectKind::inverse_not_mutual, x, y, {x, y, z}});
  }
}

// A relation has at most one super-relation, so following it is a simple walk without branches. At
// most 31 moves are made, and the one that meets a relation again must be among them.
void sub_property_cycles(const AxiomMap& axioms, std::vector<OntologyDefect>& out) {
  std::set<std::int64_t> marked;
  for (const auto& [r, ax] : axioms) {
    if (!ax.sub_property_of || marked.contains(r)) continue;
    std::vector<std::int64_t> walk{r};
    for (std::size_t move = 1; move < kMaxWalk; ++move) {
      const auto it = axioms.find(walk.back());
      if (it == axioms.end() || !it->second.sub_property_of) break;
      const std::int64_t next = *it->second.sub_property_of;
      if (std::find(walk.begin(), walk.end(), next) != walk.end()) {
        // The whole walk is marked, including a tail that only leads into the cycle. For 1 -> 2 ->
        // 3 -> 2, a start at 1 reports 1, 2, 3, and neither 2 nor 3 reports the same cycle again.
        marked.insert(walk.begin(), walk.end());
        out.push_back({DefectKind::sub_property_cycle, r, {}, walk});
        break;
      }
      walk.push_back(next);
    }
  }
}

// Searches for subclass cycles by backtracking from each class that has parents. A cycle is found
// anew from each of its members, so the sorted set of its classes serves as its identity and only
// the first find is reported. Starts come in ascending order, so that find begins at the cycle's
// lowest id.
class SubclassCycles {
 public:
  SubclassCycles(const Parents& parents, std::vector<OntologyDefect>& out)
      : parents_(parents), out_(out), comp_(detail::strongly_connected(parents)) {}

  void run() {
    for (const auto& [start, _] : parents_) {
      start_ = start;
      // Present for starts and parents alike, because the component search numbers nodes that
      // appear only as successors.
      start_comp_ = comp_.at(start);
      walk_subclass_cycles(start);
    }
  }

 private:
  // One step of the search: the parents of `cls`, with the classes above the start on the path.
  void walk_subclass_cycles(std::int64_t cls) {
    // The path leaves out the start, so cycles of up to 32 classes are found.
    if (path_.size() >= kMaxWalk) return;
    const auto it = parents_.find(cls);
    if (it == parents_.end()) return;
    for (const std::int64_t q : it->second) {
      if (q == start_) {
        // A class listed as its own parent is not reported as a cycle.
        if (path_.empty()) continue;
        std::vector<std::int64_t> cycle{start_};
        cycle.insert(cycle.end(), path_.begin(), path_.end());
        std::vector<std::int64_t> key = cycle;
        std::sort(key.begin(), key.end());
        key.erase(std::unique(key.begin(), key.end()), key.end());
        if (seen_.insert(key).second) out_.push_back({DefectKind::subclass_cycle, start_, {}, std::move(cycle)});
        continue;
      }
      if (std::find(path_.begin(), path_.end(), q) != path_.end()) continue;
      // A class outside the start's component never leads back to it: no cycle passes there.
      if (comp_.at(q) != start_comp_) continue;
      path_.push_back(q);
      walk_subclass_cycles(q);
      path_.pop_back();
    }
  }

  // Held by reference: the parent map and the defect list must outlive this object.
  const Parents& parents_;
  std::vector<OntologyDefect>& out_;
  std::unordered_map<std::int64_t, std::size_t> comp_;
  std::set<std::vector<std::int64_t>> seen_;
  std::int64_t start_ = 0;
  std::size_t start_comp_ = 0;
  // Each push is undone after its recursive call, so the path is empty again when the next start
  // begins.
  std::vector<std::int64_t> path_;
};

// Gathers the ancestors of each class, then tests the class against them and them against each
// other. Pairs are looked up in the order given: class before ancestor in the first test, smaller
// id before larger in the second.
void disjointness(const Parents& parents, const std::set<std::pair<std::int64_t, std::int64_t>>& disjoint,
                  std::vector<OntologyDefect>& out) {
  if (disjoint.empty()) return;
  for (const auto& [k, _] : parents) {
    std::set<std::int64_t> ancestors;
    std::vector<std::pair<std::int64_t, std::size_t>> stack{{k, 0}};
    while (!stack.empty()) {
      const auto [cls, steps] = stack.back();
      stack.pop_back();
      // A class 32 steps up still counts as an ancestor, but its own parents are not followed.
      if (steps > kMaxWalk - 1) continue;
      const auto it = parents.find(cls);
      if (it == parents.end()) continue;
      for (const std::int64_t p : it->second) {
        // Skipping the class itself and known ancestors also ends the walk when the parent links
        // form a cycle.
        if (p == k || ancestors.contains(p)) continue;
        ancestors.insert(p);
        stack.push_back({p, steps + 1});
      }
    }
    for (const std::int64_t a : ancestors) {
      if (disjoint.contains({k, a})) out.push_back({DefectKind::disjoint_with_ancestor, k, a, {}});
    }
    // The set is sorted, so each pair is tried once. Ancestors 3, 5, 8 give 3-5, 3-8 and 5-8; if 3
    // and 8 are disjoint, the defect names 8 and lists 3.
    for (auto a1 = ancestors.begin(); a1 != ancestors.end(); ++a1) {
      for (auto a2 = std::next(a1); a2 != ancestors.end(); ++a2) {
        if (disjoint.contains({*a1, *a2})) out.push_back({DefectKind::inherits_disjoint, k, *a2, {*a1}});
      }
    }
  }
}

}  // namespace

std::string_view defect_kind_text(DefectKind kind) {
  switch (kind) {
    case DefectKind::symmetric_and_asymmetric:
      return "symmetric_and_asymmetric";
    case DefectKind::transitive_and_functional:
      return "transitive_and_functional";
    case DefectKind::subclass_cycle:
      return "subclass_cycle";
    case DefectKind::disjoint_with_ancestor:
      return "disjoint_with_ancestor";
    case DefectKind::inherits_disjoint:
      return "inherits_disjoint";
    case DefectKind::inverse_of_itself:
      return "inverse_of_itself";
    case DefectKind::inverse_not_mutual:
      return "inverse_not_mutual";
    case DefectKind::sub_property_cycle:
      return "sub_property_cycle";
  }
  return "symmetric_and_asymmetric";
}

std::vector<OntologyDefect> find_ontology_defects(const AxiomMap& axioms, const std::vector<ClassEdge>& parent_edges,
                                                  const std::vector<ClassEdge>& disjoint_pairs) {
  Parents parents;
  for (const auto& [child, parent] : parent_edges) parents[child].push_back(parent);
  // Sorted lists fix the order in which parents are searched, and a repeated edge is followed only
  // once.
  for (auto& [_, list] : parents) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  const std::set<std::pair<std::int64_t, std::int64_t>> disjoint(disjoint_pairs.begin(), disjoint_pairs.end());

  // Defects stay grouped by check in the order of the calls below; nothing sorts them afterwards.
  std::vector<OntologyDefect> out;
  relation_axioms(axioms, out);
  sub_property_cycles(axioms, out);
  SubclassCycles(parents, out).run();
  disjointness(parents, disjoint, out);
  return out;
}

}  // namespace kivo::graph
