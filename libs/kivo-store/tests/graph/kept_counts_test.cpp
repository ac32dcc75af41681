// The counts the graph keeps as it changes (each fact's live evidence, each entity's degree, the review
// inbox's counts and its stale conflicts) against the same counts made afresh, through every kind of
// change and from an upgraded file; and the queues, counts and overview built on them reading about
// as much of a large graph as of a small one.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/merges.hpp"
#include "kivo/store/graph/purge.hpp"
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
  // Each query below returns only rows that disagree, already worded as text, so a fault names the
  // fact or entity and shows both numbers. Agreement adds nothing to the result.
  const auto rows = [&](const char* sql) {
    const auto lines =
        db.query_list<std::string>(sql, {}, [](const Statement& s) { return s.get_text(0); }).value();
    for (const auto& line : lines) out += line + "\n";
  };

  // A fact's live evidence is its evidence rows whose chunk has no superseded_at. In the small
  // graph fact 2 is read from chunks 2 and 3 and counts 2; once chunk 3 is superseded it counts 1,
  // though both evidence rows remain.
  rows(
      "SELECT 'fact ' || f.id || ': ' || f.live_evidence || ' kept, ' || n || ' counted' FROM (SELECT f.id, "
      "f.live_evidence, (SELECT count(*) FROM fact_evidence fe JOIN graph_chunks c ON c.id = fe.chunk_id WHERE "
      "fe.fact_id = f.id AND c.superseded_at IS NULL) AS n FROM facts f) f WHERE f.live_evidence <> n");
  // Degree is the live facts with the entity as subject plus those with it as object. The object
  // side leaves out facts whose subject is the same entity, so a self loop counts once: entity 4
  // has fact 2 as object and fact 3 (4 to 4) as subject, which makes 2, not 3.
  rows(
      "SELECT 'entity ' || e.id || ': ' || e.live_degree || ' kept, ' || n || ' counted' FROM (SELECT e.id, "
      "e.live_degree, (SELECT count(*) FROM facts f WHERE f.subject_id = e.id AND f.invalidated_at IS NULL) + (SELECT "
      "count(*) FROM facts f WHERE f.object_id = e.id AND f.invalidated_at IS NULL AND f.subject_id <> e.id) AS n "
      "FROM entities e) e WHERE e.live_degree <> n");
  // Merged entities and entity 1 are left out of the entity total, and facts with a literal value
  // instead of an object are left out of edge_facts. The small graph gives 4 entities, 5 facts, 4
  // edge facts, 3 chunks and 0 derived. The row comparison uses IS NOT, so a NULL kept count is
  // reported as a difference instead of dropping out of the WHERE.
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

