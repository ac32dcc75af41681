// The graph views (timeline, nodes and edges, entity detail), the entity edits and the typing reads,
// over one fixture graph in a real database. The JSON of the views is compared with a golden file.
#include "kivo/store/graph/views.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "kivo/core/utf8.hpp"
#include "kivo/graph/vectors.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/batches.hpp"
#include "kivo/store/graph/entities.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/history.hpp"
#include "kivo/store/graph/resolution.hpp"
#include "kivo/store/graph/review_counts.hpp"
#include "kivo/store/graph/settings.hpp"

#include "../test_support.hpp"
#include "graph/view_sql.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;

// Ada (person) works at Acme from 2021-03-15, knows Bob (closed 2023), is 41; Acme is part of Nimbus
// (a derived part_of reaches Nimbus from Ada's team); Bob is untyped. A conflict and two violations
// make facts contested; one fact was rejected, one corrected. Evidence comes from a note, a meeting's
// notes and a dictation, one chunk superseded. Every time is fixed.
constexpr const char* kGraph = R"sql(
INSERT INTO entity_types (id, key, label, color_index, shape) VALUES (1, 'person', 'Person', 3, 'circle'),
  (2, 'organization', 'Organization', 5, 'square');
INSERT INTO relation_types (id, key, label, temporal, is_transitive) VALUES (1, 'works_at', 'works at', 'state', 0),
  (2, 'knows', 'knows', 'state', 0), (3, 'part_of', 'part of', 'eternal', 1);
INSERT INTO relation_types (id, key, label, kind, datatype) VALUES (4, 'age', 'age', 'attribute', 'number');
INSERT INTO entities (id, type_id, canonical_name, aliases, created_at, updated_at) VALUES
  (2, 1, 'Ada', '["Ada L."]', '2024-01-01 00:00:00', '2024-01-01 00:00:00'),
  (3, 2, 'Acme', '[]', '2024-01-01 00:00:01', '2024-01-01 00:00:01'),
  (4, NULL, 'Bob', '[]', '2024-01-01 00:00:02', '2024-01-01 00:00:02'),
  (5, 2, 'Nimbus', '[]', '2024-01-01 00:00:03', '2024-01-01 00:00:03');
INSERT INTO notes (id, title, body, updated_at) VALUES (1, '  ', 'Ada works at Acme.', '2024-02-01 10:00:00');
INSERT INTO meetings (id, correlation_id, title, started_at) VALUES (7, 'c7', ' Standup ', '2024-03-01 09:00:00');
INSERT INTO history (id, text, created_at) VALUES (9, 'Ada knows Bob from the old days at the lab, she said.',
  '2024-04-01 08:00:00');
INSERT INTO graph_chunks (id, source_kind, source_id, source_version, seq, text, text_hash, superseded_at) VALUES
  (1, 'note', 1, 1, 0, 'Ada works at Acme.', 'h1', NULL),
  (2, 'meeting_notes', 7, 1, 0, 'Acme is part of Nimbus.', 'h2', NULL),
  (3, 'dictation', 9, 1, 0, 'Ada knows Bob', 'h3', '2024-04-02 00:00:00'),
  (4, 'dictation', 9, 2, 0, 'Ada knows Bob', 'h4', NULL);
INSERT INTO facts (id, subject_id, predicate_id, object_id, object_value, valid_from, valid_from_precision, valid_to,
  valid_to_precision, confidence, recorded_at, invalidated_at, supersedes) VALUES
  (10, 2, 1, 3, NULL, '2021-03-15', 'day', NULL, NULL, 0.9, '2024-02-01 10:00:00', NULL, NULL),
  (11, 2, 2, 4, NULL, '2020-01-01', 'year', NULL, NULL, 0.8, '2024-04-01 08:00:00', '2024-05-01 00:00:00', NULL),
  (12, 2, 2, 4, NULL, '2020-01-01', 'year', '2023-01-01', 'year', 0.8, '2024-05-01 00:00:00', NULL, 11),
  (13, 3, 3, 5, NULL, NULL, NULL, NULL, NULL, 1.0, '2024-03-01 09:00:00', NULL, NULL),
  (14, 2, 4, NULL, '41', NULL, NULL, NULL, NULL, 0.7, '2024-02-01 10:00:00', NULL, NULL),
  (15, 4, NULL, 2, NULL, NULL, NULL, NULL, NULL, 0.6, '2024-04-01 08:00:00', NULL, NULL),
  (16, 2, 1, 5, NULL, NULL, NULL, NULL, NULL, 0.5, '2024-04-01 08:00:00', '2024-06-01 00:00:00', NULL),
  (17, 2, 2, 2, NULL, NULL, NULL, NULL, NULL, 0.4, '2024-04-01 08:00:00', NULL, NULL);
INSERT INTO fact_evidence (fact_id, chunk_id, quote, proposed_predicate, source_kind, source_id, source_version) VALUES
  (10, 1, 'works at Acme', 'works at', 'note', 1, 1), (12, 3, 'knows Bob', 'knows', 'dictation', 9, 1),
  (12, 4, 'knows Bob again', 'knows', 'dictation', 9, 2), (13, 2, 'part of Nimbus', 'is part of',
  'meeting_notes', 7, 1), (15, 3, 'Bob admires Ada', 'admires', 'dictation', 9, 1),
  (14, 1, 'she is 41', 'age', 'note', 1, 1);
INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason, created_at) VALUES
  (1, 10, 16, 'no_time', '2024-04-01 08:00:00');
INSERT INTO rules (id, predicate_id, kind) VALUES (1, 3, 'transitive');
INSERT INTO derived_facts (id, subject_id, predicate_id, object_id, rule_id, confidence, derived_at) VALUES
  (1, 2, 3, 5, 1, 0.9, '2024-06-01 00:00:00');
INSERT INTO fact_derivations (derived_fact_id, premise_fact_id, seq) VALUES (1, 13, 1), (1, 10, 0);
INSERT INTO axiom_violations (id, kind, left_fact, right_fact, path, detail, detected_at) VALUES
  (1, 'derived_contradiction', 17, 13, '[10,13]', '{"object":"Nimbus","object_id":5,"predicate":"part_of",
  "rule":"transitive","subject":"Ada","subject_id":2,"valid_from":null,"valid_to":null}', '2024-06-01 00:00:00'),
  (2, 'self_loop', 17, 17, '[17]', '{}', '2024-06-02 00:00:00');
INSERT INTO graph_audit_events (actor, action, target_kind, target_id, detail, created_at) VALUES
  ('you', 'fact.close', 'fact', 11, '{}', '2024-05-01 00:00:00'),
  ('you', 'fact.reject', 'fact', 16, '{}', '2024-06-01 00:00:00');
INSERT INTO graph_batches (id, kind, actor, created_at) VALUES (1, 'retype', 'you', '2024-01-05 00:00:00');
INSERT INTO entity_retypes (batch_id, entity_id, from_type_id, to_type_id, actor, created_at, reverted_at) VALUES
  (1, 4, NULL, 1, 'you', '2024-01-05 00:00:00', '2024-01-06 00:00:00');
)sql";

std::string golden_path() { return std::string(KIVO_STORE_TEST_DIR) + "/graph/golden/graph_views.json"; }

// A view record as its field list writes it (the answer the front end receives).
template <class T>
nlohmann::ordered_json written(const T& value) {
  // The writer is moved from to get its text, so it serves for one value only. Ordered JSON keeps
  // the keys as they were written, which makes the order of a record's fields part of what the
  // golden file checks.
  JsonWriter w;
  write_field_value(w, value);
  auto text = std::move(w).finish();
  EXPECT_TRUE(text) << text.error();
  // If writing failed, the failure is already recorded above; parsing "null" then keeps the parser
  // from throwing and lets the remaining views run.
  return nlohmann::ordered_json::parse(text.value_or("null"));
}

// Fills one object with each view under its own key. The keys are kept in order of insertion, so
// moving, renaming or adding an entry here changes the golden text and the file must be written
// again.
void views_json(const Connection& db, nlohmann::ordered_json& out) {
  out["overview"] = written(V(list_top_graph_nodes(db, 3, std::nullopt, true)));
  // At this date fact 12 (Ada knows Bob, 2020 to 2023) still holds, and so does fact 10, which
  // began in March 2021. The limit of 10 exceeds the number of entities, so the date alone selects
  // here, while the view above is cut at 3.
  out["overview_at_2022"] = written(V(list_top_graph_nodes(db, 10, std::string("2022-06-01"), false)));
  const auto bob = V(get_entity_subgraph(db, 4, 1, std::nullopt, false));
  out["neighbourhood_of_bob"] = {{"nodes", written(bob.nodes)}, {"edges", written(bob.edges)}};
  out["detail_of_ada"] = written(V(get_entity_detail(db, 2)));
  out["fact_lines_of_ada"] = V(list_entity_fact_lines(db, 2, 4));
  // The window spans all the times in the fixture and there is no entity or kind filter, so the
  // golden file shows each sort of change the fixture contains.
  out["changes"] =
      written(V(list_graph_changes(db, "1970-01-01 00:00:00", "9999-12-31 23:59:59", std::nullopt, std::nullopt, 100)));
  const auto history = V(list_entity_fact_history(db, 4, 200, 0));
  out["history_of_bob"] = {{"rows", written(history.rows)}, {"total", history.total}};
}

TEST(GraphViews, JsonOfTheFixtureGraphMatchesTheGoldenFile) {
  auto db = fresh_db("views");
  ASSERT_TRUE(db.execute_batch(kGraph));
  nlohmann::ordered_json views;
  views_json(db, views);
  const auto got = views.dump(2) + "\n";
  // With the variable set the file is written before it is read. The temporary stream is closed at
  // the end of this statement, so the read below sees the full text and the comparison then holds
  // by construction: such a run renews the file and tests nothing, and the difference has to be
  // read by hand.
  if (std::getenv("KIVO_WRITE_GOLDEN")) std::ofstream(golden_path()) << got;
  std::ifstream in(golden_path());
  // A file that cannot be opened stops the test with its path, instead of showing the whole JSON
  // as a difference from an empty text.
  ASSERT_TRUE(in) << golden_path();
  std::stringstream want;
  want << in.rdbuf();
  // The comparison is of text, not of parsed JSON, so indentation, key order and the closing
  // newline count too.
  EXPECT_EQ(got, want.str());
}

TEST(GraphViews, EdgesAndSourcesOfAnEmptyListRunNoStatement) {
  auto db = fresh_db("views");
  // The recorder starts after the database is set up, so the statements of the schema are not
  // among those it reports.
  testing::StatementRecorder rec(db);
  EXPECT_TRUE(V(list_graph_edges(db, {}, std::nullopt)).empty());
  const auto sources = V(list_source_nodes(db, {}));
  EXPECT_TRUE(sources.nodes.empty());
  EXPECT_TRUE(rec.statements().empty());
}

