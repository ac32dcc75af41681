// kivo-model-trial generation|embedding FILE [GRAMMAR]
// Loads a model file with its tensor data validated and runs one small decode, so that a file which
// makes llama.cpp abort ends this program and not the one that asked. With a grammar (GBNF, start
// rule "root") a generation model also writes a few tokens under it, as the program's structured
// jobs do. Exit 0: the file loads and gives finite outputs; otherwise one line on stderr says what
// went wrong.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <ggml.h>
#include <llama.h>

namespace {

void discard_log(ggml_log_level, const char*, void*) {}

// ggml's message before it aborts, on one line; the abort itself follows.
void on_abort(const char* message) {
  std::string line = message ? message : "aborted";
  for (auto& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

int fail(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  return 1;
}

bool all_finite(const float* v, std::int64_t n) {
  if (!v) return false;
  for (std::int64_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// What the program's grammars ask of a vocabulary. They spell JSON keys, ids, numbers and numbered
// lines out of printable ASCII and newlines, and a grammar run reaches any of those characters at
// some point: a vocabulary with no token of its own for one of them leaves a run where no token fits,
// which llama.cpp's sampling ends in an abort. A token's text is matched by the grammar one
// character per level of recursion, so an overlong one overflows the stack. Null when the vocabulary
// serves, else what it lacks.
constexpr std::size_t kLongestPiece = 1024;

std::string vocabulary_problem(const llama_vocab* vocab, std::int32_t n_vocab) {
  bool single[128] = {};
  std::vector<char> buf(kLongestPiece + 1);
  for (llama_token t = 0; t < n_vocab; ++t) {
    const std::int32_t n = llama_token_to_piece(vocab, t, buf.data(), static_cast<std::int32_t>(buf.size()), 0, true);
    if (n < 0 || static_cast<std::size_t>(n) > kLongestPiece)
      return "token " + std::to_string(t) + " is longer than " + std::to_string(kLongestPiece) + " bytes";
    if (n == 1 && static_cast<unsigned char>(buf[0]) < 128) single[static_cast<unsigned char>(buf[0])] = true;
  }
  for (int c = 0; c < 128; ++c) {
    if (single[c] || !(c == '\n' || (c >= 0x20 && c < 0x7F))) continue;
    const std::string shown = c == '\n' ? "a newline" : "\"" + std::string(1, static_cast<char>(c)) + "\"";
    return "the model's vocabulary has no token for " + shown + " alone, which the program's grammars write";
  }
  return {};
}

// A few tokens sampled greedily under the grammar after the decoded tokens, each decoded in turn;
// null when that ran, else what went wrong.
constexpr int kGrammarTokens = 8;

const char* grammar_run(llama_context* ctx, const llama_vocab* vocab, const char* grammar) {
  llama_sampler* constrained = nullptr;
  try {
    constrained = llama_sampler_init_grammar(vocab, grammar, "root");
  } catch (const std::exception&) {
    constrained = nullptr;
  }
  if (!constrained) return "llama.cpp refused the grammar for this model";
  llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
  llama_sampler_chain_add(chain, constrained);
  llama_sampler_chain_add(chain, llama_sampler_init_greedy());
  const char* problem = nullptr;
  try {
    for (int i = 0; i < kGrammarTokens && !problem; ++i) {
      llama_token token = llama_sampler_sample(chain, ctx, -1);
      if (llama_vocab_is_eog(vocab, token)) break;
      if (llama_decode(ctx, llama_batch_get_one(&token, 1)) != 0) problem = "the model failed its trial generation";
    }
  } catch (const std::exception&) {
    problem = "the model cannot write under a grammar";
  }
  llama_sampler_free(chain);
  return problem;
}

int trial(bool embedding, const char* path, const char* grammar) {
  llama_model_params mp = llama_model_default_params();
  mp.check_tensors = true;
  llama_model* model = nullptr;
  try {
    model = llama_model_load_from_file(path, mp);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!model) return fail("llama.cpp would not load the file");
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const std::int32_t n_vocab = llama_vocab_n_tokens(vocab);
  if (n_vocab <= 0) {
    llama_model_free(model);
    return fail("the model has no vocabulary");
  }
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = 64;
  cp.n_batch = 64;
  cp.n_ubatch = 64;
  cp.n_threads = 2;
  cp.n_threads_batch = 2;
  if (embedding) {
    cp.embeddings = true;
    cp.pooling_type = LLAMA_POOLING_TYPE_MEAN;
  }
  llama_context* ctx = nullptr;
  try {
    ctx = llama_init_from_model(model, cp);
  } catch (const std::exception& e) {
    llama_model_free(model);
    return fail(e.what());
  }
  if (!ctx) {
    llama_model_free(model);
    return fail("llama.cpp made no context for the model");
  }
  std::vector<llama_token> tokens;
  const llama_token bos = llama_vocab_bos(vocab);
  if (bos >= 0 && bos < n_vocab) tokens.push_back(bos);
  for (llama_token t = 0; tokens.size() < 4; ++t) tokens.push_back(t % n_vocab);
  int rc = 0;
  const char* problem = nullptr;
  std::string vocabulary;
  rc = llama_decode(ctx, llama_batch_get_one(tokens.data(), static_cast<std::int32_t>(tokens.size())));
  if (rc != 0) {
    problem = "the model failed its trial decode";
  } else if (embedding) {
    if (!all_finite(llama_get_embeddings_seq(ctx, 0), llama_model_n_embd(model)))
      problem = "the model gives embeddings that are not finite numbers";
  } else if (!all_finite(llama_get_logits_ith(ctx, -1), n_vocab)) {
    problem = "the model gives logits that are not finite numbers";
  } else if (grammar) {
    vocabulary = vocabulary_problem(vocab, n_vocab);
    problem = vocabulary.empty() ? grammar_run(ctx, vocab, grammar) : vocabulary.c_str();
  }
  llama_free(ctx);
  llama_model_free(model);
  return problem ? fail(problem) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool embedding = argc > 1 && std::strcmp(argv[1], "embedding") == 0;
  const bool generation = argc > 1 && std::strcmp(argv[1], "generation") == 0;
  if (!(embedding && argc == 3) && !(generation && (argc == 3 || argc == 4))) {
    std::fprintf(stderr, "usage: %s generation FILE [GRAMMAR] | embedding FILE\n",
                 argc > 0 ? argv[0] : "kivo-model-trial");
    return 2;
  }
  llama_log_set(discard_log, nullptr);
  ggml_set_abort_callback(on_abort);
  llama_backend_init();
  return trial(embedding, argv[2], argc == 4 ? argv[3] : nullptr);
}
