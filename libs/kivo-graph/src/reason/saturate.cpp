// Rule saturation. Every accepted fact is at once a partner of later transitive steps (in both
// directions: as the fact continued from and as the fact that continues) and a work item of the next
// pass, where its own relation's rules apply to it.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "kivo/graph/reason.hpp"

#include "triple.hpp"

namespace kivo::graph {

namespace {

using detail::Pair;
using detail::PairHash;
using detail::Triple;
using detail::TripleHash;

// A fact available to transitive steps: an asserted fact (derived < 0) or a derived one.
struct Support {
  ValidityInterval validity;
  std::int64_t other = 0;  // the far end: the object under a subject key, the subject under an object key
  std::int64_t fact = 0;   // the asserted fact's id
  std::ptrdiff_t derived = -1;
};

// A fact whose own relation's rules are still to apply: an asserted fact (derived < 0, its one premise
// `fact`) or a derived one, whose premises stay in the saturation's list.
struct WorkItem {
  Triple t;
  ValidityInterval validity;
  std::int64_t fact = 0;
  std::ptrdiff_t derived = -1;
};

class Saturator {
 public:
  Saturator(std::span<const FactEdge> facts, const AxiomMap& axioms) : axioms_(axioms) {
    // Only facts of relations with rules are expanded and joined (a transitive step joins facts of
    // one relation); the facts that can refuse a candidate are those of the relations the rules
    // derive into: these, their inverses and their super-relations.
    std::unordered_set<std::int64_t> targets;
    for (const auto& [relation, ax] : axioms) {
      targets.insert(relation);
      if (ax.inverse_of) targets.insert(*ax.inverse_of);
      if (ax.sub_property_of) targets.insert(*ax.sub_property_of);
    }
    std::vector<const FactEdge*> ruled;
    for (const auto& f : facts)
      if (axioms.contains(f.predicate)) ruled.push_back(&f);
    const std::size_t n = ruled.size();
    present_.reserve(2 * n);
    by_subject_.reserve(n);
    by_object_.reserve(n);
    frontier_.reserve(n);
    for (const auto& f : facts)
      if (targets.contains(f.predicate)) present_.insert({f.predicate, f.subject, f.object});
    // Each list is given its room at once: most hold a few facts, and growing them one by one cost an
    // allocation per fact.
    std::vector<std::uint32_t> subject_count, object_count;
    for (const auto* f : ruled) {
      const auto s = by_subject_.id_of({f->predicate, f->subject});
      const auto o = by_object_.id_of({f->predicate, f->object});
      if (s >= subject_count.size()) subject_count.resize(s + 1, 0);
      if (o >= object_count.size()) object_count.resize(o + 1, 0);
      ++subject_count[s];
      ++object_count[o];
    }
    for (std::uint32_t i = 0; i < subject_count.size(); ++i) by_subject_.list(i).reserve(subject_count[i]);
    for (std::uint32_t i = 0; i < object_count.size(); ++i) by_object_.list(i).reserve(object_count[i]);
    for (const auto* f : ruled) {
      by_subject_[{f->predicate, f->subject}].push_back({f->validity, f->object, f->id, -1});
      by_object_[{f->predicate, f->object}].push_back({f->validity, f->subject, f->id, -1});
      frontier_.push_back({{f->predicate, f->subject, f->object}, f->validity, f->id, -1});
    }
    std::stable_sort(frontier_.begin(), frontier_.end(),
                     [](const WorkItem& a, const WorkItem& b) { return a.t < b.t; });
  }

  Saturation run() {
    for (int pass = 0; pass < kSaturationPasses && !frontier_.empty(); ++pass) {
      for (const auto& item : frontier_) {
        // The premises are copied into a buffer that keeps its room from item to item: the list they
        // come from may move while the item's offers add derived facts.
        if (item.derived >= 0)
          premises_.assign(out_.derived[static_cast<std::size_t>(item.derived)].premises.begin(),
                           out_.derived[static_cast<std::size_t>(item.derived)].premises.end());
        else
          premises_.assign(1, item.fact);
        expand(item, premises_);
      }
      frontier_.swap(next_);  // both keep their room for the next pass
      next_.clear();
      std::stable_sort(frontier_.begin(), frontier_.end(),
                       [](const WorkItem& a, const WorkItem& b) { return a.t < b.t; });
    }
    out_.capped.assign(capped_.begin(), capped_.end());
    std::sort(out_.capped.begin(), out_.capped.end());
    return std::move(out_);
  }

 private:
  const std::vector<std::int64_t>& support_premises(const Support& s, std::vector<std::int64_t>& one) const {
    if (s.derived >= 0) return out_.derived[static_cast<std::size_t>(s.derived)].premises;
    one.assign(1, s.fact);
    return one;
  }