TEST(GraphViews, SourceNodeAndMentionEdgeIds) {
  auto db = fresh_db("views");
  ASSERT_TRUE(db.execute_batch(kGraph));
  const std::int64_t ids[] = {2, 3, 4, 5};
  // The four entities of the fixture other than the owner, so a source shows up if it supports a
  // live fact of one of them.
  const auto s = V(list_source_nodes(db, ids));
  std::vector<std::string> nodes;
  for (const auto& n : s.nodes) nodes.push_back(std::to_string(n.id) + ":" + n.name + ":" + *n.kind);
  // Source nodes share the id space with entities, so they get negative ids: a block of a thousand
  // million per kind plus the source's own id, as meeting 7 becomes -1000000007. The names show
  // three rules: a dictation is cut to 40 characters, a meeting title is trimmed, and a note with
  // a blank title is called "Note". The meeting is reached through its notes, whose evidence
  // counts for the meeting itself.
  EXPECT_EQ(nodes, (std::vector<std::string>{"-3000000009:Ada knows Bob from the old days at the l:dictation",
                                             "-1000000007:Standup:meeting", "-2000000001:Note:note"}));
  // Acme is subject of fact 13, whose evidence lies in the notes of meeting 7, so an edge must
  // join the two. Its id is pinned as a number because it has to stay apart from the ids of facts
  // and of other mentions.
  bool found = false;
  for (const auto& e : s.edges)
    if (e.source == 3 && e.target == -1000000007) found = e.id == -13000000007;
  EXPECT_TRUE(found);
}

TEST(GraphViews, NeighbourhoodStopsAtThreeHundredEntitiesByLowestFactIds) {
  auto db = fresh_db("views");
  // Hub 2 knows 400 others; the first 299 (by fact id) are kept, then no second hop.
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO relation_types (id, key, label) VALUES (1, 'knows', 'knows');"
      "INSERT INTO entities (id, canonical_name) VALUES (2, 'hub');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
      "INSERT INTO entities (id, canonical_name) SELECT 1000 + i, 'e' || i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
      "INSERT INTO facts (id, subject_id, predicate_id, object_id) SELECT 5000 - i, 2, 1, 1000 + i FROM n;"
      "INSERT INTO entities (id, canonical_name) VALUES (3, 'far');"
      "INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (1, 1400, 1, 3);"));
  // Zero hops still gives the direct neighbours, and five give no more than two do, because the
  // cap is reached within the first hop.
  for (const std::uint8_t hops : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{5}}) {
    const auto g = V(get_entity_subgraph(db, 2, hops, std::nullopt, false));
    ASSERT_EQ(g.nodes.size(), kSubgraphEntityCap);
    // Starts above all entity ids here, so the first neighbour seen replaces it.
    std::int64_t lowest = 99999;
    for (const auto& n : g.nodes)
      if (n.id != 2) lowest = std::min(lowest, n.id);
    // Fact 5000 - i links e_i: the lowest fact ids reach the highest entity ids.
    EXPECT_EQ(lowest, 1000 + 400 - 298);
    // Entity 3 hangs on 1400, which is kept, by the fact with the lowest id of all. It would be
    // taken first if a second hop began, so its absence shows that the walk ends once the cap is
    // full.
    for (const auto& n : g.nodes) EXPECT_NE(n.id, 3);
  }
  // With room left, a second hop walks from the first hop's entities only.
  const auto small = V(get_entity_subgraph(db, 1400, 2, std::nullopt, false));
  // From 1400 the first hop gives the hub and entity 3; the second hop goes through the hub to its
  // 399 other neighbours and fills the cap again.
  EXPECT_EQ(small.nodes.size(), kSubgraphEntityCap);
  // One hop from the far end reaches only 1400, so the answer is that entity and 3 itself.
  const auto one = V(get_entity_subgraph(db, 3, 1, std::nullopt, false));
  EXPECT_EQ(one.nodes.size(), 2U);
}

