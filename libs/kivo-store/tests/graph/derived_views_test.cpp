// Derived facts as people read them: one-line fact texts, derived rows with premise texts, proofs of
// live and retired derived facts, an entity's blocked derivations.
#include <gtest/gtest.h>

#include "kivo/store/graph/derived.hpp"
#include "kivo/store/graph/reasoning.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;

constexpr const char* kGraph = R"sql(
INSERT INTO relation_types (id, key, label, is_transitive) VALUES (1, 'part_of', 'part of', 1);
INSERT INTO relation_types (id, key, label, kind, datatype) VALUES (2, 'size', 'size', 'attribute', 'number');
INSERT INTO entities (id, canonical_name) VALUES (2, 'Wheel'), (3, 'Car'), (4, 'Fleet');
INSERT INTO notes (id, title, body) VALUES (1, 'n', 'b');
INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash) VALUES (1, 'note', 1, 0, 't', 'h');
INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision, confidence) VALUES
  (10, 2, 1, 3, '2024-01-01', 'day', 0.5), (11, 3, 1, 4, NULL, NULL, 1.0);
INSERT INTO facts (id, subject_id, predicate_id, object_value) VALUES
  (12, 2, 2, '{"value":42}'), (13, 2, 2, '{"summary":"large","value":42}'), (14, 2, 2, '"plain"');
INSERT INTO facts (id, subject_id, object_id) VALUES (15, 2, 4);
INSERT INTO fact_evidence (fact_id, chunk_id, quote, source_kind, source_id) VALUES (10, 1, 'q', 'note', 1);
)sql";

TEST(FactSummary, ReadsEveryKindOfFact) {
  auto db = fresh_db("derived");
  ASSERT_OK(db.execute_batch(kGraph));
  struct Case {
    std::int64_t id;
    std::string text;
    std::optional<std::string> label;
  };
  for (const auto& c : std::vector<Case>{{10, "Wheel · part of · Car", "part of"},
                                         {12, "Wheel · size · 42", "size"},
                                         {13, "Wheel · size · large", "size"},
                                         {14, "Wheel · size · \"plain\"", "size"},
                                         {15, "Wheel · ? · Fleet", std::nullopt}}) {
    const auto s = V(fact_summary(db, c.id));
    ASSERT_TRUE(s) << c.id;
    EXPECT_EQ(s->text, c.text) << c.id;
    EXPECT_EQ(s->label, c.label) << c.id;
  }
  EXPECT_FALSE(V(fact_summary(db, 99)));
}

TEST(DerivedViews, RowsProofsAndTheirPremises) {
  auto db = fresh_db("derived");
  ASSERT_OK(db.execute_batch(kGraph));
  ASSERT_EQ(V(run_inference(db)).inserted, 1);
  const auto id = V(db.query_int("SELECT id FROM derived_facts"));

  // Listed for its subject and its object; the middle entity is neither.
  for (const std::int64_t entity : {2, 4}) {
    const auto rows = V(derived_facts_of_entity(db, entity));
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].subject, "Wheel");
    EXPECT_EQ(rows[0].object, "Fleet");
    EXPECT_EQ(rows[0].rule, "transitive");
    EXPECT_EQ(rows[0].valid_from, "2024-01-01");
    EXPECT_FLOAT_EQ(rows[0].confidence, 0.5F);
    EXPECT_EQ(rows[0].premises, (std::vector<std::string>{"Wheel · part of · Car", "Car · part of · Fleet"}));
  }
  EXPECT_TRUE(V(derived_facts_of_entity(db, 3)).empty());

  // A retired derived fact still has its proof; a retracted premise shows as such with its evidence.
  ASSERT_OK(db.execute("UPDATE derived_facts SET invalidated_at = datetime('now')"));
  ASSERT_OK(db.execute("UPDATE facts SET invalidated_at = datetime('now') WHERE id = 10"));
  EXPECT_TRUE(V(derived_facts_of_entity(db, 2)).empty());
  const auto proof = V(derived_fact_proof(db, id));
  ASSERT_TRUE(proof);
  ASSERT_EQ(proof->steps.size(), 2U);
  EXPECT_TRUE(proof->steps[0].retracted);
  EXPECT_EQ(proof->steps[0].evidence.size(), 1U);
  EXPECT_FALSE(proof->steps[1].retracted);
  EXPECT_EQ(proof->steps[1].seq, 1);
  EXPECT_FALSE(V(derived_fact_proof(db, id + 100)));

  // A deleted premise takes its chain row with it; steps keep their positions.
  ASSERT_OK(db.execute("DELETE FROM facts WHERE id = 11"));
  EXPECT_EQ(V(derived_fact_proof(db, id))->derived.premises, (std::vector<std::string>{"Wheel · part of · Car"}));
  const std::int64_t ids[] = {10, 11, 12};
  const auto steps = V(proof_steps(db, ids));
  ASSERT_EQ(steps.size(), 2U);
  EXPECT_EQ(steps[0].seq, 0);
  EXPECT_EQ(steps[1].seq, 2);
  EXPECT_EQ(steps[1].object_id, std::nullopt);
  EXPECT_EQ(steps[1].predicate, "size");
}