// Small enough to count by hand, with the awkward shapes in it: fact 3 is a self loop, fact 5 has
// a literal value and no object, fact 2 has two pieces of evidence, and facts 4 and 5 have none.
// The steps of both change-following tests name these ids, so changing a row here changes what
// those steps exercise.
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
    // Only the first 25 migrations are applied, so the rows go in under the older schema. The
    // enclosing block closes this connection before the file is opened again.
    auto old = open_database_with(dir / "kivo.sqlite", all.subspan(0, 25));
    ASSERT_TRUE(old) << old.error().message();
    ASSERT_TRUE(old->execute_batch(kSmallGraph));
  }
  // Opening with the full set of migrations brings the file up to date, which is when counts for
  // rows already there have to be filled in. The first, empty step checks exactly that.
  auto db = open_database(dir / "kivo.sqlite").value();
  // The steps are cumulative: each works on the rows the earlier ones left, so reordering or
  // removing one changes what the later ones test.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"the upgraded file", [] {}},
      {"evidence added in a live and in a superseded chunk",
       [&] {
         // Chunk 3 is superseded before the inserts, so fact 4 gains live evidence from chunk 1
         // while fact 5, read from chunk 3, must stay at 0. Facts 2 and 3 each lose one.
         ASSERT_TRUE(
             db.execute_batch("UPDATE graph_chunks SET superseded_at = datetime('now') WHERE id = 3; INSERT INTO "
                              "fact_evidence (fact_id, "
                              "chunk_id, source_kind, source_id) VALUES (4, 1, 'note', 1), (5, 3, 'note', 1)"));
       }},
      {"a chunk superseded and one made live again",
       [&] {
         // One batch moves counts both ways: facts 1 and 4 lose chunk 1 and fall to 0, while facts
         // 2, 3 and 5 get chunk 3 back and stand at 2, 1 and 1.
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
         // Fact 3 goes out and comes back, so it must end up counted once. Facts 4 and 2 turn from
         // edges between two entities into self loops (2 to 2 and 3 to 3), so the old ends lose a
         // degree and the remaining entity counts the fact once. Entities 2 to 5 all end with
         // degree 1.
         ASSERT_TRUE(db.execute_batch(
             "UPDATE facts SET invalidated_at = datetime('now') WHERE id IN (1, 3); UPDATE facts SET invalidated_at = "
             "NULL WHERE id = 3; UPDATE facts SET object_id = 2 WHERE id = 4; UPDATE facts SET subject_id = 3, "
             "object_id = 3 WHERE id = 2"));
       }},
      {"an entity merged into another", [&] { ASSERT_TRUE(merge_entities(db, 4, 2, std::nullopt, "same person")); }},
      {"the merge reverted",
       [&] {
         // The merge made in the step before has the highest id, so this picks the one to undo.
         const auto merge = db.query_int("SELECT max(id) FROM entity_merges").value();
         ASSERT_TRUE(revert_entity_merge(db, merge));
       }},
      {"derived facts stored, one invalidated and one deleted",
       [&] {
         // Both ways out of the derived total are covered: row 1 is invalidated but stays in the
         // table, row 2 is deleted while live. The total goes from 0 to 2 and back to 0.
         ASSERT_TRUE(db.execute_batch(
             "INSERT INTO rules (id, predicate_id, kind) VALUES (1, 1, 'transitive'); INSERT INTO derived_facts (id, "
             "subject_id, predicate_id, object_id, rule_id) VALUES (1, 2, 1, 4, 1), (2, 2, 1, 5, 1); UPDATE "
             "derived_facts SET invalidated_at = datetime('now') WHERE id = 1; DELETE FROM derived_facts WHERE id = "
             "2"));
       }},
      {"facts added, one a self loop",
       [&] {
         // The first fact is a self loop on entity 5 and raises its degree by one only; the second
         // raises entities 5 and 2 by one each.
         ASSERT_TRUE(db.execute("INSERT INTO facts (subject_id, predicate_id, object_id) VALUES (5, 1, 5), (5, 2, 2)"));
       }},
      {"a fact and an entity deleted",
       [&] { ASSERT_TRUE(db.execute_batch("DELETE FROM facts WHERE id = 1; DELETE FROM entities WHERE id = 3")); }},
  };
  for (const auto& [name, change] : changes) {
    // A failed ASSERT inside a step returns from that step's lambda alone, so the comparison below
    // still runs, and so do the later steps on whatever state was left.
    change();
    EXPECT_EQ(kept_count_faults(db), "") << "after " << name;
  }
}

// Beside the small graph: facts live and invalidated, below, at and above 0.75, with and without
// evidence; conflicts open between live facts, open with one or both facts invalidated (stale until a
// reader settles them), and resolved; and violations, defects, pending facts, duplicate reviews (at
// both stages) and merges, open and closed.
constexpr const char* kReviewRows = R"sql(
INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence, invalidated_at) VALUES
  (6, 2, 1, 4, 0.3, NULL), (7, 3, 2, 5, 0.6, datetime('now')), (8, 4, 1, 5, 0.75, NULL), (9, 5, 2, 3, 0.7499, NULL),
  (10, 3, 1, 5, 0.9, datetime('now'));
INSERT INTO fact_evidence (fact_id, chunk_id, source_kind, source_id) VALUES (8, 1, 'note', 1), (10, 2, 'note', 1);
INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason, status, resolution) VALUES
  (1, 1, 6, 'no_time', 'open', NULL), (2, 2, 7, 'low_confidence', 'open', NULL), (3, 10, 7, 'simultaneous', 'open', NULL),
  (4, 1, 8, 'no_time', 'resolved', 'kept_both'), (5, 8, 10, 'no_time', 'resolved', 'closed');
INSERT INTO axiom_violations (id, kind, left_fact, right_fact, status, resolution) VALUES
  (1, 'functional', 1, 6, 'open', NULL), (2, 'self_loop', 3, 3, 'open', NULL), (3, 'asymmetry', 2, 4, 'resolved', 'accepted');