// A graph with ties among the evidence words, facts without a word, invalidated facts, value facts and
// self loops: the statements that find a fact's word and an entity's facts through the indexes give
// the rows of the forms they replaced (the view join, the OR of the two columns), and plan no scan.
TEST(GraphViews, IndexedStatementsGiveTheRowsOfTheScanningForms) {
  auto db = fresh_db("views");
  // Remainders of the row number spread the cases: facts divisible by 5 have no relation, by 23 a
  // value for an object, by 17 a self loop unless they are value facts, by 9 an invalidation. A
  // fact has id % 4 + 1 pieces of evidence. Fact 7 has 'met' once, 'knows' once and two pieces
  // without a word, which is a tie; fact 20 has a single piece without a word, so it has none at
  // all.
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO relation_types (id, key, label) VALUES (1, 'knows', 'knows');"
      "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 61) INSERT INTO entities (id, "
      "canonical_name) SELECT i, 'e' || i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) INSERT INTO facts (id, "
      "subject_id, predicate_id, object_id, object_value, invalidated_at) SELECT i, 2 + (i * 7) % 60, CASE WHEN i % "
      "5 = 0 THEN NULL ELSE 1 END, CASE WHEN i % 23 = 0 THEN NULL WHEN i % 17 = 0 THEN 2 + (i * 7) % 60 ELSE 2 + (i "
      "* 11 + 3) % 60 END, CASE WHEN i % 23 = 0 THEN '1' END, CASE WHEN i % 9 = 0 THEN '2024-01-01 00:00:00' END "
      "FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) INSERT INTO graph_chunks (id, "
      "source_kind, source_id, seq, text, text_hash) SELECT i, 'note', 1, i, 't', 'h' || i FROM n;"
      "WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 3) INSERT INTO fact_evidence "
      "(fact_id, chunk_id, proposed_predicate, source_kind, source_id) SELECT f.id, 1 + (f.id + j * 13) % 40, CASE "
      "(f.id * 3 + j * j) % 5 WHEN 0 THEN NULL WHEN 1 THEN 'met' WHEN 2 THEN 'knows' WHEN 3 THEN 'Met' ELSE "
      "'admires' END, 'note', 1 FROM facts f JOIN k ON k.j <= f.id % 4;"));
  // Makes one text of each row, so that statements with different columns can share a comparison.
  // NULL becomes "(null)" and cannot be taken for an empty string, and a bar ends each column so
  // that neighbouring values do not run together. A failing statement is reported here and gives
  // an empty list.
  const auto rows_of = [&](std::string_view sql, Params params) -> std::vector<std::string> {
    auto rows = db.query_list<std::string>(sql, params, [](const Statement& st) -> StoreResult<std::string> {
      std::string row;
      for (int c = 0; c < st.column_count(); ++c) {
        const auto* text = sqlite3_column_text(st.raw(), c);
        row += text ? reinterpret_cast<const char*>(text) : "(null)";
        row += "|";
      }
      return row;
    });
    EXPECT_TRUE(rows) << rows.error().message();
    return rows.value_or(std::vector<std::string>{});
  };
  // Runs the statement under EXPLAIN QUERY PLAN, which reads no table data, and joins the plan's
  // rows to one text. The parameters are bound as for a normal run.
  const auto plan_of = [&](std::string_view sql, Params params) {
    std::string plan;
    for (const auto& line : rows_of("EXPLAIN QUERY PLAN " + std::string(sql), params)) plan += line + "\n";
    return plan;
  };

  // The macro is a string literal joined into the statement at compile time; its argument is the
  // SQL expression that names the fact. Both sides order by fact id, so a fact that got a second
  // row or lost its row would show up, not only a different word.
  const auto words = rows_of(
      "SELECT f.id, sp.proposed_predicate FROM facts f " KIVO_SURFACE_PREDICATE_JOIN("f.id") " ORDER BY f.id", {});
  EXPECT_EQ(words, rows_of("SELECT f.id, sp.proposed_predicate FROM facts f LEFT JOIN fact_surface_predicate sp ON "
                           "sp.fact_id = f.id ORDER BY f.id",
                           {}));
  // The fixture holds facts with no word and every word at least once.
  EXPECT_EQ(V(db.query_int("SELECT count(DISTINCT coalesce(proposed_predicate, '-')) FROM fact_surface_predicate "
                           "RIGHT JOIN facts ON fact_id = facts.id")),
            5);
  // For a single fact the whole plan must be free of scans: the fact is sought by its id and its
  // evidence by the fact.
  EXPECT_EQ(
      plan_of("SELECT sp.proposed_predicate FROM facts f " KIVO_SURFACE_PREDICATE_JOIN("f.id") " WHERE f.id = 7", {})
          .find("SCAN"),
      std::string::npos);

  // The lists cover an empty set, one entity, several, an unsorted list that names 30 twice, an id
  // that does not exist, and one long enough for many facts to have both ends in it.
  const std::string frontiers[] = {"[]",
                                   "[2]",
                                   "[9]",
                                   "[2,3,4]",
                                   "[61,2,30,30]",
                                   "[99999]",
                                   "[2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25]"};
  for (const auto& frontier : frontiers) {
    // The reference finds a fact by testing both columns in one condition, so a fact with both
    // ends in the list, or a self loop, comes out once. A form that searches the two columns apart
    // has to remove such doubles itself, and this comparison would show them.
    EXPECT_EQ(rows_of(detail::kNeighbourFactsSql, {frontier}),
              rows_of("SELECT id, subject_id, object_id FROM facts WHERE invalidated_at IS NULL AND object_id IS NOT "
                      "NULL AND (subject_id IN (SELECT value FROM json_each(?1)) OR object_id IN (SELECT value FROM "
                      "json_each(?1))) ORDER BY id",
                      {frontier}))
        << frontier;
  }
  // The statement for one entity must agree with the list form for a list of one. Entity 1 has no
  // facts here, as the fixture links 2 to 61, and 99999 does not exist: both must give no rows.
  for (const std::int64_t one : {1, 2, 9, 30, 61, 99999})
    EXPECT_EQ(rows_of(detail::kNeighbourFactsOfOneSql, {one}),
              rows_of(detail::kNeighbourFactsSql, {"[" + std::to_string(one) + "]"}))
        << one;
  // Only a scan of the facts is ruled out. Other scans in the plan, such as one over the short id
  // list, cost nothing that grows with the graph.
  EXPECT_EQ(plan_of(detail::kNeighbourFactsSql, {"[2]"}).find("SCAN facts"), std::string::npos);
  EXPECT_EQ(plan_of(detail::kNeighbourFactsOfOneSql, {2}).find("SCAN facts"), std::string::npos);

  // Runs one id past either end of the linked entities, so entities without live facts are
  // compared too.
  for (std::int64_t entity = 1; entity <= 62; ++entity) {
    const auto old_ids = rows_of(
        "SELECT id FROM facts f WHERE f.invalidated_at IS NULL AND (f.subject_id = ?1 OR f.object_id = ?1) ORDER BY id",
        {entity});
    // The macro takes the entity from the first bound parameter and yields a set of ids, so a self
    // loop, found both as subject and as object, is still one row.
    EXPECT_EQ(
        rows_of("SELECT id FROM facts f WHERE f.invalidated_at IS NULL AND f.id IN " KIVO_LIVE_FACT_IDS_OF_ENTITY_1
                " ORDER BY id",
                {entity}),
        old_ids)
        << entity;
    // The count covers value facts as well, since the reference has no condition on the object. A
    // self loop counts once here.
    EXPECT_EQ(V(count_live_entity_facts(db, entity)), static_cast<std::int64_t>(old_ids.size())) << entity;
  }
  EXPECT_EQ(plan_of("SELECT id FROM facts f WHERE f.invalidated_at IS NULL AND f.id IN " KIVO_LIVE_FACT_IDS_OF_ENTITY_1,
                    {std::int64_t{2}})
                .find("SCAN f"),
            std::string::npos);

  // The review queues walk their index and describe only the page's rows: every page equals the page
  // of the one-statement forms, with superseded evidence, tied confidences and tied times, quotes of
  // several source versions (among them several quotes of the latest version of a fact), facts without
  // a relation or whose relation, object or subject is gone (written with the foreign keys off; a fact
  // without its subject is in no page).
  ASSERT_TRUE(db.execute_batch(
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO facts (id, subject_id, predicate_id, object_id, object_value, confidence) VALUES (501, 9001, 1, 3, "
      "NULL, 0.1), (502, 9002, NULL, NULL, '{\"value\": 4}', 0.2), (503, 5, 77, 3, NULL, 0.1), (504, 6, 1, 9003, "
      "NULL, 0.3), (505, 7, 1, NULL, '{\"summary\": \"a sum\"}', 0.0), (506, 9004, 1, 3, NULL, 0.0);"
      "PRAGMA foreign_keys = ON;"
      "UPDATE facts SET predicate_id = NULL WHERE id % 8 = 5;"
      "UPDATE facts SET confidence = (id % 7) / 10.0, recorded_at = '2024-01-0' || (id % 5 + 1) || ' 00:00:00';"
      "UPDATE graph_chunks SET superseded_at = '2024-02-01 00:00:00' WHERE id % 3 = 0;"
      "UPDATE fact_evidence SET source_version = 1 + (fact_id + chunk_id) % 3, quote = CASE WHEN (fact_id * chunk_id) "
      "% 4 <> 0 THEN 'quote ' || (41 - chunk_id) END;"));
  // Makes sure that more than five facts have several quotes from their latest source version.
  // Without them the choice among equal versions would never be put to the test by the pages
  // below.
  EXPECT_GT(V(db.query_int("SELECT count(*) FROM (SELECT fact_id FROM fact_evidence e WHERE quote IS NOT NULL AND "
                           "source_version = (SELECT max(source_version) FROM fact_evidence x WHERE x.fact_id = "
                           "e.fact_id AND x.quote IS NOT NULL) GROUP BY fact_id HAVING count(*) > 1)")),
            5);
  // Turns a page into text, one line per row in the page's order, so that a wrong order fails like
  // a wrong value. Absent fields are written as a dash.
  const auto page_text = [](const std::vector<FactListRow>& rows) {
    std::string out;
    for (const auto& r : rows)
      out += std::to_string(r.id) + ":" + r.subject_name + ":" + r.predicate_label.value_or("-") + ":" +
             r.object_name.value_or("-") + ":" + std::to_string(r.confidence) + ":" + std::to_string(r.evidence_count) +
             ":" + r.quote.value_or("-") + "\n";
    return out;
  };
  // Sum the rows over all pages. Empty pages compare equal too, so the totals are checked
  // afterwards to show that there was something to compare.
  std::size_t stale_rows = 0, low_rows = 0;
  // A limit of zero must give an empty page. The offsets fall inside groups of equal time or
  // confidence, where a missing tie rule would let rows repeat or vanish between pages.
  for (const std::int64_t limit : {0, 1, 7, 50, 1000}) {
    for (const std::int64_t offset : {0, 1, 13, 150, 399}) {
      const auto stale = V(list_stale_facts(db, limit, offset));
      EXPECT_EQ(page_text(stale),
                page_text(V(db.query_list<FactListRow>(
                    fact_list_select(" WHERE f.invalidated_at IS NULL AND NOT EXISTS (SELECT 1 FROM fact_evidence fe "
                                     "JOIN graph_chunks c ON c.id = fe.chunk_id WHERE fe.fact_id = f.id AND "
                                     "c.superseded_at IS NULL) ORDER BY f.recorded_at DESC, f.id DESC LIMIT ?1 OFFSET "
                                     "?2"),
                    {limit, offset}, read_fact_list_row))))
          << limit << " " << offset;
      // The reference gets the same float widened to double: 0.45F is about 0.44999999, not 0.45.
      // Confidences were set to (id % 7) / 10, so 0.0 to 0.4 lie below the bound, while 0.5 and
      // 0.6 lie above it, and each value is shared by many facts.
      const auto low = V(list_low_confidence_facts(db, 0.45F, limit, offset));
      EXPECT_EQ(page_text(low), page_text(V(db.query_list<FactListRow>(
                                    fact_list_select(" WHERE f.invalidated_at IS NULL AND f.confidence < ?1 ORDER BY "
                                                     "f.confidence, f.recorded_at DESC, f.id DESC LIMIT ?2 OFFSET ?3"),
                                    {static_cast<double>(0.45F), limit, offset}, read_fact_list_row))))
          << limit << " " << offset;
      stale_rows += stale.size();
      low_rows += low.size();
    }
  }
  // Both queues had pages to compare.
  EXPECT_GT(stale_rows, 50U);
  EXPECT_GT(low_rows, 50U);

  // And each picks its page by walking an index in the page's own order, ties included: sorting the
  // facts of equal times or confidences grew with the ledger.
  // The unconfirmed facts' own index gives all a page shows of them, without their rows.
  struct Queue {
    // Used in the failure messages, to tell which of the two queues went wrong.
    const char* name;
    // Asks for the first page through the public function, so that the recorder sees the
    // statements that are really run.
    std::function<void()> page;
    // Values for the paging statement in the order of its placeholders. They are bound again
    // before its plan is read, and must be changed together with the statement.
    std::vector<Param> params;
    // The piece of the plan that proves the right walk. The index name is part of it, so renaming
    // the index means changing it here.
    const char* walk;
  };
  for (const auto& q : std::vector<Queue>{{"unconfirmed",
                                           [&] { (void)V(list_stale_facts(db, 50, 0)); },
                                           {Param(50), Param(0)},
                                           "SCAN f USING COVERING INDEX facts_unconfirmed"},
                                          {"low confidence",
                                           [&] { (void)V(list_low_confidence_facts(db, 0.45F, 50, 0)); },
                                           {Param(static_cast<double>(0.45F)), Param(50), Param(0)},
                                           "f USING INDEX facts_confidence"}}) {
    // A recorder for each queue, so the statements of one cannot be taken for those of the other.
    testing::StatementRecorder rec(db);
    q.page();
    // One statement picks the page; the others read its evidence by the page's ids.
    std::vector<std::string> paging;
    // The paging statement is known by its LIMIT. A second statement with a LIMIT would make the
    // choice ambiguous, which is why exactly one is demanded next.
    for (const auto& sql : rec.statements())
      if (sql.find("LIMIT") != std::string::npos) paging.push_back(sql);
    ASSERT_EQ(paging.size(), 1U) << q.name;
    auto st = V(db.prepare("EXPLAIN QUERY PLAN " + paging.front()));
    ASSERT_TRUE(st.bind_all(q.params));
    std::string plan;
    while (V(st.step())) plan += V(st.get_text(3)) + "\n";
    EXPECT_NE(plan.find(q.walk), std::string::npos) << q.name << "\n" << plan;
    // SQLite names a temporary B-tree in the plan when it has to sort. Its absence means that the
    // index delivers the full order, ties included, so a page can stop after its own rows.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << q.name << "\n" << plan;
    // The ledger is walked once: no second read of the page's facts by id, no lookup of their
    // subjects beside the join's.
    std::size_t ledger_reads = 0;
    // The blank after each alias matters: "SCAN f " does not match a scan of fe. The search
    // resumes one character after each hit, so several reads through the same alias are all
    // counted.
    for (const char* read : {"SCAN f ", "SEARCH f ", "SCAN p ", "SEARCH p ", "SEARCH x "})
      for (auto at = plan.find(read); at != std::string::npos; at = plan.find(read, at + 1)) ++ledger_reads;
    EXPECT_EQ(ledger_reads, 1U) << q.name << "\n" << plan;
  }

  // The sources of the listed entities' facts are found through the facts' indexes and the evidence's
  // key, with the rows of the statement over every evidence row: evidence of notes, meetings, meeting
  // notes and dictations, several sources a fact, facts gone or without a listed end.
  ASSERT_TRUE(db.execute_batch(
      "UPDATE fact_evidence SET source_kind = CASE (fact_id + chunk_id) % 4 WHEN 0 THEN 'note' WHEN 1 THEN 'meeting' "
      "WHEN 2 THEN 'meeting_notes' ELSE 'dictation' END, source_id = 1 + (fact_id * chunk_id) % 9;"));
  // The two statements remove doubles but promise no order, so the rows are sorted before they are
  // compared.
  const auto sorted = [](std::vector<std::string> rows) {
    std::ranges::sort(rows);
    return rows;
  };
  std::size_t source_rows = 0;
  for (const auto& list : frontiers) {
    // A row holds the source and those ends of the fact that are in the list; an end outside it is
    // NULL. Evidence from meeting notes is counted as evidence from the meeting, so a fact with
    // both kinds from one meeting gives one row, not two.
    const auto got = sorted(rows_of(detail::kSourceRowsSql, {list}));
    EXPECT_EQ(got, sorted(rows_of(
                       "SELECT DISTINCT CASE fe.source_kind WHEN 'meeting_notes' THEN 'meeting' ELSE fe.source_kind "
                       "END, fe.source_id, CASE WHEN f.subject_id IN (SELECT value FROM json_each(?1)) THEN "
                       "f.subject_id END, CASE WHEN f.object_id IN (SELECT value FROM json_each(?1)) THEN f.object_id "
                       "END FROM fact_evidence fe JOIN facts f ON f.id = fe.fact_id WHERE f.invalidated_at IS NULL AND "
                       "(f.subject_id IN (SELECT value FROM json_each(?1)) OR f.object_id IN (SELECT value FROM "
                       "json_each(?1)))",
                       {list})))
        << list;
    source_rows += got.size();
  }
  // The lists include some that find nothing, so this total shows that the others did bring enough
  // rows.
  EXPECT_GT(source_rows, 100U);
  // The view's own statements read neither the evidence nor the facts whole.
  testing::StatementRecorder rec(db);
  // A short list held in a variable, used for the view call whose statements are then explained.
  const std::vector<std::int64_t> listed{2, 3, 4};
  EXPECT_FALSE(V(list_source_nodes(db, listed)).nodes.empty());
  std::string source_plans;
  // Only statements that take the id list are explained, because the single parameter bound here
  // is such a list.
  for (const auto& sql : rec.statements())
    if (sql.find("json_each") != std::string::npos) source_plans += plan_of(sql, {"[2,3,4]"});
  // The evidence must be named in the plans at all. Otherwise the checks for absent scans would
  // pass on an empty text, for instance after the statement stopped using json_each.
  EXPECT_NE(source_plans.find("fact_evidence"), std::string::npos) << source_plans;
  for (const char* whole : {"SCAN fe", "SCAN f\n", "SCAN facts", "SCAN fact_evidence"})
    EXPECT_EQ(source_plans.find(whole), std::string::npos) << whole << "\n" << source_plans;
}

