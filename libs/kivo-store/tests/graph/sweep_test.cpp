// Long graph jobs in slices at the store: the purge and the requeue as steps leave the database exactly
// as the one-transaction forms do, however few rows each call may change; the progress row reads back
// as written.
#include "kivo/store/graph/sweep.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kivo/store/graph/purge.hpp"
#include "kivo/store/graph/sources.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;
using testing::kFixtureGraph;
using testing::Moments;

// Runs every step to its end, `rows` rows a call; answers the calls made and what the second step changed.
template <class Run>
std::pair<int, std::int64_t> run_steps(std::size_t steps, Run run) {
  int calls = 0;
  std::int64_t second = 0;
  for (std::size_t step = 0; step < steps; ++step)
    for (std::optional<std::int64_t> after;;) {
      auto slice = run(step, after);
      EXPECT_TRUE(slice) << "step " << step << ": " << slice.error().message();
      if (!slice) return {calls, second};
      ++calls;
      if (step == 1) second += slice->changed;
      if (!slice->last_rowid) break;
      after = slice->last_rowid;
    }
  return {calls, second};
}

TEST(GraphSweepSteps, ThePurgeInStepsLeavesWhatTheOneTransactionPurgeLeaves) {
  for (bool clear_audit : {false, true})
    for (std::int64_t rows : {1, 2, 1000}) {
      SCOPED_TRACE(::testing::Message() << "audit " << clear_audit << ", rows " << rows);
      auto whole = fresh_db("whole");
      auto sliced = fresh_db("sliced");
      ASSERT_OK(whole.execute_batch(kFixtureGraph));
      ASSERT_OK(sliced.execute_batch(kFixtureGraph));
      const auto counted = V(count_purge_targets(sliced));
      const auto purged = V(purge_graph_store(whole, clear_audit));
      EXPECT_EQ(counted.entities, purged.entities);
      EXPECT_EQ(counted.facts, purged.facts);
      const auto [calls, unused] = run_steps(purge_step_count(clear_audit), [&](std::size_t step, auto after) {
        return run_purge_step(sliced, step, clear_audit, rows, after);
      });
      EXPECT_GE(calls, static_cast<int>(purge_step_count(clear_audit)));
      EXPECT_EQ(dump_db(sliced, Moments::masked), dump_db(whole, Moments::masked));
    }
}

