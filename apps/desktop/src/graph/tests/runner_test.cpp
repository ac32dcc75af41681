// The job thread, the timer and the debounce thread, on a manual clock.
#include "kivo/core/thread.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/log_capture.hpp"

#include "graph_support.hpp"

namespace kivo::graphjobs {
namespace {

using namespace std::chrono_literals;
using testing::GraphFixture;

// Both conditions must hold in the same poll, within 60 s. Tests read plain counters and strings
// that the job thread writes without a lock, so they call this before looking at them.
bool wait_idle(GraphFixture& f) {
  return kivo::testing::eventually([&] { return f.idle() && !graph_job_busy(*f.engine); }, 60s);
}

// The store lock is held by db until the return, and the stamp is copied out as a value. An empty
// result means no inference has been recorded yet.
std::optional<std::string> last_inference(GraphFixture& f) {
  auto db = f.store.lock();
  return store::graph::read_graph_settings(*db)->last_inference_at;
}

// With the graph off a job still leaves the queue and reports "idle", but its work is skipped. The
// job behind it must get its turn as well, or the queue would stall on the first one.
TEST(GraphJobThread, AJobFoundWithTheGraphOffEndsIdleAndStartsTheNext) {
  GraphFixture f;
  kivo::testing::LogCapture logs;
  GraphOptions off;
  f.host->set_options(off);
  int runs = 0;
  f.engine->run_job = [&](GraphJobContext&) -> GraphRunResult {
    ++runs;
    return GraphRunReport{};
  };
  // Pushed straight into the queue, this job announces no "queued" phase and starts no thread. The
  // extraction queued next sets the thread going, so the phases hold one "queued" followed by one
  // "idle" for each of the two jobs.
  f.engine->job_queue.with([](auto& q) { q.push_back({GraphJobKind::reason, GraphJobTrigger::timer}); });
  queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::manual);
  ASSERT_TRUE(wait_idle(f));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(f.host->inference_runs, 0);
  EXPECT_EQ(f.host->phases(), (std::vector<std::string>{"queued", "idle", "idle"}));
  EXPECT_TRUE(f.host->statuses().back()["kind"].is_null());
  EXPECT_FALSE(logs.has("graph job started"));
}

// An interval of 0 skips the inference but not the consistency check, and the job still ends in
// "ready".
TEST(GraphJobThread, ReasoningRunsInferenceAndTheCheckUnderTheIntervalSetting) {
  for (std::uint32_t minutes : {60U, 0U}) {
    GraphFixture f;
    kivo::testing::LogCapture logs;
    GraphOptions o;
    o.enabled = true;
    o.inference_minutes = minutes;
    f.host->set_options(o);
    // The scripted count of 4 can reach the log only through an inference run, so the log line
    // must show 4 at 60 minutes and 0 at 0 minutes.
    f.host->inference.derived = 4;
    ASSERT_FALSE(last_inference(f));
    queue_graph_job(f.host, f.engine, GraphJobKind::reason, GraphJobTrigger::manual);
    ASSERT_TRUE(wait_idle(f));
    EXPECT_EQ(f.host->phases(), (std::vector<std::string>{"queued", "reasoning", "ready"}));
    EXPECT_EQ(f.host->changes(), (std::vector<std::string>{"reasoning", "graph"}));
    EXPECT_EQ(f.host->inference_runs, minutes ? 1 : 0);
    EXPECT_EQ(f.host->consistency_runs, 1);
    // The stamp is written even when the interval is 0 and no inference ran. It was empty before
    // the job, so this job must have set it.
    EXPECT_TRUE(last_inference(f));
    auto ran = logs.with("graph reasoning ran");
    ASSERT_EQ(ran.size(), 1U);
    EXPECT_EQ(ran[0]["derived"], minutes ? 4 : 0);
    EXPECT_EQ(ran[0]["violations_found"], 2);
  }
}

// Inference comes before the consistency check, so its failure leaves the check uncalled and
// announces no change. The status carries the short code "db_error", not the text "disk I/O
// error".
TEST(GraphJobThread, AFailedInferenceFailsTheJobWithTheStoreText) {
  GraphFixture f;
  f.host->inference_error = store::StoreError::database("disk I/O error");
  queue_graph_job(f.host, f.engine, GraphJobKind::reason, GraphJobTrigger::manual);
  ASSERT_TRUE(wait_idle(f));
  EXPECT_EQ(f.host->phases().back(), "failed");
  EXPECT_EQ(f.host->statuses().back()["message"], "db_error");
  EXPECT_EQ(f.host->consistency_runs, 0);
  EXPECT_TRUE(f.host->changes().empty());
}

// A failed job answers and logs a store error the way the graph's commands do: its level, its
// fields and its short code, a refusal by its code rather than its sentence.
TEST(GraphJobThread, StoreErrorsOfAJobMapAsTheCommandsMapThem) {
  // The error is what inference returns, the answer is the message of the final status, and the
  // rest describes the one log line the error must produce.
  struct Case {
    store::StoreError error;
    std::string answer, level, message;
    kivo::testing::LogCapture::Line fields;
  };
  const Case cases[] = {
      {store::StoreError::database("disk I/O error"),
       "db_error",
       "ERROR",
       "graph database error",
       {{"error", "disk I/O error"}}},
      {store::StoreError::io("/data/x", "No space left on device"),
       "io_error",
       "ERROR",
       "graph io error",
       {{"path", "/data/x"}, {"error", "No space left on device"}}},
      {store::StoreError::not_found("entity"), "not_found", "DEBUG", "graph row not found", {{"what", "entity"}}},
      {store::StoreError::invalid("The owner entity cannot be merged away", "owner_entity"),
       "owner_entity",
       "DEBUG",
       "graph command refused",
       {{"code", "owner_entity"}}},
  };
  // A new fixture and a new capture for each row keep the counts apart: the single line expected
  // below can come only from this row's job.
  for (const auto& c : cases) {
    GraphFixture f;
    kivo::testing::LogCapture logs;
    f.host->inference_error = c.error;
    queue_graph_job(f.host, f.engine, GraphJobKind::reason, GraphJobTrigger::manual);
    ASSERT_TRUE(wait_idle(f)) << c.answer;
    EXPECT_EQ(f.host->phases().back(), "failed") << c.answer;
    EXPECT_EQ(f.host->statuses().back()["message"], c.answer);
    auto lines = logs.with(c.message);
    ASSERT_EQ(lines.size(), 1U) << c.answer;
    EXPECT_EQ(lines[0]["level"], c.level) << c.answer;
    EXPECT_EQ(lines[0]["target"], "kivo_desktop_lib::graph") << c.answer;
    // Just the listed keys are compared, so a line may carry further fields without failing the
    // row.
    for (const auto& [key, value] : c.fields.items()) EXPECT_EQ(lines[0][key], value) << c.answer << " " << key;
  }
}

TEST(GraphJobThread, AnExtractionThatStoredFactsQueuesAFollowUpReasoningJob) {
  // The changes are compared in order across all jobs of the row, the follow-up included. The
  // reasoning runs are counted through the consistency check.
  struct Case {
    std::uint32_t minutes;
    GraphRunReport report;
    std::vector<std::string> changes;
    int reasoning_runs;
  };
  // Stored facts are what calls for a follow-up. The second report has pending and remapped
  // entries but no facts, so it announces "review" and "ontology" and ends there.
  GraphRunReport facts;
  facts.facts = 3;
  GraphRunReport review;
  review.pending = 1;
  review.remapped_facts = 2;
  // In the first row the extraction announces "graph", then its follow-up adds "reasoning" and
  // "graph", which makes three entries and one check.
  const Case cases[] = {
      {60, facts, {"graph", "reasoning", "graph"}, 1},
      {0, facts, {"graph"}, 0},  // reasoning off: no follow-up
      {60, review, {"review", "ontology"}, 0},
  };
  for (const auto& c : cases) {
    GraphFixture f;
    GraphOptions o;
    o.enabled = true;
    o.inference_minutes = c.minutes;
    f.host->set_options(o);
    // The kind expected here also shows that the follow-up job does not pass through run_job,
    // since a reasoning job arriving here would fail the test.
    f.engine->run_job = [&](GraphJobContext& ctx) -> GraphRunResult {
      EXPECT_EQ(ctx.kind, GraphJobKind::extract);
      EXPECT_EQ(ctx.options, o);
      return c.report;
    };
    queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::automatic);
    ASSERT_TRUE(wait_idle(f));
    EXPECT_EQ(f.host->changes(), c.changes);
    EXPECT_EQ(f.host->consistency_runs, c.reasoning_runs);
  }
}

