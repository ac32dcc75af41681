#include <random>
#include <set>

#include <gtest/gtest.h>

#include "kivo/graph/reason.hpp"

#include "reason_fixtures.hpp"

namespace kivo::graph {
namespace {

using testing::axioms_of;
using testing::fact;
using R = RuleKind;
using Ids = std::vector<std::int64_t>;

constexpr std::int64_t P = 1, Q = 2, RR = 3;

TEST(Validity, IntersectAndOverlap) {
  const ValidityInterval a{100, 200}, b{200, std::nullopt};
  EXPECT_EQ(intersect(a, b), (ValidityInterval{200, 200}));
  EXPECT_FALSE(overlaps(a, b));
  EXPECT_EQ(intersect({}, {}), ValidityInterval{});
  EXPECT_TRUE(overlaps({}, {}));
  EXPECT_EQ(intersect({std::nullopt, 50}, {10, std::nullopt}), (ValidityInterval{10, 50}));
  EXPECT_TRUE(ValidityInterval({5, 5}).empty());
  EXPECT_FALSE(ValidityInterval({5, std::nullopt}).empty());
  EXPECT_EQ(rule_kind_text(R::sub_property), "sub_property");
  EXPECT_EQ(violation_kind_text(ViolationKind::derived_contradiction), "derived_contradiction");
}

TEST(Saturation, OneFactRulesAndTheirChains) {
  // Symmetric and transitive with only (a, b): (b, a) and nothing more.
  {
    const std::vector<FactEdge> facts = {fact(1, 10, P, 11)};
    const auto s = saturate_facts(facts, {{P, axioms_of({"symmetric", "transitive"})}});
    EXPECT_EQ(s.derived, (std::vector<DerivedFact>{{P, 11, 10, P, R::symmetric, {1}}}));
  }
  // Both directions asserted, a self loop: nothing.
  EXPECT_TRUE(
      saturate_facts(std::vector<FactEdge>{fact(1, 10, P, 11), fact(2, 11, P, 10)}, {{P, axioms_of({"symmetric"})}})
          .derived.empty());
  EXPECT_TRUE(saturate_facts(std::vector<FactEdge>{fact(1, 10, P, 10)}, {{P, axioms_of({"symmetric", "transitive"})}})
                  .derived.empty());
  // p is a sub-property of transitive r: (a r b) in pass 0, (a r c) in pass 1.
  {
    RelationAxioms p;
    p.sub_property_of = RR;
    const std::vector<FactEdge> facts = {fact(1, 10, P, 11), fact(2, 11, RR, 12)};
    const auto s = saturate_facts(facts, {{P, p}, {RR, axioms_of({"transitive"})}});
    EXPECT_EQ(s.derived, (std::vector<DerivedFact>{{RR, 10, 11, P, R::sub_property, {1}},
                                                   {RR, 10, 12, RR, R::transitive, {1, 2}}}));
  }
  // A fact already asserted under a relation without axioms of its own is not derived again into it,
  // by the sub-property or by the inverse rule.
  {
    RelationAxioms p;
    p.sub_property_of = Q;
    p.inverse_of = RR;
    const std::vector<FactEdge> facts = {fact(1, 10, P, 11), fact(2, 10, Q, 11), fact(3, 11, RR, 10)};
    EXPECT_TRUE(saturate_facts(facts, {{P, p}}).derived.empty());
  }
  // The inverse goes only the way the declaring relation says.
  {
    RelationAxioms p;
    p.inverse_of = Q;
    const std::vector<FactEdge> facts = {fact(1, 10, P, 11), fact(2, 20, Q, 21)};
    const auto s = saturate_facts(facts, {{P, p}});
    EXPECT_EQ(s.derived, (std::vector<DerivedFact>{{Q, 11, 10, P, R::inverse, {1}}}));
  }
  // A relation without axioms, an empty axiom map, no facts.
  EXPECT_TRUE(
      saturate_facts(std::vector<FactEdge>{fact(1, 10, Q, 11)}, {{P, axioms_of({"symmetric"})}}).derived.empty());
  EXPECT_TRUE(saturate_facts(std::vector<FactEdge>{fact(1, 10, P, 11)}, {}).derived.empty());
  EXPECT_EQ(saturate_facts({}, {{P, axioms_of({"symmetric"})}}), Saturation{});
}

TEST(Saturation, ACycleOfTwoFactsGivesNoFactOfAnEntityWithItself) {
  // (a p b) and (b p a): each continues the other, and the steps would give (a p a) and (b p b).
  for (const auto& axioms : {axioms_of({"transitive"}), axioms_of({"transitive", "symmetric"})})
    EXPECT_TRUE(
        saturate_facts(std::vector<FactEdge>{fact(1, 10, P, 11), fact(2, 11, P, 10)}, {{P, axioms}}).derived.empty());
  // A cycle of three still closes into every pair of distinct entities, and into no loop.
  const auto s = saturate_facts(std::vector<FactEdge>{fact(1, 10, P, 11), fact(2, 11, P, 12), fact(3, 12, P, 10)},
                                {{P, axioms_of({"transitive"})}});
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const auto& d : s.derived) pairs.insert({d.subject, d.object});
  EXPECT_EQ(pairs, (std::set<std::pair<std::int64_t, std::int64_t>>{{10, 12}, {11, 10}, {12, 11}}));
}

TEST(Saturation, TransitiveStepsRecordEveryPremiseOfADerivedPartner) {
  const std::vector<FactEdge> facts = {fact(1, 1, P, 2), fact(2, 2, P, 5), fact(3, 3, P, 1)};
  const auto s = saturate_facts(facts, {{P, axioms_of({"transitive"})}});
  // (3 p 5) goes through the derived (1 p 5): its premises are f3 and both of that partner's.
  EXPECT_EQ(s.derived, (std::vector<DerivedFact>{{P, 1, 5, P, R::transitive, {1, 2}},
                                                 {P, 3, 2, P, R::transitive, {3, 1}},
                                                 {P, 3, 5, P, R::transitive, {3, 1, 2}}}));
}

TEST(Saturation, ValidityBoundsTransitiveSteps) {
  const std::vector<FactEdge> apart = {fact(1, 10, P, 11, std::nullopt, 100), fact(2, 11, P, 12, 100)};
  EXPECT_TRUE(saturate_facts(apart, {{P, axioms_of({"transitive"})}}).derived.empty());
  const std::vector<FactEdge> together = {fact(1, 10, P, 11, std::nullopt, 100), fact(2, 11, P, 12, 99)};
  EXPECT_EQ(saturate_facts(together, {{P, axioms_of({"transitive"})}}).derived.size(), 1u);
}

TEST(Saturation, PartnerDerivedAfterTheFactItContinuesIsJoined) {
  // q (declared inverse of transitive p) gives (11 p 12) only after the item (10 p 11) was expanded; the
  // step (10 p 11) + (11 p 12) must still be taken.
  RelationAxioms q;
  q.inverse_of = P;
  const std::vector<FactEdge> facts = {fact(1, 10, P, 11), fact(2, 12, Q, 11)};
  const auto s = saturate_facts(facts, {{P, axioms_of({"transitive"})}, {Q, q}});
  EXPECT_EQ(s.derived,
            (std::vector<DerivedFact>{{P, 11, 12, Q, R::inverse, {2}}, {P, 10, 12, P, R::transitive, {1, 2}}}));
}

TEST(Saturation, PremiseAndDerivedLimits) {
  // A chain of 13 facts: each derived fact names exactly the chain's facts between its ends, in order.
  std::vector<FactEdge> chain;
  for (int i = 0; i < 13; ++i) chain.push_back(fact(i + 1, 100 + i, P, 101 + i));
  const auto s = saturate_facts(chain, {{P, axioms_of({"transitive"})}});
  EXPECT_FALSE(s.derived.empty());
  for (const auto& d : s.derived) {
    Ids expected;
    for (std::int64_t id = d.subject - 99; id <= d.object - 100; ++id) expected.push_back(id);
    EXPECT_EQ(d.premises, expected) << d.subject << " " << d.object;
  }
  EXPECT_TRUE(s.capped.empty());

  // A hub: 201 x 100 transitive pairs give 20100 candidates of p; the limit keeps 20000, lists p once and
  // lets the other relation's derivations go on.
  std::vector<FactEdge> hub;
  std::int64_t id = 1;
  for (int i = 0; i < 201; ++i) hub.push_back(fact(id++, 1000 + i, P, 1));
  for (int i = 0; i < 100; ++i) hub.push_back(fact(id++, 1, P, 5000 + i));
  hub.push_back(fact(id++, 7, Q, 8));
  const auto capped = saturate_facts(hub, {{P, axioms_of({"transitive"})}, {Q, axioms_of({"symmetric"})}});
  std::size_t of_p = 0, of_q = 0;
  for (const auto& d : capped.derived) (d.predicate == P ? of_p : of_q) += 1;
  EXPECT_EQ(of_p, kDerivedPerRelation);
  EXPECT_EQ(of_q, 1u);
  EXPECT_EQ(capped.capped, Ids{P});
}

TEST(Saturation, PassAndPremiseLimitsActSilently) {
  // A ladder of 14 super-properties: pass k derives the (k + 2)th relation, so the 13th is accepted in
  // pass 11 and never expanded; the 14th is never derived.
  AxiomMap ladder;
  for (std::int64_t r = 1; r < 14; ++r) {
    RelationAxioms a;
    a.sub_property_of = r + 1;
    ladder[r] = a;
  }
  const auto climbed = saturate_facts(std::vector<FactEdge>{fact(1, 10, 1, 11)}, ladder);
  ASSERT_EQ(climbed.derived.size(), 12u);
  EXPECT_EQ(climbed.derived.back().predicate, 13);
  EXPECT_TRUE(climbed.capped.empty());

  // A transitive p below a plain q: every derived p fact of at most 11 premises is expanded and gives
  // its q fact; those of 12 or more give none.
  RelationAxioms p = axioms_of({"transitive"});
  p.sub_property_of = Q;
  std::vector<FactEdge> chain;
  for (int i = 0; i < 13; ++i) chain.push_back(fact(i + 1, 100 + i, P, 101 + i));
  const auto s = saturate_facts(chain, {{P, p}});
  std::set<std::pair<std::int64_t, std::int64_t>> q_facts;
  for (const auto& d : s.derived) {
    if (d.predicate == Q) q_facts.insert({d.subject, d.object});
  }
  std::size_t long_ones = 0;
  for (const auto& d : s.derived) {
    if (d.predicate != P) continue;
    const bool expanded = d.premises.size() <= kPremiseLimit;
    long_ones += expanded ? 0 : 1;
    EXPECT_EQ(q_facts.contains({d.subject, d.object}), expanded) << d.subject << " " << d.object;
  }
  EXPECT_GT(long_ones, 0u);
}

// Brute-force closure of the same rules, ignoring validity: iterate to a fixpoint.
std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> closure(const std::vector<FactEdge>& facts,
                                                                       const AxiomMap& axioms) {
  using T = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  std::set<T> all;
  for (const auto& f : facts) all.insert({f.predicate, f.subject, f.object});
  const std::set<T> known = all;
  bool grew = true;
  while (grew) {
    grew = false;
    std::set<T> add;
    for (const auto& [p, s, o] : all) {
      const auto it = axioms.find(p);
      if (it == axioms.end()) continue;
      const auto& ax = it->second;
      if (ax.symmetric) add.insert({p, o, s});
      if (ax.inverse_of) add.insert({*ax.inverse_of, o, s});
      if (ax.sub_property_of) add.insert({*ax.sub_property_of, s, o});
      if (ax.transitive) {
        for (const auto& [p2, s2, o2] : all) {
          if (p2 == p && s2 == o) add.insert({p, s, o2});
        }
      }
    }
    for (const auto& t : add) {
      if (std::get<1>(t) != std::get<2>(t) && all.insert(t).second) grew = true;
    }
  }
  std::set<T> derived;
  for (const auto& t : all) {
    if (!known.contains(t)) derived.insert(t);
  }
  return derived;
}

TEST(Saturation, EqualsBruteForceClosureOnRandomGraphs) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 400; ++round) {
    AxiomMap axioms;
    const int relations = 1 + static_cast<int>(rng() % 3);
    for (int r = 1; r <= relations; ++r) {
      RelationAxioms a;
      a.transitive = rng() % 2;
      a.symmetric = rng() % 3 == 0;
      if (rng() % 3 == 0) a.inverse_of = 1 + static_cast<std::int64_t>(rng() % relations);
      if (rng() % 3 == 0) a.sub_property_of = 1 + static_cast<std::int64_t>(rng() % relations);
      if (a.inverse_of == r) a.inverse_of.reset();
      if (a.sub_property_of == r) a.sub_property_of.reset();
      axioms[r] = a;
    }
    std::vector<FactEdge> facts;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int i = 1; i <= n; ++i) {
      facts.push_back(fact(i, static_cast<std::int64_t>(rng() % 5), 1 + static_cast<std::int64_t>(rng() % relations),
                           static_cast<std::int64_t>(rng() % 5)));
    }
    const auto s = saturate_facts(facts, axioms);
    std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> got;
    for (const auto& d : s.derived) {
      EXPECT_TRUE(got.insert({d.predicate, d.subject, d.object}).second) << "round " << round;
      EXPECT_NE(d.subject, d.object);
      ASSERT_FALSE(d.premises.empty());
      // Every premise is an input fact, each named once, and together they entail the derived fact.
      std::vector<FactEdge> used;
      for (const auto id : d.premises) {
        EXPECT_EQ(std::count(d.premises.begin(), d.premises.end(), id), 1);
        ASSERT_TRUE(id >= 1 && id <= n);
        used.push_back(facts[static_cast<std::size_t>(id - 1)]);
      }
      const auto from_premises = closure(used, axioms);
      EXPECT_TRUE(from_premises.contains({d.predicate, d.subject, d.object}) ||
                  std::any_of(used.begin(), used.end(),
                              [&](const FactEdge& f) {
                                return f.predicate == d.predicate && f.subject == d.subject && f.object == d.object;
                              }))
          << "round " << round;
    }
    EXPECT_EQ(got, closure(facts, axioms)) << "round " << round;
    EXPECT_TRUE(s.capped.empty());
    EXPECT_EQ(saturate_facts(facts, axioms), s) << "round " << round;
  }
}

}  // namespace
}  // namespace kivo::graph
