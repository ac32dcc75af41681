/*
 * Implements the model interfaces over llama.cpp. Loading checks the processor, then each model's
 * ready marker and file, loads generation before embedding, and moves both into one object that
 * serves embedding, extraction, adjudication and retyping. The built-in kind forwards to the same
 * free functions, so its presence test and the loader apply one marker rule to the embedding
 * model. Errors travel back as results, and a separate mapping turns their kind into the short
 * text a job keeps.
 */
#include "graph/models.hpp"

#include <chrono>
#include <system_error>

#include "kivo/core/log.hpp"
#include "kivo/llm/embed.hpp"
#include "kivo/llm/engine.hpp"
#include "kivo/llm/model_check.hpp"
#include "kivo/stt/install.hpp"

#include "notes/hub.hpp"

namespace kivo::graphjobs {

namespace {

// The error_code overload answers false for a missing or unreadable path where the other overload
// could throw.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Owns both models for as long as it lives. Extraction, adjudication and retyping all run on the
// one generation model; only embed uses the embedding model.
class LlamaGraphModels final : public GraphModels {
 public:
  LlamaGraphModels(llm::GenerationModel&& gen, llm::EmbeddingModel&& emb, const GraphModelThreads& threads)
      : generation_(std::move(gen), threads.generation, threads.generation_batch),
        embedding_(std::move(emb)),
        threads_(threads.embedding) {}

  llm::LlmResult<std::vector<std::vector<float>>> embed(const std::vector<std::string>& texts, PrefixKind prefix,
                                                        const CancelFlag& cancel) override {
    // Anything but query counts as document. The two kinds must match their use: stored text is
    // embedded as document, the text searched with as query.
    const auto kind = prefix == PrefixKind::query ? llm::EmbeddingKind::query : llm::EmbeddingKind::document;
    // The embedding thread count is passed for both thread arguments, as there is no separate
    // batch count for embedding in GraphModelThreads.
    return llm::embed_texts(embedding_, texts, kind, threads_, threads_, cancel);
  }

  llm::LlmResult<llm::ExtractionRun> extract(const llm::ExtractionRequest& request, const CancelFlag& cancel) override {
    // Only a successful run is logged, with its token counts and timings; an error goes to the
    // caller unlogged.
    auto run = llm::extract_graph_facts(generation_, request, cancel);
    if (run)
      log::info("chunk extracted", {{"prompt_tokens", run->prompt_tokens},
                                    {"cached_tokens", run->cached_tokens},
                                    {"generated_tokens", run->generated_tokens},
                                    {"elapsed_ms", run->elapsed_ms},
                                    {"prefill_ms", run->prefill_ms},
                                    {"generate_ms", run->generate_ms},
                                    {"hit_cap", run->hit_cap},
                                    {"entities", run->reply.entities.size()},
                                    {"facts", run->reply.facts.size()}});
    return run;
  }

  llm::LlmResult<std::vector<llm::AdjudicationVerdict>> adjudicate(const std::vector<llm::AdjudicationPair>& pairs,
                                                                   const CancelFlag& cancel) override {
    // An error returns from here at once; on success only the verdicts are kept and the rest of
    // the run's result is dropped.
    auto r = KIVO_TRY(llm::adjudicate_entity_pairs(generation_, pairs, cancel));
    return std::move(r.verdicts);
  }

  llm::LlmResult<std::vector<llm::RetypeChoice>> retype(const std::vector<llm::RetypeRecord>& records,
                                                        const CancelFlag& cancel) override {
    auto r = KIVO_TRY(llm::retype_entities(generation_, records, cancel));
    return std::move(r.choices);
  }

  std::string generation_name() const override { return generation_.name; }
  std::string embedding_name() const override { return embedding_.name; }