INSERT INTO ontology_defects (id, kind, subject, status) VALUES (1, 'subclass_cycle', 1, 'open'),
  (2, 'inverse_of_itself', 1, 'resolved');
INSERT INTO pending_facts (id, subject_id, predicate_id, object_id, chunk_id) VALUES (1, 2, 1, 3, 1), (2, 5, 2, 4, 2),
  (3, 4, 1, 2, 3);
INSERT INTO resolution_reviews (id, left_id, right_id, stage, status) VALUES (1, 2, 3, 'human', 'pending'),
  (2, 4, 5, 'adjudicating', 'pending'), (3, 2, 5, 'human', 'kept'), (4, 3, 4, 'human', 'pending');
INSERT INTO entity_merges (id, source_id, target_id, reverted_at) VALUES (1, 5, 4, NULL), (2, 3, 2, datetime('now'));
)sql";

// The open conflicts one of whose facts is invalidated, found from the rows, as "2 3".
constexpr const char* kStaleByTheRows =
    "SELECT coalesce(group_concat(id, ' '), '') FROM (SELECT c.id FROM fact_conflicts c WHERE c.status = 'open' AND "
    "((SELECT f.invalidated_at FROM facts f WHERE f.id = c.old_fact_id) IS NOT NULL OR (SELECT f.invalidated_at FROM "
    "facts f WHERE f.id = c.new_fact_id) IS NOT NULL) ORDER BY c.id)";

// One text from the rows; ?1, where there is one, is the low-confidence threshold.
std::string text_of(const Connection& db, const std::string& sql) {
  // The threshold is bound only when the statement mentions ?1, so the same helper serves
  // statements without a parameter. 0.75 is exact in binary, so widening the float changes nothing
  // and a confidence of 0.75 compares equal to it.
  const auto r = sql.find("?1") == std::string::npos ? db.query_text(sql)
                                                      : db.query_text(sql, {static_cast<double>(0.75F)});
  EXPECT_TRUE(r) << r.error().message() << ": " << sql;
  // On failure the error text is returned in place of a result, so the caller's comparison fails
  // with a readable message and the test goes on.
  return r ? *r : "(" + r.error().message() + ")";
}

// The inbox's eight counts made from the rows by statements that test every row, the open conflicts
// counted being those that meet `conflicts` (a condition on `c`).
std::string counts_by_the_rows(const Connection& db, const std::string& conflicts) {
  // The order is pending, duplicates, conflicts, unconfirmed, low confidence, violations, defects,
  // merges. The kept-count query and the ReviewCounts overload of text_of write the same order;
  // since the results are compared as plain strings, all three must change together.
  return text_of(
      db,
      "SELECT (SELECT count(*) FROM pending_facts) || ' ' || (SELECT count(*) FROM resolution_reviews WHERE status = "
      "'pending' AND stage = 'human') || ' ' || (SELECT count(*) FROM fact_conflicts c WHERE c.status = 'open' AND " +
          conflicts +
          ") || ' ' || (SELECT count(*) FROM facts f WHERE f.invalidated_at IS NULL AND NOT EXISTS (SELECT 1 FROM "
          "fact_evidence fe JOIN graph_chunks c ON c.id = fe.chunk_id WHERE fe.fact_id = f.id AND c.superseded_at IS "
          "NULL)) || ' ' || (SELECT count(*) FROM facts WHERE invalidated_at IS NULL AND confidence < ?1) || ' ' || "
          "(SELECT count(*) FROM axiom_violations WHERE status = 'open') || ' ' || (SELECT count(*) FROM "
          "ontology_defects WHERE status = 'open') || ' ' || (SELECT count(*) FROM entity_merges WHERE reverted_at IS "
          "NULL)");
}

