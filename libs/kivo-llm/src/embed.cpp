/*
 * Turns texts into vectors of unit length with an embedding model. Each text gets the prefix for
 * its kind and is tokenised and shortened; the token counts then decide which neighbouring texts
 * share one decode, where each text is a sequence of its own. Groups run in input order, so the
 * vectors come out in the order of the texts. A failure or a cancel gives an error and no partial
 * list.
 */
#include "kivo/llm/embed.hpp"

#include <cmath>
#include <exception>

#include <llama.h>

#include "kivo/llm/prompt.hpp"
#include "kivo/text/unicode.hpp"

namespace kivo::llm {
namespace {

struct EmbedContext {
  llama_context* ctx = nullptr;
  ~EmbedContext() {
    if (ctx) llama_free(ctx);
  }
};

struct GroupBatch {
  llama_batch b;
  // The token arrays hold one full group, which is the bound the filling loop has to respect.
  explicit GroupBatch() : b(llama_batch_init(static_cast<std::int32_t>(kEmbeddingGroupTokens), 0, 8)) {}
  ~GroupBatch() { llama_batch_free(b); }
};

}  // namespace

// Takes neighbours greedily and always at least one text, so the loop moves on even when that text
// alone is over the limit. If the limit were 2048 tokens, counts of 1000, 900 and 500 would give
// (0, 2) and (2, 1).
std::vector<std::pair<std::size_t, std::size_t>> plan_embedding_groups(const std::vector<std::size_t>& token_counts) {
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::size_t i = 0; i < token_counts.size();) {
    std::size_t total = token_counts[i];
    std::size_t n = 1;
    while (i + n < token_counts.size() && n < kEmbeddingGroupTexts &&
           total + token_counts[i + n] <= kEmbeddingGroupTokens) {
      total += token_counts[i + n];
      ++n;
    }
    groups.emplace_back(i, n);
    i += n;
  }
  return groups;
}

LlmResult<Tokens> embedding_input_tokens(const EmbeddingModel& model, std::string_view text, EmbeddingKind kind) {
  const llama_vocab* vocab = model.model.vocab();
  const std::size_t limit = model.spec.input_tokens > 2 ? model.spec.input_tokens - 2 : 1;
  const std::string& prefix = kind == EmbeddingKind::document ? model.spec.document_prefix : model.spec.query_prefix;
  // Content is text: a control token's spelling inside it is read as its characters.
  auto tokens = tokenize(vocab, prefix + std::string(trim_unicode_space(text)), true, false);
  if (!tokens) return std::unexpected(LlmError::run(tokens.error()));
  if (tokens->size() > limit) {
    const std::int32_t last = tokens->back();
    // A closing end token survives the cut: with 2048 input tokens the limit is 2046, so a text of
    // 3000 tokens keeps its first 2045 and the end token.
    if (llama_vocab_is_eog(vocab, last)) {
      tokens->resize(limit - 1);
      tokens->push_back(last);
    } else {
      tokens->resize(limit);
    }
  }
  return std::move(*tokens);
}