// Writes the nodes line by line in the order given, with name, class, colour, shape, degree and
// disambiguator, so that comparing two texts checks order and content at once. Absent values
// appear as a dash. A field added to the node is not compared until it is added here.
std::string nodes_text(const std::vector<GraphNode>& nodes) {
  std::string out;
  for (const auto& n : nodes)
    out += std::to_string(n.id) + ":" + n.name + ":" + n.type_key.value_or("-") + ":" + std::to_string(n.color) + ":" +
           n.shape + ":" + std::to_string(n.degree) + ":" + n.disambiguator.value_or("-") + "\n";
  return out;
}

// A graph of ties: many entities of equal degree, creation times out of id order, merged entities
// that keep facts, entities without facts, self loops, value facts, invalidated facts, facts without
// evidence and facts whose evidence lies only in superseded chunks.
void seed_tied_graph(const Connection& db) {
  // Entities are 2 to 161, but facts link only 2 to 121, so the last forty have degree zero.
  // Creation days follow (i * 5) % 7, so they do not rise with the id. Multiples of 17 are merged
  // into 2 and keep their facts. A fact has id % 4 pieces of evidence, none for multiples of 4,
  // and each fourth chunk is superseded. Names change their case and spelling with i % 4, and
  // multiples of 6 carry aliases with quotes and accents. Several tests count on these remainders.
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO relation_types (id, key, label) VALUES (1, 'knows', 'knows');"
      "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 161) INSERT INTO entities (id, "
      "canonical_name, aliases, created_at) SELECT i, CASE i % 4 WHEN 0 THEN 'Node ' || i WHEN 1 THEN 'node ' || i "
      "WHEN 2 THEN 'NODE-' || i ELSE 'Ödön ' || i END, CASE WHEN i % 6 = 0 THEN json_array('alias \"' || i || "
      "'\"', 'ÉLAN ' || i) ELSE '[]' END, '2024-01-0' || (1 + (i * 5) % 7) || ' 00:00:00' FROM n;"
      "UPDATE entities SET merged_into = 2 WHERE id % 17 = 0;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) INSERT INTO facts (id, "
      "subject_id, predicate_id, object_id, object_value, invalidated_at, confidence) SELECT i, 2 + (i * 7) % 120, 1, "
      "CASE WHEN i % 23 = 0 THEN NULL WHEN i % 19 = 0 THEN 2 + (i * 7) % 120 ELSE 2 + (i * 11 + 3) % 120 END, CASE "
      "WHEN i % 23 = 0 THEN '1' END, CASE WHEN i % 9 = 0 THEN '2024-01-01 00:00:00' END, (i % 10) / 10.0 FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) INSERT INTO graph_chunks (id, "
      "source_kind, source_id, seq, text, text_hash, superseded_at) SELECT i, 'note', 1, i, 't', 'h' || i, CASE WHEN "
      "i % 4 = 0 THEN '2024-02-01 00:00:00' END FROM n;"
      "WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 2) INSERT INTO fact_evidence "
      "(fact_id, chunk_id, source_kind, source_id) SELECT f.id, 1 + (f.id * 3 + j * 9) % 30, 'note', 1 FROM facts f "
      "JOIN k ON k.j < f.id % 4;"));
}

// The overview ranks entities in one pass over the facts: its nodes, their order and its totals are
// those of the node select's "top" tail and the totals' statements, for every limit.
TEST(GraphViews, OverviewRanksAsTheTopTailDoes) {
  auto db = fresh_db("views");
  seed_tied_graph(db);
  // The fixture has ties across creation times and merged entities with live facts.
  ASSERT_GT(V(db.query_int("SELECT count(*) FROM facts f JOIN entities e ON e.id = f.subject_id WHERE "
                           "e.merged_into IS NOT NULL AND f.invalidated_at IS NULL")),
            0);
  // The limits cut inside groups of equal degree, where only the tie rules decide who is kept.
  // Zero gives no nodes, 1000 is more than there are entities, and -1 means no limit, as in
  // SQLite.
  for (const std::int64_t limit : {0, 1, 2, 10, 37, 100, 150, 1000, -1}) {
    const auto overview = V(list_top_graph_nodes(db, limit, std::nullopt, false));
    // The totals describe the whole graph, so they must be the same for each limit, zero included.
    EXPECT_EQ(nodes_text(overview.nodes), nodes_text(V(select_graph_nodes(db, NodeTail::top, {limit})))) << limit;
    // The total counts entities as the graph's counters do: the owner entity is drawn, not counted.
    EXPECT_EQ(overview.total_nodes, V(count_graph_rows(db)).entities);
    // An edge is a live fact with an entity as object, or a live derived fact. Value facts have no
    // second end and are left out.
    EXPECT_EQ(overview.total_edges,
              V(db.query_int("SELECT (SELECT count(*) FROM facts WHERE invalidated_at IS NULL AND object_id IS NOT "
                             "NULL) + (SELECT count(*) FROM derived_facts WHERE invalidated_at IS NULL)")));
  }
  // Ids far apart take the other way of counting degrees.
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO entities (id, canonical_name, created_at) VALUES (9000000000, 'far', '2023-01-01 00:00:00');"
      "INSERT INTO facts (subject_id, predicate_id, object_id) VALUES (9000000000, 1, 2), (9000000000, 1, "
      "9000000000), (3, 1, 9000000000);"));
  // Entity 9000000000 now has one fact out, one in and one self loop, so both directions and the
  // double end are covered for an id far beyond the rest. The order and the degrees must still be
  // those of the node select.
  for (const std::int64_t limit : {3, 50, -1})
    EXPECT_EQ(nodes_text(V(list_top_graph_nodes(db, limit, std::nullopt, false)).nodes),
              nodes_text(V(select_graph_nodes(db, NodeTail::top, {limit}))))
        << limit;
}

// The inbox counts are kept as the facts change: they equal the counts of the statements that test
// every fact, and counting reads none of the facts.
TEST(GraphViews, InboxCountsEqualTheCountsOverEveryFact) {
  auto db = fresh_db("views");
  seed_tied_graph(db);
  // Counts from the tables on each call: live facts for which no piece of evidence lies in a live
  // chunk. Facts without evidence fall under this as well. It must stay a lambda, as the data
  // changes between the calls.
  const auto unconfirmed_old = [&] {
    return db
        .query_int(
            "SELECT count(*) FROM facts f WHERE f.invalidated_at IS NULL AND NOT EXISTS (SELECT 1 FROM fact_evidence "
            "fe "
            "JOIN graph_chunks c ON c.id = fe.chunk_id WHERE fe.fact_id = f.id AND c.superseded_at IS NULL)")
        .value();
  };
  // The bound is strict: a fact at exactly 0.75 is not low. 0.75 is exact as a float and as a
  // double, and one of the changes below sets facts to just this value to test the edge.
  const auto lowconf_old = [&] {
    return db
        .query_int("SELECT count(*) FROM facts WHERE invalidated_at IS NULL AND confidence < ?1",
                   {static_cast<double>(0.75F)})
        .value();
  };
  // Facts without evidence, facts with superseded evidence only, and invalidated facts with evidence.
  ASSERT_GT(V(db.query_int("SELECT count(*) FROM facts f WHERE f.invalidated_at IS NULL AND NOT EXISTS (SELECT 1 "
                           "FROM fact_evidence fe WHERE fe.fact_id = f.id)")),
            0);
  // The left count is the larger one only if some facts have evidence that is wholly superseded,
  // so both ways of being unconfirmed are present.
  ASSERT_GT(unconfirmed_old(), V(db.query_int("SELECT count(*) FROM facts f WHERE f.invalidated_at IS NULL AND NOT "
                                              "EXISTS (SELECT 1 FROM fact_evidence fe WHERE fe.fact_id = f.id)")));
  ASSERT_GT(V(db.query_int("SELECT count(*) FROM facts f WHERE f.invalidated_at IS NOT NULL AND EXISTS (SELECT 1 "
                           "FROM fact_evidence fe WHERE fe.fact_id = f.id)")),
            0);
  // The changes run one after another on the same database, so each starts from what the earlier
  // ones left and a count that drifted once stays wrong. The first writes the confidence back
  // unchanged, which must not move a count. Later ones revive all chunks, supersede all of them
  // and at last delete all evidence, after which each live fact is unconfirmed.
  const char* changes[] = {
      "UPDATE facts SET confidence = confidence",
      "UPDATE graph_chunks SET superseded_at = '2024-03-01 00:00:00' WHERE id % 5 = 0",
      "UPDATE facts SET invalidated_at = '2024-03-01 00:00:00' WHERE id % 7 = 0",
      "DELETE FROM fact_evidence WHERE fact_id % 11 = 0",
      "UPDATE facts SET confidence = 0.75 WHERE id % 13 = 0",
      "UPDATE graph_chunks SET superseded_at = NULL",
      "UPDATE graph_chunks SET superseded_at = '2024-04-01 00:00:00'",
      "DELETE FROM fact_evidence",
  };
  // The count is made of parts that must cancel: a live fact with evidence in both a live and a
  // superseded chunk, and invalidated facts with superseded evidence only and with live evidence.
  const char* mixes[] = {
      "f.invalidated_at IS NULL AND EXISTS (SELECT 1 FROM fact_evidence fe JOIN graph_chunks c ON c.id = "
      "fe.chunk_id WHERE fe.fact_id = f.id AND c.superseded_at IS NULL) AND EXISTS (SELECT 1 FROM fact_evidence fe "
      "JOIN graph_chunks c ON c.id = fe.chunk_id WHERE fe.fact_id = f.id AND c.superseded_at IS NOT NULL)",
      "f.invalidated_at IS NOT NULL AND EXISTS (SELECT 1 FROM fact_evidence fe WHERE fe.fact_id = f.id) AND NOT "
      "EXISTS (SELECT 1 FROM fact_evidence fe JOIN graph_chunks c ON c.id = fe.chunk_id WHERE fe.fact_id = f.id AND "
      "c.superseded_at IS NULL)",
      "f.invalidated_at IS NOT NULL AND EXISTS (SELECT 1 FROM fact_evidence fe JOIN graph_chunks c ON c.id = "
      "fe.chunk_id WHERE fe.fact_id = f.id AND c.superseded_at IS NULL)",
  };
  // Remembers for each mix whether it occurred after at least one change. The mixes need not occur
  // together, as the later changes wipe some of them out.
  std::vector<bool> mixed(std::size(mixes), false);
  for (const char* change : changes) {
    ASSERT_TRUE(db.execute(change)) << change;
    // Read after each change rather than once at the end, since two errors in opposite directions
    // could cancel out by then.
    const auto counts = V(count_review_inbox(db));
    EXPECT_EQ(counts.unconfirmed, unconfirmed_old()) << change;
    EXPECT_EQ(counts.lowconf, lowconf_old()) << change;
    for (std::size_t i = 0; i < std::size(mixes); ++i)
      if (V(db.query_int(std::string("SELECT count(*) FROM facts f WHERE ") + mixes[i])) > 0) mixed[i] = true;
  }
  // A mix that never occurred fails with its condition as the message: the fixture or the changes
  // then no longer cover that case.
  for (std::size_t i = 0; i < std::size(mixes); ++i) EXPECT_TRUE(mixed[i]) << mixes[i];
  testing::StatementRecorder rec(db);
  (void)V(count_review_inbox(db));
  std::string plans;
  for (const auto& sql : rec.statements()) {
    // Finding "SELECT" at position 0 is a test for how the text begins. Other statements, such as
    // those that open or close a transaction, have no table plan to look at.
    if (sql.rfind("SELECT", 0) != 0) continue;
    auto st = V(db.prepare("EXPLAIN QUERY PLAN " + sql));
    while (V(st.step())) plans += V(st.get_text(3)) + "\n";
  }
  // The counts must come from a lookup in review_counts. This also proves that there is a plan to
  // search, without which the next check would say nothing.
  EXPECT_NE(plans.find("SEARCH review_counts"), std::string::npos) << plans;
  // Rules out any table or index with "facts" in its name, so the cost of counting does not grow
  // with the ledger.
  EXPECT_EQ(plans.find("facts"), std::string::npos) << plans;
}