// The manual job and the follow-up are both kept. Were they merged, the consistency check would
// run once instead of twice.
TEST(GraphJobThread, AFollowUpIsAppendedEvenWhenReasoningIsAlreadyQueued) {
  GraphFixture f;
  std::mutex gate;
  // Taken before any job is queued, this lock stops the extraction inside run_job, so the manual
  // reasoning job is surely in the queue before the extraction reports its fact. It has to be
  // released before wait_idle, which could not succeed while the job is blocked.
  std::unique_lock held(gate);
  f.engine->run_job = [&](GraphJobContext&) -> GraphRunResult {
    std::lock_guard wait(gate);
    GraphRunReport r;
    r.facts = 1;
    return r;
  };
  queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::automatic);
  queue_graph_job(f.host, f.engine, GraphJobKind::reason, GraphJobTrigger::manual);
  held.unlock();
  ASSERT_TRUE(wait_idle(f));
  EXPECT_EQ(f.host->consistency_runs, 2);
}

TEST(GraphJobThread, CancelledAndFailedRunsEndInTheirPhases) {
  GraphFixture f;
  // The lambda reads this variable by reference on the job thread. It is given its second value
  // only after wait_idle, when no job is reading it.
  GraphError failure = GraphError::cancelled();
  f.engine->run_job = [&](GraphJobContext&) -> GraphRunResult { return std::unexpected(failure); };
  queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::manual);
  ASSERT_TRUE(wait_idle(f));
  EXPECT_EQ(f.host->phases().back(), "cancelled");
  // A cancelled run leaves the message null, whereas the failed run below passes its text on
  // unchanged.
  EXPECT_TRUE(f.host->statuses().back()["message"].is_null());
  failure = GraphError::failed("model-missing");
  queue_graph_job(f.host, f.engine, GraphJobKind::rebuild, GraphJobTrigger::manual);
  ASSERT_TRUE(wait_idle(f));
  EXPECT_EQ(f.host->phases().back(), "failed");
  EXPECT_EQ(f.host->statuses().back()["kind"], "rebuild");
  EXPECT_EQ(f.host->statuses().back()["message"], "model-missing");
}