// The inbox's kept counts (every open conflict, the stale ones included) and kept stale conflicts
// that differ from those counted and found from the rows; empty when they agree.
std::string review_count_faults(const Connection& db) {
  std::string out;
  // The rows are joined with "; ", so a second row in review_counts would show up as a difference
  // rather than be ignored.
  const auto kept = text_of(db,
                            "SELECT group_concat(pending || ' ' || duplicates || ' ' || conflicts || ' ' || unconfirmed "
                            "|| ' ' || lowconf || ' ' || violations || ' ' || defects || ' ' || merges, '; ') FROM "
                            "review_counts");
  // The condition "1" is true for every row, so all open conflicts are counted, stale ones too.
  // That is what the kept count holds until a reader settles them.
  const auto counted = counts_by_the_rows(db, "1");
  if (kept != counted) out += "counts: " + kept + " kept, " + counted + " counted\n";
  // Both lists are ordered by id and turn an empty set into an empty string, so they can be
  // compared as text.
  const auto kept_stale = text_of(db,
                                  "SELECT coalesce(group_concat(conflict_id, ' '), '') FROM (SELECT conflict_id FROM "
                                  "stale_fact_conflicts ORDER BY conflict_id)");
  const auto stale = text_of(db, kStaleByTheRows);
  if (kept_stale != stale) out += "stale conflicts: " + kept_stale + " kept, " + stale + " found\n";
  return out;
}

// What the inbox must answer, counted from the rows: the open conflicts whose facts are both live.
std::string inbox_by_the_rows(const Connection& db) {
  // A conflict is left out when either of its facts, or both, is invalidated. This is the number a
  // reader must get, while the kept count may still be higher.
  return counts_by_the_rows(db,
                            "NOT EXISTS (SELECT 1 FROM facts f WHERE f.id IN (c.old_fact_id, c.new_fact_id) AND "
                            "f.invalidated_at IS NOT NULL)");
}

// Same fields in the same order as counts_by_the_rows, so the two strings can be compared
// directly.
std::string text_of(const ReviewCounts& c) {
  return std::to_string(c.pending) + " " + std::to_string(c.duplicates) + " " + std::to_string(c.conflicts) + " " +
         std::to_string(c.unconfirmed) + " " + std::to_string(c.lowconf) + " " + std::to_string(c.violations) + " " +
         std::to_string(c.defects) + " " + std::to_string(c.merges);
}

// The inbox counted: its answer is what the rows say, the conflicts that were stale are settled as
// stale, and nothing is left kept apart.
void expect_inbox_counts_the_rows(const Connection& db, const std::string& after) {
  // The expected answer and the list of stale conflicts are both taken before the inbox is
  // counted. Counting settles the stale ones, and afterwards the rows no longer show which they
  // were.
  const auto want = inbox_by_the_rows(db);
  const auto stale = text_of(db, kStaleByTheRows);
  EXPECT_EQ(text_of(count_review_inbox(db).value()), want) << "after " << after;
  EXPECT_EQ(text_of(db, kStaleByTheRows), "") << "after " << after;
  // The remembered ids become a JSON array, so "2 3" is looked up as [2,3] and an empty string as
  // [], which matches nothing and gives an empty string back. Getting the same list back shows
  // that each of those conflicts is now resolved as stale.
  EXPECT_EQ(db.query_text("SELECT coalesce(group_concat(id, ' '), '') FROM (SELECT id FROM fact_conflicts WHERE "
                          "status = 'resolved' AND resolution = 'stale' AND id IN (SELECT value FROM json_each('[' || "
                          "replace(?1, ' ', ',') || ']')) ORDER BY id)",
                          {stale})
                .value(),
            stale)
      << "after " << after;
  // With the stale conflicts resolved, the kept count of open conflicts must have come down by the
  // same number and the list of stale ones must be empty.
  EXPECT_EQ(review_count_faults(db), "") << "after " << after << ", counted";
}

TEST(KeptReviewCounts, AnUpgradedFileCountsTheRowsItHeld) {
  auto dir = fresh_dir("kept-review-counts");
  {
    // A file from before the inbox counts were kept, with rows of every kind in it.
    const auto all = migrations();
    // The first 28 migrations give the schema these rows are inserted under; the later open
    // applies the rest and has to count what it finds.
    auto old = open_database_with(dir / "kivo.sqlite", all.subspan(0, 28));
    ASSERT_TRUE(old) << old.error().message();
    ASSERT_TRUE(old->execute_batch(kSmallGraph));
    ASSERT_TRUE(old->execute_batch(kReviewRows));
  }
  auto db = open_database(dir / "kivo.sqlite").value();
  // At this point the kept conflict count is 3, because conflicts 2 and 3 are still open although
  // their facts are invalidated.
  EXPECT_EQ(review_count_faults(db), "");
  // The two open conflicts on invalidated facts wait, still open, for the first reader.
  EXPECT_EQ(text_of(db, "SELECT group_concat(conflict_id, ' ') FROM stale_fact_conflicts"), "2 3");
  EXPECT_EQ(text_of(db, "SELECT group_concat(status, ' ') FROM fact_conflicts WHERE id IN (2, 3)"), "open open");
  // Worked from the rows: 3 pending facts; reviews 1 and 4 (2 is still adjudicating); conflict 1
  // alone, since 2 and 3 touch invalidated facts; facts 4, 5, 6 and 9 without live evidence; facts
  // 4, 6 and 9 below 0.75, with fact 8 exactly on it left out; violations 1 and 2; defect 1; merge
  // 1.
  EXPECT_EQ(text_of(count_review_inbox(db).value()), "3 2 1 4 3 2 1 1");
  // Conflicts 4 and 5 were resolved beforehand with other resolutions, and the read must not touch
  // them.
  EXPECT_EQ(text_of(db, "SELECT group_concat(id || ' ' || resolution, ', ') FROM fact_conflicts WHERE status = "
                        "'resolved' AND resolution = 'stale'"),
            "2 stale, 3 stale");
  EXPECT_EQ(review_count_faults(db), "");
}

