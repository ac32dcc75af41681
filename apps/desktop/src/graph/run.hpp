#pragma once
// One extraction run: what the job thread hands it (GraphJobContext) and what it reports back.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>

#include "kivo/core/cancel.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/llm/catalogue.hpp"
#include "kivo/store/database.hpp"

#include "graph/engine.hpp"

namespace kivo::graphjobs {

struct GraphRunReport {
  std::uint64_t sources = 0;
  std::uint64_t failed = 0;
  std::uint64_t chunks = 0;
  std::uint64_t entities = 0;
  std::uint64_t facts = 0;
  std::uint64_t pending = 0;
  std::uint64_t drops = 0;
  std::uint64_t reviews = 0;
  std::uint64_t skipped = 0;
  // Later stages: adjudication (considered, merged), typing (retyped), growth (classes, relations,
  // remapped facts).
  std::uint64_t considered = 0;
  std::uint64_t merged = 0;
  std::uint64_t kept = 0;
  std::uint64_t to_human = 0;
  std::uint64_t model_loads = 0;
  std::uint64_t retyped = 0;
  std::uint64_t grown_classes = 0;
  std::uint64_t grown_relations = 0;
  std::uint64_t remapped_facts = 0;
};

struct GraphJobContext {
  GraphJobStatus start_status;
  store::StoreHandle store;
  std::shared_ptr<ModelKind> model_kind;
  fs::path models_dir;
  llm::EmbeddingModelSpec embedding_spec;
  GraphModelThreads model_threads;
  llm::LanguageModelSpec generation_spec;
  std::mutex* model_job_lock = nullptr;
  CancelFlag cancel;
  GraphOptions options;
  GraphJobKind kind = GraphJobKind::extract;
  SharedGraphHost host;
  SharedGraphEngine engine;
  // Emits a status as this job's (emit_graph_status with this engine).
  void emit_run_status(GraphJobStatus status) const { emit_graph_status(*host, *engine, std::move(status)); }
};

// The extraction run over the queued sources.
GraphRunResult run_graph_job(GraphJobContext& ctx);

// A step of a run: done, or its failure text (none: cancelled).
using RunStep = GraphResult<void>;

// The run's hold on the graph models and the model-job lock of the language-model hub. The lock is
// only ever tried (polled every 250 ms), never waited on.
class GraphModelSlot {
 public:
  explicit GraphModelSlot(GraphJobContext& ctx) : ctx_(ctx) {}
  ~GraphModelSlot() { release(); }
  GraphModelSlot(const GraphModelSlot&) = delete;
  GraphModelSlot& operator=(const GraphModelSlot&) = delete;

  // Takes the lock (publishing what the run waits for), publishes "loading", unloads the chat model
  // and loads the graph models.
  RunStep acquire(std::uint64_t done, std::uint64_t total);
  // Drops the models, then lets the lock go.
  void release();
  // The loaded models, or "no_session".
  [[nodiscard]] GraphResult<GraphModels*> loaded() const;
  // Gives the models and the lock up while another model job waits, then takes both back.
  RunStep step_aside(std::uint64_t done, std::uint64_t total);
  // Pauses while a meeting is being recorded (models and lock kept).
  RunStep wait_while_recording(std::uint64_t done, std::uint64_t total);
  std::uint64_t model_loads() const { return model_loads_; }

 private:
  GraphJobContext& ctx_;
  std::unique_ptr<GraphModels> models_;
  bool locked_ = false;
  std::uint64_t model_loads_ = 0;
};

// The status the run publishes while it waits ("extracting" with waiting_for).
void publish_waiting_status(const GraphJobContext& ctx, std::string_view reason, std::uint64_t done,
                            std::uint64_t total);
inline constexpr auto kRunPoll = std::chrono::milliseconds(250);

}  // namespace kivo::graphjobs