// Facts are contested through one index lookup per side of a violation or conflict: the edges' flag,
// the detail's latest violation or conflict and the derived contradictions drawn are those of the
// forms that tested every violation and conflict, over open and resolved rows of every kind, rows
// naming one fact on both sides, derived contradictions whose right fact must not count, and tied
// detection times; and no statement of the two views reads either table whole.
TEST(GraphViews, ContestedFactsFoundThroughTheIndexesAsByTheFullTest) {
  auto db = fresh_db("views");
  seed_tied_graph(db);
  // Multiples of 11 name one fact on both sides, as row 11 gives 78 and 78. Multiples of 5 are
  // resolved, and three detection days make many ties. Rows that clash with a unique key are
  // dropped by OR IGNORE, so the tables may hold fewer rows than were generated. ANALYZE comes
  // last, to give the planner figures of the full tables before the plans are examined below.
  ASSERT_TRUE(db.execute_batch(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 180) INSERT OR IGNORE INTO "
      "axiom_violations (kind, left_fact, right_fact, path, detail, status, detected_at) SELECT CASE i % 6 WHEN 0 "
      "THEN 'self_loop' WHEN 1 THEN 'asymmetry' WHEN 2 THEN 'cycle' WHEN 3 THEN 'functional' WHEN 4 THEN 'signature' "
      "ELSE 'derived_contradiction' END, 1 + (i * 7) % 500, CASE WHEN i % 11 = 0 THEN 1 + (i * 7) % 500 ELSE 1 + (i "
      "* 13 + 5) % 500 END, '[]', CASE WHEN i % 6 = 5 THEN json_object('subject_id', 2 + i % 120, 'object_id', 2 + "
      "(i * 3) % 120, 'predicate', 'knows', 'subject', 's', 'object', 'o', 'rule', 'transitive', 'valid_from', CASE "
      "WHEN i % 4 = 0 THEN '2020-01-01' END, 'valid_to', NULL) ELSE '{}' END, CASE WHEN i % 5 = 0 THEN 'resolved' "
      "ELSE 'open' END, '2024-01-0' || (1 + i % 3) || ' 00:00:00' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) INSERT OR IGNORE INTO "
      "fact_conflicts (old_fact_id, new_fact_id, reason, status, created_at) SELECT 1 + (i * 11) % 500, 1 + (i * 17 "
      "+ 2) % 500, 'no_time', CASE WHEN i % 4 = 0 THEN 'resolved' ELSE 'open' END, '2024-01-0' || (1 + i % 2) || ' "
      "00:00:00' FROM n;"
      "ANALYZE;"));
  // All entities, the owner and the merged ones included, so no edge is missing because one of its
  // ends was not asked for.
  const auto ids = V(db.query_list<std::int64_t>("SELECT id FROM entities ORDER BY id", {},
                                                 [](const Statement& st) { return st.get_int(0); }));
  // The reference tests each fact against both tables and writes "id:1" for contested and "id:0"
  // for the rest. The right fact of a derived contradiction is left out on purpose: only its left
  // fact is contested.
  const auto old_contested = V(db.query_list<std::string>(
      "SELECT f.id || ':' || (EXISTS (SELECT 1 FROM axiom_violations v WHERE v.status = 'open' AND (v.left_fact = "
      "f.id OR (v.right_fact = f.id AND v.kind <> 'derived_contradiction'))) OR EXISTS (SELECT 1 FROM fact_conflicts "
      "c WHERE c.status = 'open' AND (c.old_fact_id = f.id OR c.new_fact_id = f.id))) FROM facts f WHERE "
      "f.invalidated_at IS NULL AND f.object_id IS NOT NULL ORDER BY f.id",
      {}, [](const Statement& st) { return st.get_text(0); }));
  std::vector<std::string> edges_contested;
  std::int64_t derived_edges = 0, contested = 0;
  const auto all_edges = V(list_graph_edges(db, ids, std::nullopt));
  for (const auto& e : all_edges) {
    // Derived edges are counted apart, because their ids are not those of facts and the reference
    // does not list them.
    if (e.derived) {
      ++derived_edges;
      continue;
    }
    edges_contested.push_back(std::to_string(e.id) + ":" + (e.contested ? "1" : "0"));
    contested += e.contested;
  }
  // Edges arrive by object, the reference by fact id. The conversion stops at the colon, so the
  // order is that of the numbers; sorted as text, "10:1" would come before "9:0".
  std::sort(edges_contested.begin(), edges_contested.end(),
            [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
  EXPECT_EQ(edges_contested, old_contested);
  // Both flags and both tables' sides occur.
  EXPECT_GT(contested, 20);
  EXPECT_LT(contested, static_cast<std::int64_t>(edges_contested.size()));
  // The fixture stores no derived facts, so the derived edges drawn come from open contradictions
  // alone. Their ends are read from the JSON detail, and both must exist as entities.
  EXPECT_EQ(derived_edges,
            V(db.query_int("SELECT count(*) FROM axiom_violations WHERE kind = 'derived_contradiction' AND status = "
                           "'open' AND json_extract(detail, '$.subject_id') IN (SELECT id FROM entities) AND "
                           "json_extract(detail, '$.object_id') IN (SELECT id FROM entities)")));
  EXPECT_GT(derived_edges, 5);
  // The stored facts among the ids, in the order of their objects, then ids, before the derived ones: for
  // every id, the first forty, a scattered few with one twice and one not stored, and at a date.
  const std::vector<std::int64_t> scattered{97, 3, 150, 41, 3, 9999, 12, 77, 120, 64, 8};
  // Each round takes a list of ids and an optional date. The facts here carry no validity, so the
  // date must remove none of them; a condition that dropped facts with unknown times would fail in
  // the last round.
  for (const auto& [list, at] :
       {std::pair{ids, std::optional<std::string>{}},
        std::pair{std::vector<std::int64_t>(ids.begin(), ids.begin() + 40), std::optional<std::string>{}},
        std::pair{scattered, std::optional<std::string>{}}, std::pair{ids, std::optional<std::string>("2024-01-01")}}) {
    std::vector<std::string> stored;
    // Set at the first derived or blocked edge. A stored fact after that would break the order in
    // which callers receive the two groups.
    bool past_stored = false;
    const auto edges = V(list_graph_edges(db, list, at));
    for (const auto& e : edges) {
      if (e.derived || e.blocked) {
        past_stored = true;
        continue;
      }
      EXPECT_FALSE(past_stored) << "fact " << e.id << " after a derived edge";
      stored.push_back(std::to_string(e.id) + ":" + std::to_string(e.source) + ":" + std::to_string(e.target));
    }
    // The validity window is half open: it includes valid_from and excludes valid_to, and a
    // missing end is unbounded. The id 3 given twice and the unknown 9999 have no effect on this
    // statement, as IN asks only for membership, so they must have none on the edges.
    const auto want = V(db.query_list<std::string>(
        "SELECT id || ':' || subject_id || ':' || object_id FROM facts WHERE invalidated_at IS NULL AND object_id IS "
        "NOT NULL AND subject_id IN (SELECT value FROM json_each(?1)) AND object_id IN (SELECT value FROM "
        "json_each(?1)) AND (?2 IS NULL OR ((valid_from IS NULL OR valid_from <= ?2) AND (valid_to IS NULL OR "
        "valid_to > ?2))) ORDER BY object_id, id",
        {ids_to_json(list), at}, [](const Statement& st) { return st.get_text(0); }));
    EXPECT_EQ(stored, want) << ids_to_json(list);
    EXPECT_GT(want.size(), 3U) << ids_to_json(list);
  }

  // A part of the ids draws only the contradictions between them.
  const std::vector<std::int64_t> some(ids.begin(), ids.begin() + 40);
  std::int64_t some_derived = 0;
  const auto some_edges = V(list_graph_edges(db, some, std::nullopt));
  for (const auto& e : some_edges) some_derived += e.derived;
  // BETWEEN can stand for membership because the first forty entity ids follow one another without
  // a gap. Deleting an early entity from the fixture would break this.
  EXPECT_EQ(some_derived, V(db.query_int("SELECT count(*) FROM axiom_violations WHERE kind = 'derived_contradiction' "
                                         "AND status = 'open' AND json_extract(detail, '$.subject_id') BETWEEN ?1 AND "
                                         "?2 AND json_extract(detail, '$.object_id') BETWEEN ?1 AND ?2",
                                         {some.front(), some.back()})));

  // The reference takes the latest open violation, by time and then by id, and turns to the
  // conflicts only if there is none, so a violation wins even over a later conflict. A fact with
  // neither gives a dash; a failed query gives a text that matches no result.
  const auto old_detail = [&](std::int64_t fact) -> std::string {
    return db
        .query_row<std::string>(
            "SELECT coalesce(coalesce((SELECT json_object('kind', v.kind, 'ref_id', v.id) FROM axiom_violations v "
            "WHERE "
            "v.status = 'open' AND (v.left_fact = f.id OR (v.right_fact = f.id AND v.kind <> 'derived_contradiction')) "
            "ORDER BY v.detected_at DESC, v.id DESC LIMIT 1), (SELECT json_object('kind', 'temporal_conflict', "
            "'ref_id', "
            "c.id) FROM fact_conflicts c WHERE c.status = 'open' AND (c.old_fact_id = f.id OR c.new_fact_id = f.id) "
            "ORDER "
            "BY c.created_at DESC, c.id DESC LIMIT 1)), '-') FROM facts f WHERE f.id = ?1",
            {fact}, [](const Statement& st) { return st.get_text(0); })
        .value_or("(failed)");
  };
  std::size_t rows = 0, marked = 0;
  for (const auto entity : ids) {
    const auto detail = V(get_entity_detail(db, entity));
    for (const auto& r : detail.facts) {
      std::string got = "-";
      // The field can be absent or hold a JSON null, and both mean uncontested. Only the kind and
      // the id are compared here, so further keys in the answer do no harm.
      if (r.contested && !r.contested->is_null())
        got = nlohmann::json{{"kind", (*r.contested)["kind"]}, {"ref_id", (*r.contested)["ref_id"]}}.dump();
      auto want = old_detail(r.id);
      // Parsed and written again, so that both texts have the same key order and spacing.
      if (want != "-") want = nlohmann::json::parse(want).dump();
      EXPECT_EQ(got, want) << "fact " << r.id;
      ++rows;
      marked += got != "-";
    }
  }
  // Some rows must be contested and some not. If all gave the same answer, a constant result would
  // pass.
  EXPECT_GT(marked, 20U);
  EXPECT_LT(marked, rows);

  testing::StatementRecorder rec(db);
  (void)V(list_graph_edges(db, some, std::nullopt));
  (void)V(get_entity_detail(db, 2));
  std::string plans;
  // A Param holds a view of its text: the id list outlives every statement bound to it.
  const std::string some_json = ids_to_json(some);
  // Holds the plan of the edge statement by itself, so that its index checks are not met or broken
  // by the statements of the entity detail.
  std::string edge_plan;
  for (const auto& sql : rec.statements()) {
    auto st = V(db.prepare("EXPLAIN QUERY PLAN " + sql));
    if (sqlite3_bind_parameter_count(st.raw()) == 0) continue;  // the detail's BEGIN and COMMIT
    // The edge statements take two parameters, the id list and a date, which is NULL here; those
    // of the detail take the entity id. The number of placeholders tells below which of the two
    // sets to bind, so a statement with other parameters needs a set of its own.
    const std::vector<Param> params{Param(some_json), Param()};
    const std::vector<Param> entity{Param(2)};
    ASSERT_TRUE(st.bind_all(sqlite3_bind_parameter_count(st.raw()) == 2 ? std::span<const Param>(params)
                                                                        : std::span<const Param>(entity)));
    while (V(st.step())) {
      plans += V(st.get_text(3)) + "\n";
      if (sql.find("FROM derived_facts d") != std::string::npos) edge_plan += V(st.get_text(3)) + "\n";
    }
  }
  // A plan line that ends right after the alias is a scan without an index. The two index names
  // are barred as well: walking all open rows through an index still grows with the number of open
  // cases.
  for (const char* whole : {"SCAN v\n", "SCAN c\n", "SCAN axiom_violations\n", "SCAN fact_conflicts\n",
                            "USING INDEX axiom_violations_open", "USING INDEX fact_conflicts_open"})
    EXPECT_EQ(plans.find(whole), std::string::npos) << whole << "\n" << plans;
  // The stored and the derived facts among the ids are sought by subject, not pair by pair of the two
  // lists nor by object.
  EXPECT_NE(edge_plan.find("SEARCH f USING INDEX facts_live_subject"), std::string::npos) << edge_plan;
  // Seeking by object would also give correct edges, so only the plan can show that the wrong
  // index was picked.
  EXPECT_EQ(edge_plan.find("facts_live_object"), std::string::npos) << edge_plan;
  EXPECT_NE(plans.find("SEARCH d USING INDEX derived_facts_"), std::string::npos) << plans;
  // This condition in a plan would mean one lookup for each pair of listed ids, so 40 ids would
  // cost 1600 lookups.
  EXPECT_EQ(plans.find("subject_id=? AND object_id=?"), std::string::npos) << plans;
}

// A fact's relation word is read from its evidence only where it has no relation type: the words of
// the detail, the edges, the fact lines and both fact queues are those the view fact_surface_predicate
// gives, over facts with and without a type, tied and differently cased words, evidence without a
// word and facts without evidence; the detail's latest violation or conflict is that of the "id IN"
// form it replaced, over tied detection times and rows naming one fact on both sides.
TEST(GraphViews, WordsAndContestsReadPerFactAsByTheViewAndTheIdLists) {
  auto db = fresh_db("views");
  // Multiples of 3 have no relation type and depend on their evidence for a word; multiples of 11
  // have no evidence. Fact 33 is both and so has no word. Fact 6 has 'Met' and 'admires' once
  // each, a tie, while fact 3 has 'Met' twice, 'admires' once and one piece without a word.
  // Detection times fall on two days only, so the id often has to decide which case is the latest.
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO relation_types (id, key, label) VALUES (1, 'knows', 'knows'), (2, 'met_at', 'met at');"
      "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 41) INSERT INTO entities (id, "
      "canonical_name) SELECT i, 'e' || i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) INSERT INTO facts (id, "
      "subject_id, predicate_id, object_id, object_value, invalidated_at, confidence, recorded_at) SELECT i, 2 + (i * "
      "7) % 40, CASE i % 3 WHEN 0 THEN NULL WHEN 1 THEN 1 ELSE 2 END, CASE WHEN i % 23 = 0 THEN NULL ELSE 2 + (i * 11 "
      "+ 3) % 40 END, CASE WHEN i % 23 = 0 THEN '1' END, CASE WHEN i % 13 = 0 THEN '2024-01-01 00:00:00' END, (i % "
      "10) / 10.0, '2024-01-0' || (1 + i % 5) || ' 00:00:00' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) INSERT INTO graph_chunks (id, "
      "source_kind, source_id, seq, text, text_hash, superseded_at) SELECT i, 'note', 1, i, 't', 'h' || i, CASE WHEN "
      "i % 3 = 0 THEN '2024-02-01 00:00:00' END FROM n;"
      "WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 3) INSERT INTO fact_evidence "
      "(fact_id, chunk_id, quote, proposed_predicate, source_kind, source_id) SELECT f.id, 1 + (f.id + j * 13) % 40, "
      "'q' || j, CASE (f.id * 3 + j * j) % 5 WHEN 0 THEN NULL WHEN 1 THEN 'met' WHEN 2 THEN 'knows' WHEN 3 THEN 'Met' "
      "ELSE 'admires' END, 'note', 1 FROM facts f JOIN k ON k.j <= f.id % 5 WHERE f.id % 11 <> 0;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 90) INSERT OR IGNORE INTO "
      "axiom_violations (kind, left_fact, right_fact, path, detail, status, detected_at) SELECT CASE i % 3 WHEN 0 THEN "
      "'functional' WHEN 1 THEN 'signature' ELSE 'derived_contradiction' END, 1 + (i * 7) % 300, CASE WHEN i % 10 = 0 "
      "THEN 1 + (i * 7) % 300 ELSE 1 + (i * 13 + 5) % 300 END, '[]', CASE WHEN i % 3 = 2 THEN json_object('subject', "
      "'s', 'predicate', 'knows', 'object', 'o') ELSE '{}' END, CASE WHEN i % 7 = 0 THEN 'resolved' ELSE 'open' END, "
      "'2024-01-0' || (1 + i % 2) || ' 00:00:00' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) INSERT OR IGNORE INTO "
      "fact_conflicts (old_fact_id, new_fact_id, reason, status, created_at) SELECT 1 + (i * 11) % 300, 1 + (i * 17 + "
      "2) % 300, 'no_time', CASE WHEN i % 4 = 0 THEN 'resolved' ELSE 'open' END, '2024-01-0' || (1 + i % 2) || ' "
      "00:00:00' FROM n;"
      "ANALYZE;"));
  // Writes an absent value just as the reference statements below do, so that both sides can be
  // compared as text.
  const auto text_of = [](const std::optional<std::string>& v) { return v ? *v : std::string("(null)"); };
  // Gives "key|label" of a fact: those of its relation type if it has one, else the evidence word
  // in both places. The word is taken from the view, which the faster reads have to agree with.
  const auto old_words = [&](std::int64_t fact) {
    return db
        .query_row<std::string>(
            "SELECT coalesce(coalesce(r.key, sp.proposed_predicate), '(null)') || '|' || coalesce(coalesce(r.label, "
            "sp.proposed_predicate), '(null)') FROM facts f LEFT JOIN relation_types r ON r.id = f.predicate_id LEFT "
            "JOIN fact_surface_predicate sp ON sp.fact_id = f.id WHERE f.id = ?1",
            {fact}, [](const Statement& st) { return st.get_text(0); })
        .value_or("(failed)");
  };
  // Unlike a check of kind and id alone, this one builds the full answer, with the line "subject ·
  // predicate · object" for a derived contradiction and a JSON null in that place for other
  // violations. A conflict has no such key at all. The id macros choose the open rows of the fact,
  // and the order by time and id chooses among them.
  const auto old_contest = [&](std::int64_t fact) {
    return db
        .query_row<std::string>(
            "SELECT coalesce(coalesce((SELECT json_object('kind', v.kind, 'ref_id', v.id, 'derived', CASE WHEN v.kind "
            "= 'derived_contradiction' THEN json_extract(v.detail, '$.subject') || ' · ' || json_extract(v.detail, "
            "'$.predicate') || ' · ' || json_extract(v.detail, '$.object') END) FROM axiom_violations v WHERE v.id IN "
            KIVO_OPEN_VIOLATION_IDS_OF_FACT("f.id") " ORDER BY v.detected_at DESC, v.id DESC LIMIT 1), (SELECT "
            "json_object('kind', 'temporal_conflict', 'ref_id', c.id) FROM fact_conflicts c WHERE c.id IN "
            KIVO_OPEN_CONFLICT_IDS_OF_FACT("f.id") " ORDER BY c.created_at DESC, c.id DESC LIMIT 1)), '-') FROM "
            "facts f WHERE f.id = ?1",
            {fact}, [](const Statement& st) { return st.get_text(0); })
        .value_or("(failed)");
  };
  const auto ids = V(db.query_list<std::int64_t>("SELECT id FROM entities ORDER BY id", {},
                                                 [](const Statement& st) { return st.get_int(0); }));
  std::size_t rows = 0, worded = 0, contested = 0;
  for (const auto entity : ids) {
    const auto detail = V(get_entity_detail(db, entity));
    for (const auto& r : detail.facts) {
      EXPECT_EQ(text_of(r.predicate_key) + "|" + text_of(r.predicate_label), old_words(r.id)) << "fact " << r.id;
      // The whole object is compared, so a key added to the answer has to be added to the
      // reference as well.
      const std::string got = r.contested && !r.contested->is_null() ? r.contested->dump() : "-";
      const auto want = old_contest(r.id);
      EXPECT_EQ(got, want == "-" ? want : nlohmann::json::parse(want).dump()) << "fact " << r.id;
      ++rows;
      // Counts the facts that got their word from evidence. It is checked later against zero and
      // against the number of rows, to show that typed or wordless facts exist beside them.
      worded += r.inferred && r.predicate_label.has_value();
      contested += got != "-";
    }
    // The summary lines keep the facts with a word, strongest first, as the statement over the view did.
    const auto old_lines = V(db.query_list<std::string>(
        "SELECT CASE WHEN f.subject_id = ?1 THEN 'out' ELSE 'in' END, coalesce(r.label, sp.proposed_predicate), "
        "o.canonical_name, f.valid_from, f.valid_to FROM facts f LEFT JOIN relation_types r ON r.id = f.predicate_id "
        "LEFT JOIN fact_surface_predicate sp ON sp.fact_id = f.id LEFT JOIN entities o ON o.id = CASE WHEN "
        "f.subject_id = ?1 THEN f.object_id ELSE f.subject_id END WHERE f.invalidated_at IS NULL AND (f.subject_id = "
        "?1 OR f.object_id = ?1) AND coalesce(r.label, sp.proposed_predicate) IS NOT NULL ORDER BY f.confidence DESC, "
        "f.recorded_at DESC, f.id DESC LIMIT ?2",
        {entity, 1000}, read_fact_line_row));
    // The limit is far above the facts of one entity, so all lines are compared with their order.
    // For a self loop the entity counts as the subject, and the line reads outward.
    EXPECT_EQ(V(list_entity_fact_lines(db, entity, 1000)), old_lines) << "entity " << entity;
  }
  // Untyped facts with and without a word, and contested facts, all occur.
  EXPECT_GT(worded, 20U);
  EXPECT_LT(worded, rows);
  EXPECT_GT(contested, 20U);
  EXPECT_LT(contested, rows);
  std::size_t edges = 0;
  const auto all_edges = V(list_graph_edges(db, ids, std::nullopt));
  for (const auto& e : all_edges) {
    // Derived edges carry ids that are not fact ids, so their words cannot be looked up by fact.
    if (e.derived) continue;
    EXPECT_EQ(text_of(e.predicate) + "|" + text_of(e.label), old_words(e.id)) << "fact " << e.id;
    ++edges;
  }
  EXPECT_GT(edges, 100U);
  // Takes what follows the bar, that is the label. The queues show no key, so there is nothing to
  // compare the first part with.
  const auto old_label = [&](std::int64_t fact) { return old_words(fact).substr(old_words(fact).find('|') + 1); };
  std::size_t queued = 0;
  // The limit takes in both queues whole, so the words are checked for each fact that waits for
  // attention and not only for a first page.
  const std::vector<FactListRow> pages[] = {V(list_stale_facts(db, 1000, 0)),
                                            V(list_low_confidence_facts(db, 0.75F, 1000, 0))};
  for (const auto& page : pages) {
    for (const auto& r : page) EXPECT_EQ(text_of(r.predicate_label), old_label(r.id)) << "fact " << r.id;
    queued += page.size();
  }
  EXPECT_GT(queued, 50U);
}