// The name index after the purge in steps, one row a call: sound, it finds the one entity kept by its
// name and aliases and none of the purged, and goes on indexing the entities written after it.
TEST(GraphSweepSteps, TheNameIndexAfterThePurgeInStepsFindsWhatIsLeft) {
  auto db = fresh_db("names");
  ASSERT_OK(db.execute_batch(kFixtureGraph));
  ASSERT_OK(db.execute("UPDATE entities SET aliases = '[\"Myself\"]' WHERE id = 1"));
  const auto found = [&](std::string_view text) {
    auto ids =
        db.query_list<std::int64_t>("SELECT rowid FROM entity_names WHERE entity_names MATCH ?1 ORDER BY rowid",
                                    {fmt::format("\"{}\"", text)}, [](const Statement& st) { return st.get_int(0); });
    EXPECT_TRUE(ids) << ids.error().message();
    return ids.value_or(std::vector<std::int64_t>{-1});
  };
  ASSERT_EQ(found("Acme"), (std::vector<std::int64_t>{3, 4}));
  run_steps(purge_step_count(false),
            [&](std::size_t step, auto after) { return run_purge_step(db, step, false, 1, after); });
  ASSERT_OK(db.execute("INSERT INTO entity_names (entity_names, rank) VALUES ('integrity-check', 0)"));
  EXPECT_EQ(found("You"), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(found("Myself"), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(found("Acme").empty());
  EXPECT_TRUE(found("Ada").empty());
  ASSERT_OK(db.execute("INSERT INTO entities (id, type_id, canonical_name) VALUES (7, 1, 'Acme Two')"));
  EXPECT_EQ(found("Acme"), (std::vector<std::int64_t>{7}));
  ASSERT_OK(db.execute("DELETE FROM entities WHERE id = 7"));
  EXPECT_TRUE(found("Acme").empty());
  ASSERT_OK(db.execute("INSERT INTO entity_names (entity_names, rank) VALUES ('integrity-check', 0)"));
}

// The virtual machine instructions SQLite runs for the whole purge in steps of 64 rows, over a graph of
// `facts` facts in chains of four links (1.25 places a fact), each with its evidence and chunk.
void purge_instructions(std::int64_t facts, std::int64_t& instructions) {
  auto db = fresh_db("purge-cost");
  const auto places = facts / 4 * 5;
  ASSERT_OK(db.execute("INSERT INTO entity_types (id, key, label) VALUES (100, 'place', 'Place')"));
  ASSERT_OK(db.execute("INSERT INTO relation_types (id, key, label) VALUES (100, 'located_in', 'located in')"));
  ASSERT_OK(
      db.execute("INSERT INTO entities (id, type_id, canonical_name) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                 "SELECT i + 1 FROM n WHERE i < ?1) SELECT 10 + i, 100, 'place ' || i FROM n",
                 {places}));
  ASSERT_OK(
      db.execute("INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash) WITH RECURSIVE "
                 "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) SELECT i, 'note', i, 0, 't', 'h' "
                 "FROM n",
                 {facts}));
  ASSERT_OK(
      db.execute("INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) WITH RECURSIVE n(i) AS "
                 "(SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) SELECT i + 1, 11 + (i / 4) * 5 + "
                 "(i % 4), 100, 12 + (i / 4) * 5 + (i % 4), 0.9 FROM n",
                 {facts}));
  ASSERT_OK(
      db.execute("INSERT INTO fact_evidence (fact_id, chunk_id, quote, source_kind, source_id) SELECT id, id, "
                 "'in', 'note', id FROM facts"));
  std::int64_t ticks = 0;
  sqlite3_progress_handler(
      db.raw(), 100,
      [](void* p) {
        ++*static_cast<std::int64_t*>(p);
        return 0;
      },
      &ticks);
  run_steps(purge_step_count(false),
            [&](std::size_t step, auto after) { return run_purge_step(db, step, false, 64, after); });
  sqlite3_progress_handler(db.raw(), 0, nullptr, nullptr);
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM entities WHERE id <> 1")), 0);
  instructions = ticks * 100;
}

TEST(GraphSweepSteps, ThePurgeCostsInProportionToTheGraph) {
  // Each step's delete checks the rows that point at what it deletes; a check no index serves reads a
  // whole table per row deleted, and the purge grows with the square of the graph: its slices too.
  std::int64_t small = 0, large = 0;
  ASSERT_NO_FATAL_FAILURE(purge_instructions(800, small));
  ASSERT_NO_FATAL_FAILURE(purge_instructions(6400, large));
  ASSERT_GT(small, 0);
  const double ratio = static_cast<double>(large) / static_cast<double>(small);
  EXPECT_LT(ratio, 8 * 1.5) << small << " instructions at 800 facts, " << large << " at 6,400";
}

TEST(GraphSweepSteps, CountsInShortHoldsAreTheCountsOfOneStatement) {
  auto db = fresh_db("counts");
  ASSERT_OK(db.execute_batch(kFixtureGraph));
  const auto whole = V(count_purge_targets(db));
  ASSERT_GT(whole.entities, 1);
  ASSERT_GT(whole.facts, 1);
  const StoreHandle store(std::move(db));
  for (std::int64_t rows : {1, 2, 3, 1000}) {
    store.reset_hold_stats();
    const auto parts = V(count_purge_targets(store, rows));
    EXPECT_EQ(parts.entities, whole.entities) << rows << " a hold";
    EXPECT_EQ(parts.facts, whole.facts) << rows << " a hold";
    // One hold for each `rows` rows of a table, and one that finds none after them at most.
    const auto holds = store.hold_stats().holds;
    EXPECT_GE(holds, static_cast<std::uint64_t>((whole.entities + rows - 1) / rows + (whole.facts + rows - 1) / rows));
    EXPECT_LE(holds, static_cast<std::uint64_t>(whole.entities / rows + whole.facts / rows + 2));
  }
}

TEST(GraphSweepSteps, TheRequeueInStepsLeavesWhatTheOneStatementRequeueLeaves) {
  const std::vector<std::string> states{"done", "failed"};
  for (std::int64_t rows : {1, 1000}) {
    auto whole = fresh_db("whole");
    auto sliced = fresh_db("sliced");
    for (auto* db : {&whole, &sliced}) {
      ASSERT_OK(db->execute_batch(kFixtureGraph));
      ASSERT_OK(db->execute_batch(
          "INSERT INTO graph_sources (source_kind, source_id, text_hash, state) VALUES ('note', 90, 'h', 'done'), "
          "('note', 91, 'h', 'failed'), ('note', 92, 'h', 'skipped'), ('note', 93, 'h', 'running');"
          "UPDATE graph_sources SET updated_at = '2020-01-01 00:00:00', error = 'e';"
          "UPDATE graph_chunks SET extracted_at = '2020-01-01 00:00:00';"));
    }
    const auto requeued = V(requeue_graph_sources(whole, states, true));
    const auto [calls, second] = run_steps(kRequeueSteps, [&](std::size_t step, auto after) {
      return run_requeue_step(sliced, step, states, rows, after);
    });
    EXPECT_EQ(second, static_cast<std::int64_t>(requeued));
    EXPECT_GE(requeued, 2u);
    // updated_at is the moment of the write: compared apart from it.
    for (auto* db : {&whole, &sliced})
      ASSERT_OK(
          db->execute_batch("UPDATE graph_sources SET updated_at = 'x' WHERE updated_at <> '2020-01-01 00:00:00'"));
    EXPECT_EQ(dump_db(sliced, Moments::masked), dump_db(whole, Moments::masked)) << "rows " << rows;
  }
}

TEST(GraphSweepRow, ReadsBackAsWrittenAndGoesWhenCleared) {
  auto db = fresh_db();
  EXPECT_FALSE(V(read_graph_sweep(db)).has_value());
  GraphSweepRow row;
  row.kind = SweepKind::rebuild;
  row.manual = true;
  row.stage = SweepStage::dictations;
  row.step = 1;
  row.position = 4711;
  row.queued = 12;
  row.requeued = 3;
  row.purged = {40, 20};
  ASSERT_OK(write_graph_sweep(db, row));
  row.queued = 13;  // a second write replaces the one row
  ASSERT_OK(write_graph_sweep(db, row));
  const auto back = V(read_graph_sweep(db));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->kind, SweepKind::rebuild);
  EXPECT_TRUE(back->manual);
  EXPECT_EQ(back->stage, SweepStage::dictations);
  EXPECT_EQ(back->step, 1);
  EXPECT_EQ(back->position, 4711);
  EXPECT_EQ(back->queued, 13);
  EXPECT_EQ(back->requeued, 3);
  EXPECT_EQ(back->purged.entities, 40);
  EXPECT_EQ(back->purged.facts, 20);
  EXPECT_EQ(db.query_int("SELECT count(*) FROM graph_sweep").value(), 1);
  ASSERT_OK(clear_graph_sweep(db));
  EXPECT_FALSE(V(read_graph_sweep(db)).has_value());
}

}  // namespace
}  // namespace kivo::store::graph
