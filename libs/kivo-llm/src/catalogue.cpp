/*
 * Builds the descriptions of two models, one that generates text and one that embeds it. File
 * names, architectures and limits are written here, while the address, digest and size are taken
 * at compile time from the pinned row with the same id. Both accessors return a reference to one
 * object, built on the first call and kept until the program ends.
 */
#include "kivo/llm/catalogue.hpp"

#include "model_pins.hpp"

namespace kivo::llm {

namespace {
constexpr std::string_view kGenerationId = "granite-4.2-3b-q4_k_m";
constexpr std::string_view kEmbeddingId = "nomic-embed-text-v1.5-q8_0";

// The download address, digest and size of each row come from the model digests file the build was
// configured with; an install refuses a row whose digest is empty.
static_assert(model_pins::find(kGenerationId) != nullptr && model_pins::find(kEmbeddingId) != nullptr,
              "the model digests file lacks a language or embedding model");
// The rows are looked up by the compiler, so an id spelled differently from its row in the digests
// file stops the build and not an install.
constexpr const model_pins::Row& kGenerationPin = *model_pins::find(kGenerationId);
constexpr const model_pins::Row& kEmbeddingPin = *model_pins::find(kEmbeddingId);
}  // namespace

const LanguageModelSpec& generation_model_spec() {
  static const LanguageModelSpec spec{
      .id = std::string(kGenerationId),
      .file = "granite-4.2-3b-Q4_K_M.gguf",
      .url = std::string(kGenerationPin.url),
      .sha256 = std::string(kGenerationPin.sha256),
      .architecture = "granite",
      .licence = "Apache-2.0",
      .display_name = "Granite 4.2 3B",
      .size_bytes = kGenerationPin.bytes,
      .context_tokens = 131072,
  };
  return spec;
}

const EmbeddingModelSpec& embedding_model_spec() {
  static const EmbeddingModelSpec spec{
      .id = std::string(kEmbeddingId),
      .file = "nomic-embed-text-v1.5.Q8_0.gguf",
      .url = std::string(kEmbeddingPin.url),
      .sha256 = std::string(kEmbeddingPin.sha256),
      .architecture = "nomic-bert",
      .document_prefix = "search_document: ",
      .query_prefix = "search_query: ",
      .licence = "Apache-2.0",
      .display_name = "Nomic Embed v1.5",
      .size_bytes = kEmbeddingPin.bytes,
      .vector_width = 768,
      .input_tokens = 2048,
  };
  return spec;
}

}  // namespace kivo::llm