// An entity's derived facts are those the OR of the two columns finds, in its order, over a chain
// whose derivations name each entity as subject, object or neither, with some retired.
TEST(DerivedViews, AnEntitysDerivedFactsAreThoseOfEitherSide) {
  auto db = fresh_db("derived");
  ASSERT_OK(db.execute_batch(
      "INSERT INTO relation_types (id, key, label, is_transitive) VALUES (1, 'part_of', 'part of', 1);"
      "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 10) INSERT INTO entities (id, "
      "canonical_name) SELECT i, 'e' || i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 9) INSERT INTO facts (subject_id, "
      "predicate_id, object_id) SELECT i, 1, i + 1 FROM n;"));
  ASSERT_GT(V(run_inference(db)).inserted, 20);
  ASSERT_OK(db.execute("UPDATE derived_facts SET invalidated_at = datetime('now') WHERE id % 5 = 0"));
  std::size_t listed = 0;
  for (std::int64_t entity = 1; entity <= 11; ++entity) {
    const auto rows = V(derived_facts_of_entity(db, entity));
    std::vector<std::int64_t> got;
    for (const auto& r : rows) got.push_back(r.id);
    EXPECT_EQ(got, V(db.query_list<std::int64_t>(
                       "SELECT id FROM derived_facts d WHERE d.invalidated_at IS NULL AND (d.subject_id = ?1 OR "
                       "d.object_id = ?1) ORDER BY d.derived_at DESC, d.id DESC",
                       {entity}, [](const Statement& st) { return st.get_int(0); })))
        << entity;
    listed += got.size();
  }
  EXPECT_GT(listed, 20U);
}

TEST(DerivedViews, AnEntitysBlockedDerivations) {
  auto db = fresh_db("derived");
  ASSERT_OK(db.execute_batch(kGraph));
  ASSERT_OK(db.execute_batch(
      "INSERT INTO axiom_violations (id, kind, left_fact, right_fact, path, detail, detected_at) VALUES "
      "(1, 'derived_contradiction', 10, 11, '[10,11]', '{\"object\":\"Fleet\",\"object_id\":4,\"predicate\":\"part "
      "of\",\"subject\":\"Wheel\",\"subject_id\":2,\"valid_from\":\"2024-01-01\",\"via_label\":\"part of\"}', "
      "'2024-01-01 00:00:00'), "
      "(2, 'derived_contradiction', 15, 11, '{}', '{\"object_id\":2,\"rule\":\"transitive\",\"subject_id\":9}', "
      "'2024-01-02 00:00:00'), "
      "(3, 'functional', 10, 11, '[]', '{\"subject_id\":2}', '2024-01-03 00:00:00');"));
  const auto rows = V(entity_contradictions(db, 2));
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].violation_id, 2);
  EXPECT_EQ(rows[0].subject, "?");
  EXPECT_EQ(rows[0].rule, "transitive");
  EXPECT_EQ(rows[0].against_text, "Wheel · ? · Fleet");
  EXPECT_TRUE(rows[0].premises.empty());
  EXPECT_EQ(rows[1].violation_id, 1);
  EXPECT_EQ(rows[1].rule, "?");
  EXPECT_EQ(rows[1].valid_from, "2024-01-01");
  EXPECT_EQ(rows[1].valid_to, std::nullopt);
  EXPECT_EQ(rows[1].against_text, "Wheel · part of · Car");
  EXPECT_EQ(rows[1].premises, (std::vector<std::int64_t>{10, 11}));
  EXPECT_TRUE(V(entity_contradictions(db, 3)).empty());
}

TEST(DerivedViews, SmallQueries) {
  auto db = fresh_db("derived");
  EXPECT_EQ(V(unix_date_text(db, 0)), "1970-01-01");
  EXPECT_EQ(V(unix_date_text(db, std::nullopt)), std::nullopt);
  ASSERT_OK(
      db.execute_batch("INSERT INTO entity_types (id, key, label) VALUES (1, 'a', 'A'), (2, 'b', 'B');"
                       "INSERT INTO entity_type_parents (child_id, parent_id) VALUES (2, 1);"));
  EXPECT_EQ(V(query_id_pairs(db, "SELECT child_id, parent_id FROM entity_type_parents")),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 1}}));
  EXPECT_FALSE(query_id_pairs(db, "SELECT ?1, 2"));
  EXPECT_EQ(parse_id_list("[3, 1, \"x\", 2.5, 7]"), (std::vector<std::int64_t>{3, 1, 7}));
  EXPECT_TRUE(parse_id_list("{").empty());
}

}  // namespace
}  // namespace kivo::store::graph