TEST(GraphJobThread, ThreadNamesKeepTheirFullNameForLogs) {
  GraphFixture f;
  std::string name;
  f.engine->run_job = [&](GraphJobContext&) -> GraphRunResult {
    // The name is read inside the job because it belongs to the thread that runs it; the test
    // thread would see its own.
    name = current_thread_name();
    return GraphRunReport{};
  };
  queue_graph_job(f.host, f.engine, GraphJobKind::rebuild, GraphJobTrigger::manual);
  ASSERT_TRUE(wait_idle(f));
  EXPECT_EQ(name, "kivo-graph-rebuild");  // 18 bytes; the system keeps 15
}

// The first tick comes one full period after the start, not at once: nothing has happened at 59 s,
// and the run follows at 60 s.
TEST(GraphTimer, TicksEverySixtySecondsOnItsClock) {
  GraphFixture f;
  // The tick needs a source waiting in the "queued" state to have something to extract.
  f.add_source(1, "queued");
  int runs = 0;
  f.engine->run_job = [&](GraphJobContext&) -> GraphRunResult {
    ++runs;
    return GraphRunReport{};
  };
  GraphOptions o;
  o.enabled = true;
  o.inference_minutes = 0;  // no reasoning by time here
  f.host->set_options(o);
  start_graph_timer(f.host, f.engine);
  auto& clock = f.host->clock_;
  // The clock may move only once the timer is waiting on it. If it advanced earlier, the timer
  // would count its 60 s from the later time and the steps below would fall short.
  ASSERT_TRUE(kivo::testing::eventually([&] { return clock.has_waiter("kivo-graph-timer"); }));
  clock.advance(59s);
  // No due waiter means that the timer has dealt with the new time, so the empty event list is a
  // settled result and not one read too early.
  ASSERT_TRUE(kivo::testing::eventually([&] { return !clock.has_due_waiter(); }));
  EXPECT_TRUE(f.host->events().empty());
  clock.advance(1s);
  ASSERT_TRUE(f.host->wait_phase("ready"));
  EXPECT_EQ(runs, 1);
  // Switching the graph off stops what its ticks start. The timer runs until the engine is stopped,
  // and the engine's threads (the timer and the finished job) are joined before the test ends.
  f.host->set_options(GraphOptions{});
  stop_graph_work(*f.engine, clock, 30s);
  f.engine->threads.stop_and_join();
}

