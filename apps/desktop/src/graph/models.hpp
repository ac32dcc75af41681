#pragma once
// The graph's two models: the notes language model (generation) and the embedding model of its own.
// ModelKind tests whether the embedding model is installed, installs it and loads both; GraphModels
// is the loaded pair through which extraction, adjudication and typing reach the engine over
// llama.cpp. Both are interfaces so the run logic can be driven by a scripted pair in tests.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivo/core/cancel.hpp"
#include "kivo/llm/catalogue.hpp"
#include "kivo/llm/error.hpp"
#include "kivo/llm/extract.hpp"
#include "kivo/llm/judge.hpp"
#include "kivo/stt/download.hpp"
#include "kivo/stt/install.hpp"
#include "kivo/stt/model_error.hpp"

namespace kivo::graphjobs {

namespace fs = std::filesystem;

enum class PrefixKind : std::uint8_t { document = 0, query = 1 };

class GraphModels {
 public:
  virtual ~GraphModels() = default;
  // One unit-length vector per text.
  virtual llm::LlmResult<std::vector<std::vector<float>>> embed(const std::vector<std::string>& texts,
                                                                PrefixKind prefix, const CancelFlag& cancel) = 0;
  virtual llm::LlmResult<llm::ExtractionRun> extract(const llm::ExtractionRequest& request,
                                                     const CancelFlag& cancel) = 0;
  virtual llm::LlmResult<std::vector<llm::AdjudicationVerdict>> adjudicate(
      const std::vector<llm::AdjudicationPair>& pairs, const CancelFlag& cancel) = 0;
  virtual llm::LlmResult<std::vector<llm::RetypeChoice>> retype(const std::vector<llm::RetypeRecord>& records,
                                                                const CancelFlag& cancel) = 0;
  virtual std::string generation_name() const = 0;
  virtual std::string embedding_name() const = 0;
};

// The threads a load gives llama.cpp: token generation, prompt batches, and embedding.
struct GraphModelThreads {
  std::uint32_t generation = 4;
  std::uint32_t generation_batch = 8;
  std::uint32_t embedding = 8;
};

class ModelKind {
 public:
  virtual ~ModelKind() = default;
  virtual bool is_present(const fs::path& models, const llm::EmbeddingModelSpec& spec) = 0;
  virtual stt::ModelResult<fs::path> install(const fs::path& models, const llm::EmbeddingModelSpec& spec,
                                             const CancelFlag& cancel, const stt::InstallProgress& progress) = 0;
  virtual llm::LlmResult<std::unique_ptr<GraphModels>> load(const fs::path& models,
                                                            const llm::LanguageModelSpec& generation,
                                                            const llm::EmbeddingModelSpec& embedding,
                                                            const GraphModelThreads& threads) = 0;
};

// The embedding model's single-file record for the installer and the marker test.
stt::ModelFileSpec embedding_file_spec(const llm::EmbeddingModelSpec& spec);
// True when <models>/<id>/.ready holds the row's pinned digest.
bool embedding_marker_valid(const fs::path& models, const llm::EmbeddingModelSpec& spec);

// Loads both models over llama.cpp. A model counts only when its ready marker is valid and its file
// is there: a file of the right name without a valid marker (a copy left by hand, an install cut
// short) is not loaded, and reports not-installed.
llm::LlmResult<std::unique_ptr<GraphModels>> load_graph_models(const fs::path& models,
                                                               const llm::LanguageModelSpec& generation,
                                                               const llm::EmbeddingModelSpec& embedding,
                                                               const GraphModelThreads& threads);

// The built-in ModelKind: marker test, verified download, load_graph_models.
std::shared_ptr<ModelKind> builtin_model_kind();

// The short text a failed graph job keeps: "unsupported", "model-missing", "model_load",
// "model_error"; none for a cancellation.
std::optional<std::string> graph_error_kind_text(llm::LlmErrorKind kind);

}  // namespace kivo::graphjobs
