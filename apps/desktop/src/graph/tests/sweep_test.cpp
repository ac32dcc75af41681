// The long graph jobs in slices over a real database file: every slice committed before the store
// lock goes, a cancel or a killed process between two slices picked up again with no source left out
// and none written twice, the purge in slices, and a dictation finishing while a sweep, an inference
// run or a consistency check runs, its history row stored behind one slice at most.
#include "kivo/store/graph/sweep.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include "kivo/core/thread.hpp"
#include "kivo/shell/shell.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/consistency.hpp"
#include "kivo/store/graph/reasoning.hpp"
#include "kivo/store/history.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/log_capture.hpp"

#include "dictation/context.hpp"
#include "dictation/records.hpp"
#include "graph/commands.hpp"
#include "graph/sources.hpp"
#include "graph_support.hpp"

extern char** environ;

namespace kivo::graphjobs {
namespace {

using kivo::testing::eventually;
using testing::GraphFixture;

// Every write of a graph_sources row, kept by triggers of the test's own in the same file, so that
// a write made by another process is counted too.
constexpr const char* kWriteLog = R"sql(
CREATE TABLE test_source_writes (source_kind TEXT NOT NULL, source_id INTEGER NOT NULL);
CREATE TRIGGER test_source_inserted AFTER INSERT ON graph_sources BEGIN
  INSERT INTO test_source_writes VALUES (new.source_kind, new.source_id);
END;
CREATE TRIGGER test_source_updated AFTER UPDATE OF text_hash, state, updated_at ON graph_sources BEGIN
  INSERT INTO test_source_writes VALUES (new.source_kind, new.source_id);
END;
)sql";

GraphOptions dictations_only() {
  GraphOptions o;
  o.enabled = true;
  o.read_notes = o.read_outlines = o.read_transcripts = false;
  return o;
}

void add_dictations(const store::StoreHandle& store, int n) {
  auto db = store.lock();
  ASSERT_TRUE(db->execute_batch("BEGIN"));
  for (int i = 0; i < n; ++i) ASSERT_TRUE(store::insert_history_entry(*db, {"dictation number " + std::to_string(i)}));
  ASSERT_TRUE(db->execute_batch("COMMIT"));
}

std::int64_t count(const store::StoreHandle& store, std::string_view sql) {
  auto db = store.lock();
  return db->query_int(sql).value_or(-1);
}

// An extracted graph over the first 300 dictations: 600 entities and 300 facts with evidence and a
// chunk each, every dictation's source done.
void add_extracted_graph(const store::StoreHandle& store) {
  auto db = store.lock();
  ASSERT_TRUE(db->execute_batch(R"sql(
    BEGIN;
    INSERT INTO relation_types (id, key, label) VALUES (900, 'knows_test', 'knows');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
      INSERT INTO entities (id, canonical_name) SELECT 1000 + i, 'entity ' || i FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
      INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash, extracted_at)
      SELECT i, 'dictation', i, 0, 't', 'h', datetime('now') FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
      INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence)
      SELECT i, 1000 + i, 900, 1300 + i, 0.9 FROM n;
    INSERT INTO fact_evidence (fact_id, chunk_id, quote, source_kind, source_id)
      SELECT id, id, 'q', 'dictation', id FROM facts;
    INSERT INTO graph_sources (source_kind, source_id, text_hash, state, prompt_version, ontology_version)
      SELECT 'dictation', id, 'old', 'done', '1', 1 FROM history;
    COMMIT;)sql"));
}

// Where the kill tests stop the purge and the rebuild over that graph, one statement of at most 50
// rows (or one source) a slice: the purge part-way through the facts, the rebuild part-way through
// its walk over the dictations.
constexpr int kPurgeKilledAt = 24;
constexpr int kRebuildKilledAt = 200;

// Each dictation written exactly once: as many written ids as dictations, none written twice.
void expect_each_dictation_written_once(const store::StoreHandle& store, int n) {
  EXPECT_EQ(count(store, "SELECT count(DISTINCT source_id) FROM test_source_writes WHERE source_kind = 'dictation'"),
            n);
  EXPECT_EQ(count(store, "SELECT count(*) FROM test_source_writes"), n) << "a source was written twice";
  EXPECT_EQ(count(store, "SELECT count(*) FROM graph_sources WHERE source_kind = 'dictation' AND state = 'queued'"), n);
  EXPECT_EQ(count(store, "SELECT count(*) FROM graph_sweep"), 0);
}

