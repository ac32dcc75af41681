// Ontology embeddings over a real database: which vectors are stale, how they are stored, and the
// cosine ranking of classes and relation types.
#include "kivo/store/graph/type_embeddings.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;

// The padded label ' Person ' and the empty description of Place are deliberate: the first shows
// that the embedded text is built from the trimmed label, the second that a class without a
// description gives its label alone as the long text. The kind of 'knows' is left to the column
// default, which the ranking test relies on when it filters by "relation".
constexpr const char* kOntology = R"sql(
INSERT INTO entity_types (id, key, label, description) VALUES (1, 'person', ' Person ', 'A human being'),
  (2, 'place', 'Place', '');
INSERT INTO relation_types (id, key, label, description) VALUES (1, 'knows', 'knows', 'is acquainted with');
INSERT INTO relation_types (id, key, label, kind, datatype) VALUES (2, 'age', 'age', 'attribute', 'number');
)sql";

// Stores the same vector for each entry, under the entry's own text and flag. That is enough here
// because staleness is decided by text and model, not by the numbers. An ASSERT in a void helper
// leaves only the helper, so the calling test runs on after a failure.
void store_all(const Connection& db, const std::vector<StaleTypeEmbedding>& stale, std::string_view model) {
  for (const auto& s : stale)
    ASSERT_OK(store_type_embedding(db, s.kind, {s.id, s.label_only, s.text, std::string(model), {1.0F, 0.0F}}));
}

TEST(TypeEmbeddings, StaleVectorsFollowTheTextsAndTheModel) {
  auto db = fresh_db("embeddings");
  ASSERT_OK(db.execute_batch(kOntology));
  const auto first = V(list_stale_type_embeddings(db, "m1"));
  // The order is part of the contract: entity types before relation types, ascending ids, the long
  // text before the label. Relation types have no label-only entry, so 'knows' appears once
  // although it has a description.
  const std::vector<StaleTypeEmbedding> all = {{"Person\nA human being", "entity", 1, false},
                                               {"Person", "entity", 1, true},
                                               {"Place", "entity", 2, false},
                                               {"Place", "entity", 2, true},
                                               {"knows\nis acquainted with", "relation", 1, false},
                                               {"age", "relation", 2, false}};
  EXPECT_EQ(first, all);
  store_all(db, first, "m1");
  EXPECT_TRUE(V(list_stale_type_embeddings(db, "m1")).empty());

  // Trailing blanks change nothing; a changed description stales the long vector only.
  ASSERT_OK(db.execute("UPDATE entity_types SET description = 'A human being  ' WHERE id = 1"));
  EXPECT_TRUE(V(list_stale_type_embeddings(db, "m1")).empty());
  ASSERT_OK(db.execute("UPDATE entity_types SET description = 'Someone' WHERE id = 1"));
  // The label entry of Person stays fresh, as its text "Person" did not change with the
  // description.
  EXPECT_EQ(V(list_stale_type_embeddings(db, "m1")),
            (std::vector<StaleTypeEmbedding>{{"Person\nSomeone", "entity", 1, false}}));
  // Another model stales everything, in the same order.
  ASSERT_OK(db.execute("UPDATE entity_types SET description = 'A human being' WHERE id = 1"));
  // The description was put back first, so the texts equal the stored ones again and the model
  // name alone makes the entries stale.
  EXPECT_EQ(V(list_stale_type_embeddings(db, "m2")), all);
  // Only the text and the model count, not the blob.
  ASSERT_OK(db.execute("UPDATE relation_types SET embedding = NULL"));
  EXPECT_TRUE(V(list_stale_type_embeddings(db, "m1")).empty());
}