// The name search looks names up in their trigram index first: its pages and totals are those of
// the condition tested on every entity, for queries of every length, in any case, with quotes and
// letters lower() does not fold, and they follow renames, alias edits and deletions.
TEST(GraphViews, SearchThroughTheNameIndexGivesThePagesOfTheFullTest) {
  auto db = fresh_db("views");
  seed_tied_graph(db);
  // The queries range from empty and blank, through one and two characters, which are too short
  // for a trigram, to longer ones in different cases. Quotes test the escaping inside a quoted
  // phrase, "%_" that the LIKE wildcards mean nothing, "zzz" a search without result, and the last
  // one the trimming.
  const std::string queries[] = {"",         " ",   "n",       "no",  "node", "NODE", "Node 1", "node-", "ode 4",
                                 "e 1",      "1",   "12",      "123", "ödön", "Ödön", "ÖDÖN",   "élan",  "ÉLAN 1",
                                 "alias \"", "\"1", "s \"6\"", "\"",  "%_",   "zzz",  "ö",      "Öd",    " node 10 "};
  // Runs all queries against the reference. It is called again after the edits, so the argument
  // tells in a failure message which state of the names was searched.
  const auto check = [&](const std::string& when) {
    for (const auto& q : queries) {
      // Full pages, pages short of their limit, an empty page past the end, no limit, a limit of none,
      // a negative offset.
      for (const auto& [limit, offset] : {std::pair<std::int64_t, std::int64_t>{50, 0},
                                          {5, 3},
                                          {1000, 0},
                                          {5, 400},
                                          {-1, 2},
                                          {0, 0},
                                          {3, -4},
                                          {1, 0}}) {
        const auto page = V(search_graph_entities(db, q, limit, offset));
        // The search trims its query itself, while the reference statement does not, so the
        // reference gets the trimmed text: " node 10 " is compared as "node 10". An empty text is
        // contained in each name and so finds all.
        const auto trimmed = std::string(kivo::trim_unicode_space(q));
        EXPECT_EQ(nodes_text(page.nodes),
                  nodes_text(V(select_graph_nodes(db, NodeTail::search, {trimmed, limit, offset}))))
            << when << " [" << q << "]";
        // The total counts the matches before limit and offset, so it must be right even for an
        // empty page. Merged entities are left out, and a match in several aliases still counts
        // the entity once.
        EXPECT_EQ(page.total, V(db.query_int("SELECT count(*) FROM entities e WHERE e.merged_into IS NULL AND "
                                             "(instr(lower(e.canonical_name), lower(?1)) > 0 OR EXISTS (SELECT 1 "
                                             "FROM json_each(e.aliases) a WHERE instr(lower(a.value), lower(?1)) > 0))",
                                             {trimmed})))
            << when << " [" << q << "]";
      }
    }
  };
  check("seeded");
  // Queries that find something on each path.
  EXPECT_GT(V(search_graph_entities(db, "ÉLAN 1", 50, 0)).total, 1);
  // The stored alias begins with a capital É, which lower() leaves as it is, so lowering both
  // sides gives "Élan" against "élan" and no match.
  EXPECT_EQ(V(search_graph_entities(db, "élan", 50, 0)).total, 0);  // lower() folds A to Z only
  EXPECT_GT(V(search_graph_entities(db, "alias \"", 50, 0)).total, 1);
  // The edits overlap on purpose: entity 84 first gets a new alias and then loses all of them, and
  // 35 changes both name and alias. Entities that others were merged into are kept from deletion.
  // The new entity has an id beyond the seeded ones and a name that matches queries already in the
  // list.
  ASSERT_TRUE(db.execute_batch(
      "UPDATE entities SET canonical_name = 'Renamed ' || id WHERE id % 5 = 0;"
      "UPDATE entities SET aliases = json_array('late ' || id) WHERE id % 7 = 0;"
      "UPDATE entities SET aliases = '[]' WHERE id % 12 = 0;"
      "DELETE FROM entities WHERE id IN (SELECT id FROM entities WHERE id % 11 = 0 AND id NOT IN (SELECT "
      "merged_into FROM entities WHERE merged_into IS NOT NULL));"
      "INSERT INTO entities (id, canonical_name, aliases) VALUES (500, 'brand new node', '[\"NEWER one\"]');"));
  // Names that were changed or deleted must no longer be found by their earlier text, and the new
  // ones must be, on pages and in totals alike.
  check("edited");
  EXPECT_EQ(V(search_graph_entities(db, "newer", 50, 0)).total, 1);
  EXPECT_GT(V(search_graph_entities(db, "renamed", 50, 0)).total, 1);
  // A query of three characters or more is looked up in the index.
  testing::StatementRecorder rec(db);
  (void)V(search_graph_entities(db, "node 1", 50, 0));
  std::string plan;
  for (const auto& sql : rec.statements()) {
    auto st = V(db.prepare("EXPLAIN QUERY PLAN " + sql));
    // The statements of a search take different parameters. The longest list is the text, the
    // limit, the offset and the quoted phrase for the index; it is cut to the number of
    // placeholders, and a statement with two takes the text and the phrase. A new parameter in the
    // search has to be matched here.
    std::vector<Param> params{Param("node 1"), Param(std::int64_t{50}), Param(std::int64_t{0}), Param("\"node 1\"")};
    params.resize(static_cast<std::size_t>(sqlite3_bind_parameter_count(st.raw())));
    if (params.size() == 2) params[1] = Param("\"node 1\"");
    ASSERT_TRUE(st.bind_all(params));
    while (V(st.step())) plan += V(st.get_text(3)) + "\n";
  }
  // This is how SQLite shows a virtual table being asked through its own index; here it means that
  // the trigram table was searched.
  EXPECT_NE(plan.find("VIRTUAL TABLE INDEX"), std::string::npos) << plan;
  // The ending newline makes this match only a scan of the entities that uses no index.
  EXPECT_EQ(plan.find("SCAN e\n"), std::string::npos) << plan;
}

