#include "kivo/llm/catalogue.hpp"

namespace kivo::llm {

// The download addresses and digests are pinned when a file revision is chosen for a release; an
// install refuses a row whose digest is empty.
const LanguageModelSpec& generation_model_spec() {
  static const LanguageModelSpec spec{
      .id = "granite-4.2-3b-q4_k_m",
      .file = "granite-4.2-3b-Q4_K_M.gguf",
      .url = "",
      .sha256 = "",
      .architecture = "granite",
      .licence = "Apache-2.0",
      .display_name = "Granite 4.2 3B",
      .size_bytes = 2244012160ULL,
      .context_tokens = 131072,
  };
  return spec;
}

const EmbeddingModelSpec& embedding_model_spec() {
  static const EmbeddingModelSpec spec{
      .id = "nomic-embed-text-v1.5-q8_0",
      .file = "nomic-embed-text-v1.5.Q8_0.gguf",
      .url = "",
      .sha256 = "",
      .architecture = "nomic-bert",
      .document_prefix = "search_document: ",
      .query_prefix = "search_query: ",
      .licence = "Apache-2.0",
      .display_name = "Nomic Embed v1.5",
      .size_bytes = 146146432ULL,
      .vector_width = 768,
      .input_tokens = 2048,
  };
  return spec;
}

}  // namespace kivo::llm