TEST(GraphSweepSlices, EverySliceIsCommittedAndTheLockIsFreeBetweenThem) {
  GraphFixture f;
  testing::RecordedSpawner threads;
  f.engine->spawner = threads.get();
  f.host->set_options(dictations_only());
  add_dictations(f.store, 1000);
  f.engine->sweep_slicing.sources = 100;
  // A second connection to the file sees only what was committed.
  store::StoreHandle other(store::open_database(f.dir / "kivo.sqlite").value());
  std::vector<std::int64_t> committed;
  std::vector<std::int64_t> resume_at;
  bool lock_free_between = true;
  f.engine->sweep_slicing.after_slice = [&](std::uint64_t) {
    lock_free_between = lock_free_between && f.store.try_lock().has_value();
    auto db = other.lock();
    committed.push_back(db->query_int("SELECT count(*) FROM graph_sources").value_or(-1));
    resume_at.push_back(db->query_int("SELECT coalesce((SELECT position FROM graph_sweep), -1)").value_or(-2));
  };
  kivo::testing::LogCapture logs;
  sweep_graph_sources(f.host, f.engine);

  ASSERT_GE(committed.size(), 10u);
  EXPECT_TRUE(lock_free_between);
  for (std::size_t i = 0; i < committed.size(); ++i) {
    const auto before = i == 0 ? 0 : committed[i - 1];
    EXPECT_GT(committed[i], before) << "slice " << i + 1;
    EXPECT_LE(committed[i] - before, 100) << "slice " << i + 1;
    // Where a resumed sweep would go on: below the last dictation written (ids fall from 1000).
    if (i + 1 < committed.size()) {
      EXPECT_EQ(resume_at[i], 1000 - committed[i] + 1) << "slice " << i + 1;
    }
  }
  EXPECT_EQ(committed.back(), 1000);
  EXPECT_EQ(resume_at.back(), -1) << "the finished sweep's row went with its last slice";
  ASSERT_EQ(logs.with("graph sources swept").size(), 1u);
  EXPECT_EQ(logs.with("graph sources swept")[0]["queued"], 1000);
  EXPECT_EQ(threads.started(), (std::vector<std::string>{"kivo-graph-extract"}));
}

// The sliced walk queues a dictation by its hash alone, without cutting its chunks: each hash is the
// one its whole document has, with and without an application, with text to trim, on any day.
TEST(GraphSweepSlices, EachDictationIsQueuedWithTheHashOfItsDocument) {
  GraphFixture f;
  testing::RecordedSpawner threads;
  f.engine->spawner = threads.get();
  f.host->set_options(dictations_only());
  {
    auto db = f.store.lock();
    for (int i = 0; i < 40; ++i) {
      std::optional<std::string> app;
      if (i % 3 == 1) app = "code";
      if (i % 3 == 2) app = "Mail, Inbox";
      ASSERT_TRUE(store::insert_history_entry(
          *db,
          {(i % 2 == 0 ? "  " : "") + std::string("dictation ") + std::to_string(i) + (i % 4 == 0 ? " \n" : ""), app}));
    }
    ASSERT_TRUE(db->execute(
        "UPDATE history SET created_at = datetime('2025-01-01', '+' || (id * 17) || ' hours') WHERE id % 2 = 0"));
  }
  f.engine->sweep_slicing.sources = 7;
  sweep_graph_sources(f.host, f.engine);

  auto db = f.store.lock();
  const auto queued = db->query_list<std::pair<std::int64_t, std::string>>(
      "SELECT source_id, text_hash FROM graph_sources WHERE source_kind = 'dictation' ORDER BY source_id", {},
      [](const store::Statement& s) -> store::StoreResult<std::pair<std::int64_t, std::string>> {
        return std::pair{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_text(1))};
      });
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), 40U);
  for (const auto& [id, hash] : *queued) {
    const auto doc = chunk_graph_source(*db, SourceKind::dictation, id);
    ASSERT_TRUE(doc && *doc) << id;
    EXPECT_EQ(hash, (*doc)->text_hash) << "dictation " << id;
  }
}

// The walk reads the history a page of 200 at a time, but a slice is bound by `sources` and its
// budget, not by the page: one slice of 200 dictations was about half its commit, and those few pages
// were written again by the next slice.
TEST(GraphSweepSlices, AWalkSliceWritesMoreThanOneHistoryPageWhenItsBoundsAllow) {
  GraphFixture f;
  testing::RecordedSpawner threads;
  f.engine->spawner = threads.get();
  f.host->set_options(dictations_only());
  add_dictations(f.store, 1000);
  ASSERT_TRUE(f.store.lock()->execute_batch(kWriteLog));
  f.engine->sweep_slicing.sources = 450;
  f.engine->sweep_slicing.budget = std::chrono::seconds(30);  // never reached: the bound is the 450
  std::vector<std::int64_t> committed;
  std::vector<std::int64_t> resume_at;
  f.engine->sweep_slicing.after_slice = [&](std::uint64_t) {
    committed.push_back(count(f.store, "SELECT count(*) FROM graph_sources"));
    resume_at.push_back(count(f.store, "SELECT coalesce((SELECT position FROM graph_sweep), -1)"));
  };
  sweep_graph_sources(f.host, f.engine);

  // Slices of 450, 450 and 100, each resuming below the last dictation it wrote (ids fall from 1000).
  ASSERT_EQ(committed, (std::vector<std::int64_t>{450, 900, 1000}));
  EXPECT_EQ(resume_at, (std::vector<std::int64_t>{551, 101, -1}));
  expect_each_dictation_written_once(f.store, 1000);
}