// A batch is released at 5 pending dictations, whatever their age, or at an age of 600 s if at
// least one is pending. So 4 at 599 s stay, 4 at 600 s go, 5 go at once, and an empty batch has
// nothing to release.
TEST(GraphTimer, ReleasesADictationBatchAtFiveOrAtSixHundredSeconds) {
  struct Case {
    std::uint64_t pending;
    std::chrono::seconds age;
    bool released;
  };
  const Case cases[] = {{4, 599s, false}, {4, 600s, true}, {5, 0s, true}, {1, 601s, true}, {0, 900s, false}};
  for (const auto& c : cases) {
    GraphFixture f;
    GraphOptions o;
    o.enabled = true;
    o.inference_minutes = 0;
    f.host->set_options(o);
    auto& clock = f.host->clock_;
    f.engine->debounce.with([](auto& d) { d.running = true; });  // so only a released batch schedules
    f.engine->dictation_batch.with([&](auto& b) {
      b.pending = c.pending;
      // The start is stamped before the clock advances, so the batch is exactly as old as the row
      // says. An empty batch keeps no start time.
      if (c.pending) b.first_at = clock.now();
    });
    clock.advance(c.age);
    graph_timer_tick(f.host, f.engine);
    EXPECT_EQ(f.engine->dictation_batch.copy().pending, c.released ? 0U : c.pending)
        << c.pending << " " << c.age.count();
  }
}

// Reasoning is due when it never ran or when its last run is older than the interval. It is held
// back by an interval of 0, by lm_installed being false and by a filled install slot.
TEST(GraphTimer, QueuesReasoningWhenItIsDue) {
  struct Case {
    std::uint32_t minutes;
    std::optional<std::string> last;  // modifier of datetime('now'), none: never ran
    bool lm, busy;
    bool queued;
  };
  // With an interval of 5 minutes, a run 4 minutes ago is too recent and one 6 minutes ago is due.
  // The last two rows would be due by time, so each isolates one of the other conditions.
  const Case cases[] = {
      {5, std::nullopt, true, false, true},   {5, "-4 minutes", true, false, false},
      {5, "-6 minutes", true, false, true},   {0, std::nullopt, true, false, false},
      {5, std::nullopt, false, false, false}, {5, std::nullopt, true, true, false},
  };
  for (const auto& c : cases) {
    GraphFixture f;
    GraphOptions o;
    o.enabled = true;
    o.inference_minutes = c.minutes;
    f.host->set_options(o);
    f.host->lm_installed = c.lm;
    // This spawner reports success without running anything, so a queued job stays in the "queued"
    // phase and its status can be read without a race.
    f.engine->spawner = [](std::string, std::function<void()>) -> CoreResult<void> { return {}; };
    if (c.last) {
      auto db = f.store.lock();
      // SQLite's 'now' follows the system clock, which the manual clock does not move, so the age
      // is written into the row. The minute of margin on either side of 5 absorbs the time the
      // test takes.
      ASSERT_TRUE(db->execute("UPDATE graph_settings SET last_inference_at = datetime('now', ?1)", {*c.last}));
    }
    if (c.busy) f.engine->install_slot.with([](auto& s) { s = CancelFlag{}; });
    graph_timer_tick(f.host, f.engine);
    const auto s = f.engine->job_status.copy();
    EXPECT_EQ(s.phase == "queued" && s.kind == "reason", c.queued) << c.minutes << " " << c.last.value_or("never");
  }
}

// Each arming replaces the deadline: armed at 0 s and again at 30 s, the run is due at 90 s and
// not at 60 s.
TEST(GraphDebounce, RunsSixtySecondsAfterTheLastArming) {
  GraphFixture f;
  f.add_source(1, "queued");
  f.engine->run_job = [&](GraphJobContext&) -> GraphRunResult { return GraphRunReport{}; };
  auto& clock = f.host->clock_;
  // Called after each step so that the debounce thread has handled the new time before the next
  // advance or expectation.
  auto settle = [&] { return kivo::testing::eventually([&] { return !clock.has_due_waiter(); }); };
  arm_graph_debounce(f.host, f.engine);
  ASSERT_TRUE(kivo::testing::eventually([&] { return clock.has_waiter("kivo-graph-debounce"); }));
  clock.advance(30s);
  arm_graph_debounce(f.host, f.engine);  // new material moves the deadline to 90 s
  ASSERT_TRUE(settle());
  // This reaches 60 s, the first deadline. The thread must go by the moved one and keep waiting;
  // the next step stops at 89 s, one second short.
  clock.advance(30s);
  ASSERT_TRUE(settle());
  clock.advance(29s);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(f.host->events().empty());
  EXPECT_TRUE(f.engine->debounce.copy().running);
  clock.advance(1s);
  ASSERT_TRUE(f.host->wait_phase("ready"));
  // The running flag and the deadline are already cleared when "ready" is seen. Were the flag left
  // set, a later arming would take the thread for alive and start none.
  EXPECT_FALSE(f.engine->debounce.copy().running);
  EXPECT_FALSE(f.engine->debounce.copy().deadline);
}

}  // namespace
}  // namespace kivo::graphjobs
