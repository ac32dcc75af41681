/*
 * Takes requests for graph jobs and runs them one at a time on their own threads. A request enters
 * job_queue, and the start step moves the front entry into current_job, which stays filled while
 * the job runs and so keeps a second one out. Cancel and quit empty the queue first and then
 * signal whatever is under way through its flag. Status changes go through one function that
 * stores the status and then sends the event, and the snapshot reads that stored status back with
 * fresh counts from the store.
 */
#include "graph/engine.hpp"

#include <cmath>
#include <limits>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/store/graph/chunks.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/sources.hpp"

#include "graph/model_install.hpp"
#include "graph/run.hpp"

namespace kivo::graphjobs {

std::string_view job_kind_text(GraphJobKind kind) {
  switch (kind) {
    case GraphJobKind::extract:
      return "extract";
    case GraphJobKind::rebuild:
      return "rebuild";
    case GraphJobKind::reason:
      return "reason";
  }
  // Reached only by a value outside the enumerators.
  return "extract";
}

std::string_view job_trigger_text(GraphJobTrigger trigger) {
  switch (trigger) {
    case GraphJobTrigger::automatic:
      return "auto";
    case GraphJobTrigger::manual:
      return "manual";
    case GraphJobTrigger::timer:
      return "timer";
  }
  return "auto";
}

std::string serialize_graph_job_status(const GraphJobStatus& status) {
  JsonWriter w;
  write_fields(w, status);
  return std::move(w).finish().value_or("null");  // no path in the status, the one value the writer refuses
}

nlohmann::ordered_json graph_status_payload(const GraphJobStatus& status) {
  return event_payload(kGraphEvent, GraphJobEvent{{}, status});
}

// 5,000,000,000 becomes 4,294,967,295, where a plain cast would wrap to 705,032,704.
std::uint32_t saturate_u32(std::uint64_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

// With 10 seconds spent on 4 timed chunks and 5 of 10 done, the pace is 2.5 seconds, 5 chunks
// remain, and 12.5 rounds to 13. The number timed is separate from the number done, so chunks that
// were not timed do not distort the pace.
std::optional<std::uint64_t> estimate_eta_secs(double seconds, std::uint64_t timed, std::uint64_t done,
                                               std::uint64_t total) {
  if (timed == 0) return std::nullopt;
  const std::uint64_t remaining = done > total ? 0 : total - done;
  const double eta = std::round(seconds / static_cast<double>(timed) * static_cast<double>(remaining));
  if (!(eta > 0)) return 0;  // also NaN
  // As a double this literal is 2^64, the first value that no longer fits; casting it or anything
  // larger would be undefined.
  if (eta >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(eta);
}

GraphJobStatus status_from(const GraphJobStatus& from, std::string phase, std::optional<std::string> kind) {
  GraphJobStatus s;
  s.phase = std::move(phase);
  s.kind = std::move(kind);
  s.pending_sources = from.pending_sources;
  s.stale_chunks = from.stale_chunks;
  s.last_run_at = from.last_run_at;
  s.last_reasoning_at = from.last_reasoning_at;
  return s;
}

std::optional<GraphJobStatus> purge_job_status(const GraphJobStatus& from, store::graph::SweepKind kind) {
  switch (kind) {
    case store::graph::SweepKind::extract:
      return std::nullopt;
    case store::graph::SweepKind::rebuild:
      return status_from(from, "rebuilding", std::string(job_kind_text(GraphJobKind::rebuild)));
    case store::graph::SweepKind::purge:
    case store::graph::SweepKind::purge_all:
      return status_from(from, "deleting", std::nullopt);
  }
  return std::nullopt;
}

// These are the two phases purge_job_status produces, so a phase added there has to be added here
// as well.
bool is_purge_phase(std::string_view phase) { return phase == "rebuilding" || phase == "deleting"; }

// The spawner refers to the thread group without owning it, so it must not outlive the group. In
// new_graph_engine both are members of the same engine.
GraphEngine::Spawner graph_thread_spawner(ThreadGroup& threads) {
  return [&threads](std::string name, std::function<void()> body) -> CoreResult<void> {
    return threads.start(std::move(name), std::move(body));
  };
}

SharedGraphEngine new_graph_engine(fs::path models_dir, llm::EmbeddingModelSpec embedding_spec,
                                   std::shared_ptr<ModelKind> model_kind) {
  auto e = std::make_shared<GraphEngine>();
  e->embedding_spec = std::move(embedding_spec);
  e->model_kind = std::move(model_kind);
  // The model kind is used at once and must not be null. The folder is moved into the engine only
  // further down, after this test and the status have read it.
  const bool present = e->model_kind->is_present(models_dir, e->embedding_spec);
  auto status = graph_model_status_for(e->embedding_spec, models_dir, present ? "installed" : "missing", false);
  e->embedding_model_status.with([&](GraphModelStatus& s) { s = std::move(status); });
  e->models_dir.with([&](fs::path& d) { d = std::move(models_dir); });
  e->spawner = graph_thread_spawner(e->threads);
  e->run_job = [](GraphJobContext& ctx) { return run_graph_job(ctx); };
  return e;
}

fs::path model_slot_path(const GraphEngine& engine) { return engine.models_dir.copy(); }

// The looks take their locks one after another, so the answer can be out of date as soon as it is
// given. It reserves nothing; what keeps two queued jobs apart is the current_job slot. A model
// install counts as busy too.
bool graph_job_busy(const GraphEngine& engine) {
  if (engine.sweeping.load()) return true;
  if (engine.install_slot.with([](const auto& s) { return s.has_value(); })) return true;
  if (engine.current_job.with([](const auto& j) { return j.has_value(); })) return true;
  return engine.job_queue.with([](const auto& q) { return !q.empty(); });
}

std::optional<std::string_view> auto_run_refusal(GraphHost& host, const GraphEngine& engine, bool test_busy) {
  // All the facts are gathered before the first test, so the model presence check runs even when
  // the graph is off.
  const auto options = host.graph_options();
  const bool lm = host.language_model_installed();
  const bool embed = engine.model_kind->is_present(model_slot_path(engine), engine.embedding_spec);
  if (!options.enabled) return "the graph is off";
  if (!options.auto_extract) return "automatic extraction is off";
  if (!lm) return "language model not installed";
  if (!embed) return "embedding model not installed";
  if (test_busy && graph_job_busy(engine)) return "a job is running";
  return std::nullopt;
}

store::StoreResult<std::int64_t> count_queued_sources(const store::Connection& db) {
  return store::graph::query_single_count(db, "SELECT count(*) FROM graph_sources WHERE state = 'queued'");
}

void schedule_graph_run(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  if (auto reason = auto_run_refusal(*host, *engine, true)) {
    log::debug("graph run not started", {{"reason", *reason}});
    return;
  }
  auto store = host->store();
  // When someone else holds the store, the count is skipped and the run is queued anyway rather
  // than waiting. With the lock in hand, a failed count or no queued source ends it here. The lock
  // is let go at the end of this block, before the job is queued.
  if (auto db = store.try_lock()) {
    auto n = count_queued_sources(**db);
    if (!n || *n <= 0) return;
  }
  queue_graph_job(host, engine, GraphJobKind::extract, GraphJobTrigger::automatic);
}

void queue_graph_job(const SharedGraphHost& host, const SharedGraphEngine& engine, GraphJobKind kind,
                     GraphJobTrigger trigger) {
  const bool added = engine->job_queue.with([&](auto& q) {
    // Only the kind is compared: a manual extract asked for while an automatic one waits is
    // dropped, and the waiting entry keeps its automatic trigger. A running job has left the
    // queue, so one more of its kind can still wait behind it.
    for (const auto& j : q)
      if (j.kind == kind) return false;
    q.push_back({kind, trigger});
    return true;
  });
  if (!added) return;
  const auto copy = engine->job_status.copy();
  // Announced before the start below, so that a job started by this call reports its own phases
  // after "queued".
  emit_graph_status(*host, *engine, status_from(copy, "queued", std::string(job_kind_text(kind))));
  start_graph_job_thread(host, engine);
}

void start_graph_job_thread(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  CancelFlag flag;
  // The queue is popped while the slot is held, so two callers cannot both find it free and start
  // two jobs. If a job is running, the queue is left untouched. The flag put into the slot is also
  // handed to the thread, which is how a cancel through the slot reaches the job.
  std::optional<GraphJob> next = engine->current_job.with([&](std::optional<RunningGraphJob>& current) {
    if (current) return std::optional<GraphJob>();
    std::optional<GraphJob> job = engine->job_queue.with([](auto& q) -> std::optional<GraphJob> {
      if (q.empty()) return std::nullopt;
      auto j = q.front();
      q.pop_front();
      return j;
    });
    if (job) current = RunningGraphJob{flag, job->kind};
    return job;
  });
  if (!next) return;
  auto started = engine->spawner(
      "kivo-graph-" + std::string(job_kind_text(next->kind)),
      [host, engine, job = *next, flag] { graph_job_thread(host, engine, job.kind, job.trigger, flag); });
  if (!started) {
    log::error("cannot spawn the graph job thread", {{"error", started.error().message()}});
    // No thread will empty the slot in this case; left filled, it would make each later start
    // believe a job is running.
    engine->current_job.with([](auto& j) { j.reset(); });
  }
}

void cancel_graph_jobs(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  // Emptied before the running job is signalled, so a start that follows the cancel does not pick
  // up older work.
  engine->job_queue.with([](auto& q) { q.clear(); });
  engine->sweep_cancel.with([](auto& c) {
    if (c) c->cancel();
  });
  // "idle" is announced while the job slot is held: a job that takes the slot after this look announces
  // itself after it, and one that took it before is cancelled instead, so "idle" never lands on a job
  // that has just started.
  engine->current_job.with([&](std::optional<RunningGraphJob>& current) {
    if (current) {
      log::info("graph job cancel requested", {{"kind", job_kind_text(current->kind)}});
      current->cancel.cancel();
      return;
    }
    // job_status is locked inside the hold of current_job, here and in emit_graph_status; taking
    // the two in the opposite order elsewhere could deadlock.
    const auto copy = engine->job_status.copy();
    emit_graph_status(*host, *engine, status_from(copy, "idle", std::nullopt));
  });
  if (engine->after_cancel_look) engine->after_cancel_look();
}

void stop_graph_work(GraphEngine& engine, const Clock& clock, Clock::duration wait) {
  engine.job_queue.with([](auto& q) { q.clear(); });
  engine.sweep_cancel.with([](auto& c) {
    if (c) c->cancel();
  });
  engine.current_job.with([](auto& j) {
    if (j) j->cancel.cancel();
  });
  engine.install_slot.with([](auto& s) {
    if (s) s->cancel();
  });
  engine.stop.request_stop();
  const auto deadline = clock.now() + wait;
  // Only the job slot is waited for; a sweep or an install has been told to stop, but its end is
  // not awaited here. The deadline runs on the clock passed in.
  if (!engine.current_job.wait_until(clock, deadline, [](const auto& j) { return !j.has_value(); })) {
    log::warn("a graph job did not cancel before quit");
    return;
  }
  // The timer and any ending job are asked to stop; the engine's end joins them.
  engine.threads.request_stop();
}

void emit_graph_status(GraphHost& host, GraphEngine& engine, GraphJobStatus status) {
  // Stored before it is sent, so a window that asks for the status on receiving the event does not
  // read an older one. If the send is refused, the stored status stands and only a warning is
  // logged.
  engine.job_status.with([&](auto& s) { s = status; });
  if (auto e = host.emit(kGraphEvent.name, graph_status_payload(status)))
    log::warn("could not emit the graph job status", {{"error", *e}});
}

// Shares its event name with the job status but leaves job_status alone; listeners tell the two
// apart by "kind", which is "extraction" for a status.
void emit_graph_change(GraphHost& host, std::string_view kind) {
  if (auto e = host.emit(kGraphEvent.name, event_payload(kGraphEvent, GraphChange{std::string(kind)})))
    log::warn("graph event not sent", {{"error", *e}, {"kind", kind}});
}

// If the settings row cannot be read, the times and the stale count keep their earlier values. A
// failed count, by contrast, shows as 0. Testing for more than 0 before the cast keeps a negative
// number from turning into a huge unsigned one.
void refresh_graph_job_counts(GraphJobStatus& status, const store::Connection& db) {
  if (auto row = store::graph::read_graph_settings(db)) {
    status.last_run_at = row->last_run_at;
    status.last_reasoning_at = row->last_inference_at;
    auto stale = store::graph::count_outdated_chunks(db, row->ontology_version);
    status.stale_chunks = stale && *stale > 0 ? static_cast<std::uint64_t>(*stale) : 0;
  }
  auto pending = count_queued_sources(db);
  status.pending_sources = pending && *pending > 0 ? static_cast<std::uint64_t>(*pending) : 0;
}

GraphJobStatus graph_status_snapshot(const GraphEngine& engine, const store::Connection& db) {
  auto s = engine.job_status.copy();
  // "queued" and the working phases do not count as rest, so a live job's status is not replaced
  // by a recorded purge. If the record cannot be read, or is a plain sweep, the status stays as it
  // was.
  const bool at_rest = s.phase == "idle" || s.phase == "ready" || s.phase == "failed" || s.phase == "cancelled";
  if (at_rest)
    if (auto recorded = store::graph::read_graph_sweep(db); recorded && *recorded)
      if (auto shown = purge_job_status(s, (*recorded)->kind)) s = std::move(*shown);
  // Comes after the possible replacement, so the counts are fresh whichever status is shown.
  refresh_graph_job_counts(s, db);
  return s;
}

// Reads no store, so its counts and times are as old as the last stored status.
GraphJobStatus current_graph_status(const GraphEngine& engine) { return engine.job_status.copy(); }

}  // namespace kivo::graphjobs