TEST(GraphSweepSlices, ACancelBetweenSlicesIsPickedUpByTheTimerWithNothingLostOrWrittenTwice) {
  GraphFixture f;
  testing::RecordedSpawner threads;
  f.engine->spawner = threads.get();
  f.host->set_options(dictations_only());
  add_dictations(f.store, 700);
  ASSERT_TRUE(f.store.lock()->execute_batch(kWriteLog));
  f.engine->sweep_slicing.sources = 100;
  f.engine->sweep_slicing.after_slice = [&](std::uint64_t n) {
    if (n == 3) cancel_graph_jobs(f.host, f.engine);
  };
  kivo::testing::LogCapture logs;
  sweep_graph_sources(f.host, f.engine);
  EXPECT_TRUE(threads.started().empty()) << "a stopped sweep queues no extraction";
  const auto written = count(f.store, "SELECT count(*) FROM test_source_writes");
  EXPECT_GT(written, 0);
  EXPECT_LT(written, 700);
  EXPECT_EQ(count(f.store, "SELECT queued FROM graph_sweep"), written);
  EXPECT_FALSE(graph_job_busy(*f.engine));

  // With the graph off the sweep waits: a tick leaves its row and writes nothing.
  f.engine->sweep_slicing.after_slice = nullptr;
  auto off = dictations_only();
  off.enabled = false;
  f.host->set_options(off);
  graph_timer_tick(f.host, f.engine);
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM test_source_writes"), written);
  EXPECT_EQ(count(f.store, "SELECT queued FROM graph_sweep"), written);

  // Switched on, the timer's next tick goes on from the recorded slice.
  f.host->set_options(dictations_only());
  graph_timer_tick(f.host, f.engine);
  expect_each_dictation_written_once(f.store, 700);
  EXPECT_EQ(threads.started(), (std::vector<std::string>{"kivo-graph-extract"}));
  ASSERT_EQ(logs.with("graph sources swept").size(), 1u);
  EXPECT_EQ(logs.with("graph sources swept")[0]["queued"], 700);
}

// The child half of the kill tests: run only in the process one of them starts, it runs the job
// named in KIVO_SWEEP_CHILD_JOB (the sweep, the rebuild or the purge) over the file named in
// KIVO_SWEEP_CHILD_DB and is killed once slice KIVO_SWEEP_CHILD_KILL_AT is committed.
TEST(GraphSweepSlices, ChildProcessKilledBetweenSlices) {
  const char* path = std::getenv("KIVO_SWEEP_CHILD_DB");
  if (!path) GTEST_SKIP() << "run by the kill tests in a process of their own";
  const char* job_env = std::getenv("KIVO_SWEEP_CHILD_JOB");
  const char* kill_env = std::getenv("KIVO_SWEEP_CHILD_KILL_AT");
  ASSERT_TRUE(job_env && kill_env) << "the parent names the job and the slice";
  const std::string job = job_env;
  const auto kill_at = std::strtoull(kill_env, nullptr, 10);
  store::StoreHandle store(store::open_database(path).value());
  auto host = std::make_shared<testing::RecordingGraphHost>(store);
  host->set_options(dictations_only());
  auto engine = new_graph_engine(std::filesystem::path(path).parent_path() / "models", llm::embedding_model_spec(),
                                 std::make_shared<testing::SwitchModelKind>());
  engine->spawner = testing::RecordedSpawner().get();
  engine->sweep_slicing.sources = 100;
  if (job != "sweep") {
    // One statement of at most 50 rows, or one source, a slice.
    engine->sweep_slicing.purge_rows = 50;
    engine->sweep_slicing.budget = std::chrono::microseconds(0);
  }
  engine->sweep_slicing.after_slice = [kill_at](std::uint64_t n) {
    if (n == kill_at) std::raise(SIGKILL);
  };
  if (job == "purge")
    (void)purge_graph_in_slices(store, engine->sweep_slicing, false);
  else if (job == "rebuild")
    (void)rebuild_graph_command(host, engine);
  else
    sweep_graph_sources(host, engine);
  ADD_FAILURE() << "the " << job << " ran past slice " << kill_at;
}

