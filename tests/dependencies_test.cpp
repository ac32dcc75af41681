/*
 * Checks that two outside libraries work as the build provides them, at paths set by build macros.
 * llama.cpp must split a text into tokens and give the same text back, and sherpa-onnx must load
 * at run time and report the expected version.
 */
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <llama.h>

TEST(Dependencies, LlamaTokenisesWithAVocabularyOnlyModel) {
  llama_backend_init();
  auto params = llama_model_default_params();
  // Loads the tokenizer data without the weights, which is enough here because nothing is
  // evaluated.
  params.vocab_only = true;
  const std::string path = std::string(KIVO_LLAMA_VOCAB_DIR) + "/ggml-vocab-llama-bpe.gguf";
  llama_model* model = llama_model_load_from_file(path.c_str(), params);
  ASSERT_NE(model, nullptr) << path;
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const std::string text = "Kivo turns speech into text.";
  std::vector<llama_token> tokens(64);
  int n = llama_tokenize(vocab, text.c_str(), static_cast<int>(text.size()), tokens.data(),
                         static_cast<int>(tokens.size()), /*add_special=*/false, /*parse_special=*/false);
  // A negative count means the buffer was too small, and this check stops on that as well. Fewer
  // tokens than the 28 bytes of text shows that bytes were merged.
  ASSERT_GT(n, 3);
  ASSERT_LT(n, static_cast<int>(text.size()));
  std::string back;
  for (int i = 0; i < n; ++i) {
    char buf[64];
    int len = llama_token_to_piece(vocab, tokens[i], buf, sizeof buf, 0, false);
    ASSERT_GT(len, 0);
    // The piece is not null-terminated, so its length must be passed.
    back.append(buf, static_cast<std::size_t>(len));
  }
  EXPECT_EQ(back, text);
  llama_model_free(model);
  llama_backend_free();
}

TEST(Dependencies, SherpaOnnxLoadsByAbsolutePathAndReportsItsVersion) {
  void* lib = dlopen(KIVO_SHERPA_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using VersionFn = const char* (*)();
  auto version = reinterpret_cast<VersionFn>(dlsym(lib, "SherpaOnnxGetVersionStr"));
  ASSERT_NE(version, nullptr);
  // The string belongs to the library, so it is compared before dlclose.
  EXPECT_STREQ(version(), "1.13.6");
  dlclose(lib);
}