TEST(TypeEmbeddings, StoringRefusesOtherKindsAndIgnoresUnknownIds) {
  auto db = fresh_db("embeddings");
  ASSERT_OK(db.execute_batch(kOntology));
  const auto bad = store_type_embedding(db, "class", {1, false, "x", "m", {1.0F}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "bad_kind: kind is entity or relation");
  // An id without a row is no error: the call succeeds and changes nothing a caller could see.
  ASSERT_OK(store_type_embedding(db, "entity", {99, false, "x", "m", {1.0F}}));
  // The label flag is ignored for relation types.
  ASSERT_OK(store_type_embedding(db, "relation", {1, true, "t", "m", {0.5F, 2.0F}}));
  // Vectors are stored as little-endian 32-bit floats: 0.5F is 0x3F000000 and so reads 0000003F,
  // 2.0F is 0x40000000 and reads 00000040. A change of byte order would make stored vectors
  // unreadable.
  EXPECT_EQ(V(db.query_text("SELECT hex(embedding) || ' ' || embedded_text FROM relation_types WHERE id = 1")),
            "0000003F00000040 t");
  // With the label flag set on an entity type only the label columns are written, and the long
  // vector stays NULL.
  ASSERT_OK(store_type_embedding(db, "entity", {2, true, "Place", "m", {1.0F}}));
  EXPECT_EQ(V(db.query_text("SELECT (embedding IS NULL) || ' ' || hex(label_embedding) || ' ' || "
                            "label_embedded_model FROM entity_types WHERE id = 2")),
            "1 0000803F m");
}

TEST(TypeEmbeddings, RankingByCosineDistance) {
  auto db = fresh_db("embeddings");
  ASSERT_OK(db.execute_batch(kOntology));
  ASSERT_OK(db.execute_batch(
      "INSERT INTO entity_types (id, key, label) VALUES (3, 'thing', 'Thing'), (4, 'other', 'Other'), (5, 'zero', "
      "'Zero');"));
  const auto put = [&](std::string_view kind, std::int64_t id, std::vector<float> v, bool label = false) {
    ASSERT_OK(store_type_embedding(db, kind, {id, label, "t", "m", std::move(v)}));
  };
  put("entity", 1, {1.0F, 0.0F});
  put("entity", 2, {0.0F, 1.0F});
  put("entity", 3, {0.0F, 1.0F});        // ties with 2: ascending id
  put("entity", 4, {1.0F, 0.0F, 0.0F});  // another dimension: skipped
  put("entity", 5, {0.0F, 0.0F});        // zero norm: skipped
  put("entity", 2, {1.0F, 0.0F}, true);  // label vector only
  // This query lies at 45 degrees to both axes, so types 1, 2 and 3 all have the distance 1 -
  // 1/sqrt(2), about 0.293, and ascending id alone decides their order.
  const std::vector<float> q = {1.0F, 1.0F};
  const auto ranked = V(nearest_entity_types(db, q, 10, false));
  ASSERT_EQ(ranked.size(), 3U);
  EXPECT_EQ(ranked[0].id, 1);
  EXPECT_EQ(ranked[1].id, 2);
  EXPECT_EQ(ranked[2].id, 3);
  EXPECT_NEAR(ranked[0].distance, 1.0F - 1.0F / std::sqrt(2.0F), 1e-6);
  EXPECT_FALSE(ranked[0].kind);
  EXPECT_EQ(V(nearest_entity_type_ids(db, q, 2)), (std::vector<std::int64_t>{1, 2}));
  // A limit of zero, an empty query and a query of zero norm each give an empty answer, not an
  // error.
  EXPECT_EQ(V(nearest_entity_type_ids(db, q, 0)), std::vector<std::int64_t>{});
  EXPECT_TRUE(V(nearest_entity_types(db, std::vector<float>{}, 5, false)).empty());
  EXPECT_TRUE(V(nearest_entity_types(db, std::vector<float>{0.0F, 0.0F}, 5, false)).empty());
  // Only type 2 has a label vector, and it equals the query: distance 0. Its long vector is
  // orthogonal and would have given 1.
  const auto by_label = V(nearest_entity_types(db, std::vector<float>{1.0F, 0.0F}, 5, true));
  ASSERT_EQ(by_label.size(), 1U);
  EXPECT_EQ(by_label[0].id, 2);
  EXPECT_FLOAT_EQ(by_label[0].distance, 0.0F);

  put("relation", 1, {0.0F, 1.0F});
  put("relation", 2, {1.0F, 0.0F});
  const auto relations = V(rank_relation_types(db, std::vector<float>{1.0F, 0.0F}, 5, std::nullopt));
  ASSERT_EQ(relations.size(), 2U);
  EXPECT_EQ(relations[0].id, 2);
  EXPECT_EQ(relations[0].kind, "attribute");
  EXPECT_FLOAT_EQ(relations[1].distance, 1.0F);
  // The attribute is the nearer of the two but the kind filter removes it before the answer is
  // made.
  EXPECT_EQ(V(nearest_relation_types(db, std::vector<float>{1.0F, 0.0F}, 5, "relation")),
            (std::vector<std::int64_t>{1}));
  // The opposite direction is the farthest a vector can be.
  EXPECT_FLOAT_EQ(V(rank_relation_types(db, std::vector<float>{-1.0F, 0.0F}, 1, "attribute"))[0].distance, 2.0F);
}

}  // namespace
}  // namespace kivo::store::graph