TEST(KeptReviewCounts, FollowEveryWriteOfTheRowsTheyCount) {
  // The schema is current from the start here, so the counts come from following each write and
  // not from an upgrade's first count.
  auto db = store::testing::fresh_db("kept-review-writes");
  // Each write is checked on its own: the kept counts and the kept stale conflicts against the rows.
  const auto write = [&](const std::string& sql) {
    // The comparison follows every batch, so a wrong count is reported with the SQL that caused it
    // and two errors in one step cannot cancel out unseen.
    ASSERT_TRUE(db.execute_batch(sql)) << sql;
    EXPECT_EQ(review_count_faults(db), "") << "after " << sql;
  };
  const auto status_of = [&](std::int64_t conflict) {
    return db.query_text("SELECT status FROM fact_conflicts WHERE id = ?1", {conflict}).value();
  };
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"rows of every kind added",
       [&] {
         write(kSmallGraph);
         write(kReviewRows);
       }},
      {"evidence added and taken away, and a chunk superseded",
       [&] {
         write("INSERT INTO fact_evidence (fact_id, chunk_id, source_kind, source_id) VALUES (6, 1, 'note', 1)");
         // Fact 1 had only chunk 1 as evidence, so it becomes unconfirmed just after fact 6
         // stopped being so: the count goes 4, 3, 4.
         write("DELETE FROM fact_evidence WHERE fact_id = 1");
         // Fact 2 loses chunk 2 but is still read from chunk 3, so it stays confirmed. The
         // unconfirmed count may change only when a fact's live evidence reaches or leaves zero.
         write("UPDATE graph_chunks SET superseded_at = datetime('now') WHERE id = 2");
       }},
      {"confidences moved across 0.75 and onto it",
       [&] {
         // The bound is exclusive. Fact 6 moves from 0.3 onto 0.75 and leaves the low-confidence
         // count, then fact 8 moves from 0.75 to 0.7499 and enters it: 3, 2, 3.
         write("UPDATE facts SET confidence = 0.75 WHERE id = 6");
         write("UPDATE facts SET confidence = 0.7499 WHERE id = 8");
         // Fact 7 is invalidated, so its confidence must not affect the count.
         write("UPDATE facts SET confidence = 0.2 WHERE id = 7");
         // Fact 9 stops being low in confidence and stops being live in a single update. It must
         // be taken off the low-confidence count once, not once for each reason, and off the
         // unconfirmed count as well.
         write("UPDATE facts SET confidence = 0.9, invalidated_at = datetime('now') WHERE id = 9");
       }},
      {"a fact invalidated: its conflicts stay open until a reader settles them",
       [&] {
         write("UPDATE facts SET invalidated_at = datetime('now') WHERE id = 1");
         // Invalidating a fact only marks conflict 1 as stale; the row itself is resolved when the
         // inbox is counted at the end of the step.
         EXPECT_EQ(status_of(1), "open");
       }},
      {"facts invalidated and made live again before a reader",
       [&] {
         write("INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason) VALUES (6, 6, 8, 'no_time'), (7, 8, "
               "5, 'no_time')");
         write("UPDATE facts SET invalidated_at = datetime('now') WHERE id IN (6, 8)");
         // Conflict 6 is between facts 6 and 8, so it stays stale while 8 is still invalidated.
         // Only the next write, which brings 8 back, makes it and conflict 7 current again.
         write("UPDATE facts SET invalidated_at = NULL WHERE id = 6");
         write("UPDATE facts SET invalidated_at = NULL WHERE id = 8");
         // Conflict 7 turns stale a second time through its other fact, while conflict 6 stays
         // open with both facts live.
         write("UPDATE facts SET invalidated_at = datetime('now') WHERE id = 5");
       }},
      {"conflicts resolved, reopened and moved onto an invalidated fact",
       [&] {
         write("INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason) VALUES (8, 8, 6, 'no_time'), (9, 3, "
               "8, 'no_time')");
         write("UPDATE fact_conflicts SET status = 'resolved', resolution = 'kept_both' WHERE id = 8");
         // Facts 1 and 10 are invalidated by now, so conflicts 4 and 5 are stale from the moment
         // they are reopened.
         write("UPDATE fact_conflicts SET status = 'open', resolution = NULL WHERE id IN (4, 5)");
         // Conflict 9 becomes stale by changing which fact it points to, with no fact changed, and
         // the next write makes it current again the same way.
         write("UPDATE fact_conflicts SET new_fact_id = 10 WHERE id = 9");
         write("UPDATE fact_conflicts SET new_fact_id = 6 WHERE id = 9");
       }},
      {"conflicts resolved by the user, a sibling left stale for a reader",
       [&] {
         write("INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES (11, 2, 1, 3, 0.9), (12, "
               "2, 1, 4, 0.5), (13, 2, 1, 5, 0.6); INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason) "
               "VALUES (10, 11, 12, 'low_confidence'), (11, 11, 13, 'low_confidence'), (12, 12, 13, 'no_time')");
         // Conflicts 10, 11 and 12 pair up facts 11, 12 and 13. Rejecting fact 12 settles conflict
         // 10 and leaves conflict 12, which also names fact 12, open for a reader.
         ASSERT_TRUE(resolve_fact_conflict(db, 10, "reject_new", std::nullopt));
         EXPECT_EQ(review_count_faults(db), "");
         EXPECT_EQ(status_of(12), "open");
         // A stale conflict can still be resolved by hand before a reader gets to it, and it must
         // then leave the kept stale list too.
         ASSERT_TRUE(resolve_fact_conflict(db, 12, "keep", std::nullopt));
         ASSERT_TRUE(resolve_fact_conflict(db, 11, "keep", std::nullopt));
         EXPECT_EQ(review_count_faults(db), "");
       }},
      {"violations, defects, reviews and merges opened and closed",
       [&] {
         // Closing, reopening and adding are each one write, so the open violations go 2, 1, 2, 3.
         write("UPDATE axiom_violations SET status = 'resolved', resolution = 'accepted' WHERE id = 1");
         write("UPDATE axiom_violations SET status = 'open', resolution = NULL WHERE id = 3");
         write("INSERT INTO axiom_violations (kind, left_fact, right_fact) VALUES ('cycle', 3, 8)");
         write("UPDATE ontology_defects SET status = 'resolved', resolution = 'fixed' WHERE id = 1");
         write("INSERT INTO ontology_defects (kind, subject) VALUES ('inverse_not_mutual', 1) ON CONFLICT (kind, "
               "subject, coalesce(other, -1)) DO UPDATE SET detail = excluded.detail");
         // Review 2 enters the duplicates count by changing stage while its status stays pending;
         // review 1 then leaves it by changing status. The count goes 2, 3, 2.
         write("UPDATE resolution_reviews SET stage = 'human' WHERE id = 2");
         write("UPDATE resolution_reviews SET status = 'merged' WHERE id = 1");
         write("UPDATE entity_merges SET reverted_at = datetime('now') WHERE id = 1");
         // Clearing reverted_at makes merge 2 count again, just after merge 1 stopped counting.
         write("UPDATE entity_merges SET reverted_at = NULL WHERE id = 2");
       }},
      {"an entity merged into another and the merge reverted",
       [&] {
         ASSERT_TRUE(merge_entities(db, 4, 2, std::nullopt, "same person"));
         // The counts are compared between the merge and its revert, because an error the revert
         // happens to undo would not show afterwards.
         EXPECT_EQ(review_count_faults(db), "");
         ASSERT_TRUE(revert_entity_merge(db, db.query_int("SELECT max(id) FROM entity_merges").value()));
         EXPECT_EQ(review_count_faults(db), "");
       }},
      {"a fact deleted with its conflicts and violations",
       [&] { write("UPDATE facts SET invalidated_at = datetime('now') WHERE id = 3; DELETE FROM facts WHERE id = 3"); }},
      {"an entity deleted with its facts, pending facts, reviews and merges; a relation with its facts",
       [&] {
         write("DELETE FROM entities WHERE id = 5");
         // Fact 14 uses relation 2 and has an open violation and an open conflict, so deleting the
         // relation has to take away rows two steps removed from it, and their counts with them.
         write("INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES (14, 2, 2, 4, 0.5); "
               "INSERT INTO axiom_violations (kind, left_fact, right_fact) VALUES ('signature', 14, 6); INSERT INTO "
               "fact_conflicts (id, old_fact_id, new_fact_id, reason) VALUES (13, 6, 14, 'no_time')");
         write("DELETE FROM relation_types WHERE id = 2");
         // Shows that the deletion did reach both the fact and its conflict; otherwise the counts
         // could agree simply because nothing had been removed.
         EXPECT_EQ(text_of(db, "SELECT count(*) || ' ' || (SELECT count(*) FROM fact_conflicts WHERE id = 13) FROM "
                               "facts WHERE id = 14"),
                   "0 0");
       }},
      {"a chunk deleted with its pending facts", [&] { write("DELETE FROM graph_chunks WHERE id = 1"); }},
      {"an invalidated fact deleted with foreign keys off, and its id given to a new invalidated fact",
       [&] {
         write("INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (20, 2, 1, 3), (21, 4, 1, 2); "
               "INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason) VALUES (20, 20, 21, 'no_time')");
         write("UPDATE facts SET invalidated_at = datetime('now') WHERE id = 20");
         write("PRAGMA foreign_keys = OFF; DELETE FROM facts WHERE id = 20; PRAGMA foreign_keys = ON");
         // The surviving conflict now points at an invalidated fact again, so it must become stale
         // through the insert of a fact alone.
         write("INSERT INTO facts (id, subject_id, predicate_id, object_id, invalidated_at) VALUES (20, 2, 1, 4, "
               "datetime('now'))");
       }},
      {"the graph purged, a conflict waiting for a reader among its rows",
       [&] {
         write("INSERT INTO axiom_violations (kind, left_fact, right_fact) VALUES ('functional', 6, 11); INSERT INTO "
               "pending_facts (subject_id, predicate_id, object_id, chunk_id) VALUES (2, 1, 4, 3); INSERT INTO "
               "resolution_reviews (left_id, right_id) VALUES (2, 4); INSERT INTO entity_merges (source_id, "
               "target_id) VALUES (4, 2)");
         write("INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason) VALUES (30, 6, 11, 'no_time')");
         // Conflict 30 is stale when the purge starts, so the list of stale conflicts has
         // something in it to be cleared.
         write("UPDATE facts SET invalidated_at = datetime('now') WHERE id = 11");
         ASSERT_TRUE(purge_graph_store(db, false));
         EXPECT_EQ(review_count_faults(db), "");
         // Defects are left out of this sum; their kept count is still held to the rows by the
         // comparison just above.
         EXPECT_EQ(text_of(db, "SELECT (pending + duplicates + conflicts + unconfirmed + lowconf + violations + "
                               "merges) || '' FROM review_counts"),
                   "0");
       }},
  };
  for (const auto& [name, change] : changes) {
    change();
    // Steps that call library functions do not go through write, so the comparison is repeated
    // here for all of them.
    EXPECT_EQ(review_count_faults(db), "") << "after " << name;
    // This reads the inbox and so settles whatever the step left stale. Each step therefore starts
    // with no stale conflicts, and later steps rely on those resolutions.
    expect_inbox_counts_the_rows(db, name);
  }
}

