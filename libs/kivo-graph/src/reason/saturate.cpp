// Rule saturation. Every accepted fact is at once a partner of later transitive steps (in both
// directions: as the fact continued from and as the fact that continues) and a work item of the next
// pass, where its own relation's rules apply to it.
#include <algorithm>
#include <span>

#include "kivo/graph/reason.hpp"

#include "triple.hpp"

namespace kivo::graph {

namespace {

using detail::Pair;
using detail::PairHash;
using detail::Triple;
using detail::TripleHash;

constexpr std::uint32_t kNoRelation = 0xFFFFFFFFu;

// Every fact the run works with, asserted or derived, is a record: the asserted facts of relations
// with rules first (in input order), then the derived facts (in the order derived). A record is what
// the partner lists and the work items point at, so that these stay small.
struct Record {
  ValidityInterval validity;
  std::int64_t first = 0;  // an asserted fact's id; a derived fact's first premise
};

// A fact available to transitive steps, under a (relation, subject) or (relation, object) key.
struct Support {
  std::int64_t other = 0;  // the far end: the object under a subject key, the subject under an object key
  std::uint32_t record = 0;
};

// A fact whose own relation's rules are still to apply. `relation` is the place of its predicate
// among the run's relations.
struct WorkItem {
  Triple t;
  std::uint32_t record = 0;
  std::uint32_t relation = kNoRelation;
};

// Items of equal triples (asserted more than once) stay in record order, which is input order.
bool by_triple(const WorkItem& a, const WorkItem& b) {
  if (a.t != b.t) return a.t < b.t;
  return a.record < b.record;
}

// What one relation of the run is: its axioms (none for a relation only derived into), the places of
// the relations its one-fact rules derive into, and its count of derived facts.
struct Relation {
  std::int64_t id = 0;
  const RelationAxioms* axioms = nullptr;
  std::uint32_t inverse = kNoRelation;
  std::uint32_t super = kNoRelation;
  std::size_t derived = 0;
  bool capped = false;
};

class Saturator {
 public:
  Saturator(std::span<const FactEdge> facts, const AxiomMap& axioms) {
    // Only facts of relations with rules are expanded and joined (a transitive step joins facts of
    // one relation); the facts that can refuse a candidate are those of the relations the rules
    // derive into: these, their inverses and their super-relations.
    std::vector<std::int64_t> ids;
    for (const auto& [relation, ax] : axioms) {
      ids.push_back(relation);
      if (ax.inverse_of) ids.push_back(*ax.inverse_of);
      if (ax.sub_property_of) ids.push_back(*ax.sub_property_of);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    relations_.resize(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) relations_[i].id = ids[i];
    for (const auto& [relation, ax] : axioms) {
      Relation& r = relations_[place(relation)];
      r.axioms = &ax;
      if (ax.inverse_of) r.inverse = place(*ax.inverse_of);
      if (ax.sub_property_of) r.super = place(*ax.sub_property_of);
    }
    std::vector<std::pair<const FactEdge*, std::uint32_t>> ruled;
    std::size_t targeted = 0;
    for (const auto& f : facts) {
      const auto at = place(f.predicate);
      if (at == kNoRelation) continue;
      ++targeted;
      if (relations_[at].axioms) ruled.emplace_back(&f, at);
    }
    const std::size_t n = ruled.size();
    asserted_ = static_cast<std::uint32_t>(n);
    records_.reserve(2 * n);
    present_.reserve(targeted + n);
    by_subject_.reserve(n);
    by_object_.reserve(n);
    frontier_.reserve(n);
    next_.reserve(n);
    for (const auto& f : facts)
      if (place(f.predicate) != kNoRelation) present_.insert({f.predicate, f.subject, f.object});
    // Each list is given its room at once: most hold a few facts, and growing them one by one cost an
    // allocation per fact.
    std::vector<std::uint32_t> subject_count, object_count;
    for (const auto& [f, _] : ruled) {
      const auto s = by_subject_.id_of({f->predicate, f->subject});
      const auto o = by_object_.id_of({f->predicate, f->object});
      if (s >= subject_count.size()) subject_count.resize(s + 1, 0);
      if (o >= object_count.size()) object_count.resize(o + 1, 0);
      ++subject_count[s];
      ++object_count[o];
    }
    for (std::uint32_t i = 0; i < subject_count.size(); ++i) by_subject_.list(i).reserve(subject_count[i]);
    for (std::uint32_t i = 0; i < object_count.size(); ++i) by_object_.list(i).reserve(object_count[i]);
    for (const auto& [f, at] : ruled) {
      const auto record = static_cast<std::uint32_t>(records_.size());
      records_.push_back({f->validity, f->id});
      by_subject_[{f->predicate, f->subject}].push_back({f->object, record});
      by_object_[{f->predicate, f->object}].push_back({f->subject, record});
      frontier_.push_back({{f->predicate, f->subject, f->object}, record, at});
    }
    std::sort(frontier_.begin(), frontier_.end(), by_triple);
  }

  Saturation run() {
    for (int pass = 0; pass < kSaturationPasses && !frontier_.empty(); ++pass) {
      for (const auto& item : frontier_) {
        // The premises are copied into a buffer that keeps its room from item to item: the list they
        // come from may move while the item's offers add derived facts.
        const auto premises = premises_of(item.record);
        premises_.assign(premises.begin(), premises.end());
        expand(item, premises_);
      }
      frontier_.swap(next_);  // both keep their room for the next pass
      next_.clear();
      std::sort(frontier_.begin(), frontier_.end(), by_triple);
    }
    std::sort(capped_.begin(), capped_.end());
    out_.capped = std::move(capped_);
    return std::move(out_);
  }

 private:
  // The place of a relation among the run's relations, kNoRelation when it has none.
  std::uint32_t place(std::int64_t relation) const {
    const auto it = std::lower_bound(relations_.begin(), relations_.end(), relation,
                                     [](const Relation& r, std::int64_t id) { return r.id < id; });
    return it == relations_.end() || it->id != relation ? kNoRelation
                                                        : static_cast<std::uint32_t>(it - relations_.begin());
  }

  // An asserted fact is its own one premise.
  std::span<const std::int64_t> premises_of(std::uint32_t record) const {
    if (record >= asserted_) return out_.derived[record - asserted_].premises;
    return {&records_[record].first, 1};
  }

  // `first` followed by the ids of `second` that it lacks: every fact the chain rests on, once.
  std::span<const std::int64_t> join_premises(std::span<const std::int64_t> first,
                                              std::span<const std::int64_t> second) {
    joined_.assign(first.begin(), first.end());
    for (const auto id : second) {
      if (std::find(joined_.begin(), joined_.end(), id) == joined_.end()) joined_.push_back(id);
    }
    return joined_;
  }

  void expand(const WorkItem& item, std::span<const std::int64_t> premises) {
    // A relation that is only derived into has no rules of its own.
    const Relation& rel = relations_[item.relation];
    if (!rel.axioms || premises.size() > kPremiseLimit) return;
    const RelationAxioms& ax = *rel.axioms;
    const Triple& t = item.t;
    // A copy: offers add records.
    const ValidityInterval validity = records_[item.record].validity;
    if (ax.symmetric) offer({t.p, t.o, t.s}, item.relation, RuleKind::symmetric, t.p, validity, premises);
    if (ax.inverse_of) offer({*ax.inverse_of, t.o, t.s}, rel.inverse, RuleKind::inverse, t.p, validity, premises);
    if (ax.sub_property_of)
      offer({*ax.sub_property_of, t.s, t.o}, rel.super, RuleKind::sub_property, t.p, validity, premises);
    // Once a relation is capped every further fact of it is refused: skip its joins.
    if (!ax.transitive || rel.capped) return;
    // Facts continuing from the item's object: (s p o) + (o p x) gives (s p x). Entries appended while
    // the list is walked are not visited.
    if (const auto found = by_subject_.find({t.p, t.o}); found != Lists::kNone) {
      // Offers add lists and grow this one: it is found again by its number for every entry.
      const std::size_t n = by_subject_.list(found).size();
      for (std::size_t i = 0; i < n; ++i) {
        const Support entry = by_subject_.list(found)[i];
        if (entry.other == t.s) continue;
        const ValidityInterval v = intersect(validity, records_[entry.record].validity);
        if (v.empty()) continue;
        const Triple c{t.p, t.s, entry.other};
        if (!is_new(c, relations_[item.relation])) continue;  // refused anyway: spare building its premises
        offer(c, item.relation, RuleKind::transitive, t.p, v, join_premises(premises, premises_of(entry.record)));
      }
    }
    // Facts leading into the item's subject: (x p s) + (s p o) gives (x p o). Without this side a
    // partner accepted after the fact it continues would never be joined with it.
    if (const auto found = by_object_.find({t.p, t.s}); found != Lists::kNone) {
      const std::size_t n = by_object_.list(found).size();
      for (std::size_t i = 0; i < n; ++i) {
        const Support entry = by_object_.list(found)[i];
        if (entry.other == t.o) continue;
        const ValidityInterval v = intersect(records_[entry.record].validity, validity);
        if (v.empty()) continue;
        const Triple c{t.p, entry.other, t.o};
        if (!is_new(c, relations_[item.relation])) continue;
        offer(c, item.relation, RuleKind::transitive, t.p, v, join_premises(premises_of(entry.record), premises));
      }
    }
  }

  bool is_new(const Triple& t, const Relation& r) const { return t.s != t.o && !r.capped && !present_.contains(t); }

  // `relation` is the place of t.p. The premises may lie in a buffer of this run: they are copied
  // before anything is added.
  void offer(const Triple& t, std::uint32_t relation, RuleKind rule, std::int64_t via, const ValidityInterval& validity,
             std::span<const std::int64_t> premises) {
    Relation& r = relations_[relation];
    if (!is_new(t, r)) return;
    if (r.derived > kDerivedPerRelation - 1) {
      r.capped = true;
      capped_.push_back(t.p);
      return;
    }
    ++r.derived;
    present_.insert(t);
    const auto record = static_cast<std::uint32_t>(records_.size());
    records_.push_back({validity, premises.front()});
    out_.derived.push_back({t.p, t.s, t.o, via, rule, std::vector<std::int64_t>(premises.begin(), premises.end())});
    by_subject_[{t.p, t.s}].push_back({t.o, record});
    by_object_[{t.p, t.o}].push_back({t.s, record});
    next_.push_back({t, record, relation});
  }

  // Every relation with axioms and every relation they derive into, in ascending id order.
  std::vector<Relation> relations_;
  // Every asserted fact of those relations and every derived fact: a candidate among them is refused.
  detail::FlatSet<Triple, TripleHash> present_;
  std::vector<Record> records_;
  std::uint32_t asserted_ = 0;  // the records below are asserted facts, from it on derived ones
  std::vector<std::int64_t> premises_;
  std::vector<std::int64_t> joined_;
  using Lists = detail::FlatLists<Pair, PairHash, Support>;
  Lists by_subject_;
  Lists by_object_;
  std::vector<std::int64_t> capped_;
  std::vector<WorkItem> frontier_;
  std::vector<WorkItem> next_;
  Saturation out_;
};

}  // namespace

Saturation saturate_facts(std::span<const FactEdge> facts, const AxiomMap& axioms) {
  if (axioms.empty()) return {};
  return Saturator(facts, axioms).run();
}

}  // namespace kivo::graph
