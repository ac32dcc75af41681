// Axiom checks of asserted facts. Asymmetry and functional breaks count only while both facts hold, as
// for derived facts; cycles of a transitive relation are searched within one strongly connected
// component at a time, under a step budget, and written from their smallest fact id so that the same
// cycle keeps the same identity from one run to the next.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "kivo/graph/reason.hpp"

#include "components.hpp"
#include "triple.hpp"

namespace kivo::graph {

namespace {

using detail::Pair;
using detail::PairHash;
using Facts = std::vector<const FactEdge*>;

class CycleSearch {
 public:
  CycleSearch(const Facts& facts, std::vector<AxiomViolation>& out) : out_(out) {
    detail::Successors targets;
    for (const auto* f : facts) {
      adjacency_[f->subject].push_back({f});
      targets[f->subject].push_back(f->object);
    }
    const auto comp = detail::strongly_connected(targets);
    // Each step then knows at once whether its fact stays within the component it starts from and
    // where the walk goes on: no search of the components or of the adjacency per step. (A walk
    // only ever stands on entities of its start's component.)
    for (auto& [subject, edges] : adjacency_) {
      const std::size_t from = comp.at(subject);
      for (auto& e : edges) {
        e.inner = comp.at(e.fact->object) == from;
        const auto next = adjacency_.find(e.fact->object);
        e.next = next == adjacency_.end() ? nullptr : &next->second;
      }
    }
  }

  void run() {
    for (const auto& [start, edges] : adjacency_) {
      if (steps_ > kCycleSearchSteps) return;
      start_ = start;
      visit(&edges);
    }
  }

 private:
  struct Edge {
    const FactEdge* fact = nullptr;
    bool inner = false;                       // both ends in one component
    const std::vector<Edge>* next = nullptr;  // the facts leaving its object, if any
  };

  void visit(const std::vector<Edge>* edges) {
    if (path_.size() > kMaxCycleFacts - 1) return;
    if (edges == nullptr) return;
    for (const auto& e : *edges) {
      if (++steps_ > kCycleSearchSteps) return;
      const FactEdge* f = e.fact;
      const std::int64_t t = f->object;
      if (t == start_) {
        if (path_.empty()) continue;  // a self loop is never a cycle
        report(f);
        continue;
      }
      if (!e.inner) continue;
      if (std::find(on_path_.begin(), on_path_.end(), t) != on_path_.end()) continue;
      on_path_.push_back(t);
      path_.push_back(f);
      visit(e.next);
      path_.pop_back();
      on_path_.pop_back();
    }
  }

  void report(const FactEdge* closing) {
    std::vector<std::int64_t> ids;
    for (const auto* f : path_) ids.push_back(f->id);
    ids.push_back(closing->id);
    std::vector<std::int64_t> key = ids;
    std::sort(key.begin(), key.end());
    if (!reported_.insert(key).second) return;
    std::rotate(ids.begin(), std::min_element(ids.begin(), ids.end()), ids.end());
    out_.push_back({ViolationKind::cycle, ids.front(), ids.back(), ids});
  }

  std::vector<AxiomViolation>& out_;
  std::map<std::int64_t, std::vector<Edge>> adjacency_;
  std::set<std::vector<std::int64_t>> reported_;
  std::int64_t start_ = 0;
  std::size_t steps_ = 0;
  Facts path_;
  std::vector<std::int64_t> on_path_;
};

// One violation per group: the first fact that has an earlier partner with another end while both
// hold, with the earliest such partner.
void functional_breaks(const std::map<std::int64_t, Facts>& groups, bool by_subject, std::vector<AxiomViolation>& out) {
  for (const auto& [_, list] : groups) {
    bool found = false;
    for (std::size_t j = 1; j < list.size() && !found; ++j) {
      const std::int64_t end_j = by_subject ? list[j]->object : list[j]->subject;
      for (std::size_t i = 0; i < j; ++i) {
        const std::int64_t end_i = by_subject ? list[i]->object : list[i]->subject;
        if (end_i != end_j && overlaps(list[i]->validity, list[j]->validity)) {
          out.push_back({ViolationKind::functional, list[i]->id, list[j]->id, {}});
          found = true;
          break;
        }
      }
    }
  }
}

}  // namespace

std::vector<AxiomViolation> check_axiom_violations(std::span<const FactEdge> facts, const AxiomMap& axioms) {
  std::map<std::int64_t, Facts> groups;
  for (const auto& f : facts) {
    if (axioms.contains(f.predicate)) groups[f.predicate].push_back(&f);
  }
  std::vector<AxiomViolation> out;
  for (const auto& [relation, list] : groups) {
    const RelationAxioms& ax = axioms.at(relation);
    if (ax.irreflexive) {
      for (const auto* f : list) {
        if (f->subject == f->object) out.push_back({ViolationKind::self_loop, f->id, f->id, {}});
      }
    }
    if (ax.asymmetric) {
      std::unordered_map<Pair, Facts, PairHash> seen;
      for (const auto* f : list) {
        if (f->subject == f->object) continue;
        if (auto it = seen.find({f->object, f->subject}); it != seen.end()) {
          const auto& reverse = it->second;
          const auto hit = std::find_if(reverse.rbegin(), reverse.rend(),
                                        [&](const FactEdge* r) { return overlaps(r->validity, f->validity); });
          if (hit != reverse.rend()) out.push_back({ViolationKind::asymmetry, (*hit)->id, f->id, {}});
        }
        seen[{f->subject, f->object}].push_back(f);
      }
    }
    if (ax.transitive) CycleSearch(list, out).run();
    if (ax.functional) {
      std::map<std::int64_t, Facts> by_subject;
      for (const auto* f : list) by_subject[f->subject].push_back(f);
      functional_breaks(by_subject, true, out);
    }
    if (ax.inverse_functional) {
      std::map<std::int64_t, Facts> by_object;
      for (const auto* f : list) by_object[f->object].push_back(f);
      functional_breaks(by_object, false, out);
    }
  }
  return out;
}

}  // namespace kivo::graph