TEST(GraphViews, SearchMatchesNamesAndAliasesAsPlainText) {
  auto db = fresh_db("views");
  ASSERT_TRUE(db.execute_batch(kGraph));
  ASSERT_TRUE(db.execute("INSERT INTO entities (id, canonical_name) VALUES (20, '50%_off')"));
  // The blanks are cut off and "l." is found, in another case, in the alias "Ada L.", not in the
  // name. The answer still shows the entity under its name.
  auto page = V(search_graph_entities(db, "  l.  ", 10, 0));
  ASSERT_EQ(page.nodes.size(), 1U);
  EXPECT_EQ(page.nodes[0].name, "Ada");
  // Only '50%_off' contains these two characters side by side. Read as wildcards they would match
  // all names.
  EXPECT_EQ(V(search_graph_entities(db, "%_", 10, 0)).total, 1);
  page = V(search_graph_entities(db, " ", 1, 1));
  // The total counts the four entities of the fixture, the one added here and the owner, although
  // the page itself holds a single row.
  EXPECT_EQ(page.total, 6);  // every unmerged entity, the owner included
  EXPECT_EQ(page.nodes.size(), 1U);
}

TEST(EntityEdits, RenameAndRetypeOneTransactionWithAuditAndBatch) {
  auto db = fresh_db("edits");
  ASSERT_TRUE(db.execute_batch(kGraph));
  struct Refusal {
    // The class asked for; with no value the entity keeps its class.
    std::optional<std::int64_t> type;
    std::optional<std::string> name;
    // The full message, since its first word is the code that a caller can tell the cases apart
    // by. The cases also fix the order of the checks: with an empty name and an unknown class at
    // once, the name is reported.
    std::string error;
  } refusals[] = {
      {std::nullopt, "   ", "entity_name_required: Name cannot be empty"},
      {99, "", "entity_name_required: Name cannot be empty"},
      {std::nullopt, std::string(101 * 2, 'a').substr(0, 101), "entity_name_too_long: Name is too long (max 100)"},
      {99, "ok", "unknown_entity_type: No such class"}};
  // A dump of the database before the refused edits. Comparing it afterwards shows that a refusal
  // leaves no trace, neither in the entity nor in the audit or batch tables.
  const auto before = dump_db(db);
  for (const auto& r : refusals) {
    const auto out = rename_or_retype_entity(db, 4, r.type, r.name);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), r.error);
  }
  EXPECT_EQ(dump_db(db), before);

  // One hundred times "é" is 200 bytes in UTF-8 and is accepted: the limit counts characters, not
  // bytes.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "é";
  EXPECT_EQ(V(rename_or_retype_entity(db, 4, std::nullopt, hundred)).name, hundred);
  // Nothing to change: nothing written.
  const auto unchanged = dump_db(db);
  ASSERT_TRUE(rename_or_retype_entity(db, 4, std::nullopt, hundred));
  EXPECT_EQ(dump_db(db), unchanged);

  // Sets both type words first, to show that a class chosen by the user settles the proposed word
  // and clears it, while the specific word stays.
  ASSERT_TRUE(db.execute("UPDATE entities SET proposed_type = 'guy', specific_type = 'chap' WHERE id = 4"));
  // The trimmed name is the same as that of entity 2, so from here on there are two of the name
  // Ada.
  const auto node = V(rename_or_retype_entity(db, 4, 1, "  Ada "));
  EXPECT_EQ(node.name, "Ada");
  EXPECT_EQ(node.type_key, std::optional<std::string>("person"));
  // The edited entity is told apart by its class, and entity 2 by where it works. The second is
  // changed by the edit although it was not named in the call: a new namesake affects the others
  // as well.
  EXPECT_EQ(V(db.query_text("SELECT type_source || ',' || coalesce(proposed_type, '-') || ',' || specific_type || "
                            "',' || disambiguator FROM entities WHERE id = 4")),
            "human,-,chap,Person");
  EXPECT_EQ(V(db.query_text("SELECT disambiguator FROM entities WHERE id = 2")), "Acme");  // works at Acme
  const auto audit = V(list_graph_audit(db, "entity.", 10, 0));
  // The long rename gave one event and the last edit two, one for the name and one for the class;
  // the call that changed nothing gave none. The fixture's own events begin with "fact." and are
  // not selected by the prefix.
  ASSERT_EQ(audit.events.size(), 3U);
  EXPECT_EQ(audit.events[0].action, "entity.retyped");
  const auto batch = V(db.query_int("SELECT max(id) FROM graph_batches"));
  // The event names its batch and both classes, with null for an entity that had none. The batch
  // is what the revert needs, and it reports one entity put back.
  EXPECT_EQ(audit.events[0].detail, (nlohmann::json{{"batch", batch}, {"from_type_id", nullptr}, {"to_type_id", 1}}));
  EXPECT_EQ(V(db.query_text("SELECT kind FROM graph_batches WHERE id = ?1", {batch})), "retype");
  EXPECT_EQ(V(revert_retype_batch(db, batch)), 1U);

  ASSERT_TRUE(db.execute("UPDATE entities SET merged_into = 2 WHERE id = 5"));
  // The row still exists, but a merged entity is treated as gone, so that edits cannot go to a
  // name that no longer stands for itself.
  EXPECT_EQ(rename_or_retype_entity(db, 5, std::nullopt, "X").error().message(), "not found: entity");

  // A failing audit insert takes the whole edit back.
  ASSERT_TRUE(db.execute_batch(
      "CREATE TRIGGER boom BEFORE INSERT ON graph_audit_events WHEN NEW.action = 'entity.retyped' BEGIN SELECT "
      "RAISE(ABORT, 'no'); END;"));
  const auto mid = dump_db(db);
  // The edit changes both name and class, and the trigger stops only the audit entry for the
  // class. That the dump is unchanged shows that the rename and its own event were undone too.
  ASSERT_FALSE(rename_or_retype_entity(db, 3, 1, "Acme Corp"));
  EXPECT_EQ(dump_db(db), mid);
}

