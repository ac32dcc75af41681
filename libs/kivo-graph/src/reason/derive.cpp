// Validity of derived facts and the axioms they break, against asserted facts and against each other.
#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "kivo/graph/reason.hpp"

#include "triple.hpp"

namespace kivo::graph {

namespace {

using detail::Pair;
using detail::PairHash;
using detail::Triple;
using detail::TripleHash;

// An asserted fact as seen from an index: `other` is the end compared with the derived fact, the
// object in the subject index and the subject in the object index. The triple index fills it too,
// but its lookup does not read it.
struct Asserted {
  std::int64_t other = 0;
  std::int64_t fact = 0;
  ValidityInterval validity;
};

// The rule key of a disagreement: (via, rule) pairs ordered by via id, then by rule text.
struct Rule {
  std::int64_t via = 0;
  RuleKind kind = RuleKind::transitive;
};

// Ties on the via id are broken by the rule's text and not by its enum value, so inverse comes
// before sub_property, symmetric and transitive whatever order the enum declares.
bool rule_less(const Rule& a, const Rule& b) {
  if (a.via != b.via) return a.via < b.via;
  return rule_kind_text(a.kind) < rule_kind_text(b.kind);
}

// `first` never sorts after `second`, so two facts derived by the same two rules share one key
// whichever of them was derived earlier.
struct DisagreementKey {
  Rule first, second;
  ViolationKind kind;
};

}  // namespace

// Narrows the interval premise by premise and gives up when one has no entry or nothing is left in
// common. Premises valid from 1 to 5 and from 3 to 9 leave 3 to 5. With no premises the default
// interval comes back unchanged.
std::optional<ValidityInterval> intersect_premise_validity(std::span<const std::int64_t> premises,
                                                           const ValidityMap& validities) {
  ValidityInterval folded;
  // Without any validities the answer depends only on whether there are premises, so the loop can
  // be skipped.
  if (validities.empty()) {
    if (premises.empty()) return folded;
    return std::nullopt;
  }
  for (const auto id : premises) {
    const auto it = validities.find(id);
    if (it == validities.end()) return std::nullopt;
    folded = intersect(folded, it->second);
    if (folded.empty()) return std::nullopt;
  }
  return folded;
}

// Works in two stages over the same validities: derived facts against asserted ones give the
// contradictions, then derived facts against each other give the disagreements, grouped by the
// pair of rules behind them. Facts are named in the result by their index in `saturation.derived`,
// so that list must keep its order for as long as the result is used.
DerivationCheck derive_facts(const Saturation& saturation, std::span<const FactEdge> facts, const AxiomMap& axioms,
                             const ValidityMap& validities) {
  const auto& derived = saturation.derived;
  // Parallel to `derived`. An empty slot means either that no axiom checked here needs the fact or
  // that its premises share no known validity; both stages pass over it.
  std::vector<std::optional<ValidityInterval>> valid(derived.size());
  // Only a derived fact of a relation with an axiom checked below needs its validity.
  const auto checked = [&](std::int64_t relation) {
    const auto ax = axioms.find(relation);
    return ax != axioms.end() && (ax->second.asymmetric || ax->second.functional || ax->second.inverse_functional);
  };
  for (std::size_t i = 0; i < derived.size(); ++i) {
    if (checked(derived[i].predicate)) valid[i] = intersect_premise_validity(derived[i].premises, validities);
  }

  // Each index holds only the facts of the relations whose axiom looks facts up in it.
  detail::FlatLists<Pair, PairHash, Asserted> by_subject;
  detail::FlatLists<Pair, PairHash, Asserted> by_object;
  detail::FlatLists<Triple, TripleHash, Asserted> by_triple;
  for (const auto& f : facts) {
    const auto ax = axioms.find(f.predicate);
    if (ax == axioms.end()) continue;
    if (ax->second.functional) by_subject[{f.predicate, f.subject}].push_back({f.object, f.id, f.validity});
    if (ax->second.inverse_functional) by_object[{f.predicate, f.object}].push_back({f.subject, f.id, f.validity});
    if (ax->second.asymmetric) by_triple[{f.predicate, f.subject, f.object}].push_back({f.object, f.id, f.validity});
  }

  DerivationCheck out;
  for (std::size_t i = 0; i < derived.size(); ++i) {
    if (!valid[i]) continue;
    const auto ax = axioms.find(derived[i].predicate);
    if (ax == axioms.end()) continue;
    const auto& d = derived[i];
    if (ax->second.asymmetric) {
      // An asymmetric relation is broken by the reversed triple, so the lookup swaps subject and
      // object: a derived (p, 1, 2) clashes with an asserted (p, 2, 1) if both hold at some common
      // time.
      if (const auto id = by_triple.find({d.predicate, d.object, d.subject}); id != detail::kNoList) {
        const auto& found = by_triple.list(id);
        for (const auto& a : found) {
          if (overlaps(a.validity, *valid[i])) out.contradictions.push_back({i, a.fact, ViolationKind::asymmetry});
        }
      }
    }
    if (ax->second.functional) {
      if (const auto id = by_subject.find({d.predicate, d.subject}); id != detail::kNoList) {
        const auto& found = by_subject.list(id);
        for (const auto& a : found) {
          // The same object only confirms the derived fact. A derived (p, 1, 7) contradicts an
          // asserted (p, 1, 8), and only where their validities overlap.
          if (a.other != d.object && overlaps(a.validity, *valid[i])) {
            out.contradictions.push_back({i, a.fact, ViolationKind::functional});
          }
        }
      }
    }
    if (ax->second.inverse_functional) {
      if (const auto id = by_object.find({d.predicate, d.object}); id != detail::kNoList) {
        const auto& found = by_object.list(id);
        for (const auto& a : found) {
          if (a.other != d.subject && overlaps(a.validity, *valid[i])) {
            // Reported under the same kind as the functional case. One asserted fact cannot match
            // both ways, since that case needs an equal subject and this one a different subject.
            out.contradictions.push_back({i, a.fact, ViolationKind::functional});
          }
        }
      }
    }
  }

  // Rule disagreements among derived facts that hold somewhen.
  detail::FlatLists<Pair, PairHash, std::size_t> d_subject;
  detail::FlatLists<Pair, PairHash, std::size_t> d_object;
  detail::FlatLists<Triple, TripleHash, std::size_t> d_triple;
  // Indices are appended in ascending order, which the binary search in `later` depends on.
  for (std::size_t i = 0; i < derived.size(); ++i) {
    if (!valid[i]) continue;
    const auto& d = derived[i];
    const auto ax = axioms.find(d.predicate);
    if (ax == axioms.end()) continue;
    if (ax->second.functional) d_subject[{d.predicate, d.subject}].push_back(i);
    if (ax->second.inverse_functional) d_object[{d.predicate, d.object}].push_back(i);
    if (ax->second.asymmetric) d_triple[{d.predicate, d.subject, d.object}].push_back(i);
  }
  // `keys` and `key_pairs` run in parallel: the pairs at a position belong to the key at that
  // position.
  std::vector<DisagreementKey> keys;
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> key_pairs;
  auto record = [&](std::size_t j, std::size_t k, ViolationKind kind) {
    Rule a{derived[j].via, derived[j].rule};
    Rule b{derived[k].via, derived[k].rule};
    // Only the rules are swapped, not the facts. A stored pair is always the lower index followed
    // by the higher one, so its first fact need not come from the first rule.
    if (rule_less(b, a)) std::swap(a, b);
    auto same = [&](const DisagreementKey& key) {
      return key.kind == kind && key.first.via == a.via && key.first.kind == a.kind && key.second.via == b.via &&
             key.second.kind == b.kind;
    };
    const auto it = std::find_if(keys.begin(), keys.end(), same);
    if (it == keys.end()) {
      keys.push_back({a, b, kind});
      key_pairs.push_back({{j, k}});
    } else {
      key_pairs[static_cast<std::size_t>(it - keys.begin())].push_back({j, k});
    }
  };
  for (std::size_t j = 0; j < derived.size(); ++j) {
    if (!valid[j]) continue;
    const auto ax = axioms.find(derived[j].predicate);
    if (ax == axioms.end()) continue;
    const auto& d = derived[j];
    // Visits only the entries after j, so a pair is not met again from its other end and a fact is
    // not compared with itself. With the list 2, 5, 9 and j = 5 the walk starts at 9.
    auto later = [&](const std::vector<std::size_t>& list, auto&& clash, ViolationKind kind) {
      for (auto k_it = std::upper_bound(list.begin(), list.end(), j); k_it != list.end(); ++k_it) {
        const std::size_t k = *k_it;
        if (clash(derived[k]) && overlaps(*valid[j], *valid[k])) record(j, k, kind);
      }
    };
    if (ax->second.asymmetric) {
      if (const auto id = d_triple.find({d.predicate, d.object, d.subject}); id != detail::kNoList) {
        const auto& found = d_triple.list(id);
        // The list already holds nothing but reversed triples, so there is no further condition
        // than the overlap.
        later(
            found, [](const DerivedFact&) { return true; }, ViolationKind::asymmetry);
      }
    }
    if (ax->second.functional) {
      if (const auto id = d_subject.find({d.predicate, d.subject}); id != detail::kNoList) {
        const auto& found = d_subject.list(id);
        later(
            found, [&](const DerivedFact& k) { return k.object != d.object; }, ViolationKind::functional);
      }
    }
    if (ax->second.inverse_functional) {
      if (const auto id = d_object.find({d.predicate, d.object}); id != detail::kNoList) {
        const auto& found = d_object.list(id);
        later(
            found, [&](const DerivedFact& k) { return k.subject != d.subject; }, ViolationKind::functional);
      }
    }
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto& pairs = key_pairs[i];
    // Pairs come in ascending order unless one relation is both functional and inverse functional.
    if (!std::is_sorted(pairs.begin(), pairs.end())) std::sort(pairs.begin(), pairs.end());
    // Only neighbouring repeats are dropped, so this has to follow the sort.
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    out.disagreements.push_back({keys[i].first.via, keys[i].first.kind, keys[i].second.via, keys[i].second.kind,
                                 keys[i].kind, std::move(pairs)});
  }
  // The violation kind takes no part in the comparison. Entries with equal rules but different
  // kinds keep the order in which they were first recorded, which is why the sort must be stable.
  std::stable_sort(out.disagreements.begin(), out.disagreements.end(),
                   [](const RuleDisagreement& a, const RuleDisagreement& b) {
                     if (a.first_via != b.first_via) return a.first_via < b.first_via;
                     if (a.first_rule != b.first_rule)
                       return rule_kind_text(a.first_rule) < rule_kind_text(b.first_rule);
                     if (a.second_via != b.second_via) return a.second_via < b.second_via;
                     return rule_kind_text(a.second_rule) < rule_kind_text(b.second_rule);
                   });
  return out;
}

}  // namespace kivo::graph