// A graph drawn as a person's: `entities` entities in a tree, each with one more fact far off, every
// fact read from a live chunk but for 60 read only from a superseded one, 60 of low confidence; the
// queues have the same rows at every size.
void person_graph(const Connection& db, std::int64_t entities) {
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person'); INSERT INTO relation_types (id, key, "
      "label) VALUES (1, 'knows', 'knows');"));
  // Ids run from 2 to entities + 1, since entity 1 is kept out of the graph's own count.
  ASSERT_TRUE(db.execute(
      "WITH RECURSIVE k(x) AS (SELECT 2 UNION ALL SELECT x + 1 FROM k WHERE x < ?1 + 1) INSERT INTO entities (id, "
      "type_id, canonical_name) SELECT x, 1, 'entity ' || x FROM k",
      {entities}));
  // Every entity after the first gets two facts. The first points to its parent, 2 + (id - 2) / 2,
  // so entities 4 and 5 both point to 3; the second points far off, so with 1,000 entities number
  // 10 points to 2 + 370 = 372. That makes 1,998 facts at 1,000 entities and 39,998 at 20,000.
  ASSERT_TRUE(db.execute(
      "INSERT INTO facts (subject_id, predicate_id, object_id, confidence, recorded_at) SELECT e.id, 1, CASE WHEN j = "
      "0 THEN 2 + (e.id - 2) / 2 ELSE 2 + (e.id * 37) % ?1 END, 0.95, datetime('2024-01-01', '+' || e.id || ' "
      "minutes') FROM entities e CROSS JOIN (SELECT 0 AS j UNION ALL SELECT 1) WHERE e.id > 2 ORDER BY e.id, j",
      {entities}));
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash) VALUES (1, 'note', 1, 0, 'live', "
      "'a'); INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash, superseded_at) VALUES (2, "
      "'note', 1, 1, 'old', 'b', datetime('now'));"));
  // Counted before the invalidated facts are added further down, so ids 1 to this number are
  // exactly the live facts and the arithmetic below can spread its picks over them.
  const auto facts = db.query_int("SELECT count(*) FROM facts").value();
  // With 1,998 facts the step is 1998 / 60 = 33, which picks ids 3, 36, 69 and so on. The upper
  // limit of 33 * 60 = 1980 cuts off id 1983, which would be a 61st. At 39,998 facts the step is
  // 666 and the result is again 60.
  ASSERT_TRUE(db.execute(
      "INSERT INTO fact_evidence (fact_id, chunk_id, source_kind, source_id) SELECT id, CASE WHEN id % (?1 / 60) = 3 "
      "AND id <= ?1 / 60 * 60 THEN 2 ELSE 1 END, 'note', 1 FROM facts",
      {facts}));
  // Remainder 7 instead of 3 keeps these 60 apart from the unconfirmed ones, so each queue has its
  // own facts.
  ASSERT_TRUE(db.execute("UPDATE facts SET confidence = 0.4 WHERE id % (?1 / 60) = 7 AND id <= ?1 / 60 * 60", {facts}));
  // What grows with the graph beside them: an open violation for one fact in twenty, an open conflict
  // for one in forty, and one fact in twenty of low confidence once, since replaced.
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO axiom_violations (kind, left_fact, right_fact) SELECT 'functional', id, id + 1 FROM facts WHERE id % "
      "20 = 0; INSERT INTO fact_conflicts (old_fact_id, new_fact_id, reason) SELECT id, id + 2, 'no_time' FROM facts "
      "WHERE id % 40 = 1 AND id + 2 <= (SELECT max(id) FROM facts); INSERT INTO facts (subject_id, predicate_id, "
      "object_id, confidence, invalidated_at) SELECT subject_id, predicate_id, object_id, 0.3, datetime('now') FROM "
      "facts WHERE id % 20 = 0;"));
  // Gives the query planner statistics for each graph's real size, so both are read with plans
  // chosen for their own rows.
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
         // Both numbers are 60 at either size: the low-confidence facts added last are invalidated
         // and have no evidence, and must appear in neither.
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
    // Only this second run is measured, and each call is compared with itself on the other graph,
    // so the absolute number of pages does not matter.
    const auto at_small = pages_read(small, [&] { c.run(small); });
    const auto at_large = pages_read(large, [&] { c.run(large); });
    // The large graph has twenty times the entities, so work that grows with the graph would far
    // exceed this limit. If the small graph takes 10 pages the large one may take 28, where a full
    // scan would need about 200. The fixed 8 leaves room for slightly deeper indexes when the
    // small number is tiny.
    EXPECT_LE(at_large, 2 * at_small + 8)
        << c.name << ": " << at_small << " pages at 1,000 entities, " << at_large << " at 20,000";
  }
}

}  // namespace
}  // namespace kivo::store::graph
