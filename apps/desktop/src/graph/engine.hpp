#pragma once
// The graph engine: the one in-memory coordinator of the knowledge graph's background work. It holds
// the job queue (one entry per kind) and the one running job, the debounce and dictation-batch state
// that delays automatic extraction, the published job status, and what the graph models need. Every
// member that changes has its own lock, held for one short step; nesting is only ever current_job
// before job_queue, current_job before job_status, and the store lock before job_status.
//
// What the engine needs of the program around it (settings, store, events, the language-model hub,
// the recorder, the chat model, the clock, the reasoning steps) comes through a GraphHost.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/core/cancel.hpp"
#include "kivo/core/clock.hpp"
#include "kivo/core/error.hpp"
#include "kivo/core/event.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/core/thread_group.hpp"
#include "kivo/llm/catalogue.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/graph/rows.hpp"
#include "kivo/store/graph/sweep.hpp"
#include "kivo/stt/install.hpp"

#include "graph/graph_error.hpp"
#include "graph/models.hpp"

namespace kivo::graphjobs {

namespace fs = std::filesystem;
using store::graph::SourceKind;

enum class GraphJobKind : std::uint8_t { extract = 0, rebuild = 1, reason = 2 };
enum class GraphJobTrigger : std::uint8_t { automatic = 0, manual = 1, timer = 2 };
std::string_view job_kind_text(GraphJobKind kind);           // "extract", "rebuild", "reason"
std::string_view job_trigger_text(GraphJobTrigger trigger);  // "auto", "manual", "timer"

struct GraphJob {
  GraphJobKind kind = GraphJobKind::extract;
  GraphJobTrigger trigger = GraphJobTrigger::automatic;
};

struct GraphJobStatus {
  std::string phase = "idle";
  std::optional<std::string> kind;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::optional<std::string> source_kind;
  std::optional<std::int64_t> source_id;
  std::uint64_t pending_sources = 0;
  std::optional<std::string> waiting_for;
  std::optional<std::string> message;
  std::optional<std::string> last_run_at;
  std::optional<std::string> last_reasoning_at;
  std::uint64_t stale_chunks = 0;
  std::optional<std::uint64_t> eta_secs;
  friend bool operator==(const GraphJobStatus&, const GraphJobStatus&) = default;
};
template <class F>
void describe(F& f, GraphJobStatus& s) {
  f.record("GraphJobStatus");
  f("phase", s.phase);
  f("kind", s.kind);
  f("done", s.done);
  f("total", s.total);
  f("source_kind", s.source_kind);
  f("source_id", s.source_id);
  f("pending_sources", s.pending_sources);
  f("waiting_for", s.waiting_for);
  f("message", s.message);
  f("last_run_at", s.last_run_at);
  f("last_reasoning_at", s.last_reasoning_at);
  f("stale_chunks", s.stale_chunks);
  f("eta_secs", s.eta_secs);
}

// The status object written from its field list, absent values as null.
std::string serialize_graph_job_status(const GraphJobStatus& status);

// The payloads of kivo://graph: the job's status, or a change of the graph ("merged", "deleted", ...).
struct GraphJobEvent {
  ConstantText<"extraction"> kind;
  GraphJobStatus status;
};
template <class F>
void describe(F& f, GraphJobEvent& e) {
  f.record("GraphJobEvent");
  f("kind", e.kind);
  f("status", e.status);
}
struct GraphChange {
  std::string kind;
};
template <class F>
void describe(F& f, GraphChange& c) {
  f.record("GraphChange");
  f("kind", c.kind);
}
inline constexpr TypedEvent<std::variant<GraphJobEvent, GraphChange>> kGraphEvent{"kivo://graph"};
// The event payload: {"kind": "extraction", "status": {...}}.
nlohmann::ordered_json graph_status_payload(const GraphJobStatus& status);
// A count saturated into `done` / `total`.
std::uint32_t saturate_u32(std::uint64_t n);
// Seconds left: seconds / timed × remaining (remaining = total - done, 0 when done exceeds total),
// rounded half away from zero and clamped to the unsigned 64-bit range; none before any chunk is timed.
std::optional<std::uint64_t> estimate_eta_secs(double seconds, std::uint64_t timed, std::uint64_t done,
                                               std::uint64_t total);
// A copy of `from` with the job fields cleared and the counts and times carried over.
GraphJobStatus status_from(const GraphJobStatus& from, std::string phase, std::optional<std::string> kind);
// A purge or a rebuild, from its start until its sliced part has ended (recorded in graph_sweep, it
// goes on after a failure, a cancel or a restart), is shown as phase "rebuilding" with kind "rebuild",
// or "deleting" with kind null for the purge of the graph's delete commands. The status of a job of
// that kind built from `from`; none for the sweep, which shows no phase of its own.
std::optional<GraphJobStatus> purge_job_status(const GraphJobStatus& from, store::graph::SweepKind kind);
bool is_purge_phase(std::string_view phase);

// Counts of one reasoning step, as the job thread and the inference command read them.
struct InferenceCounts {
  std::vector<std::pair<std::string, std::uint64_t>> capped_rules;
  std::uint64_t rules = 0, edges = 0, derived = 0, inserted = 0, invalidated = 0, blocked = 0;
};
struct ConsistencyCounts {
  std::uint64_t found = 0, inserted = 0, defects_new = 0;
};

struct GraphRunReport;
struct GraphJobContext;
// A run's outcome: the report, or why it ended without one (cancelled, or the failure with its text).
using GraphRunResult = GraphResult<GraphRunReport>;

// The program around the engine.
class GraphHost {
 public:
  virtual ~GraphHost() = default;
  // Sends one event to every window; the shell's refusal text, if any.
  virtual std::optional<std::string> emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual store::StoreHandle store() = 0;
  virtual GraphOptions graph_options() = 0;
  virtual const Clock& clock() = 0;
  // The notes language model of the hub: installed, its catalogue row, the model-job lock.
  virtual bool language_model_installed() = 0;
  virtual llm::LanguageModelSpec language_model_spec() = 0;
  virtual std::mutex& model_job_lock() = 0;
  // The run hooks: a recording is live, how many notes/polish/chat jobs wait for the model-job lock,
  // what the run waits for ("outline" while a notes job is busy, else "chat"), unload the chat model.
  virtual bool meeting_recording_active() = 0;
  virtual std::uint32_t waiting_model_jobs() = 0;
  virtual std::string model_wait_reason() = 0;
  virtual void unload_chat_for_graph() = 0;
  // Replaces the [graph] options and rewrites config.toml: the settings as saved, or the failure
  // "the change is in force but could not be saved: ..." (the options stay in force).
  [[nodiscard]] virtual GraphResult<Settings> save_graph_options(const GraphOptions& options) = 0;
  // Queues the notes job of a meeting for its outline; the refusal code when it is refused.
  virtual std::optional<std::string> enqueue_outline(std::int64_t meeting_id) = 0;
  // The reasoning steps, each taking the store lock in short holds of its own (the caller holds none).
  [[nodiscard]] virtual store::StoreResult<InferenceCounts> run_inference(const store::StoreHandle& store) = 0;
  [[nodiscard]] virtual store::StoreResult<ConsistencyCounts> run_consistency_check(
      const store::StoreHandle& store) = 0;
};
using SharedGraphHost = std::shared_ptr<GraphHost>;

struct RunningGraphJob {
  CancelFlag cancel;
  GraphJobKind kind = GraphJobKind::extract;
};

struct DebounceState {
  std::optional<Clock::time_point> deadline;
  bool running = false;
};
struct DictationBatch {
  std::uint64_t pending = 0;
  std::optional<Clock::time_point> first_at;
};

// The install status of the embedding model, also the payload of kivo://graph-model.
struct GraphModelStatus {
  std::string phase = "missing";  // "missing", "installed", "checking", "downloading", "verifying", "failed"
  bool installed = false;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::optional<std::string> message;
  std::string model_id;
  std::string label;
  std::uint64_t bytes = 0;
  std::string path;
  bool llm_installed = false;
  friend bool operator==(const GraphModelStatus&, const GraphModelStatus&) = default;
};
template <class F>
void describe(F& f, GraphModelStatus& s) {
  f.record("GraphModelStatus");
  f("phase", s.phase);
  f("installed", s.installed);
  f("received", s.received);
  f("total", s.total);
  f("message", s.message);
  f("model_id", s.model_id);
  f("label", s.label);
  f("bytes", s.bytes);
  f("path", s.path);
  f("llm_installed", s.llm_installed);
}
inline constexpr TypedEvent<GraphModelStatus> kGraphModelEvent{"kivo://graph-model"};

// How the long store work of the graph (the sweep over the material, the rebuild's purge and
// requeue, the purge) is cut: each hold of the store lock reads or writes at most `sources` sources
// and ends once it has lasted `budget`; every slice is committed before the lock is let go, so a
// dictation or a meeting segment waits behind one slice at most.
struct SweepSlicing {
  // Most holds end by their budget first: at 200, the walk's slices of dictations (one history page
  // each) spent about a third of their hold on the commit and wrote again the pages the slice before
  // had written.
  std::size_t sources = 1000;
  std::int64_t purge_rows = 256;  // rows one purge or requeue statement changes at a time
  std::chrono::microseconds budget{8000};
  // Test hooks: `in_slice` runs under the store lock at the start of each slice that writes, and
  // `after_slice` with no lock held once that slice is committed; both get the slice's number from 1.
  std::function<void(const store::Connection& db, std::uint64_t slice)> in_slice;
  std::function<void(std::uint64_t slice)> after_slice;
};

struct GraphEngine {
  llm::EmbeddingModelSpec embedding_spec;
  std::shared_ptr<ModelKind> model_kind;
  Guarded<fs::path> models_dir;
  Guarded<std::optional<CancelFlag>> install_slot;
  Guarded<std::optional<RunningGraphJob>> current_job;
  Guarded<std::deque<GraphJob>> job_queue;
  Guarded<DebounceState> debounce;
  Guarded<DictationBatch> dictation_batch;
  Guarded<GraphJobStatus> job_status;
  Guarded<GraphModelStatus> embedding_model_status;
  GraphModelThreads model_threads;