 private:
  llm::SharedGenerationModel generation_;
  llm::EmbeddingModel embedding_;
  std::uint32_t threads_;
};

class BuiltinModelKind final : public ModelKind {
 public:
  bool is_present(const fs::path& models, const llm::EmbeddingModelSpec& spec) override {
    return embedding_marker_valid(models, spec);
  }
  stt::ModelResult<fs::path> install(const fs::path& models, const llm::EmbeddingModelSpec& spec,
                                     const CancelFlag& cancel, const stt::InstallProgress& progress) override {
    // Copied so that the check below owns its text and doesn't depend on how long the spec
    // reference stays valid.
    const std::string architecture = spec.architecture;
    return stt::install_model_file(models, embedding_file_spec(spec), cancel, progress, {},
                                   [architecture](const fs::path& file) {
                                     // The check ties the file to the row's architecture and to
                                     // the embedding role, so a file for another use isn't
                                     // accepted under this row.
                                     return llm::refuse_model_file(file, architecture, llm::ModelRole::embedding);
                                   });
  }
  llm::LlmResult<std::unique_ptr<GraphModels>> load(const fs::path& models, const llm::LanguageModelSpec& generation,
                                                    const llm::EmbeddingModelSpec& embedding,
                                                    const GraphModelThreads& threads) override {
    return load_graph_models(models, generation, embedding, threads);
  }
};

}  // namespace

stt::ModelFileSpec embedding_file_spec(const llm::EmbeddingModelSpec& spec) {
  // Filled by position, so the order here has to follow the field order of ModelFileSpec.
  return {spec.id, spec.file, spec.url, spec.sha256, spec.size_bytes};
}

bool embedding_marker_valid(const fs::path& models, const llm::EmbeddingModelSpec& spec) {
  // A row without a pinned digest has nothing to compare the marker with, so it never counts as
  // installed. is_present and load_graph_models both pass through this test.
  if (spec.sha256.empty()) return false;
  return stt::model_file_marker_valid(models, embedding_file_spec(spec));
}

llm::LlmResult<std::unique_ptr<GraphModels>> load_graph_models(const fs::path& models,
                                                               const llm::LanguageModelSpec& generation,
                                                               const llm::EmbeddingModelSpec& embedding,
                                                               const GraphModelThreads& threads) {
  const auto started = std::chrono::steady_clock::now();
  const auto gen_path = llm::language_model_file_path(models, generation);
  const auto emb_path = llm::language_model_file_path(models, embedding);
  // Comes first, so an unsupported processor is reported as such even when the models are missing
  // too.
  KIVO_TRY(llm::check_cpu_features());
  // Both tests are needed: the marker can outlive a deleted file, and a file alone says nothing
  // about a completed install.
  if (!notes::language_model_marker_valid(models, generation) || !regular_file(gen_path))
    return std::unexpected(llm::LlmError::not_installed());
  // llama.cpp needs its backend set up before a model is loaded, so this stands ahead of both
  // loads.
  llm::init_llama_backend();
  auto gen = KIVO_TRY(llm::load_generation_model(gen_path, generation.architecture));
  // Tested only after the generation model has loaded; on this return, or if the next load fails,
  // that model is released with gen.
  if (!embedding_marker_valid(models, embedding) || !regular_file(emb_path))
    return std::unexpected(llm::LlmError::not_installed());
  auto emb = KIVO_TRY(llm::load_embedding_model(emb_path, embedding));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  log::info("graph models loaded", {{"elapsed_ms", static_cast<std::int64_t>(ms)}});
  // Both models are moved into the new object, so gen and emb must not be used after this.
  return std::make_unique<LlamaGraphModels>(std::move(gen), std::move(emb), threads);
}

std::shared_ptr<ModelKind> builtin_model_kind() { return std::make_shared<BuiltinModelKind>(); }

// Four kinds fold into "model_error", so a job's text can't tell a grammar failure from a bad
// output. A cancellation gives no text, so callers must handle the empty case.
std::optional<std::string> graph_error_kind_text(llm::LlmErrorKind kind) {
  switch (kind) {
    case llm::LlmErrorKind::unsupported:
      return "unsupported";
    case llm::LlmErrorKind::not_installed:
      return "model-missing";
    case llm::LlmErrorKind::load:
      return "model_load";
    case llm::LlmErrorKind::grammar:
    case llm::LlmErrorKind::run:
    case llm::LlmErrorKind::bad_output:
    case llm::LlmErrorKind::empty_transcript:
      return "model_error";
    case llm::LlmErrorKind::cancelled:
      return std::nullopt;
  }
  // The switch has no default, which lets the compiler warn about a kind left out; this line
  // covers values outside the enumeration.
  return "model_error";
}

}  // namespace kivo::graphjobs
