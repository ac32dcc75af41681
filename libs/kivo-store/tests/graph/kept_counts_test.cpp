// The counts the graph keeps as it changes (each fact's live evidence, each entity's degree) against
// the same counts made afresh, through every kind of change and from an upgraded file; and the queues,
// counts and overview built on them reading about as much of a large graph as of a small one.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/merges.hpp"
#include "kivo/store/graph/review_counts.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/views.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_dir;
using store::testing::pages_read;

// The facts and entities whose kept count differs from the count made afresh, as "fact 7: 1 kept, 0
// counted" lines, and the graph's totals when they differ; empty when every one agrees.
std::string kept_count_faults(const Connection& db) {
  std::string out;
  const auto rows = [&](const char* sql) {
    const auto lines =
        db.query_list<std::string>(sql, {}, [](const Statement& s) { return s.get_text(0); }).value();
    for (const auto& line : lines) out += line + "\n";
  };

  rows(
      "SELECT 'fact ' || f.id || ': ' || f.live_evidence || ' kept, ' || n || ' counted' FROM (SELECT f.id, "
      "f.live_evidence, (SELECT count(*) FROM fact_evidence fe JOIN graph_chunks c ON c.id = fe.chunk_id WHERE "
      "fe.fact_id = f.id AND c.superseded_at IS NULL) AS n FROM facts f) f WHERE f.live_evidence <> n");
  rows(
      "SELECT 'entity ' || e.id || ': ' || e.live_degree || ' kept, ' || n || ' counted' FROM (SELECT e.id, "
      "e.live_degree, (SELECT count(*) FROM facts f WHERE f.subject_id = e.id AND f.invalidated_at IS NULL) + (SELECT "
      "count(*) FROM facts f WHERE f.object_id = e.id AND f.invalidated_at IS NULL AND f.subject_id <> e.id) AS n "
      "FROM entities e) e WHERE e.live_degree <> n");
  rows(
      "SELECT 'totals: ' || c.entities || ' ' || c.facts || ' ' || c.edge_facts || ' ' || c.chunks || ' ' || "
      "c.derived || ' kept, ' || t.entities || ' ' || t.facts || ' ' || t.edge_facts || ' ' || t.chunks || ' ' || "
      "t.derived || ' counted' FROM graph_counts c, (SELECT (SELECT count(*) FROM entities WHERE merged_into IS NULL "
      "AND id <> 1) AS entities, (SELECT count(*) FROM facts WHERE invalidated_at IS NULL) AS facts, (SELECT count(*) "
      "FROM facts WHERE invalidated_at IS NULL AND object_id IS NOT NULL) AS edge_facts, (SELECT count(*) FROM "
      "graph_chunks) AS chunks, (SELECT count(*) FROM derived_facts WHERE invalidated_at IS NULL) AS derived) t WHERE "
      "(c.entities, c.facts, c.edge_facts, c.chunks, c.derived) IS NOT (t.entities, t.facts, t.edge_facts, t.chunks, "
      "t.derived)");
  return out;
}

constexpr const char* kSmallGraph = R"sql(
INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person');
INSERT INTO relation_types (id, key, label) VALUES (1, 'knows', 'knows'), (2, 'works_with', 'works with');
INSERT INTO entities (id, type_id, canonical_name) VALUES (2, 1, 'Ada'), (3, 1, 'Bob'), (4, 1, 'Cy'), (5, 1, 'Dee');
INSERT INTO notes (id, title, body) VALUES (1, 'n', 'Ada knows Bob. Bob knows Cy.');
INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash) VALUES
  (1, 'note', 1, 0, 'Ada knows Bob.', 'a'), (2, 'note', 1, 1, 'Bob knows Cy.', 'b'), (3, 'note', 1, 2, 'Cy.', 'c');
INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES
  (1, 2, 1, 3, 0.9), (2, 3, 1, 4, 0.9), (3, 4, 2, 4, 0.9), (4, 2, 2, 5, 0.5);
