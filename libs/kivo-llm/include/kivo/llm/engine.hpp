#pragma once
// The engine over llama.cpp: the backend brought up once per process, the processor check, loaded
// generation and embedding models checked against their catalogue rows, and model contexts.
// Nothing here takes a lock or starts a thread; every call runs on the caller's job thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivo/core/guarded.hpp"
#include "kivo/llm/catalogue.hpp"
#include "kivo/llm/error.hpp"

struct llama_model;
struct llama_context;
struct llama_vocab;
struct ggml_threadpool;

namespace kivo::llm {

// Brings the backend up once per process and silences its log; safe from any thread.
void init_llama_backend();

struct CpuFeatures {
  bool avx2 = false;
  bool fma = false;
  bool f16c = false;
};
using CpuProbe = std::function<CpuFeatures()>;
// What this processor supports (asked once, then cached).
CpuFeatures detect_cpu_features();
// Success, or Unsupported "this CPU lacks avx2, fma, f16c" naming the missing ones.
LlmResult<void> check_cpu_features(const CpuProbe& probe = detect_cpu_features);

// Owns one backend model; frees it when dropped.
class ModelHandle {
 public:
  ModelHandle() = default;
  explicit ModelHandle(llama_model* m) : model_(m) {}
  ModelHandle(ModelHandle&& o) noexcept : model_(std::exchange(o.model_, nullptr)) {}
  ModelHandle& operator=(ModelHandle&& o) noexcept;
  ModelHandle(const ModelHandle&) = delete;
  ModelHandle& operator=(const ModelHandle&) = delete;
  ~ModelHandle();
  llama_model* get() const { return model_; }
  const llama_vocab* vocab() const;
  explicit operator bool() const { return model_ != nullptr; }

 private:
  llama_model* model_ = nullptr;
};

struct GenerationModel {
  ModelHandle model;
  std::string name;  // "general.name", or the expected architecture when the file has none
};

struct SavedPromptState {
  std::vector<std::int32_t> tokens;
  std::vector<std::uint8_t> state;
  std::uint32_t flags = 0;
};

// The generation model as the graph jobs keep it loaded across runs, with its saved prompt slot.
struct SharedGenerationModel {
  std::string name;
  std::optional<float> repeat_penalty;
  ModelHandle model;
  std::uint32_t threads = 4;
  std::uint32_t batch_threads = 8;
  Guarded<std::optional<SavedPromptState>> saved_prompt;

  SharedGenerationModel(GenerationModel&& loaded, std::uint32_t threads, std::uint32_t batch_threads);
};

struct EmbeddingModel {
  std::string name;
  ModelHandle model;
  EmbeddingModelSpec spec;
};

LlmResult<GenerationModel> load_generation_model(const std::filesystem::path& path,
                                                 const std::string& expected_architecture);
LlmResult<EmbeddingModel> load_embedding_model(const std::filesystem::path& path, const EmbeddingModelSpec& spec);

// The worker threads of one context, kept for its life (without them the backend starts and joins
// its threads on every decode, which costs a single-token step dearly).
struct ThreadPools {
  ggml_threadpool* generation = nullptr;
  ggml_threadpool* batch = nullptr;
  ThreadPools() = default;
  ThreadPools(ThreadPools&& o) noexcept
      : generation(std::exchange(o.generation, nullptr)), batch(std::exchange(o.batch, nullptr)) {}
  ThreadPools& operator=(ThreadPools&&) = delete;
  ~ThreadPools();
};
// Makes the pools (one when both counts are equal) and attaches them to the context; a pool the
// backend cannot make leaves the context on its own threads.
ThreadPools attach_thread_pools(llama_context* ctx, std::uint32_t threads, std::uint32_t batch_threads);

// One context for one run, freed when dropped; never outlives its model.
class LlmContext {
 public:
  LlmContext(llama_context* ctx, llama_model* model, ThreadPools pools = {})
      : ctx_(ctx), model_(model), pools_(std::move(pools)) {}
  LlmContext(LlmContext&& o) noexcept
      : ctx_(std::exchange(o.ctx_, nullptr)), model_(o.model_), pools_(std::move(o.pools_)) {}
  LlmContext& operator=(LlmContext&&) = delete;
  LlmContext(const LlmContext&) = delete;
  ~LlmContext();
  llama_context* get() const { return ctx_; }
  llama_model* model() const { return model_; }
  std::uint32_t size() const;  // context size in tokens

 private:
  llama_context* ctx_;
  llama_model* model_;
  ThreadPools pools_;  // freed after the context
};

// Context size as given, logical and physical batch 512, the two thread counts.
LlmResult<LlmContext> create_llm_context(llama_model* model, std::uint32_t context_size, std::uint32_t threads,
                                         std::uint32_t batch_threads);

}  // namespace kivo::llm
