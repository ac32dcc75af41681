// Axiom checks of asserted facts. Asymmetry and functional breaks count only while both facts hold, as
// for derived facts; cycles of a transitive relation are searched within one strongly connected
// component at a time, under a step budget, and written from their smallest fact id so that the same
// cycle keeps the same identity from one run to the next.
#include <algorithm>
#include <span>

#include "kivo/graph/reason.hpp"

#include "components.hpp"
#include "triple.hpp"

namespace kivo::graph {

namespace {

using detail::Pair;
using detail::PairHash;
using Facts = std::vector<const FactEdge*>;

// The cycles one search has reported, each by its fact ids in ascending order: the ids of all of them
// in one array, found through a table of (hash, place) probed linearly.
class CycleKeys {
 public:
  // False when the cycle is there already; otherwise it is added.
  bool insert(std::span<const std::int64_t> key) {
    if (2 * (count_ + 1) > slots_.size()) rehash(slots_.empty() ? 64 : 2 * slots_.size());
    std::size_t h = 0;
    for (const auto id : key) h = detail::mix(h, id);
    h = detail::spread(h) | 1;  // 0 marks a free slot
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.hash == 0) {
        slot = {h, ids_.size(), key.size()};
        ids_.insert(ids_.end(), key.begin(), key.end());
        ++count_;
        return true;
      }
      if (slot.hash == h && slot.size == key.size() &&
          std::equal(key.begin(), key.end(), ids_.begin() + static_cast<std::ptrdiff_t>(slot.at)))
        return false;
    }
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::size_t at = 0;
    std::size_t size = 0;
  };
  void rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    for (const auto& slot : old) {
      if (slot.hash == 0) continue;
      std::size_t j = slot.hash & mask_;
      while (slots_[j].hash != 0) j = (j + 1) & mask_;
      slots_[j] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::vector<std::int64_t> ids_;
  std::size_t count_ = 0;
  std::size_t mask_ = 0;
};

// The cycle search of one transitive relation over its entities numbered densely in ascending id
// order: the facts leaving each entity in input order, one array for all of them.
class CycleSearch {
 public:
  CycleSearch(const Facts& facts, std::vector<AxiomViolation>& out) : out_(out) {
    std::vector<std::int64_t> ends;
    ends.reserve(2 * facts.size());
    for (const auto* f : facts) {
      ends.push_back(f->subject);
      ends.push_back(f->object);
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    const auto node = [&](std::int64_t entity) {
      return static_cast<std::uint32_t>(std::lower_bound(ends.begin(), ends.end(), entity) - ends.begin());
    };
    const std::size_t nodes = ends.size();
    first_.assign(nodes + 1, 0);
    std::vector<std::uint32_t> from(facts.size());
    for (std::size_t i = 0; i < facts.size(); ++i) {
      from[i] = node(facts[i]->subject);
      ++first_[from[i] + 1];
    }
    for (std::size_t n = 0; n < nodes; ++n) first_[n + 1] += first_[n];
    edges_.resize(facts.size());
    std::vector<std::uint32_t> fill(first_.begin(), first_.end() - 1);
    for (std::size_t i = 0; i < facts.size(); ++i) edges_[fill[from[i]]++] = {facts[i], node(facts[i]->object), false};
    // Each step then knows at once whether its fact stays within the component it starts from. (A
    // walk only ever stands on entities of its start's component.)
    const auto comp = detail::strongly_connected(first_, [&](std::uint32_t e) { return edges_[e].to; });
    for (std::size_t n = 0; n < nodes; ++n)
      for (auto e = first_[n]; e < first_[n + 1]; ++e) edges_[e].inner = comp[edges_[e].to] == comp[n];
    on_path_.assign(nodes, 0);
  }

  void run() {
    // The starts in ascending entity order: every entity with a fact leaving it.
    for (std::uint32_t start = 0; start + 1 < first_.size(); ++start) {
      if (first_[start] == first_[start + 1]) continue;
      if (steps_ > kCycleSearchSteps) return;
      start_ = start;
      visit(start);
    }
  }

 private:
  struct Edge {
    const FactEdge* fact = nullptr;
    std::uint32_t to = 0;  // the object's number
    bool inner = false;    // both ends in one component
  };

  void visit(std::uint32_t at) {
    if (path_.size() > kMaxCycleFacts - 1) return;
    for (auto e = first_[at]; e < first_[at + 1]; ++e) {
      if (++steps_ > kCycleSearchSteps) return;
      const Edge& edge = edges_[e];
      if (edge.to == start_) {
        if (path_.empty()) continue;  // a self loop is never a cycle
        report(edge.fact);
        continue;
      }
      if (!edge.inner) continue;
      if (on_path_[edge.to]) continue;
      on_path_[edge.to] = 1;
      path_.push_back(edge.fact);
      visit(edge.to);
      path_.pop_back();
      on_path_[edge.to] = 0;
    }
  }

  void report(const FactEdge* closing) {
    key_.clear();
    for (const auto* f : path_) key_.push_back(f->id);
    key_.push_back(closing->id);
    std::sort(key_.begin(), key_.end());
    if (!reported_.insert(key_)) return;
    std::vector<std::int64_t> ids;
    ids.reserve(path_.size() + 1);
    for (const auto* f : path_) ids.push_back(f->id);
    ids.push_back(closing->id);
    std::rotate(ids.begin(), std::min_element(ids.begin(), ids.end()), ids.end());
    out_.push_back({ViolationKind::cycle, ids.front(), ids.back(), std::move(ids)});
  }

  std::vector<AxiomViolation>& out_;
  std::vector<std::uint32_t> first_;  // the facts leaving entity n are edges_[first_[n]] to edges_[first_[n + 1]]
  std::vector<Edge> edges_;
  std::vector<std::uint8_t> on_path_;
  CycleKeys reported_;
  std::vector<std::int64_t> key_;
  std::uint32_t start_ = 0;
  std::size_t steps_ = 0;
  Facts path_;
};

// One violation per group (the facts of one entity, in input order): its first fact and the first fact
// with another end, whenever either held; time plays no part.
void functional_break(std::span<const FactEdge* const> list, bool by_subject, std::vector<AxiomViolation>& out) {
  const auto end_of = [by_subject](const FactEdge* f) { return by_subject ? f->object : f->subject; };
  for (std::size_t j = 1; j < list.size(); ++j) {
    if (end_of(list[j]) != end_of(list[0])) {
      out.push_back({ViolationKind::functional, list[0]->id, list[j]->id, {}});
      return;
    }
  }
}

// The groups of one relation's facts by subject (or object), in ascending order of that entity.
void functional_breaks(const Facts& list, bool by_subject, Facts& sorted, std::vector<AxiomViolation>& out) {
  const auto end_of = [by_subject](const FactEdge* f) { return by_subject ? f->subject : f->object; };
  sorted.assign(list.begin(), list.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const FactEdge* a, const FactEdge* b) { return end_of(a) < end_of(b); });
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i + 1;
    while (j < sorted.size() && end_of(sorted[j]) == end_of(sorted[i])) ++j;
    if (j - i > 1) functional_break(std::span(sorted).subspan(i, j - i), by_subject, out);
    i = j;
  }
}

}  // namespace