// Runs `job` over the fixture's file in a child process killed once slice `kill_at` is committed.
void run_killed_child(const GraphFixture& f, std::string_view job, int kill_at) {
  const std::string filter = "--gtest_filter=GraphSweepSlices.ChildProcessKilledBetweenSlices";
  const std::string env_db = "KIVO_SWEEP_CHILD_DB=" + (f.dir / "kivo.sqlite").string();
  const std::string env_job = fmt::format("KIVO_SWEEP_CHILD_JOB={}", job);
  const std::string env_kill = fmt::format("KIVO_SWEEP_CHILD_KILL_AT={}", kill_at);
  std::vector<char*> argv{const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const auto* e : {&env_db, &env_job, &env_kill}) envp.push_back(const_cast<char*>(e->c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(GraphSweepSlices, AProcessKilledBetweenSlicesIsPickedUpWithNothingLostOrWrittenTwice) {
  GraphFixture f;
  testing::RecordedSpawner threads;
  f.engine->spawner = threads.get();
  f.host->set_options(dictations_only());
  add_dictations(f.store, 900);
  ASSERT_TRUE(f.store.lock()->execute_batch(kWriteLog));
  ASSERT_NO_FATAL_FAILURE(run_killed_child(f, "sweep", 4));

  // Four slices of at most 100 were committed by the killed process, and its row says where it was.
  const auto written = count(f.store, "SELECT count(*) FROM test_source_writes");
  EXPECT_GE(written, 4);
  EXPECT_LE(written, 400);
  EXPECT_EQ(count(f.store, "SELECT queued FROM graph_sweep"), written);
  EXPECT_EQ(count(f.store, "SELECT position FROM graph_sweep"), 900 - written + 1);

  graph_timer_tick(f.host, f.engine);
  expect_each_dictation_written_once(f.store, 900);
  EXPECT_EQ(threads.started(), (std::vector<std::string>{"kivo-graph-extract"}));
}

// No row points at one that is gone: every foreign key holds, and the name index has a row for each
// entity and none for an entity purged.
void expect_no_orphans(const store::StoreHandle& store) {
  EXPECT_EQ(count(store, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
  EXPECT_EQ(count(store, "SELECT count(*) FROM entity_names WHERE rowid NOT IN (SELECT id FROM entities)"), 0);
  EXPECT_EQ(count(store, "SELECT count(*) FROM entities WHERE id NOT IN (SELECT rowid FROM entity_names)"), 0);
}

TEST(GraphSweepSlices, APurgeKilledBetweenSlicesAndRunAgainLeavesNoOrphanAndEachSourceQueuedOnce) {
  GraphFixture f;
  add_dictations(f.store, 300);
  add_extracted_graph(f.store);
  ASSERT_TRUE(f.store.lock()->execute_batch(kWriteLog));
  ASSERT_NO_FATAL_FAILURE(run_killed_child(f, "purge", kPurgeKilledAt));

  // Killed part-way through the facts: what the kill left holds together.
  const auto facts_left = count(f.store, "SELECT count(*) FROM facts");
  EXPECT_GT(facts_left, 0);
  EXPECT_LT(facts_left, 300);
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM fact_evidence"), 0);
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM test_source_writes"), 0) << "the sources go last";
  expect_no_orphans(f.store);

  auto again = purge_graph_in_slices(f.store, SweepSlicing{}, false);
  ASSERT_EQ(again.end, SweepOutcome::End::finished) << (again.error ? again.error->message() : "");
  EXPECT_EQ(again.row.purged.facts, facts_left);
  EXPECT_EQ(again.row.purged.entities, 600);
  expect_no_orphans(f.store);
  for (const char* table : {"facts", "fact_evidence", "graph_sweep"})
    EXPECT_EQ(count(f.store, std::string("SELECT count(*) FROM ") + table), 0) << table;
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM entities"), 1) << "the owner stays";
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM graph_chunks WHERE extracted_at IS NULL"), 300);
  expect_each_dictation_written_once(f.store, 300);
}

TEST(GraphSweepSlices, ARebuildKilledBetweenSlicesIsPickedUpWithNoOrphanAndEachSourceQueuedOnce) {
  GraphFixture f;
  testing::RecordedSpawner threads;
  f.engine->spawner = threads.get();
  f.host->set_options(dictations_only());
  add_dictations(f.store, 300);
  add_extracted_graph(f.store);
  ASSERT_TRUE(f.store.lock()->execute_batch(kWriteLog));
  ASSERT_NO_FATAL_FAILURE(run_killed_child(f, "rebuild", kRebuildKilledAt));

  // Killed in the walk, its row recorded: every source queued by the purge, some walked since.
  EXPECT_EQ(count(f.store, "SELECT stage FROM graph_sweep"),
            static_cast<std::int64_t>(store::graph::SweepStage::dictations));
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM facts"), 0);
  const auto walked = count(f.store, "SELECT count(*) FROM graph_sources WHERE text_hash <> 'old'");
  EXPECT_GT(walked, 0);
  EXPECT_LT(walked, 300);
  expect_no_orphans(f.store);

  graph_timer_tick(f.host, f.engine);
  expect_no_orphans(f.store);
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM graph_sweep"), 0);
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM entities"), 1);
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM graph_sources WHERE state = 'queued' AND text_hash <> 'old'"), 300);
  // Each source twice, as in a rebuild never cut short: queued again by the purge, then walked.
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM test_source_writes"), 600);
  EXPECT_EQ(count(f.store,
                  "SELECT count(*) FROM (SELECT source_id FROM test_source_writes GROUP BY source_id "
                  "HAVING count(*) <> 2)"),
            0);
  EXPECT_EQ(threads.started(), (std::vector<std::string>{"kivo-graph-rebuild"}));
}

TEST(GraphSweepSlices, ARebuildCutShortGoesOnWithItsPurgeRequeueAndWalk) {
  GraphFixture f;
  testing::RecordedSpawner threads;
  f.engine->spawner = threads.get();
  f.host->set_options(dictations_only());
  add_dictations(f.store, 300);
  add_extracted_graph(f.store);
  // One statement of at most 50 rows, or one source, a slice.
  f.engine->sweep_slicing.purge_rows = 50;
  f.engine->sweep_slicing.budget = std::chrono::microseconds(0);
  std::uint64_t slices = 0;
  f.engine->sweep_slicing.after_slice = [&](std::uint64_t n) {
    slices = n;
    if (n == 5) cancel_graph_jobs(f.host, f.engine);
  };
  auto first = rebuild_graph_command(f.host, f.engine);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(slices, 5u);
  EXPECT_TRUE(threads.started().empty());
  EXPECT_EQ(count(f.store, "SELECT stage FROM graph_sweep"),
            static_cast<std::int64_t>(store::graph::SweepStage::purge));
  EXPECT_GT(count(f.store, "SELECT count(*) FROM entities WHERE id <> 1"), 0) << "cut short within the purge";

  kivo::testing::LogCapture logs;
  f.engine->sweep_slicing.after_slice = [&](std::uint64_t n) { slices = n; };
  graph_timer_tick(f.host, f.engine);
  EXPECT_GT(slices, 5u);
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM entities WHERE id <> 1"), 0);
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM facts"), 0);
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM fact_evidence"), 0);
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM graph_chunks WHERE extracted_at IS NOT NULL"), 0);
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM graph_sources WHERE state <> 'queued'"), 0);
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM graph_sources WHERE text_hash = 'old'"), 0) << "the walk followed";
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM graph_sweep"), 0);
  ASSERT_EQ(logs.with("graph rebuild queued").size(), 1u);
  const auto line = logs.with("graph rebuild queued")[0];
  EXPECT_EQ(line["entities"], 600);
  EXPECT_EQ(line["facts"], 300);
  EXPECT_EQ(line["swept"], 300);
  EXPECT_EQ(threads.started(), (std::vector<std::string>{"kivo-graph-rebuild"}));
}

// While test_refusal holds a row, a trigger of the test's own refuses to delete any entity: the
// purge in slices has deleted the facts and their evidence by then, and the whole purge in one
// transaction it falls back on is refused too.
constexpr const char* kRefuseEntityDeletes = R"sql(
CREATE TABLE test_refusal (reason TEXT);
INSERT INTO test_refusal VALUES ('the disk is failing');
CREATE TRIGGER test_refuse_entity_delete BEFORE DELETE ON entities WHEN (SELECT count(*) FROM test_refusal) > 0
BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;
)sql";

TEST(GraphSweepSlices, ARebuildOrDeleteThatFailsPartWayGoesOnWithTheGraphOffAndShowsUntilItHasEnded) {
  using store::graph::SweepKind;
  const struct {
    const char* scope;  // the purge's scope, or none for the rebuild
    SweepKind kind;
    const char* phase;
    std::optional<std::string> kind_text;
  } cases[] = {
      {nullptr, SweepKind::rebuild, "rebuilding", "rebuild"},
      {"facts", SweepKind::purge, "deleting", std::nullopt},
      {"all", SweepKind::purge_all, "deleting", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope ? c.scope : "rebuild");
    GraphFixture f;
    testing::RecordedSpawner threads;
    f.engine->spawner = threads.get();
    f.host->set_options(dictations_only());
    add_dictations(f.store, 300);
    add_extracted_graph(f.store);
    ASSERT_TRUE(
        store::graph::log_graph_audit(*f.store.lock(), "you", "fact.confirm", "fact", 1, nlohmann::json::object()));
    f.engine->sweep_slicing.purge_rows = 50;
    f.engine->sweep_slicing.budget = std::chrono::microseconds(0);
    ASSERT_TRUE(f.store.lock()->execute_batch(kRefuseEntityDeletes));

    if (c.scope) {
      auto r = wipe_graph(f.host, f.engine, c.scope);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "db_error");
    } else {
      auto r = rebuild_graph_command(f.host, f.engine);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "db_error");
    }
    // Part-deleted: the facts are gone, the entities stay, and the job is recorded where it stopped.
    EXPECT_EQ(count(f.store, "SELECT count(*) FROM facts"), 0);
    EXPECT_EQ(count(f.store, "SELECT count(*) FROM entities"), 601);
    EXPECT_EQ(count(f.store, fmt::format("SELECT count(*) FROM graph_sweep WHERE kind = '{}'",
                                         store::graph::sweep_kind_text(c.kind))),
              1);
    EXPECT_EQ(count(f.store, "SELECT stage FROM graph_sweep"),
              static_cast<std::int64_t>(store::graph::SweepStage::purge));
    // Shown as under way: what was published, what graph_status answers, and after a restart too.
    const auto shown = current_graph_status(*f.engine);
    EXPECT_EQ(shown.phase, c.phase);
    EXPECT_EQ(shown.kind, c.kind_text);
    EXPECT_EQ(f.host->phases(), (std::vector<std::string>{c.phase}));
    EXPECT_EQ(graph_status_command(*f.host, *f.engine).phase, c.phase);
    {
      auto restarted = new_graph_engine(f.dir / "models", llm::embedding_model_spec(), f.kind);
      restarted->spawner = threads.get();
      const auto after_restart = graph_status_command(*f.host, *restarted);
      EXPECT_EQ(after_restart.phase, c.phase);
      EXPECT_EQ(after_restart.kind, c.kind_text);
      stop_graph_work(*restarted, system_clock(), std::chrono::seconds(0));
    }
    EXPECT_TRUE(threads.started().empty());

    // The graph switched off and the refusal gone: the next tick finishes the job all the same.
    auto off = dictations_only();
    off.enabled = false;
    f.host->set_options(off);
    ASSERT_TRUE(f.store.lock()->execute_batch("DELETE FROM test_refusal"));
    f.host->clear();
    graph_timer_tick(f.host, f.engine);
    EXPECT_EQ(count(f.store, "SELECT count(*) FROM graph_sweep"), 0);
    EXPECT_EQ(count(f.store, "SELECT count(*) FROM entities"), 1) << "the owner stays";
    EXPECT_EQ(count(f.store, "SELECT count(*) FROM fact_evidence"), 0);
    EXPECT_EQ(count(f.store, "SELECT count(*) FROM graph_chunks WHERE extracted_at IS NOT NULL"), 0);
    EXPECT_EQ(count(f.store, "SELECT count(*) FROM graph_sources WHERE state = 'queued'"), 300);
    EXPECT_EQ(count(f.store, "SELECT count(*) FROM graph_audit_events"), c.kind == SweepKind::purge_all ? 0 : 1);
    EXPECT_EQ(f.host->changes(), (std::vector<std::string>{"graph"}));
    if (c.kind == SweepKind::rebuild) {
      // The rebuild's job follows (with the graph off it ends at once, as any job found so does).
      EXPECT_EQ(threads.started(), (std::vector<std::string>{"kivo-graph-rebuild"}));
      EXPECT_EQ(f.host->phases(), (std::vector<std::string>{"rebuilding", "queued"}));
    } else {
      EXPECT_TRUE(threads.started().empty()) << "a purge queues no job";
      EXPECT_EQ(f.host->phases(), (std::vector<std::string>{"deleting", "idle"}));
      EXPECT_EQ(graph_status_command(*f.host, *f.engine).phase, "idle");
    }
  }
}

TEST(GraphSweepSlices, APurgeInSlicesEmptiesWhatTheOneTransactionPurgeEmpties) {
  GraphFixture f;
  add_dictations(f.store, 20);
  {
    auto db = f.store.lock();
    ASSERT_TRUE(db->execute_batch(R"sql(
      BEGIN;
      INSERT INTO relation_types (id, key, label) VALUES (900, 'knows_test', 'knows');
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
        INSERT INTO entities (id, canonical_name) SELECT 1000 + i, 'entity ' || i FROM n;
      UPDATE entities SET merged_into = 1001 WHERE id BETWEEN 1030 AND 1040;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
        INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence)
        SELECT i, 1000 + i, 900, 1020 + i, 0.9 FROM n;
      UPDATE facts SET supersedes = id - 1 WHERE id > 1;
      INSERT INTO graph_sources (source_kind, source_id, text_hash, state, error)
        SELECT 'dictation', id, 'h', 'failed', 'x' FROM history;
      COMMIT;)sql"));
    ASSERT_TRUE(store::graph::log_graph_audit(*db, "you", "fact.confirm", "fact", 1, nlohmann::json::object()));
  }
  SweepSlicing small;
  small.purge_rows = 3;
  auto out = purge_graph_in_slices(f.store, small, true);
  ASSERT_EQ(out.end, SweepOutcome::End::finished) << (out.error ? out.error->message() : "");
  EXPECT_EQ(out.row.purged.entities, 40);
  EXPECT_EQ(out.row.purged.facts, 20);
  for (const char* table : {"facts", "graph_audit_events", "graph_sweep"})
    EXPECT_EQ(count(f.store, std::string("SELECT count(*) FROM ") + table), 0) << table;
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM entities"), 1) << "the owner stays";
  EXPECT_EQ(count(f.store, "SELECT count(*) FROM graph_sources WHERE state = 'queued' AND error IS NULL"), 20);
}

// The purge in slices with the name index's merging held back in each slice: between any two slices
// (what a process killed there leaves on file) the index has its usual settings, passes its own
// check and holds too few segments for an ordinary write to merge a level of them whole; at the end it
// finds exactly what is left, and names written afterwards.
TEST(GraphSweepSlices, ThePurgeInSlicesLeavesTheNameIndexWithItsUsualSettingsBetweenSlices) {
  GraphFixture f;
  {
    auto db = f.store.lock();
    ASSERT_TRUE(db->execute_batch(R"sql(
      UPDATE entities SET aliases = '["Myself"]' WHERE id = 1;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
        INSERT INTO entities (id, canonical_name, aliases)
        SELECT 1000 + i, 'place number ' || i, '["spot ' || i || '"]' FROM n;)sql"));
  }
  const auto segments = [](const store::Connection& db) {
    return db.query_int("SELECT count(DISTINCT segid) FROM entity_names_idx").value_or(-1);
  };
  const auto unusual_settings = [](const store::Connection& db) {
    return db
        .query_int(
            "SELECT count(*) FROM entity_names_config WHERE k IN ('automerge', 'usermerge', 'crisismerge') "
            "AND v NOT IN (4, 16)")
        .value_or(-1);
  };
  SweepSlicing slicing;
  slicing.purge_rows = 8;
  slicing.budget = std::chrono::microseconds(0);  // one purge statement a slice
  std::uint64_t slices = 0;
  std::int64_t most_segments = 0, unusual = 0, failed_checks = 0;
  slicing.after_slice = [&](std::uint64_t n) {
    slices = n;
    auto db = f.store.lock();
    most_segments = std::max(most_segments, segments(*db));
    unusual += unusual_settings(*db);
    if (n % 10 == 0 && !db->execute("INSERT INTO entity_names (entity_names, rank) VALUES ('integrity-check', 0)"))
      ++failed_checks;
  };
  auto out = purge_graph_in_slices(f.store, slicing, false);
  ASSERT_EQ(out.end, SweepOutcome::End::finished) << (out.error ? out.error->message() : "");
  EXPECT_GT(slices, 600u / 8);
  EXPECT_EQ(unusual, 0);
  EXPECT_EQ(failed_checks, 0);
  EXPECT_LT(most_segments, 16);
  auto db = f.store.lock();
  const auto found = [&](std::string_view text) {
    return db->query_int("SELECT count(*) FROM entity_names WHERE entity_names MATCH ?1", {fmt::format("\"{}\"", text)})
        .value_or(-1);
  };
  EXPECT_EQ(found("place"), 0);
  EXPECT_EQ(found("spot"), 0);
  EXPECT_EQ(found("Myself"), 1);
  ASSERT_TRUE(db->execute("INSERT INTO entities (id, canonical_name) VALUES (5000, 'place anew')"));
  EXPECT_EQ(found("place"), 1);
  EXPECT_TRUE(db->execute("INSERT INTO entity_names (entity_names, rank) VALUES ('integrity-check', 0)"));
  EXPECT_EQ(unusual_settings(*db), 0);
}

// A dictation finishing while a long job runs, through the dictation road's history write as a
// finished dictation makes it: as hold (or slice) `asked` begins it finishes on a thread of its own,
// and that hold goes on once the dictation waits for the lock, so it asks while the job holds it.
// Each later hold looks for its row.
class DictationDuringJob {
 public:
  DictationDuringJob(const GraphFixture& f, std::uint64_t asked) : store_(f.store), asked_(asked) {
    auto built = shell::Builder(shell::Context{}).build();
    if (!built) return;
    app_ = std::move(*built);
    ctx_.app = app_->handle();
    ctx_.settings = std::make_shared<Guarded<Settings>>(default_settings());
    ctx_.store = f.store;
    ctx_.data_dir = f.dir;
  }
  bool ready() const { return app_ != nullptr; }
  // Under the lock, as hold `n` begins.
  void in_hold(const store::Connection& db, std::uint64_t n) {
    if (n == asked_) {
      auto t = spawn("kivo-dictation", [this] {
        dictation::record_dictation_history(ctx_, "a new dictation", "editor.exe", std::nullopt, std::nullopt);
      });
      ASSERT_TRUE(t);
      thread_ = std::move(*t);
      queued_behind_ = eventually([&] { return store_.waiting() == 1; });
      return;
    }
    if (n > asked_ && !first_seeing_it_ &&
        db.query_int("SELECT count(*) FROM history WHERE text = 'a new dictation'").value_or(0) == 1)
      first_seeing_it_ = n;
  }
  // Once the job is over: the dictation asked behind the job and was stored by the next hold.
  void expect_stored_behind_one_hold() {
    thread_.reset();
    EXPECT_TRUE(queued_behind_);
    ASSERT_TRUE(first_seeing_it_.has_value()) << "the dictation's row was not stored while the job ran";
    EXPECT_EQ(*first_seeing_it_, asked_ + 1) << "the history write waited behind more than one hold";
  }

 private:
  store::StoreHandle store_;
  std::uint64_t asked_;
  std::unique_ptr<shell::App> app_;
  dictation::DictationContext ctx_;
  std::optional<std::jthread> thread_;
  bool queued_behind_ = false;
  std::optional<std::uint64_t> first_seeing_it_;
};

TEST(GraphSweepSlices, ADictationFinishingDuringASlicedJobIsStoredBehindOneSliceAtMost) {
  enum class Job { sweep, rebuild, purge };
  const struct {
    const char* what;
    Job job;
    std::uint64_t asked;                            // the slice during which the dictation finishes
    std::optional<store::graph::SweepStage> stage;  // where the recorded job stands then
  } cases[] = {
      {"the sweep", Job::sweep, 5, store::graph::SweepStage::dictations},
      {"the rebuild's purge", Job::rebuild, 5, store::graph::SweepStage::purge},
      {"the rebuild's walk", Job::rebuild, kRebuildKilledAt, store::graph::SweepStage::dictations},
      {"the purge", Job::purge, 25, store::graph::SweepStage::purge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GraphFixture f;
    testing::RecordedSpawner threads;
    f.engine->spawner = threads.get();
    f.host->set_options(dictations_only());
    const int dictations = c.job == Job::sweep ? 2000 : 300;
    add_dictations(f.store, dictations);
    f.engine->sweep_slicing.sources = 100;
    if (c.job != Job::sweep) {
      add_extracted_graph(f.store);
      f.engine->sweep_slicing.purge_rows = 50;
      f.engine->sweep_slicing.budget = std::chrono::microseconds(0);
    }

    DictationDuringJob dictation(f, c.asked);
    ASSERT_TRUE(dictation.ready());
    std::optional<std::int64_t> stage_then;
    f.engine->sweep_slicing.in_slice = [&](const store::Connection& db, std::uint64_t n) {
      if (n == c.asked) stage_then = db.query_int("SELECT coalesce((SELECT stage FROM graph_sweep), -1)").value_or(-2);
      dictation.in_hold(db, n);
    };
    if (c.job == Job::sweep) {
      sweep_graph_sources(f.host, f.engine);
    } else if (c.job == Job::rebuild) {
      auto r = rebuild_graph_command(f.host, f.engine);
      ASSERT_TRUE(r) << r.error();
    } else {
      auto r = purge_graph_in_slices(f.store, f.engine->sweep_slicing, false);
      ASSERT_EQ(r.end, SweepOutcome::End::finished) << (r.error ? r.error->message() : "");
    }
    dictation.expect_stored_behind_one_hold();
    EXPECT_EQ(stage_then, c.stage ? static_cast<std::int64_t>(*c.stage) : -1) << "the job was elsewhere";
    EXPECT_EQ(count(f.store, "SELECT count(*) FROM history"), dictations + 1);
    if (c.job != Job::sweep) {
      EXPECT_EQ(count(f.store, "SELECT count(*) FROM facts"), 0);
    }
  }
}

TEST(GraphSweepSlices, ADictationFinishingDuringReasoningIsStoredBehindOneHoldAtMost) {
  // 400 links of a transitive relation in chains of four, read 16 a hold: the inference reads the
  // rules in hold 1, the facts in holds 2 to 27 and writes from hold 30 on; the check reads the facts
  // in holds 1 to 26 and tests signatures in holds 28 to 52.
  enum class Job { inference, consistency };
  const struct {
    Job job;
    std::uint64_t asked;  // the hold during which the dictation finishes
  } cases[] = {{Job::inference, 10}, {Job::inference, 40}, {Job::consistency, 10}, {Job::consistency, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.job == Job::inference ? "inference" : "consistency") << ", hold "
                                      << c.asked);
    GraphFixture f;
    ASSERT_TRUE(f.store.lock()->execute_batch(R"sql(
      INSERT INTO relation_types (id, key, label, is_transitive) VALUES (9001, 'test_part_of', 'part of', 1);
      INSERT INTO entities (id, canonical_name)
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) SELECT 1000 + i, 'e' || i FROM n;
      INSERT INTO facts (subject_id, predicate_id, object_id)
        WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 399)
        SELECT 1001 + (i / 4) * 5 + i % 4, 9001, 1002 + (i / 4) * 5 + i % 4 FROM n;)sql"));

    DictationDuringJob dictation(f, c.asked);
    ASSERT_TRUE(dictation.ready());
    std::uint64_t holds = 0;
    store::HoldSlicing slicing;
    slicing.rows = 16;
    slicing.budget = std::chrono::microseconds(0);
    slicing.in_hold = [&](const store::Connection& db, std::uint64_t n) {
      holds = n;
      dictation.in_hold(db, n);
    };
    if (c.job == Job::inference) {
      const auto r = store::graph::run_inference(f.store, slicing);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->inserted, 600);
    } else {
      const auto r = store::graph::run_consistency_check(f.store, slicing);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->edges, 400U);
    }
    EXPECT_GT(holds, c.asked + 1);
    dictation.expect_stored_behind_one_hold();
  }
}

}  // namespace
}  // namespace kivo::graphjobs
