/*
 * Builds the fixture models on demand and hands them to tests as paths or loaded models. Loading a
 * generation model goes through model_path, which writes into the folder model_dir creates, and a
 * global test environment deletes that folder once the tests have run.
 */
#include "llm_test_support.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include <llama.h>
#include <unistd.h>

#include "kivo/testing/fresh_dir.hpp"

namespace kivo::llm::testing {
namespace {

class RemoveModels : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec, ignored here, instead of
    // throwing out of the teardown.
    if (!model_dir().empty()) std::filesystem::remove_all(model_dir(), ec);
  }
};

// GoogleTest takes ownership of the environment and deletes it, so nothing here may.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new RemoveModels);

}  // namespace

const std::filesystem::path& model_dir() {
  static const std::filesystem::path dir = [] {
    auto d = kivo::testing::test_root() / "llm-tests";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::filesystem::path model_path(const std::string& name, const fixture::ModelSpec& spec) {
  static std::mutex mutex;
  static std::map<std::string, std::filesystem::path> made;
  std::lock_guard lock(mutex);
  // The name alone is the key: a second call with "random" and a different spec gets the first
  // file back. The lock is held through the write, so concurrent callers never see a half-written
  // model.
  if (auto it = made.find(name); it != made.end()) return it->second;
  auto path = model_dir() / (name + ".gguf");
  const std::string error = fixture::write_model(path, spec);
  EXPECT_EQ(error, "");
  made.emplace(name, path);
  return path;
}

GenerationModel load_random() {
  init_llama_backend();
  auto m = load_generation_model(random_model(), "granite");
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

GenerationModel load_zero() {
  init_llama_backend();
  auto m = load_generation_model(zero_model(), "granite");
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

ModelHandle load_vocab_file(const std::string& name) {
  init_llama_backend();
  auto params = llama_model_default_params();
  // Loads the tokenizer without weights, so the handle can tokenize but not decode.
  params.vocab_only = true;
  const std::string path = std::string(KIVO_LLAMA_VOCAB_DIR) + "/ggml-vocab-" + name + ".gguf";
  return ModelHandle(llama_model_load_from_file(path.c_str(), params));
}

}  // namespace kivo::llm::testing
