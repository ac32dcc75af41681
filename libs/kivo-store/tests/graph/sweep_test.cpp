// Long graph jobs in slices at the store: the purge and the requeue as steps leave the database exactly
// as the one-transaction forms do, however few rows each call may change; the progress row reads back
// as written.
#include "kivo/store/graph/sweep.hpp"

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

// Runs every step to its end, `rows` rows a call; answers the calls made and what step 1 changed.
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