  // `first` followed by the ids of `second` that it lacks: every fact the chain rests on, once.
  static std::vector<std::int64_t> join_premises(const std::vector<std::int64_t>& first,
                                                 const std::vector<std::int64_t>& second) {
    std::vector<std::int64_t> out = first;
    for (const auto id : second) {
      if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    }
    return out;
  }

  void expand(const WorkItem& item, const std::vector<std::int64_t>& premises) {
    if (axioms_.empty()) return;
    const auto it = axioms_.find(item.t.p);
    if (it == axioms_.end()) return;
    if (premises.size() > kPremiseLimit) return;
    const RelationAxioms& ax = it->second;
    const Triple& t = item.t;
    if (ax.symmetric) offer({t.p, t.o, t.s}, RuleKind::symmetric, t.p, item.validity, premises);
    if (ax.inverse_of) offer({*ax.inverse_of, t.o, t.s}, RuleKind::inverse, t.p, item.validity, premises);
    if (ax.sub_property_of) {
      offer({*ax.sub_property_of, t.s, t.o}, RuleKind::sub_property, t.p, item.validity, premises);
    }
    // Once a relation is listed as capped every further fact of it is refused: skip its joins.
    if (!ax.transitive || capped_.contains(t.p)) return;
    std::vector<std::int64_t> one;
    // Facts continuing from the item's object: (s p o) + (o p x) gives (s p x). Entries appended while
    // the list is walked are not visited.
    if (const auto found = by_subject_.find({t.p, t.o}); found != Lists::kNone) {
      // Offers add lists and grow this one: it is found again by its number for every entry.
      const std::size_t n = by_subject_.list(found).size();
      for (std::size_t i = 0; i < n; ++i) {
        const Support entry = by_subject_.list(found)[i];
        if (entry.other == t.s) continue;
        const ValidityInterval v = intersect(item.validity, entry.validity);
        if (v.empty()) continue;
        const Triple c{t.p, t.s, entry.other};
        if (!is_new(c)) continue;  // refused anyway: spare building its premises
        offer(c, RuleKind::transitive, t.p, v, join_premises(premises, support_premises(entry, one)));
      }
    }
    // Facts leading into the item's subject: (x p s) + (s p o) gives (x p o). Without this side a
    // partner accepted after the fact it continues would never be joined with it.
    if (const auto found = by_object_.find({t.p, t.s}); found != Lists::kNone) {
      const std::size_t n = by_object_.list(found).size();
      for (std::size_t i = 0; i < n; ++i) {
        const Support entry = by_object_.list(found)[i];
        if (entry.other == t.o) continue;
        const ValidityInterval v = intersect(entry.validity, item.validity);
        if (v.empty()) continue;
        const Triple c{t.p, entry.other, t.o};
        if (!is_new(c)) continue;
        offer(c, RuleKind::transitive, t.p, v, join_premises(support_premises(entry, one), premises));
      }
    }
  }

  bool is_new(const Triple& t) const {
    return t.s != t.o && (capped_.empty() || !capped_.contains(t.p)) && !present_.contains(t);
  }

  void offer(const Triple& t, RuleKind rule, std::int64_t via, const ValidityInterval& validity,
             std::vector<std::int64_t> premises) {
    if (!is_new(t)) return;
    auto& count = counts_[t.p];
    if (count > kDerivedPerRelation - 1) {
      capped_.insert(t.p);
      return;
    }
    ++count;
    present_.insert(t);
    const auto index = static_cast<std::ptrdiff_t>(out_.derived.size());
    const std::int64_t first = premises.front();
    out_.derived.push_back({t.p, t.s, t.o, via, rule, std::move(premises)});
    by_subject_[{t.p, t.s}].push_back({validity, t.o, first, index});
    by_object_[{t.p, t.o}].push_back({validity, t.s, first, index});
    next_.push_back({t, validity, first, index});
  }

  const AxiomMap& axioms_;
  // Every asserted fact of a relation with rules and every derived fact: a candidate among them is
  // refused.
  detail::FlatSet<Triple, TripleHash> present_;
  std::vector<std::int64_t> premises_;
  using Lists = detail::FlatLists<Pair, PairHash, Support>;
  Lists by_subject_;
  Lists by_object_;
  std::unordered_map<std::int64_t, std::size_t> counts_;
  std::unordered_set<std::int64_t> capped_;
  std::vector<WorkItem> frontier_;
  std::vector<WorkItem> next_;
  Saturation out_;
};

}  // namespace

Saturation saturate_facts(std::span<const FactEdge> facts, const AxiomMap& axioms) {
  return Saturator(facts, axioms).run();
}

}  // namespace kivo::graph
