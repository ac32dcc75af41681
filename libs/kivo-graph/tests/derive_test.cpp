#include <gtest/gtest.h>

#include "kivo/graph/reason.hpp"

#include "reason_fixtures.hpp"

namespace kivo::graph {
namespace {

using testing::axioms_of;
using testing::fact;
using testing::validities_of;
using Ids = std::vector<std::int64_t>;

TEST(PremiseValidity, FoldsEveryPremise) {
  const ValidityMap v = {{1, {10, 50}}, {2, {20, std::nullopt}}, {3, {50, std::nullopt}}};
  EXPECT_EQ(intersect_premise_validity(Ids{1, 2}, v), (ValidityInterval{20, 50}));
  EXPECT_EQ(intersect_premise_validity(Ids{1, 3}, v), std::nullopt);
  EXPECT_EQ(intersect_premise_validity(Ids{1, 9}, v), std::nullopt);
  EXPECT_EQ(intersect_premise_validity(Ids{}, v), ValidityInterval{});
  EXPECT_EQ(intersect_premise_validity(Ids{}, {}), ValidityInterval{});
  EXPECT_EQ(intersect_premise_validity(Ids{1}, {}), std::nullopt);
}

TEST(DerivedClashes, ContradictionsWithAssertedFacts) {
  constexpr std::int64_t P = 1, Q = 2;
  // p symmetric and asymmetric: the derived (b p a) contradicts the asserted (a p b).
  {
    const std::vector<FactEdge> facts = {fact(1, 10, P, 11)};
    const AxiomMap ax = {{P, axioms_of({"symmetric", "asymmetric"})}};
    const auto sat = saturate_facts(facts, ax);
    const auto check = derive_facts(sat, facts, ax, validities_of(facts));
    EXPECT_EQ(check.contradictions, (std::vector<Contradiction>{{0, 1, ViolationKind::asymmetry}}));
    EXPECT_TRUE(check.disagreements.empty());
  }
  // q functional: a derived (a q y) clashes with the asserted (a q x) only while both hold.
  for (const auto& [from, clashes] : std::vector<std::pair<std::int64_t, bool>>{{100, false}, {50, true}}) {
    RelationAxioms p;
    p.sub_property_of = Q;
    const std::vector<FactEdge> facts = {fact(1, 10, Q, 20, std::nullopt, 100), fact(2, 10, P, 21, from)};
    const AxiomMap ax = {{P, p}, {Q, axioms_of({"functional"})}};
    const auto sat = saturate_facts(facts, ax);
    ASSERT_EQ(sat.derived.size(), 1u);
    const auto check = derive_facts(sat, facts, ax, validities_of(facts));
    EXPECT_EQ(check.contradictions.size(), clashes ? 1u : 0u) << from;
    if (clashes) {
      EXPECT_EQ(check.contradictions[0], (Contradiction{0, 1, ViolationKind::functional}));
    }
  }
  // Inverse functional, and a premise missing from the validity map keeps the fact out of every check.
  {
    RelationAxioms p;
    p.sub_property_of = Q;
    const std::vector<FactEdge> facts = {fact(1, 10, Q, 20), fact(2, 11, P, 20)};
    const AxiomMap ax = {{P, p}, {Q, axioms_of({"inverse_functional"})}};
    const auto sat = saturate_facts(facts, ax);
    EXPECT_EQ(derive_facts(sat, facts, ax, validities_of(facts)).contradictions,
              (std::vector<Contradiction>{{0, 1, ViolationKind::functional}}));
    EXPECT_TRUE(derive_facts(sat, facts, ax, ValidityMap{{1, {}}}).contradictions.empty());
  }
}

TEST(DerivedClashes, RuleDisagreementsAreKeyedByTheTwoRules) {
  // p (id 5) is a sub-property of functional r (id 3); (a p x) gives (a r x) by sub_property via 5, while
  // (a r b), (b r y) would give (a r y) by transitivity via 3... r may not be both, so take s (id 4)
  // transitive with r as its super-property instead: (a s b), (b s y) gives (a s y), then (a r y).
  constexpr std::int64_t R = 3, S = 4, P = 5;
  RelationAxioms p;
  p.sub_property_of = R;
  RelationAxioms s = axioms_of({"transitive"});
  s.sub_property_of = R;
  const AxiomMap ax = {{R, axioms_of({"functional"})}, {S, s}, {P, p}};
  const std::vector<FactEdge> facts = {fact(1, 10, P, 30), fact(2, 10, S, 11), fact(3, 11, S, 31)};
  const auto sat = saturate_facts(facts, ax);
  const auto check = derive_facts(sat, facts, ax, validities_of(facts));
  EXPECT_TRUE(check.contradictions.empty());
  ASSERT_FALSE(check.disagreements.empty());
  for (const auto& d : check.disagreements) {
    EXPECT_EQ(d.kind, ViolationKind::functional);
    EXPECT_TRUE(d.first_via < d.second_via ||
                (d.first_via == d.second_via && rule_kind_text(d.first_rule) <= rule_kind_text(d.second_rule)));
    for (const auto& [j, k] : d.pairs) {
      EXPECT_LT(j, k);
      EXPECT_EQ(sat.derived[j].predicate, R);
      EXPECT_EQ(sat.derived[k].predicate, R);
      EXPECT_EQ(sat.derived[j].subject, sat.derived[k].subject);
      EXPECT_NE(sat.derived[j].object, sat.derived[k].object);
    }
  }
  // The derived r facts of subject 10: (10 r 30) via p and (10 r 11), (10 r 31) via s; the first rule of
  // every record is the lesser one: via 4 (s) before via 5 (p).
  EXPECT_EQ(check.disagreements.front().first_via, S);
  EXPECT_EQ(check.disagreements.front().first_rule, RuleKind::sub_property);
  EXPECT_EQ(derive_facts(sat, facts, ax, validities_of(facts)), check);
}

TEST(DerivedClashes, TwoRulesOfDifferentRelations) {
  // Two clashing facts, built directly: j by sub_property via p, k by transitive via r, r functional.
  constexpr std::int64_t P = 7, R = 2;
  Saturation sat;
  sat.derived = {{R, 1, 10, P, RuleKind::sub_property, {1}}, {R, 1, 11, R, RuleKind::transitive, {2, 3}}};
  const ValidityMap v = {{1, {}}, {2, {}}, {3, {}}};
  const auto check = derive_facts(sat, {}, {{R, axioms_of({"functional"})}}, v);
  EXPECT_EQ(check.disagreements,
            (std::vector<RuleDisagreement>{
                {R, RuleKind::transitive, P, RuleKind::sub_property, ViolationKind::functional, {{0, 1}}}}));
  // Nothing clashes without asymmetric, functional or inverse-functional axioms.
  EXPECT_EQ(derive_facts(sat, {}, {{R, axioms_of({"transitive"})}}, v), DerivationCheck{});
}

}  // namespace
}  // namespace kivo::graph