std::vector<AxiomViolation> check_axiom_violations(std::span<const FactEdge> facts, const AxiomMap& axioms) {
  // The facts of the relations with axioms, grouped by relation in ascending order, input order within.
  Facts ruled;
  ruled.reserve(facts.size());
  for (const auto& f : facts) {
    if (axioms.contains(f.predicate)) ruled.push_back(&f);
  }
  std::stable_sort(ruled.begin(), ruled.end(),
                   [](const FactEdge* a, const FactEdge* b) { return a->predicate < b->predicate; });
  std::vector<AxiomViolation> out;
  Facts list, sorted;
  for (std::size_t at = 0; at < ruled.size();) {
    const std::int64_t relation = ruled[at]->predicate;
    std::size_t end = at + 1;
    while (end < ruled.size() && ruled[end]->predicate == relation) ++end;
    list.assign(ruled.begin() + static_cast<std::ptrdiff_t>(at), ruled.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
    const RelationAxioms& ax = axioms.at(relation);
    if (ax.irreflexive) {
      for (const auto* f : list) {
        if (f->subject == f->object) out.push_back({ViolationKind::self_loop, f->id, f->id, {}});
      }
    }
    if (ax.asymmetric) {
      // The latest fact of each (subject, object) pair so far; a fact whose reverse pair is there clashes
      // with that fact, whenever either held.
      detail::FlatIds<Pair, PairHash> pairs;
      pairs.reserve(list.size());
      std::vector<std::int64_t> latest;
      for (const auto* f : list) {
        if (f->subject == f->object) continue;
        if (const auto id = pairs.find({f->object, f->subject}); id != detail::kNoList)
          out.push_back({ViolationKind::asymmetry, latest[id], f->id, {}});
        const auto id = pairs.id_of({f->subject, f->object});
        if (id == latest.size())
          latest.push_back(f->id);
        else
          latest[id] = f->id;
      }
    }
    if (ax.transitive) CycleSearch(list, out).run();
    if (ax.functional) functional_breaks(list, true, sorted, out);
    if (ax.inverse_functional) functional_breaks(list, false, sorted, out);
  }
  return out;
}

}  // namespace kivo::graph
