// Stored ontology defects over a real database: the check keeps them in step with the ontology and
// never undoes a decision; the listing shows labels; a decision and its audit row stand or fall together.
#include "kivo/store/graph/defects.hpp"

#include <gtest/gtest.h>

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;

std::string defects(const Connection& db) {
  auto r = db.query_text(
      "SELECT coalesce(group_concat(kind || ':' || subject || ':' || coalesce(other, '-') || ':' || path || ':' || "
      "status, ' '), '') FROM (SELECT * FROM ontology_defects ORDER BY id)");
  return r ? *r : "error: " + r.error().message();
}

TEST(OntologyDefects, TheCheckFollowsTheOntologyAndKeepsDecisions) {
  auto db = fresh_db("defects");
  ASSERT_OK(db.execute_batch(R"sql(
INSERT INTO relation_types (id, key, label, is_symmetric, is_asymmetric) VALUES (1, 'r', 'R', 1, 1);
INSERT INTO relation_types (id, key, label) VALUES (2, 's', 'S'), (3, 't', 'T');
UPDATE relation_types SET inverse_of = 2 WHERE id = 3;
INSERT INTO entity_types (id, key, label) VALUES (1, 'a', 'A'), (2, 'b', 'B'), (3, 'x', 'X'), (7, 'y', 'Y'), (9, 'c', 'C');
INSERT INTO entity_type_parents (child_id, parent_id) VALUES (1, 2), (2, 1), (9, 3), (9, 7);
INSERT INTO ontology_defects (kind, subject, other) VALUES ('rules_disagree', 1, 2);
)sql"));
  // S has no inverse: no defect for T yet.
  auto r = V(check_ontology_defects(db));
  EXPECT_EQ(r, (DefectCheckReport{5, 2, 2}));
  EXPECT_EQ(defects(db),
            "rules_disagree:1:2:[]:open symmetric_and_asymmetric:1:-:[]:open subclass_cycle:1:-:[1,2]:open");
  const auto before = dump_db(db);
  EXPECT_EQ(V(check_ontology_defects(db)), (DefectCheckReport{5, 2, 0}));
  EXPECT_EQ(dump_db(db), before);

  // S pointing at R (not back at T): T's inverse is not mutual. X and Y disjoint: C inherits it.
  ASSERT_OK(
      db.execute_batch("UPDATE relation_types SET inverse_of = 1 WHERE id = 2;"
                       "INSERT INTO entity_type_disjoint (a_id, b_id) VALUES (3, 7), (7, 3);"));
  r = V(check_ontology_defects(db));
  EXPECT_EQ(r.defects_new, 2);
  EXPECT_NE(defects(db).find("inverse_not_mutual:3:2:[3,2,1]:open"), std::string::npos) << defects(db);
  EXPECT_NE(defects(db).find("inherits_disjoint:9:7:[3]:open"), std::string::npos) << defects(db);

  const auto page = V(list_ontology_defects(db, 50, 0));
  EXPECT_EQ(page.total, 5);
  const auto inherits = std::ranges::find(page.rows, std::string("inherits_disjoint"), &DefectRow::kind);
  ASSERT_NE(inherits, page.rows.end());
  EXPECT_EQ(inherits->subject_label, "C");
  EXPECT_EQ(inherits->other_label, "Y");
  EXPECT_EQ(inherits->path_labels, std::vector<std::string>{"X"});
  EXPECT_EQ(inherits->detail, nlohmann::json::object());
  const auto inverse = std::ranges::find(page.rows, std::string("inverse_not_mutual"), &DefectRow::kind);
  ASSERT_NE(inverse, page.rows.end());
  EXPECT_EQ(inverse->path_labels, (std::vector<std::string>{"T", "S", "R"}));

  // A resolved defect stays although the ontology no longer has it; an open one goes.
  const auto sym = V(db.query_int("SELECT id FROM ontology_defects WHERE kind = 'symmetric_and_asymmetric'"));
  ASSERT_OK(resolve_ontology_defect(db, sym, "accepted", "you"));
  ASSERT_OK(
      db.execute_batch("UPDATE relation_types SET is_asymmetric = 0; DELETE FROM entity_type_parents WHERE "
                       "child_id = 2;"));
  ASSERT_OK(check_ontology_defects(db));
  EXPECT_NE(defects(db).find("symmetric_and_asymmetric:1:-:[]:resolved"), std::string::npos) << defects(db);
  EXPECT_EQ(defects(db).find("subclass_cycle"), std::string::npos) << defects(db);
  EXPECT_NE(defects(db).find("rules_disagree:1:2:[]:open"), std::string::npos);
}

TEST(OntologyDefects, ListingShowsVanishedNamesAsUnknown) {
  auto db = fresh_db("defects");
  ASSERT_OK(db.execute_batch(
      "INSERT INTO entity_types (id, key, label) VALUES (1, 'a', 'A');"
      "INSERT INTO ontology_defects (id, kind, subject, path, detail, detected_at) VALUES (1, 'subclass_cycle', 5, "
      "'[5,1]', '{}', '2024-01-01 00:00:00'), (2, 'sub_property_cycle', 1, '{\"x\":1}', '{}', '2024-01-02 "
      "00:00:00');"));
  const auto page = V(list_ontology_defects(db, 1, 1));
  EXPECT_EQ(page.total, 2);
  ASSERT_EQ(page.rows.size(), 1U);
  EXPECT_EQ(page.rows[0].id, 1);
  EXPECT_EQ(page.rows[0].subject_label, std::nullopt);
  EXPECT_EQ(page.rows[0].path_labels, (std::vector<std::string>{"?", "A"}));
  EXPECT_TRUE(V(list_ontology_defects(db, 1, 0)).rows[0].path_labels.empty());
}

TEST(OntologyDefects, ResolvingChecksItsInputAndIsOneTransaction) {
  auto db = fresh_db("defects");
  ASSERT_OK(db.execute("INSERT INTO ontology_defects (id, kind, subject) VALUES (1, 'inverse_of_itself', 1)"));
  struct Case {
    std::string resolution;
    std::int64_t id;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{{"Fixed", 1, "unknown_resolution: Unknown defect resolution: Fixed"},
                                         {"fixed ", 1, "unknown_resolution: Unknown defect resolution: fixed "},
                                         {"fixed", 9, "not found: defect"}}) {
    const auto r = resolve_ontology_defect(db, c.id, c.resolution, "you");
    ASSERT_FALSE(r) << c.resolution;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // A failing audit insert leaves the defect open.
  ASSERT_OK(db.execute_batch(
      "CREATE TEMP TRIGGER no_audit BEFORE INSERT ON graph_audit_events BEGIN SELECT RAISE(ABORT, 'audit'); END;"));
  const auto before = dump_db(db);
  EXPECT_FALSE(resolve_ontology_defect(db, 1, "fixed", "you"));
  EXPECT_EQ(dump_db(db), before);
  ASSERT_OK(db.execute_batch("DROP TRIGGER no_audit"));

  ASSERT_OK(resolve_ontology_defect(db, 1, "fixed", "you"));
  EXPECT_EQ(V(db.query_text("SELECT status || resolution || decided_by FROM ontology_defects")), "resolvedfixedyou");
  EXPECT_EQ(V(db.query_text("SELECT action || target_kind || target_id || detail FROM graph_audit_events")),
            "defect.fixeddefect1{}");
  EXPECT_EQ(resolve_ontology_defect(db, 1, "accepted", "you").error().message(), "not found: defect");
}

}  // namespace
}  // namespace kivo::store::graph