TEST(EntityEdits, TypeWordsAndHints) {
  auto db = fresh_db("edits");
  ASSERT_TRUE(db.execute_batch(kGraph));
  // An unknown entity gives no value, while a known one without type words gives a value with both
  // words empty. Callers can tell the two apart.
  EXPECT_FALSE(V(get_entity_type_hints(db, 99)));
  EXPECT_EQ(V(get_entity_type_hints(db, 4)), std::optional<EntityTypeHints>(EntityTypeHints{}));
  // The proposed word is written once and the second call leaves it alone, whereas the specific
  // word is replaced by each call and cut to 60 characters, as the 61 given here show.
  ASSERT_TRUE(set_proposed_type(db, 4, "first"));
  ASSERT_TRUE(set_proposed_type(db, 4, "second"));
  ASSERT_TRUE(set_specific_type(db, 4, "one"));
  ASSERT_TRUE(set_specific_type(db, 4, std::string(61, 'x')));
  EXPECT_EQ(V(get_entity_type_hints(db, 4)),
            std::optional<EntityTypeHints>(EntityTypeHints{"first", std::string(60, 'x')}));
  // The trimming covers Unicode blanks, here an ideographic space, as well as the plain blank and
  // the tab.
  const auto id = V(insert_entity(db, 2, "\u3000 Zeta \t", "a word"));
  EXPECT_EQ(V(entity_name_by_id(db, id)), std::optional<std::string>("Zeta"));
  EXPECT_FALSE(V(entity_name_by_id(db, 999)));
}

TEST(EntityTyping, NeedsProposalsAndNearestTyped) {
  auto db = fresh_db("typing");
  ASSERT_TRUE(db.execute_batch(kGraph));
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO entity_types (id, key, label) VALUES (3, 'team', 'Team');"
      "INSERT INTO entity_type_parents (child_id, parent_id) VALUES (3, 2);"
      "UPDATE entities SET specific_type = 'startup' WHERE id IN (3, 2);"
      "INSERT INTO entities (id, type_id, canonical_name, type_source, proposed_type, updated_at, created_at) VALUES "
      "(20, NULL, 'U', 'human', 'x', '2025-01-01 00:00:00', '2025-01-01 00:00:00'), "
      "(21, 1, 'P', 'extracted', 'city', '2025-01-02 00:00:00', '2025-01-02 00:00:00'), "
      "(22, NULL, 'Q', 'inferred', 'city', '2025-01-02 00:00:00', '2025-01-01 00:00:00'), "
      "(23, NULL, 'R', 'extracted', 'town', '2025-01-03 00:00:00', '2025-01-03 00:00:00'), "
      "(24, NULL, 'M', 'extracted', 'moon', '2025-01-03 00:00:00', '2025-01-03 00:00:00');"
      "UPDATE entities SET merged_into = 2 WHERE id = 24;"
      "INSERT INTO ontology_misses (kind, key, dismissed_at) VALUES ('entity_type', 'town', datetime('now'));"));
  // Only the ids are compared; they come with the latest update first, from 23 in January 2025
  // down to Acme in 2024. Entity 24 is as recent as 23 but was merged, so it is missing.
  std::vector<std::int64_t> needing;
  const auto need = V(list_entities_needing_type(db, 10));
  for (const auto& e : need) needing.push_back(e.id);
  // Acme (organization has a subclass, specific word set) needs one; Ada (person, no subclass) does not;
  // neither does U nor the owner, whose classes are the user's.
  EXPECT_EQ(needing, (std::vector<std::int64_t>{23, 21, 22, 4, 3}));
  EXPECT_TRUE(V(list_entities_needing_type(db, 0)).empty());
  // Words are grouped over entities, so "city" stands for 21 and 22 and comes before "x", which
  // has one. "town" was dismissed and is left out here, though its entity 23 still needs a class
  // above; "moon" belongs only to a merged entity.
  const auto proposed = V(list_proposed_entity_types(db));
  ASSERT_EQ(proposed.size(), 2U);
  EXPECT_EQ(proposed[0].form, "city");
  EXPECT_EQ(proposed[0].entity_count, 2);
  EXPECT_EQ(proposed[0].example, std::optional<std::string>("Q"));
  EXPECT_EQ(proposed[1].form, "x");

  // Writes a vector directly into the entity's row in the stored format, since the test is about
  // ranking and not about how profiles are made.
  const auto put = [&](std::int64_t id, std::vector<float> v) {
    const auto blob = kivo::graph::encode_embedding_blob(v);
    ASSERT_TRUE(db.execute("UPDATE entities SET profile_embedding = ?2 WHERE id = ?1", {id, Param(Param::Blob{blob})}));
  };
  put(4, {1, 0});
  put(2, {1, 0});
  put(3, {1, 0});
  put(5, {-1, 0});
  put(21, {0, 0});
  put(22, {1, 0});  // untyped: never a candidate
  put(1, {1, 0, 0});
  // The score is cosine similarity, where 1 is the best, not a distance. Ada and Acme tie and
  // follow by id; Nimbus points the opposite way and is still listed, last, with -1. Missing are
  // Bob himself, entity 21 with its zero vector, the untyped 22 and the owner, whose vector has
  // another dimension.
  EXPECT_EQ(V(rank_nearest_typed_entities(db, 4, 10)),
            (std::vector<NearestTypedEntity>{{2, 1, 1.0F}, {3, 2, 1.0F}, {5, 2, -1.0F}}));
  EXPECT_EQ(V(rank_nearest_typed_entities(db, 4, 1)).size(), 1U);
  // Entity 20 has no vector, so there is nothing to compare with and the answer is empty, not an
  // error. The same holds for Bob once his vector is removed.
  EXPECT_TRUE(V(rank_nearest_typed_entities(db, 20, 10)).empty());
  ASSERT_TRUE(db.execute("UPDATE entities SET profile_embedding = NULL WHERE id = 4"));
  EXPECT_TRUE(V(rank_nearest_typed_entities(db, 4, 10)).empty());
}

TEST(GraphChanges, WindowKindsAndEntityFilter) {
  auto db = fresh_db("changes");
  ASSERT_TRUE(db.execute_batch(kGraph));
  // Shortens each change to the fact id followed by its kind, in the order received. An error
  // becomes the only element of the list, so it appears in the comparison with its message.
  const auto kinds = [&](std::string_view since, std::string_view until, std::optional<std::int64_t> entity,
                         std::optional<std::vector<std::string>> only) {
    std::vector<std::string> out;
    auto changes = list_graph_changes(db, since, until, entity, only, 100);
    if (!changes) return std::vector<std::string>{"error: " + changes.error().message()};
    for (const auto& c : *changes) out.push_back(std::to_string(c.fact_id) + c.kind);
    return out;
  };
  // The window includes its start and excludes its end: the correction at exactly May 1 is in, the
  // rejection at exactly June 1 is not. Closing fact 11 and recording its successor 12 is one
  // change, reported under the new fact.
  EXPECT_EQ(kinds("2024-05-01 00:00:00", "2024-06-01 00:00:00", std::nullopt, std::nullopt),
            (std::vector<std::string>{"12corrected"}));
  // One second more takes in the rejection of fact 16, but that fact links Ada and Nimbus and is
  // removed by the filter on Bob. Facts 15 and 11 were recorded at the same moment, so the higher
  // id comes first.
  EXPECT_EQ(kinds("2024-04-01 08:00:00", "2024-06-01 00:00:01", 4, std::nullopt),
            (std::vector<std::string>{"12corrected", "15asserted", "11asserted"}));
  // An empty list of kinds selects nothing, whereas no list at all means no filter. Treating the
  // two alike would show all changes to a caller who had switched each kind off.
  EXPECT_TRUE(kinds("1970-01-01 00:00:00", "9999-12-31 23:59:59", std::nullopt, std::vector<std::string>{}).empty());
  EXPECT_EQ(kinds("1970-01-01 00:00:00", "9999-12-31 23:59:59", std::nullopt, std::vector<std::string>{"rejected"}),
            (std::vector<std::string>{"16rejected"}));
  // The offset lies past the last row. The page is empty but the total stays right, so a reader
  // can find the way back to an existing page.
  const auto page = V(list_entity_fact_history(db, 4, 1, 50));
  EXPECT_TRUE(page.rows.empty());
  EXPECT_EQ(page.total, 5);  // three fact events (11's invalidation has a successor) and two retype events
}

}  // namespace
}  // namespace kivo::store::graph
