#include <gtest/gtest.h>

#include "kivo/graph/reason.hpp"

#include "reason_fixtures.hpp"

namespace kivo::graph {
namespace {

using testing::axioms_of;
using testing::fact;
using V = ViolationKind;
using Ids = std::vector<std::int64_t>;
constexpr std::int64_t P = 1;

std::vector<AxiomViolation> check(const std::vector<FactEdge>& facts, RelationAxioms ax) {
  return check_axiom_violations(facts, {{P, ax}});
}

TEST(AxiomViolations, SelfLoopsAndAsymmetry) {
  EXPECT_EQ(check({fact(1, 10, P, 10)}, axioms_of({"irreflexive"})),
            (std::vector<AxiomViolation>{{V::self_loop, 1, 1, {}}}));
  EXPECT_EQ(check({fact(1, 10, P, 10)}, axioms_of({"irreflexive", "asymmetric"})),
            (std::vector<AxiomViolation>{{V::self_loop, 1, 1, {}}}));
  EXPECT_EQ(check({fact(1, 10, P, 11), fact(2, 11, P, 10), fact(3, 10, P, 11)}, axioms_of({"asymmetric"})),
            (std::vector<AxiomViolation>{{V::asymmetry, 1, 2, {}}, {V::asymmetry, 2, 3, {}}}));
  // Time plays no part: both directions at different times clash, and the latest fact of the reverse
  // pair is the one named.
  EXPECT_EQ(check({fact(1, 10, P, 11, std::nullopt, 100), fact(2, 11, P, 10, 100)}, axioms_of({"asymmetric"})),
            (std::vector<AxiomViolation>{{V::asymmetry, 1, 2, {}}}));
  EXPECT_EQ(check({fact(1, 10, P, 11, 0, 50), fact(2, 10, P, 11, 200, 300), fact(3, 11, P, 10, 20, 40)},
                  axioms_of({"asymmetric"})),
            (std::vector<AxiomViolation>{{V::asymmetry, 2, 3, {}}}));
  // A relation without axioms breaks nothing.
  EXPECT_TRUE(
      check_axiom_violations(std::vector<FactEdge>{fact(1, 10, 9, 10)}, {{P, axioms_of({"irreflexive"})}}).empty());
}

TEST(AxiomViolations, CyclesAreWrittenFromTheirSmallestFact) {
  const auto tri = check({fact(5, 10, P, 11), fact(3, 11, P, 12), fact(9, 12, P, 10)}, axioms_of({"transitive"}));
  EXPECT_EQ(tri, (std::vector<AxiomViolation>{{V::cycle, 3, 5, {3, 9, 5}}}));
  EXPECT_EQ(check({fact(1, 10, P, 11), fact(2, 11, P, 10)}, axioms_of({"transitive"})),
            (std::vector<AxiomViolation>{{V::cycle, 1, 2, {1, 2}}}));
  EXPECT_TRUE(check({fact(1, 10, P, 10)}, axioms_of({"transitive"})).empty());

  // Closed chains of 12 and 13 facts.
  for (const int n : {12, 13}) {
    std::vector<FactEdge> ring;
    for (int i = 0; i < n; ++i) ring.push_back(fact(i + 1, 100 + i, P, 100 + (i + 1) % n));
    const auto v = check(ring, axioms_of({"transitive"}));
    EXPECT_EQ(v.size(), n == 12 ? 1u : 0u) << n;
  }
  // Two chains over the same entities through different facts are two cycles.
  const auto two = check({fact(1, 10, P, 11), fact(2, 11, P, 10), fact(3, 10, P, 11)}, axioms_of({"transitive"}));
  EXPECT_EQ(two, (std::vector<AxiomViolation>{{V::cycle, 1, 2, {1, 2}}, {V::cycle, 2, 3, {2, 3}}}));
}

TEST(AxiomViolations, CycleIdentityDoesNotDependOnFactOrder) {
  // The same cycle from every rotation of the input keeps one identity (kind, left, right).
  std::vector<FactEdge> facts = {fact(4, 10, P, 11), fact(8, 11, P, 12), fact(2, 12, P, 13), fact(6, 13, P, 10),
                                 fact(7, 20, P, 10)};
  const auto first = check(facts, axioms_of({"transitive"}));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (AxiomViolation{V::cycle, 2, 8, {2, 6, 4, 8}}));
  for (int r = 0; r < 5; ++r) {
    std::rotate(facts.begin(), facts.begin() + 1, facts.end());
    EXPECT_EQ(check(facts, axioms_of({"transitive"})), first) << r;
  }
}

TEST(AxiomViolations, CycleSearchStaysBoundedOnDenseGraphs) {
  // A complete graph of 30 entities has far too many simple paths to walk; the search ends on its step
  // budget with the cycles it found, each once.
  std::vector<FactEdge> dense;
  std::int64_t id = 1;
  for (int a = 0; a < 30; ++a) {
    for (int b = 0; b < 30; ++b) {
      if (a != b) dense.push_back(fact(id++, a, P, b));
    }
  }
  const auto v = check(dense, axioms_of({"transitive"}));
  EXPECT_FALSE(v.empty());
  std::set<Ids> keys;
  for (const auto& x : v) {
    EXPECT_LE(x.path.size(), kMaxCycleFacts);
    EXPECT_EQ(x.left, *std::min_element(x.path.begin(), x.path.end()));
    Ids key = x.path;
    std::sort(key.begin(), key.end());
    EXPECT_TRUE(keys.insert(key).second);
  }
  // Entities outside any cycle are never walked: a long acyclic chain gives nothing.
  std::vector<FactEdge> chain;
  for (int i = 0; i < 5000; ++i) chain.push_back(fact(i + 1, i, P, i + 1));
  EXPECT_TRUE(check(chain, axioms_of({"transitive"})).empty());
}

TEST(AxiomViolations, FunctionalBreaksWhateverTheTimes) {
  EXPECT_EQ(check({fact(1, 10, P, 20), fact(2, 10, P, 20), fact(3, 10, P, 21), fact(4, 10, P, 22)},
                  axioms_of({"functional"})),
            (std::vector<AxiomViolation>{{V::functional, 1, 3, {}}}));
  // One employer until 2020 and another from 2021 is still one break: time plays no part.
  EXPECT_EQ(check({fact(1, 10, P, 20, std::nullopt, 2020), fact(2, 10, P, 21, 2021)}, axioms_of({"functional"})),
            (std::vector<AxiomViolation>{{V::functional, 1, 2, {}}}));
  EXPECT_EQ(check({fact(1, 10, P, 20, std::nullopt, 2020), fact(2, 10, P, 21, 2021), fact(3, 10, P, 22, 2019)},
                  axioms_of({"functional"})),
            (std::vector<AxiomViolation>{{V::functional, 1, 2, {}}}));
  EXPECT_EQ(check({fact(1, 10, P, 20), fact(2, 11, P, 20)}, axioms_of({"inverse_functional"})),
            (std::vector<AxiomViolation>{{V::functional, 1, 2, {}}}));
  // Groups are taken in ascending order of their entity.
  EXPECT_EQ(
      check({fact(1, 30, P, 1), fact(2, 30, P, 2), fact(3, 5, P, 1), fact(4, 5, P, 2)}, axioms_of({"functional"})),
      (std::vector<AxiomViolation>{{V::functional, 3, 4, {}}, {V::functional, 1, 2, {}}}));
}

}  // namespace
}  // namespace kivo::graph
