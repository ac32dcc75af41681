// Runs on the catalogue's real models only when KIVO_TEST_MODEL_DIR names a models folder holding them
// (laid out as the program installs them: <dir>/<id>/<file>).
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "kivo/llm/embed.hpp"
#include "kivo/llm/generate.hpp"

namespace kivo::llm {
namespace {

// Loads the two catalogue models from a folder named by an environment variable and runs each of
// them once. The generation model must answer a question within a yes-or-no grammar, and the
// embedding model must give a vector of length one. Both tests build their path from real_dir and
// skip when the folder is unset or empty or the model file is absent.
std::filesystem::path real_dir() {
  const char* dir = std::getenv("KIVO_TEST_MODEL_DIR");
  return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path();
}

TEST(RealModel, GenerationModelLoadsAndAnswersUnderAGrammar) {
  const auto path = language_model_file_path(real_dir(), generation_model_spec());
  // The empty check is needed beside the file check: with no folder the path would be relative,
  // and a file below the working directory could match it.
  if (real_dir().empty() || !std::filesystem::exists(path)) GTEST_SKIP() << "no real generation model";
  init_llama_backend();
  auto model = load_generation_model(path, generation_model_spec().architecture);
  ASSERT_TRUE(model.has_value()) << model.error().message();
  EXPECT_FALSE(model->name.empty());
  const std::string grammar = "root ::= \"yes\" | \"no\"\n";
  GenerateRequest r;
  r.grammar = &grammar;
  r.context_size = 2048;
  r.max_new_tokens = 8;
  TokenTotals totals;
  auto out = generate_with_grammar(model->model.get(), build_chat_frame("Answer yes or no.", "Is water wet?"), r,
                                   CancelFlag{}, totals);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_TRUE(out->text == "yes" || out->text == "no") << out->text;
}

TEST(RealModel, EmbeddingModelGivesUnitVectors) {
  const auto path = language_model_file_path(real_dir(), embedding_model_spec());
  if (real_dir().empty() || !std::filesystem::exists(path)) GTEST_SKIP() << "no real embedding model";
  auto model = load_embedding_model(path, embedding_model_spec());
  ASSERT_TRUE(model.has_value()) << model.error().message();
  auto v = embed_texts(*model, {"the quarterly plan", "a cat on a mat"}, EmbeddingKind::document, 4, 8, CancelFlag{});
  ASSERT_TRUE(v.has_value()) << v.error().message();
  ASSERT_EQ(v->size(), 2u);
  double s = 0;
  // The squares are summed in double, and the root must lie within 0.0001 of 1.
  for (float x : (*v)[0]) s += double(x) * x;
  EXPECT_NEAR(std::sqrt(s), 1.0, 1e-4);
}

}  // namespace
}  // namespace kivo::llm
