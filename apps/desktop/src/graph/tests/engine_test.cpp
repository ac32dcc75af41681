// The engine's queue, job slot, refusals, cancel and status records.
#include <barrier>
#include <thread>

#include "kivo/core/thread.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/log_capture.hpp"

#include "graph_support.hpp"

namespace kivo::graphjobs {
namespace {

using testing::GraphFixture;

// A spawner that keeps the bodies instead of running them, so the job slot stays claimed.
struct HeldSpawner {
  // The lock and the names are shared with the function that get() returns, so they live as long
  // as the engine's copy of it.
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
  bool fail = false;
  GraphEngine::Spawner get() {
    // fail is captured by address, so a test can switch it after installing the spawner. This
    // holds only while the HeldSpawner object itself is alive. The job body is dropped unnamed and
    // never runs.
    return [mu = mu, names = names, fail = &fail](std::string name, std::function<void()>) -> CoreResult<void> {
      if (*fail) return std::unexpected(CoreError::os_refused("no more threads"));
      std::lock_guard lk(*mu);
      names->push_back(std::move(name));
      return {};
    };
  }
  std::size_t count() {
    std::lock_guard lk(*mu);
    return names->size();
  }
};

// Lists the waiting jobs, oldest first, as pairs of kind and trigger. The job in the slot is not
// among them.
std::vector<std::pair<GraphJobKind, GraphJobTrigger>> queued(const GraphEngine& e) {
  return e.job_queue.with([](const auto& q) {
    std::vector<std::pair<GraphJobKind, GraphJobTrigger>> out;
    for (const auto& j : q) out.emplace_back(j.kind, j.trigger);
    return out;
  });
}

TEST(GraphJobStatus, SerialisesEveryKeyInOrderWithNulls) {
  GraphJobStatus s;
  EXPECT_EQ(serialize_graph_job_status(s),
            R"({"phase":"idle","kind":null,"done":0,"total":0,"source_kind":null,"source_id":null,)"
            R"("pending_sources":0,"waiting_for":null,"message":null,"last_run_at":null,"last_reasoning_at":null,)"
            R"("stale_chunks":0,"eta_secs":null})");
  // The values follow the declaration order of the fields, and each number is different, so two
  // swapped fields would show up in the text. The last one is the largest 64-bit value and has to
  // come out with every digit.
  s = {"extracting",
       "extract",
       3,
       9,
       "meeting",
       42,
       7,
       "chat",
       "model_error",
       "2026-01-02 03:04:05",
       "2026-01-01 00:00:00",
       11,
       18446744073709551615ULL};
  EXPECT_EQ(serialize_graph_job_status(s),
            R"({"phase":"extracting","kind":"extract","done":3,"total":9,"source_kind":"meeting","source_id":42,)"
            R"("pending_sources":7,"waiting_for":"chat","message":"model_error","last_run_at":"2026-01-02 03:04:05",)"
            R"("last_reasoning_at":"2026-01-01 00:00:00","stale_chunks":11,"eta_secs":18446744073709551615})");
  const auto payload = graph_status_payload(s);
  // The outer kind names the sort of event and is not the job's own kind, which sits inside status
  // as "extract".
  EXPECT_EQ(payload["kind"], "extraction");
  EXPECT_EQ(payload["status"]["source_id"], 42);
  // Values above the 32-bit range stop at its maximum instead of wrapping: 5000000000 becomes
  // 4294967295.
  EXPECT_EQ(saturate_u32(5'000'000'000ULL), 4294967295U);
  EXPECT_EQ(saturate_u32(12), 12U);
}

TEST(GraphJobStatus, EtaTable) {
  // The estimate is seconds / timed × (total - done), rounded. timed and done are separate counts:
  // in the row 9, 3, 7, 5 three chunks were timed but seven are done.
  struct Case {
    double seconds;
    std::uint64_t timed, done, total;
    std::optional<std::uint64_t> eta;
  };
  const Case cases[] = {
      {0, 0, 0, 10, std::nullopt},  // nothing timed yet
      {10, 2, 2, 10, 40},           // 5 s a chunk, 8 left
      {7, 2, 2, 5, 11},             // 3.5 × 3 = 10.5 rounds away from zero
      {1, 3, 3, 4, 0},              // 0.333 rounds down
      {9, 3, 7, 5, 0},              // done beyond total: nothing left
      {3, 1, 5, 5, 0},
      {1e30, 1, 0, 1000, 18446744073709551615ULL},  // clamped
  };
  for (const auto& c : cases)
    EXPECT_EQ(estimate_eta_secs(c.seconds, c.timed, c.done, c.total), c.eta)
        << c.seconds << " " << c.timed << " " << c.done << " " << c.total;
}

TEST(GraphEngine, AutoRunRefusalsComeInTheirOrder) {
  // Each row meets one more condition and leaves the later ones unmet, so the reason shows which
  // check is made first. The last row meets them all and gives no reason.
  struct Case {
    bool enabled, auto_extract, lm, embed, busy;
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {false, false, false, false, true, "the graph is off"},
      {true, false, false, false, true, "automatic extraction is off"},
      {true, true, false, false, true, "language model not installed"},
      {true, true, true, false, true, "embedding model not installed"},
      {true, true, true, true, true, "a job is running"},
      {true, true, true, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    GraphFixture f;
    GraphOptions o;
    o.enabled = c.enabled;
    o.auto_extract = c.auto_extract;
    f.host->set_options(o);
    f.host->lm_installed = c.lm;
    f.kind->present = c.embed;
    // Pushing into the queue directly makes the engine busy without starting a thread.
    if (c.busy) f.engine->job_queue.with([](auto& q) { q.push_back({GraphJobKind::reason, GraphJobTrigger::timer}); });
    EXPECT_EQ(auto_run_refusal(*f.host, *f.engine, true), c.reason);
    // Without the busy test (the source queue's form) the last reason is never given.
    if (c.reason == std::optional<std::string_view>("a job is running")) {
      // The same state without the busy check has no other reason left, so a run may be queued
      // behind the current one.
      EXPECT_EQ(auto_run_refusal(*f.host, *f.engine, false), std::nullopt);
    }
  }
}

TEST(GraphEngine, QueueKeepsOneEntryPerKindWithTheFirstTrigger) {
  GraphFixture f;
  HeldSpawner spawner;
  f.engine->spawner = spawner.get();
  using K = GraphJobKind;
  using T = GraphJobTrigger;
  // The first job claims the slot (its thread is held), the rest wait.
  queue_graph_job(f.host, f.engine, K::reason, T::automatic);
  ASSERT_EQ(spawner.count(), 1U);
  struct Step {
    K kind;
    T trigger;
    bool published;
  };
  // A step publishes only when its kind is not yet waiting. The first timer reason is published
  // although a reason job holds the slot, because the running job does not count as an entry.
  const Step steps[] = {
      {K::extract, T::automatic, true}, {K::extract, T::manual, false}, {K::reason, T::timer, true},
      {K::reason, T::manual, false},    {K::rebuild, T::manual, true},  {K::rebuild, T::manual, false},
  };
  for (const auto& s : steps) {
    // Clearing before each step makes the count below belong to that step alone.
    f.host->clear();
    queue_graph_job(f.host, f.engine, s.kind, s.trigger);
    auto phases = f.host->phases();
    EXPECT_EQ(phases.size(), s.published ? 1U : 0U) << job_kind_text(s.kind);
    if (s.published) {
      EXPECT_EQ(f.host->statuses()[0]["kind"], job_kind_text(s.kind));
    }
  }
  // The entries keep their order of arrival and their first trigger: extract stays automatic
  // although a manual request came later.
  EXPECT_EQ(queued(*f.engine),
            (std::vector<std::pair<K, T>>{{K::extract, T::automatic}, {K::reason, T::timer}, {K::rebuild, T::manual}}));
  EXPECT_EQ(spawner.count(), 1U);
  EXPECT_TRUE(graph_job_busy(*f.engine));
}

TEST(GraphEngine, QueuedStatusCarriesTheCountsOfTheLastStatus) {
  GraphFixture f;
  HeldSpawner spawner;
  f.engine->spawner = spawner.get();
  // A status in the middle of a run, with every progress field filled, so the comparison below
  // shows what a newly queued job clears and what it keeps.
  f.engine->job_status.with(
      [](auto& s) { s = {"extracting", "extract", 2, 5, "note", 3, 9, std::nullopt, std::nullopt, "a", "b", 4, 12}; });
  queue_graph_job(f.host, f.engine, GraphJobKind::reason, GraphJobTrigger::manual);
  const auto s = f.engine->job_status.copy();
  // Progress, source and estimate belong to the old job and are reset. The 9 pending sources, both
  // times and the 4 stale chunks describe the store and carry over.
  EXPECT_EQ(s, (GraphJobStatus{"queued", "reason", 0, 0, std::nullopt, std::nullopt, 9, std::nullopt, std::nullopt, "a",
                               "b", 4, std::nullopt}));
}

TEST(GraphEngine, SixteenRacingStartersStartExactlyOneJob) {
  GraphFixture f;
  HeldSpawner spawner;
  f.engine->spawner = spawner.get();
  // Two entries wait, so a starter that lost the race for the slot would still find a job to start
  // wrongly.
  f.engine->job_queue.with([](auto& q) {
    q.push_back({GraphJobKind::extract, GraphJobTrigger::automatic});
    q.push_back({GraphJobKind::reason, GraphJobTrigger::timer});
  });
  // The barrier releases all sixteen threads together, which makes them compete for the slot
  // instead of arriving one after another.
  std::barrier gate(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      gate.arrive_and_wait();
      start_graph_job_thread(f.host, f.engine);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(spawner.count(), 1U);
  EXPECT_EQ((*spawner.names)[0], "kivo-graph-extract");
  // The winner took the oldest entry and the other fifteen took nothing, so of two entries one
  // remains.
  EXPECT_EQ(queued(*f.engine).size(), 1U);
  EXPECT_EQ(f.engine->current_job.copy()->kind, GraphJobKind::extract);
}

TEST(GraphEngine, AFailedThreadStartLeavesTheQueueStalledUntilANewKindArrives) {
  GraphFixture f;
  kivo::testing::LogCapture logs;
  HeldSpawner spawner;
  f.engine->spawner = spawner.get();
  spawner.fail = true;
  f.engine->job_queue.with([](auto& q) { q.push_back({GraphJobKind::reason, GraphJobTrigger::timer}); });
  // Adding a new kind triggers a start, which takes the oldest entry. That is the reason job
  // pushed above, and it is lost when its thread cannot be created.
  queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::manual);
  // The reasoning entry was taken and dropped; the extract entry waits with nothing running.
  EXPECT_TRUE(logs.has("cannot spawn the graph job thread"));
  EXPECT_TRUE(f.idle());
  EXPECT_EQ(queued(*f.engine).size(), 1U);
  // The slot is free, yet the engine still counts as busy because an entry is waiting.
  EXPECT_TRUE(graph_job_busy(*f.engine));
  spawner.fail = false;
  // A kind that is already waiting returns early and does not try a start, so the queue stays as
  // it is even though threads can be created again.
  queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::automatic);  // already queued
  EXPECT_EQ(spawner.count(), 0U);
  // A new kind does try a start, and that start serves the waiting extract entry before the
  // rebuild.
  queue_graph_job(f.host, f.engine, GraphJobKind::rebuild, GraphJobTrigger::manual);
  ASSERT_EQ(spawner.count(), 1U);
  EXPECT_EQ((*spawner.names)[0], "kivo-graph-extract");  // the oldest remaining entry
}

TEST(GraphEngine, CancelWithNothingRunningPublishesIdleAndWithAJobOnlySetsItsFlag) {
  GraphFixture f;
  // A status left by a finished job. Cancelling has to clear its phase and kind but keep the 6
  // pending sources.
  f.engine->job_status.with([](auto& s) {
    s.phase = "ready";
    s.kind = "extract";
    s.pending_sources = 6;
  });
  cancel_graph_jobs(f.host, f.engine);
  ASSERT_EQ(f.host->statuses().size(), 1U);
  EXPECT_EQ(f.host->statuses()[0]["phase"], "idle");
  EXPECT_TRUE(f.host->statuses()[0]["kind"].is_null());
  EXPECT_EQ(f.host->statuses()[0]["pending_sources"], 6);

  HeldSpawner spawner;
  f.engine->spawner = spawner.get();
  queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::manual);
  queue_graph_job(f.host, f.engine, GraphJobKind::reason, GraphJobTrigger::manual);
  // Copied before the cancel. Copies of the flag share one state, so this one shows the request
  // made through the slot.
  const auto flag = f.engine->current_job.copy()->cancel;
  f.host->clear();
  cancel_graph_jobs(f.host, f.engine);
  EXPECT_TRUE(flag.is_cancelled());
  EXPECT_TRUE(queued(*f.engine).empty());
  // With a job in the slot the cancel publishes nothing itself; the job announces its own end.
  EXPECT_TRUE(f.host->events().empty());
}

// A job queued and started between the cancel's look at the empty slot and what it announces: the
// "idle" of that look comes before the job's own status, never over it, and the job is not cancelled.
TEST(GraphEngine, CancelNeverAnnouncesIdleOverAJobThatStartedAfterItsLook) {
  GraphFixture f;
  HeldSpawner spawner;
  f.engine->spawner = spawner.get();
  // The hook runs inside the cancel, after it has seen the empty slot, so the race happens at the
  // same point every time without a second thread.
  f.engine->after_cancel_look = [&] {
    queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::manual);
  };
  cancel_graph_jobs(f.host, f.engine);
  ASSERT_EQ(spawner.count(), 1U) << "the job took the slot";
  EXPECT_EQ(f.host->phases(), (std::vector<std::string>{"idle", "queued"}));
  EXPECT_EQ(current_graph_status(*f.engine).phase, "queued");
  EXPECT_EQ(current_graph_status(*f.engine).kind, "extract");
  EXPECT_FALSE(f.engine->current_job.copy()->cancel.is_cancelled());
}

TEST(GraphEngine, ScheduleCountsOnlyQueuedSourcesAndNeverWaitsForTheStore) {
  GraphFixture f;
  HeldSpawner spawner;
  f.engine->spawner = spawner.get();
  schedule_graph_run(f.host, f.engine);  // nothing queued: no job
  // A source a stopped run left "running" is not pending work by itself.
  f.add_source(1, "running");
  schedule_graph_run(f.host, f.engine);
  EXPECT_EQ(spawner.count(), 0U);
  EXPECT_TRUE(f.host->events().empty());
  {
    // The lock is held by this same thread, so a schedule call that waited for the store would
    // hang here. It queues a job without knowing whether there is work.
    auto held = f.store.lock();  // someone else holds the store: queue without counting
    schedule_graph_run(f.host, f.engine);
  }
  EXPECT_EQ(spawner.count(), 1U);
  cancel_graph_jobs(f.host, f.engine);
  // The held body never runs and so never frees the slot. The test empties it by hand, or the next
  // schedule could not start a thread.
  f.engine->current_job.with([](auto& j) { j.reset(); });
  f.add_source(2, "queued");
  schedule_graph_run(f.host, f.engine);
  EXPECT_EQ(spawner.count(), 2U);
}

TEST(GraphEngine, StatusCountsRefreshFromTheStore) {
  GraphFixture f;
  f.add_source(1, "queued");
  f.add_source(2, "queued", "dictation");
  f.add_source(3, "running");
  f.add_source(4, "done");
  // Deliberately stale values, so the snapshot can be told apart from the stored status.
  f.engine->job_status.with([](auto& s) {
    s.pending_sources = 99;
    s.last_run_at = "old";
  });
  {
    auto db = f.store.lock();
    ASSERT_TRUE(store::graph::touch_last_run(*db));
    const auto snap = graph_status_snapshot(*f.engine, *db);
    // The two queued sources count, whatever their kind; the running and the finished one do not.
    EXPECT_EQ(snap.pending_sources, 2U);
    EXPECT_TRUE(snap.last_run_at && *snap.last_run_at != "old");
    // An unreadable settings row keeps the previous times while the sources are recounted.
    ASSERT_TRUE(db->execute("DROP TABLE graph_settings"));
    GraphJobStatus s;
    s.last_run_at = "kept";
    s.stale_chunks = 3;
    // The times and the source count are read separately: a failure of the first leaves "kept" and
    // 3 in place, while the second still gives 2.
    refresh_graph_job_counts(s, *db);
    EXPECT_EQ(s.last_run_at, "kept");
    EXPECT_EQ(s.stale_chunks, 3U);
    EXPECT_EQ(s.pending_sources, 2U);
  }
  EXPECT_EQ(f.engine->job_status.copy().pending_sources, 99U);  // the snapshot changed nothing stored
}

TEST(GraphEngine, StopForQuitReturnsWhenTheJobEndsOrAtItsBound) {
  GraphFixture f;
  // A job that ends when asked to.
  f.engine->run_job = [](GraphJobContext& ctx) -> GraphRunResult {
    ctx.cancel.wait();
    return std::unexpected(GraphError::cancelled());
  };
  queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::manual);
  ASSERT_TRUE(kivo::testing::eventually([&] { return !f.idle(); }));
  // The job ends as soon as it is asked to, so the 30 seconds are only an upper limit and are not
  // waited out.
  stop_graph_work(*f.engine, system_clock(), std::chrono::seconds(30));
  EXPECT_TRUE(f.idle());
  EXPECT_TRUE(f.host->wait_phase("cancelled"));

