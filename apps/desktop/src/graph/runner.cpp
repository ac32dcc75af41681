// The graph's threads: one job thread per job, the 60-second timer and the debounce thread.
#include <chrono>

#include "kivo/core/log.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/sources.hpp"

#include "graph/engine.hpp"
#include "graph/run.hpp"
#include "graph/sources.hpp"

namespace kivo::graphjobs {

namespace {

using Ms = std::chrono::milliseconds;

struct Reasoned {};
struct Failed {
  std::string text;
};
struct Cancelled {};

// Converting also logs the error with its detail, so callers pass on only the short code.
std::string store_error_text(const store::StoreError& e) { return graph_store_error_text(e); }

// The reasoning steps, each in short holds of the store lock; the failure text otherwise.
std::optional<std::string> run_reasoning(GraphHost& host, const GraphOptions& options) {
  auto store = host.store();
  // Stamped before the steps, so a run that fails further down has still been stamped. The lock
  // taken here is gone at the end of the initialiser, before the steps below are handed the store.
  if (auto r = store::graph::touch_last_inference(*store.lock()); !r) return store_error_text(r.error());
  InferenceCounts inference;
  // Zero minutes switches the inference off; the consistency check below runs either way, and the
  // log line then shows the default counts.
  if (options.inference_minutes != 0) {
    auto r = host.run_inference(store);
    if (!r) return store_error_text(r.error());
    inference = *r;
  }
  auto check = host.run_consistency_check(store);
  if (!check) return store_error_text(check.error());
  log::info("graph reasoning ran", {{"derived", inference.derived},
                                    {"inserted", inference.inserted},
                                    {"invalidated", inference.invalidated},
                                    {"blocked", inference.blocked},
                                    {"violations_found", check->found},
                                    {"violations_new", check->inserted},
                                    {"defects_new", check->defects_new}});
  // An empty answer is success here; a text is the failure code.
  return std::nullopt;
}

}  // namespace

// Turns a store error into the short code that statuses and commands carry. Paths and details go
// to the log alone. A refusal (`invalid`) keeps the store's own code, while database and io errors
// are each folded into one.
std::string graph_store_error_text(const store::StoreError& e) {
  // The graph's commands log under the same target as its jobs, whichever library reports.
  constexpr std::string_view target = "kivo_desktop_lib::graph";
  switch (e.kind()) {
    case store::StoreError::Kind::database:
      log::error("graph database error", {{"error", e.detail()}}, target);
      return "db_error";
    case store::StoreError::Kind::io:
      log::error("graph io error", {{"path", e.path()}, {"error", e.detail()}}, target);
      return "io_error";
    case store::StoreError::Kind::not_found:
      log::debug("graph row not found", {{"what", e.code()}}, target);
      return "not_found";
    case store::StoreError::Kind::invalid:
      log::debug("graph command refused", {{"code", e.code()}}, target);
      return std::string(e.code());
  }
  return "db_error";
}

// Runs one job from its first status to its last on a thread of its own, holding shared ownership
// of host and engine meanwhile. Both ways out must go through `finish`, or the current-job slot
// stays taken.
void graph_job_thread(SharedGraphHost host, SharedGraphEngine engine, GraphJobKind kind, GraphJobTrigger trigger,
                      CancelFlag cancel) {
  const Clock& clock = host->clock();
  const auto started = clock.now();
  const GraphOptions options = host->graph_options();
  // This copy is the base of the job's statuses, the final one included.
  GraphJobStatus start = engine->job_status.copy();
  {
    // The lock lives only in this block: the job and the reasoning steps take the store lock
    // themselves.
    auto store = host->store();
    auto db = store.lock();
    refresh_graph_job_counts(start, *db);
  }
  // Empties the slot before asking for the next start. It is called after the last status, so the
  // statuses of a job started here come after this one's.
  auto finish = [&] {
    engine->current_job.with([](auto& j) { j.reset(); });
    start_graph_job_thread(host, engine);
  };
  // The switch is read when the job starts, not when it was queued, so a job queued before the
  // graph was turned off ends here as idle.
  if (!options.enabled) {
    emit_graph_status(*host, *engine, status_from(start, "idle", std::nullopt));
    finish();
    return;
  }
  log::info("graph job started", {{"kind", job_kind_text(kind)}, {"trigger", job_trigger_text(trigger)}});

  // A finished reasoning job leaves all three of these unset, which is how the last branch of the
  // ending below recognises it.
  std::optional<GraphRunReport> report;
  std::optional<std::string> failure;
  bool cancelled = false;
  if (kind == GraphJobKind::reason) {
    emit_graph_status(*host, *engine, status_from(start, "reasoning", std::string("reason")));
    failure = run_reasoning(*host, options);
  } else {
    GraphJobContext ctx;
    ctx.start_status = start;
    ctx.store = host->store();
    ctx.model_kind = engine->model_kind;
    ctx.models_dir = model_slot_path(*engine);
    ctx.embedding_spec = engine->embedding_spec;
    ctx.model_threads = engine->model_threads;
    ctx.generation_spec = host->language_model_spec();
    ctx.model_job_lock = &host->model_job_lock();
    ctx.cancel = cancel;
    ctx.options = options;
    ctx.kind = kind;
    ctx.host = host;
    ctx.engine = engine;
    auto r = engine->run_job(ctx);
    if (r)
      report = *r;
    else if (r.error().is_cancelled())
      cancelled = true;
    else
      failure = r.error().message();
  }

  // Built from the starting copy again, with the counts read afresh, since the run has changed
  // them.
  GraphJobStatus end = start;
  {
    auto store = host->store();
    auto db = store.lock();
    refresh_graph_job_counts(end, *db);
  }
  std::string phase;
  if (failure) {
    log::error("graph job failed", {{"kind", job_kind_text(kind)}, {"code", *failure}});
    phase = "failed";
  } else if (cancelled) {
    log::info("graph job cancelled", {{"kind", job_kind_text(kind)}});
    phase = "cancelled";
  } else if (report) {
    const auto elapsed = std::chrono::duration_cast<Ms>(clock.now() - started).count();
    const auto& r = *report;
    log::info("graph job finished", {{"kind", job_kind_text(kind)},
                                     {"sources", r.sources},
                                     {"failed", r.failed},
                                     {"chunks", r.chunks},
                                     {"entities", r.entities},
                                     {"facts", r.facts},
                                     {"pending", r.pending},
                                     {"drops", r.drops},
                                     {"reviews", r.reviews},
                                     {"merged", r.merged},
                                     {"retyped", r.retyped},
                                     {"grown", r.grown_classes + r.grown_relations},
                                     {"elapsed_ms", static_cast<std::int64_t>(elapsed)}});
    // Each event goes out only if its part changed. With 3 facts, 2 considered and everything else
    // 0, "graph" and "review" are sent and "ontology" is not.
    if (r.facts != 0 || r.entities != 0 || r.retyped != 0) emit_graph_change(*host, "graph");
    if (r.reviews != 0 || r.pending != 0 || r.considered != 0) emit_graph_change(*host, "review");
    if (r.grown_classes != 0 || r.grown_relations != 0 || r.remapped_facts != 0) emit_graph_change(*host, "ontology");
    // New facts call for a reasoning job. It is only queued here, as this job still holds the
    // slot; `finish` below asks for the next start.
    if (options.inference_minutes != 0 && r.facts != 0)
      engine->job_queue.with([](auto& q) { q.push_back({GraphJobKind::reason, GraphJobTrigger::automatic}); });
    phase = "ready";
  } else {
    const auto elapsed = std::chrono::duration_cast<Ms>(clock.now() - started).count();
    log::info("graph reasoning finished", {{"elapsed_ms", static_cast<std::int64_t>(elapsed)}});
    emit_graph_change(*host, "reasoning");
    emit_graph_change(*host, "graph");
    phase = "ready";
  }
  auto out = status_from(end, phase, std::string(job_kind_text(kind)));
  // Carries the failure code, and is empty after any other ending.
  out.message = failure;
  emit_graph_status(*host, *engine, std::move(out));
  finish();
}

// One tick: resume a recorded sweep, schedule an extraction run, then queue reasoning if it is
// due. The sweep runs on this thread, so a long one delays the rest of the tick.
void graph_timer_tick(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  // A sliced job left unfinished (failed, cancelled, or cut short when the program ended) goes on: a
  // purge or rebuild whatever the switch says, since until it ends the graph is part-deleted; the
  // sweep only while the graph is on. Whether one was found changes nothing here.
  if (!graph_job_busy(*engine)) (void)resume_graph_sweep(host, engine);
  const auto options = host->graph_options();
  if (!options.enabled) return;
  const auto now = host->clock().now();
  // queue_graph_source tests a batch's age only when a dictation arrives, so the last few of a
  // batch depend on this test. Testing and emptying share one hold, so a dictation counted
  // meanwhile falls either in this batch or in the next.
  const bool overdue = engine->dictation_batch.with([&](auto& b) {
    const bool due =
        b.pending >= kDictationBatchSize || (b.pending >= 1 && b.first_at && now - *b.first_at >= kDictationBatchAge);
    if (due) {
      b.pending = 0;
      b.first_at.reset();
    }
    return due;
  });
  // An overdue batch is scheduled even while a debounce is running; otherwise a running debounce
  // thread is left to schedule the run itself.
  if (overdue) {
    schedule_graph_run(host, engine);
  } else if (!engine->debounce.with([](const auto& d) { return d.running; })) {
    schedule_graph_run(host, engine);
  }
  // Asked again because the resumed sweep may have queued a job since the first test.
  if (graph_job_busy(*engine) || !host->language_model_installed()) return;
  bool due = false;
  {
    auto store = host->store();
    // Only tried: if the store is in use, this tick skips the reasoning test and the next one
    // repeats it.
    auto db = store.try_lock();
    if (!db) return;
    auto r = store::graph::inference_due(**db, options.inference_minutes);
    // A failed read counts as not due.
    due = r && *r;
  }
  if (due) queue_graph_job(host, engine, GraphJobKind::reason, GraphJobTrigger::timer);
}

// Sleeps before each tick, so the first comes one interval after the start and the interval counts
// from the end of the previous tick. A stop request ends the sleep and the loop.
void graph_timer_thread(SharedGraphHost host, SharedGraphEngine engine) {
  const Clock& clock = host->clock();
  while (clock.sleep_for(kGraphTimerTick, engine->stop.get_token())) graph_timer_tick(host, engine);
}

void start_graph_timer(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  auto r = engine->spawner("kivo-graph-timer", [host, engine] { graph_timer_thread(host, engine); });
  if (!r) log::warn("no graph timer; reasoning runs only by hand", {{"error", r.error().message()}});
}

// Waits until the deadline stops moving, then schedules one run. With a delay of d, arming at t
// and again at t + d/2 gives a single run at t + 1.5d.
void graph_debounce_thread(SharedGraphHost host, SharedGraphEngine engine) {
  const Clock& clock = host->clock();
  for (;;) {
    // Read anew each round, since arm_graph_debounce may have moved it during the sleep.
    const auto deadline = engine->debounce.with([](const auto& d) { return d.deadline; });
    if (!deadline || clock.now() >= *deadline) break;
    if (!clock.sleep_until(*deadline, engine->stop.get_token())) {
      // Quitting: no run is scheduled.
      engine->debounce.with([](auto& d) {
        d.deadline.reset();
        d.running = false;
      });
      return;
    }
  }
  // Cleared before scheduling: a source that arms after this starts a new thread, and one that
  // armed just before it is already recorded and covered by the run below.
  engine->debounce.with([](auto& d) {
    d.deadline.reset();
    d.running = false;
  });
  schedule_graph_run(host, engine);
}

void arm_graph_debounce(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  const auto deadline = host->clock().now() + kGraphDebounce;
  // Testing and setting `running` in one hold keeps two callers from both starting a thread; the
  // later one only moves the deadline.
  const bool start = engine->debounce.with([&](auto& d) {
    d.deadline = deadline;
    if (d.running) return false;
    d.running = true;
    return true;
  });
  if (!start) return;
  auto r = engine->spawner("kivo-graph-debounce", [host, engine] { graph_debounce_thread(host, engine); });
  if (!r) {
    log::warn("no debounce thread; the timer will start the run", {{"error", r.error().message()}});
    // Left set, `running` would keep later calls from starting a thread and the timer from
    // scheduling the run in its place.
    engine->debounce.with([](auto& d) {
      d.deadline.reset();
      d.running = false;
    });
  }
}

}  // namespace kivo::graphjobs
