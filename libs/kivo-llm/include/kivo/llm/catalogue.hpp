#pragma once
// The two language-model files the program knows: one generation model and one embedding model,
// each a constant catalogue row, and where an installed file lives.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kivo::llm {

struct LanguageModelSpec {
  std::string id;            // catalogue id and folder name under the models folder
  std::string file;          // GGUF file name inside that folder
  std::string url;           // pinned download address (a deployment value)
  std::string sha256;        // pinned digest, 64 lower-case hex digits (a deployment value)
  std::string architecture;  // required "general.architecture"
  std::string licence;
  std::string display_name;
  std::uint64_t size_bytes = 0;
  std::uint64_t context_tokens = 0;
};

struct EmbeddingModelSpec {
  std::string id;
  std::string file;
  std::string url;
  std::string sha256;
  std::string architecture;
  std::string document_prefix;
  std::string query_prefix;
  std::string licence;
  std::string display_name;  // also the model's name when the file has no "general.name"
  std::uint64_t size_bytes = 0;
  std::uint32_t vector_width = 0;
  std::uint32_t input_tokens = 0;  // 0: not stated, which the embedding run refuses
};

const LanguageModelSpec& generation_model_spec();
const EmbeddingModelSpec& embedding_model_spec();

// models folder / id / file; reads only `id` and `file`, touches no disk.
template <class Spec>
std::filesystem::path language_model_file_path(const std::filesystem::path& models_dir, const Spec& spec) {
  return models_dir / spec.id / spec.file;
}

}  // namespace kivo::llm
