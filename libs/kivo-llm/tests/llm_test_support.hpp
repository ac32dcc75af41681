#pragma once
// Shared test models, written once per test program into a temporary folder removed at exit.
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "kivo/llm/engine.hpp"
#include "kivo/llm/polish.hpp"

#include "gguf_fixture.hpp"

namespace kivo::llm {
inline void PrintTo(const LlmError& e, std::ostream* os) { *os << e.message(); }
inline void PrintTo(KeptReason r, std::ostream* os) { *os << kept_reason_text(r); }
}  // namespace kivo::llm

namespace kivo::llm::testing {

// The folder of this program's fixture models (created on first use).
const std::filesystem::path& model_dir();
// Writes (once) and returns the path of a named fixture model.
std::filesystem::path model_path(const std::string& name, const fixture::ModelSpec& spec);

inline std::filesystem::path random_model() { return model_path("random", fixture::random_granite()); }
inline std::filesystem::path zero_model() { return model_path("zero", fixture::zero_granite()); }
inline std::filesystem::path embedding_model() { return model_path("embed768", fixture::embedding_model()); }

GenerationModel load_random();
GenerationModel load_zero();

// A vocabulary-only model from llama.cpp's source tree (ggml-vocab-NAME.gguf).
ModelHandle load_vocab_file(const std::string& name);

}  // namespace kivo::llm::testing