  // A job that does not stop: the wait ends at its bound on the clock, with the job still there.
  kivo::testing::LogCapture logs;
  // The body is dropped, so this job can neither see its flag nor leave the slot, and only the
  // time limit can end the wait.
  HeldSpawner spawner;
  f.engine->spawner = spawner.get();
  queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::manual);
  ManualClock clock;
  // The stop blocks until the clock moves, so it needs a thread of its own while the test advances
  // the time. The thread's name is what the clock lists as its waiter.
  auto stopper = spawn("kivo-graph-stop", [&] { stop_graph_work(*f.engine, clock, std::chrono::seconds(2)); });
  ASSERT_TRUE(stopper);
  ASSERT_TRUE(kivo::testing::eventually([&] { return clock.has_waiter("kivo-graph-stop"); }));
  // 1990 ms is just short of the 2 s limit. The test then waits until the stopper sleeps again
  // with nothing due, which shows that it has looked at the new time and carried on.
  clock.advance(std::chrono::milliseconds(1990));
  ASSERT_TRUE(
      kivo::testing::eventually([&] { return clock.has_waiter("kivo-graph-stop") && !clock.has_due_waiter(); }));
  EXPECT_FALSE(logs.has("a graph job did not cancel before quit"));
  // 1990 + 25 = 2015 ms passes the limit. The join comes before the log is read, so the message
  // has been written by then.
  clock.advance(std::chrono::milliseconds(25));
  stopper->join();
  EXPECT_TRUE(logs.has("a graph job did not cancel before quit"));
  EXPECT_FALSE(f.idle());
}

}  // namespace
}  // namespace kivo::graphjobs
