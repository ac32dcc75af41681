/*
 * Pins which contradictions are found in an ontology made of relation axioms, subclass edges and
 * disjoint class pairs, the three arguments in that order. A defect holds its kind, the id it is
 * reported on, an optional second id and a list of the ids involved. Whole result vectors are
 * compared, so the order of defects and the absence of duplicates are part of what is tested. Long
 * rings and tall chains check the limits on how far the walks go.
 */
#include "kivo/graph/ontology_defects.hpp"

#include <gtest/gtest.h>

#include "reason_fixtures.hpp"

namespace kivo::graph {
namespace {

using testing::axioms_of;
using D = DefectKind;
using Ids = std::vector<std::int64_t>;

// Sets the inverse on one side only; a mutual pair needs an entry for both relations.
RelationAxioms inverse(std::int64_t of, std::initializer_list<const char*> flags = {}) {
  RelationAxioms a = axioms_of(flags);
  a.inverse_of = of;
  return a;
}

RelationAxioms sub(std::int64_t of) {
  RelationAxioms a;
  a.sub_property_of = of;
  return a;
}

TEST(OntologyDefects, RelationAxioms) {
  EXPECT_TRUE(find_ontology_defects({}, {}, {}).empty());
  // Relation 3 is its own inverse, which makes it symmetric, so its asymmetric flag gives a second
  // defect. 4 and 5 point at each other and are fine. 6 names 7, which states no inverse, and that
  // passes too; only a target naming a different inverse is a defect, as with 8 and 9. Targets
  // that aren't in the map, 11 and 99, are ignored.
  const AxiomMap ax = {
      {1, axioms_of({"symmetric", "asymmetric"})},
      {2, axioms_of({"transitive", "inverse_functional"})},
      {3, inverse(3, {"asymmetric"})},
      {4, inverse(5)},
      {5, inverse(4)},
      {6, inverse(7)},
      {7, axioms_of({"irreflexive"})},
      {8, inverse(9)},
      {9, inverse(10)},
      {10, inverse(11)},
      {12, inverse(99)},
  };
  EXPECT_EQ(find_ontology_defects(ax, {}, {}),
            (std::vector<OntologyDefect>{{D::symmetric_and_asymmetric, 1, {}, {}},
                                         {D::transitive_and_functional, 2, {}, {}},
                                         {D::inverse_of_itself, 3, {}, {}},
                                         {D::symmetric_and_asymmetric, 3, {}, {}},
                                         {D::inverse_not_mutual, 8, 9, {8, 9, 10}},
                                         {D::inverse_not_mutual, 9, 10, {9, 10, 11}}}));
  EXPECT_EQ(defect_kind_text(D::inherits_disjoint), "inherits_disjoint");
  EXPECT_EQ(defect_kind_text(D::sub_property_cycle), "sub_property_cycle");
}

TEST(OntologyDefects, SubPropertyCycles) {
  // 5 only leads into the cycle of 7 and 9, yet the defect is reported on it and lists it. The
  // cycle isn't reported again from 7 or 9.
  EXPECT_EQ(find_ontology_defects({{5, sub(7)}, {7, sub(9)}, {9, sub(7)}}, {}, {}),
            (std::vector<OntologyDefect>{{D::sub_property_cycle, 5, {}, {5, 7, 9}}}));
  // A walk of more than 31 moves gives up; a chain ending in a relation without one ends quietly.
  AxiomMap ring;
  for (std::int64_t i = 0; i < 40; ++i) ring[i] = sub((i + 1) % 40);
  EXPECT_TRUE(find_ontology_defects(ring, {}, {}).empty());
  AxiomMap ring31, ring32;
  for (std::int64_t i = 0; i < 31; ++i) ring31[i] = sub((i + 1) % 31);
  for (std::int64_t i = 0; i < 32; ++i) ring32[i] = sub((i + 1) % 32);
  // A ring of 31 gets back to its start on move 31 and is reported once, not once per member. A
  // ring of 32 needs one move more.
  EXPECT_EQ(find_ontology_defects(ring31, {}, {}).size(), 1u);
  EXPECT_TRUE(find_ontology_defects(ring32, {}, {}).empty());
  EXPECT_TRUE(find_ontology_defects({{1, sub(2)}, {2, sub(3)}}, {}, {}).empty());
}

TEST(OntologyDefects, SubclassCycles) {
  EXPECT_EQ(find_ontology_defects({}, {{3, 8}, {8, 3}}, {}),
            (std::vector<OntologyDefect>{{D::subclass_cycle, 3, {}, {3, 8}}}));
  // A class that is its own parent is not reported as a cycle.
  EXPECT_TRUE(find_ontology_defects({}, {{4, 4}}, {}).empty());
  // With edges both ways among 2, 4 and 6, the triangle can be walked in two directions, but both
  // have the same members and give one defect. Each cycle is reported on its smallest id.
  EXPECT_EQ(find_ontology_defects({}, {{2, 4}, {2, 6}, {4, 2}, {4, 6}, {6, 2}, {6, 4}}, {}),
            (std::vector<OntologyDefect>{{D::subclass_cycle, 2, {}, {2, 4}},
                                         {D::subclass_cycle, 2, {}, {2, 4, 6}},
                                         {D::subclass_cycle, 2, {}, {2, 6}},
                                         {D::subclass_cycle, 4, {}, {4, 6}}}));
  std::vector<ClassEdge> ring;
  // Forty classes in one ring are past the length that the walk follows, so nothing is reported.
  for (std::int64_t i = 0; i < 40; ++i) ring.push_back({i, (i + 1) % 40});
  EXPECT_TRUE(find_ontology_defects({}, ring, {}).empty());

  // Thirty layers of diamonds hold 2^30 upward paths but no cycle: the walk never leaves a start's
  // strongly connected component, so it ends at once. A cycle above such a lattice is still found.
  std::vector<ClassEdge> lattice;
  for (std::int64_t layer = 0; layer < 30; ++layer) {
    // Each layer has two classes, both with the two classes of the next layer as parents. The last
    // layer starts at 1058, so 1060 and 1061 form the top, where the cycle is added below.
    const std::int64_t base = 1000 + 2 * layer;
    for (const std::int64_t a : {base, base + 1}) {
      lattice.push_back({a, base + 2});
      lattice.push_back({a, base + 3});
    }
  }
  EXPECT_TRUE(find_ontology_defects({}, lattice, {}).empty());
  lattice.push_back({1060, 1061});
  lattice.push_back({1061, 1060});
  EXPECT_EQ(find_ontology_defects({}, lattice, {}),
            (std::vector<OntologyDefect>{{D::subclass_cycle, 1060, {}, {1060, 1061}}}));
}

TEST(OntologyDefects, Disjointness) {
  // The pair is given in both directions but reported once, on the descendant.
  EXPECT_EQ(find_ontology_defects({}, {{10, 11}, {11, 12}}, {{10, 12}, {12, 10}}),
            (std::vector<OntologyDefect>{{D::disjoint_with_ancestor, 10, 12, {}}}));
  // 20 inherits from two classes that are disjoint with each other: the larger id is the second id
  // and the smaller goes into the list.
  EXPECT_EQ(find_ontology_defects({}, {{20, 21}, {20, 22}}, {{21, 22}, {22, 21}}),
            (std::vector<OntologyDefect>{{D::inherits_disjoint, 20, 22, {21}}}));
  // Ancestors more than 32 levels up are not looked at.
  std::vector<ClassEdge> tall;
  // Class i has parent i + 1, so class 32 is exactly 32 levels above class 0.
  for (std::int64_t i = 0; i < 40; ++i) tall.push_back({i, i + 1});
  EXPECT_EQ(find_ontology_defects({}, tall, {{0, 32}, {32, 0}}),
            (std::vector<OntologyDefect>{{D::disjoint_with_ancestor, 0, 32, {}}}));
  EXPECT_TRUE(find_ontology_defects({}, tall, {{0, 33}, {33, 0}}).empty());
}

}  // namespace
}  // namespace kivo::graph
