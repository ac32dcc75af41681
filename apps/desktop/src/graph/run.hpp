#pragma once
// One extraction run: what the job thread hands it (GraphJobContext) and what it reports back.
#include <cstdint>
#include <memory>
#include <mutex>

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
  std::uint32_t embedding_threads = 8;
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

}  // namespace kivo::graphjobs