LlmResult<std::vector<std::vector<float>>> embed_texts(const EmbeddingModel& model,
                                                       const std::vector<std::string>& texts, EmbeddingKind kind,
                                                       std::uint32_t /*threads*/, std::uint32_t batch_threads,
                                                       const CancelFlag& cancel) {
  std::vector<std::vector<float>> result;
  if (texts.empty()) return result;
  if (cancel.is_cancelled()) return std::unexpected(LlmError::cancelled());

  std::vector<Tokens> inputs;
  inputs.reserve(texts.size());
  for (const auto& text : texts) inputs.push_back(KIVO_TRY(embedding_input_tokens(model, text, kind)));
  // llama.cpp reads a context size of 0 as the model's own length, so a spec without a length is
  // refused before it gets there.
  if (model.spec.input_tokens == 0) return std::unexpected(LlmError::load("the embedding spec has no input length"));

  init_llama_backend();
  llama_context_params params = llama_context_default_params();
  params.n_ctx = model.spec.input_tokens;
  params.n_batch = static_cast<std::uint32_t>(kEmbeddingGroupTokens);
  // Mean pooling needs all tokens of a sequence in one physical batch, so this is as large as the
  // logical one.
  params.n_ubatch = static_cast<std::uint32_t>(kEmbeddingGroupTokens);
  params.n_seq_max = static_cast<std::uint32_t>(kEmbeddingGroupTexts);
  // With a shared buffer one long text can use the whole context; otherwise it would be divided
  // evenly among the sequences.
  params.kv_unified = true;
  params.embeddings = true;
  params.pooling_type = LLAMA_POOLING_TYPE_MEAN;
  params.n_threads = static_cast<std::int32_t>(batch_threads);
  params.n_threads_batch = static_cast<std::int32_t>(batch_threads);
  EmbedContext context;
  try {
    context.ctx = llama_init_from_model(model.model.get(), params);
  } catch (const std::exception&) {
    context.ctx = nullptr;
  }
  if (!context.ctx) return std::unexpected(LlmError::load("null reference from llama.cpp"));

  std::vector<std::size_t> counts;
  for (const auto& t : inputs) counts.push_back(t.size());
  GroupBatch batch;
  const std::int32_t width = llama_model_n_embd(model.model.get());
  for (const auto& [first, n] : plan_embedding_groups(counts)) {
    if (cancel.is_cancelled()) return std::unexpected(LlmError::cancelled());
    batch.b.n_tokens = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const Tokens& tokens = inputs[first + k];
      for (std::size_t p = 0; p < tokens.size(); ++p) {
        // A lone text over the group limit passes the planning, so this check keeps the writes
        // inside the arrays.
        if (batch.b.n_tokens >= static_cast<std::int32_t>(kEmbeddingGroupTokens))
          return std::unexpected(LlmError::run("Insufficient Space of " + std::to_string(kEmbeddingGroupTokens)));
        const std::int32_t i = batch.b.n_tokens++;
        batch.b.token[i] = tokens[p];
        // Positions start again at 0 for each text, and the sequence id k keeps the texts of a
        // group apart.
        batch.b.pos[i] = static_cast<std::int32_t>(p);
        batch.b.n_seq_id[i] = 1;
        batch.b.seq_id[i][0] = static_cast<std::int32_t>(k);
        batch.b.logits[i] = true;
      }
    }
    // Each group uses the sequence ids from 0 again, so what the last group left under them is
    // cleared first.
    llama_memory_clear(llama_get_memory(context.ctx), true);
    std::int32_t rc;
    try {
      rc = llama_decode(context.ctx, batch.b);
    } catch (const std::exception& e) {
      return std::unexpected(LlmError::run(e.what()));
    }
    if (rc != 0) {
      std::string text = rc == -1  ? "Decode Error -1: n_tokens == 0"
                         : rc == 1 ? "Decode Error 1: NoKvCacheSlot"
                                   : "Decode Error " + std::to_string(rc) + ": unknown";
      return std::unexpected(LlmError::run(text));
    }
    for (std::size_t k = 0; k < n; ++k) {
      const float* v = llama_get_embeddings_seq(context.ctx, static_cast<std::int32_t>(k));
      if (!v) return std::unexpected(LlmError::run("no pooled embedding for sequence " + std::to_string(k)));
      // The pointer refers to memory of the context that the next decode overwrites, hence the
      // copy.
      std::vector<float> vec(v, v + width);
      float sum = 0.0f;
      for (float x : vec) sum += x * x;
      // Scales to length 1, so (3, 4) becomes (0.6, 0.8). An all-zero vector stays as it is, which
      // avoids a division by zero.
      if (sum > 0.0f) {
        const float norm = std::sqrt(sum);
        for (float& x : vec) x /= norm;
      }
      result.push_back(std::move(vec));
    }
  }
  return result;
}

}  // namespace kivo::llm