INSERT INTO facts (id, subject_id, predicate_id, object_value, confidence) VALUES (5, 5, 1, '"x"', 0.9);
INSERT INTO fact_evidence (fact_id, chunk_id, source_kind, source_id) VALUES (1, 1, 'note', 1), (2, 2, 'note', 1),
  (2, 3, 'note', 1), (3, 3, 'note', 1);
)sql";

TEST(KeptGraphCounts, FollowEveryChangeFromAnUpgradedFileOn) {
  auto dir = fresh_dir("kept-counts");
  {
    // A file from before the counts were kept, with a graph in it.
    const auto all = migrations();
    auto old = open_database_with(dir / "kivo.sqlite", all.subspan(0, 25));
    ASSERT_TRUE(old) << old.error().message();
    ASSERT_TRUE(old->execute_batch(kSmallGraph));
  }
  auto db = open_database(dir / "kivo.sqlite").value();
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"the upgraded file", [] {}},
      {"evidence added in a live and in a superseded chunk",
       [&] {
         ASSERT_TRUE(
             db.execute_batch("UPDATE graph_chunks SET superseded_at = datetime('now') WHERE id = 3; INSERT INTO "
                              "fact_evidence (fact_id, "
                              "chunk_id, source_kind, source_id) VALUES (4, 1, 'note', 1), (5, 3, 'note', 1)"));
       }},
      {"a chunk superseded and one made live again",
       [&] {
         ASSERT_TRUE(
             db.execute_batch("UPDATE graph_chunks SET superseded_at = datetime('now') WHERE id = 1; UPDATE "
                              "graph_chunks SET superseded_at = NULL WHERE id = 3"));
       }},
      {"evidence moved to another fact and chunk",
       [&] { ASSERT_TRUE(db.execute("UPDATE fact_evidence SET fact_id = 1, chunk_id = 2 WHERE fact_id = 3")); }},
      {"evidence deleted",
       [&] { ASSERT_TRUE(db.execute("DELETE FROM fact_evidence WHERE fact_id = 2 AND chunk_id = 3")); }},
      {"a chunk deleted with its evidence", [&] { ASSERT_TRUE(db.execute("DELETE FROM graph_chunks WHERE id = 2")); }},
      {"facts invalidated, one brought back and one moved",
       [&] {
         ASSERT_TRUE(db.execute_batch(
             "UPDATE facts SET invalidated_at = datetime('now') WHERE id IN (1, 3); UPDATE facts SET invalidated_at = "
             "NULL WHERE id = 3; UPDATE facts SET object_id = 2 WHERE id = 4; UPDATE facts SET subject_id = 3, "
             "object_id = 3 WHERE id = 2"));
       }},
      {"an entity merged into another", [&] { ASSERT_TRUE(merge_entities(db, 4, 2, std::nullopt, "same person")); }},
      {"the merge reverted",
       [&] {
         const auto merge = db.query_int("SELECT max(id) FROM entity_merges").value();
         ASSERT_TRUE(revert_entity_merge(db, merge));
       }},
      {"derived facts stored, one invalidated and one deleted",
       [&] {
         ASSERT_TRUE(db.execute_batch(
             "INSERT INTO rules (id, predicate_id, kind) VALUES (1, 1, 'transitive'); INSERT INTO derived_facts (id, "
             "subject_id, predicate_id, object_id, rule_id) VALUES (1, 2, 1, 4, 1), (2, 2, 1, 5, 1); UPDATE "
             "derived_facts SET invalidated_at = datetime('now') WHERE id = 1; DELETE FROM derived_facts WHERE id = "
             "2"));
       }},
      {"facts added, one a self loop",
       [&] {
         ASSERT_TRUE(db.execute("INSERT INTO facts (subject_id, predicate_id, object_id) VALUES (5, 1, 5), (5, 2, 2)"));
       }},
      {"a fact and an entity deleted",
       [&] { ASSERT_TRUE(db.execute_batch("DELETE FROM facts WHERE id = 1; DELETE FROM entities WHERE id = 3")); }},
  };
  for (const auto& [name, change] : changes) {
    change();
    EXPECT_EQ(kept_count_faults(db), "") << "after " << name;
  }
}