  // How job, timer and debounce threads start (tests put failures in): a started thread belongs to
  // `threads`; an error is the system's refusal.
  using Spawner = std::function<CoreResult<void>(std::string name, std::function<void()> body)>;
  Spawner spawner;
  // The extraction run of a job (the real one unless a test puts its own).
  std::function<GraphRunResult(GraphJobContext&)> run_job;

  // The one sliced job (sweep, rebuild or purge) under way: `sweep_run` is held through it, and
  // `sweeping` tells the job queue's busy test; `sweep_cancel` stops it between two slices.
  SweepSlicing sweep_slicing;
  std::mutex sweep_run;  // one sliced job at a time; guards no value
  std::atomic<bool> sweeping{false};
  Guarded<std::optional<CancelFlag>> sweep_cancel;

  // Test hook: runs in cancel_graph_jobs once it has looked at the job slot and let it go, where a job
  // may take the slot; what the cancel says about its look has been said by then.
  std::function<void()> after_cancel_look;

  // Asked at quit: ends the timer's and the debounce's waits.
  std::stop_source stop;
  // Every thread the engine starts, joined by stop_graph_work and when the engine goes; the last
  // member, so its threads end before the rest of the engine does.
  ThreadGroup threads;
};
using SharedGraphEngine = std::shared_ptr<GraphEngine>;

// Starts named threads owned by `threads`.
GraphEngine::Spawner graph_thread_spawner(ThreadGroup& threads);

SharedGraphEngine new_graph_engine(fs::path models_dir, llm::EmbeddingModelSpec embedding_spec,
                                   std::shared_ptr<ModelKind> model_kind);
fs::path model_slot_path(const GraphEngine& engine);
bool graph_job_busy(const GraphEngine& engine);

// Why an automatic run may not start: the first of the graph being off, automatic extraction off,
// the language model and the embedding model missing (and, with `test_busy`, a job running).
std::optional<std::string_view> auto_run_refusal(GraphHost& host, const GraphEngine& engine, bool test_busy);
void schedule_graph_run(const SharedGraphHost& host, const SharedGraphEngine& engine);
void queue_graph_job(const SharedGraphHost& host, const SharedGraphEngine& engine, GraphJobKind kind,
                     GraphJobTrigger trigger);
void start_graph_job_thread(const SharedGraphHost& host, const SharedGraphEngine& engine);
void cancel_graph_jobs(const SharedGraphHost& host, const SharedGraphEngine& engine);
void stop_graph_work(GraphEngine& engine, const Clock& clock, Clock::duration wait);

// ---- status
void emit_graph_status(GraphHost& host, GraphEngine& engine, GraphJobStatus status);
void emit_graph_change(GraphHost& host, std::string_view kind);
void refresh_graph_job_counts(GraphJobStatus& status, const store::Connection& db);
// A copy of the status with its counts refreshed; while no job runs and a purge or rebuild is recorded
// (left by a failure or an earlier process), that purge or rebuild's status.
GraphJobStatus graph_status_snapshot(const GraphEngine& engine, const store::Connection& db);
GraphJobStatus current_graph_status(const GraphEngine& engine);
// Graph sources waiting in state "queued"; a source left "running" by a stopped run is not work
// until a run puts it back.
[[nodiscard]] store::StoreResult<std::int64_t> count_queued_sources(const store::Connection& db);

// ---- threads (runner.cpp)
void graph_job_thread(SharedGraphHost host, SharedGraphEngine engine, GraphJobKind kind, GraphJobTrigger trigger,
                      CancelFlag cancel);
// One tick of the graph timer: releases an overdue dictation batch or schedules a run, then queues
// reasoning when it is due.
void graph_timer_tick(const SharedGraphHost& host, const SharedGraphEngine& engine);
// Ticks every 60 s on the host's clock until the engine is asked to stop.
void graph_timer_thread(SharedGraphHost host, SharedGraphEngine engine);
// Starts "kivo-graph-timer"; logs and returns when it cannot.
void start_graph_timer(const SharedGraphHost& host, const SharedGraphEngine& engine);
void graph_debounce_thread(SharedGraphHost host, SharedGraphEngine engine);
// Moves the debounce deadline to now + 60 s and starts the debounce thread when none runs.
void arm_graph_debounce(const SharedGraphHost& host, const SharedGraphEngine& engine);

inline constexpr auto kGraphTimerTick = std::chrono::seconds(60);
inline constexpr auto kGraphDebounce = std::chrono::seconds(60);
inline constexpr std::uint64_t kDictationBatchSize = 5;
inline constexpr auto kDictationBatchAge = std::chrono::seconds(600);

}  // namespace kivo::graphjobs