// A graph drawn as a person's: `entities` entities in a tree, each with one more fact far off, every
// fact read from a live chunk but for 60 read only from a superseded one, 60 of low confidence; the
// queues have the same rows at every size.
void person_graph(const Connection& db, std::int64_t entities) {
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person'); INSERT INTO relation_types (id, key, "
      "label) VALUES (1, 'knows', 'knows');"));
  ASSERT_TRUE(db.execute(
      "WITH RECURSIVE k(x) AS (SELECT 2 UNION ALL SELECT x + 1 FROM k WHERE x < ?1 + 1) INSERT INTO entities (id, "
      "type_id, canonical_name) SELECT x, 1, 'entity ' || x FROM k",
      {entities}));
  ASSERT_TRUE(db.execute(
      "INSERT INTO facts (subject_id, predicate_id, object_id, confidence, recorded_at) SELECT e.id, 1, CASE WHEN j = "
      "0 THEN 2 + (e.id - 2) / 2 ELSE 2 + (e.id * 37) % ?1 END, 0.95, datetime('2024-01-01', '+' || e.id || ' "
      "minutes') FROM entities e CROSS JOIN (SELECT 0 AS j UNION ALL SELECT 1) WHERE e.id > 2 ORDER BY e.id, j",
      {entities}));
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash) VALUES (1, 'note', 1, 0, 'live', "
      "'a'); INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash, superseded_at) VALUES (2, "
      "'note', 1, 1, 'old', 'b', datetime('now'));"));
  const auto facts = db.query_int("SELECT count(*) FROM facts").value();
  ASSERT_TRUE(db.execute(
      "INSERT INTO fact_evidence (fact_id, chunk_id, source_kind, source_id) SELECT id, CASE WHEN id % (?1 / 60) = 3 "
      "AND id <= ?1 / 60 * 60 THEN 2 ELSE 1 END, 'note', 1 FROM facts",
      {facts}));
  ASSERT_TRUE(db.execute("UPDATE facts SET confidence = 0.4 WHERE id % (?1 / 60) = 7 AND id <= ?1 / 60 * 60", {facts}));
  ASSERT_TRUE(db.execute_batch("ANALYZE"));
}

TEST(KeptGraphCounts, QueuesCountsAndOverviewReadAsMuchOfALargeGraphAsOfASmallOne) {
  auto small = store::testing::fresh_db("small");
  auto large = store::testing::fresh_db("large");
  person_graph(small, 1000);
  person_graph(large, 20000);
  struct Call {
    const char* name;
    std::function<void(const Connection&)> run;
  };
  const Call calls[] = {
      {"the unconfirmed queue",
       [](const Connection& db) { EXPECT_EQ(list_stale_facts(db, 50, 0).value().size(), 50u); }},
      {"the inbox counts",
       [](const Connection& db) {
         const auto c = count_review_inbox(db).value();
         EXPECT_EQ(c.unconfirmed, 60);
         EXPECT_EQ(c.lowconf, 60);
       }},
      {"the overview of 150 entities",
       [](const Connection& db) {
         EXPECT_EQ(list_top_graph_nodes(db, 150, std::nullopt, false).value().nodes.size(), 150u);
       }},
  };
  for (const auto& c : calls) {
    // Once before, so that the graph's counts the connection keeps between changes are in place in
    // both, as they are between two changes of a person's graph.
    c.run(small);
    c.run(large);
    const auto at_small = pages_read(small, [&] { c.run(small); });
    const auto at_large = pages_read(large, [&] { c.run(large); });
    EXPECT_LE(at_large, 2 * at_small + 8)
        << c.name << ": " << at_small << " pages at 1,000 entities, " << at_large << " at 20,000";
  }
}

}  // namespace
}  // namespace kivo::store::graph
