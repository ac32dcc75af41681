/*
 * Runs a prompt through a llama.cpp context and generates a reply token by token, under an
 * optional grammar. generate_with_grammar makes a context, decodes the prompt in batches and hands
 * the next position and the logits index to generate_tokens, which alternates between sampling one
 * token and decoding it. run_structured_prompt wraps this with fixed limits and timing.
 * Cancellation is checked before each batch and each token, and token counts go into totals owned
 * by the caller. The logits of the last decoded batch live in the context, so nothing else may
 * decode on it between the prompt and the generation.
 */
#include "kivo/llm/generate.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <llama.h>

#include "kivo/core/console.hpp"

#include "utf8_stream.hpp"

namespace kivo::llm {
namespace {

// Must not exceed the n_batch that create_llm_context sets, also 512.
constexpr std::int32_t kPromptBatch = 512;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string decode_error(std::int32_t code) {
  if (code == -1) return "Decode Error -1: n_tokens == 0";
  if (code == 1) return "Decode Error 1: NoKvCacheSlot";
  return "Decode Error " + std::to_string(code) + ": unknown";
}

LlmResult<void> decode(llama_context* ctx, llama_batch& batch) {
  std::int32_t rc;
  try {
    rc = llama_decode(ctx, batch);
  } catch (const std::exception& e) {
    return std::unexpected(LlmError::run(e.what()));
  }
  // Any nonzero code ends the run, including the positive ones that llama.cpp treats as warnings,
  // such as 1 for no free cache slot.
  if (rc != 0) return std::unexpected(LlmError::run(decode_error(rc)));
  return {};
}

// Owns the arrays behind a llama_batch and fills them for the single sequence 0. It must not be
// copied, since both copies would free the same arrays.
struct Batch {
  llama_batch b;
  std::int32_t capacity;
  explicit Batch(std::int32_t n) : b(llama_batch_init(n, 0, 1)), capacity(n) {}
  ~Batch() { llama_batch_free(b); }
  void clear() { b.n_tokens = 0; }
  LlmResult<void> add(std::int32_t token, std::int32_t pos, bool logits) {
    // llama.cpp allocates the arrays but does not guard writes to them, so this check keeps the
    // writes below in bounds.
    if (b.n_tokens >= capacity)
      return std::unexpected(LlmError::run("Insufficient Space of " + std::to_string(capacity)));
    const std::int32_t i = b.n_tokens++;
    b.token[i] = token;
    b.pos[i] = pos;
    b.n_seq_id[i] = 1;
    b.seq_id[i][0] = 0;
    b.logits[i] = logits;
    return {};
  }
};

struct Sampler {
  llama_sampler* chain = nullptr;
  std::vector<llama_token_data> candidates;
  // Freeing the chain also frees the samplers added to it, so they need no owner of their own.
  ~Sampler() {
    if (chain) llama_sampler_free(chain);
  }
};

// One token chosen by the chain from the logits at `index`, then accepted by it. llama.cpp's own
// sampling accepts whatever the chain leaves selected, and its grammar aborts the process when that
// is an end token the grammar does not allow yet; a vocabulary in which no token fits the grammar's
// next character gets there. A token the grammar refused (its logit left at minus infinity) is
// therefore a failed run here, never accepted.
LlmResult<llama_token> sample_next(Sampler& s, llama_context* ctx, const llama_vocab* vocab, std::int32_t index) {
  const float* logits = llama_get_logits_ith(ctx, index);
  if (!logits) return std::unexpected(LlmError::run("the model gave no logits"));
  const std::int32_t n_vocab = llama_vocab_n_tokens(vocab);
  s.candidates.resize(static_cast<std::size_t>(n_vocab));
  for (llama_token t = 0; t < n_vocab; ++t) s.candidates[static_cast<std::size_t>(t)] = {t, logits[t], 0.0f};
  // Selected starts at -1, meaning no choice yet; the chain's last sampler is what sets it.
  llama_token_data_array cur{s.candidates.data(), s.candidates.size(), -1, false};
  llama_sampler_apply(s.chain, &cur);
  if (cur.selected < 0 || static_cast<std::size_t>(cur.selected) >= cur.size)
    return std::unexpected(LlmError::run("the sampler chose no token"));
  const llama_token_data& chosen = cur.data[cur.selected];
  if (std::isinf(chosen.logit) && chosen.logit < 0)
    return std::unexpected(LlmError::grammar("no token of the model's vocabulary fits the grammar here"));
  // Moves the grammar and the repeat history on by this token. Without it the grammar would still
  // expect the reply's first character on the next call.
  llama_sampler_accept(s.chain, chosen.id);
  return chosen.id;
}

LlmResult<void> build_chain(Sampler& s, const llama_vocab* vocab, const GenerateTokensRequest& r) {
  llama_sampler* grammar = nullptr;
  if (r.grammar) {
    if (r.grammar->find("root") == std::string::npos)
      return std::unexpected(LlmError::grammar("Grammar root not found in grammar string"));
    // c_str() would end the grammar at a nul byte, and only the part before it would be compiled.
    if (r.grammar->find('\0') != std::string::npos)
      return std::unexpected(LlmError::grammar("Grammar string or root contains null bytes"));
    try {
      grammar = llama_sampler_init_grammar(vocab, r.grammar->c_str(), "root");
    } catch (const std::exception&) {
      grammar = nullptr;
    }
    if (!grammar) return std::unexpected(LlmError::grammar("Grammar call returned null"));
  }
  // Order matters: the grammar rules out tokens first, the penalty then adjusts scores, and the
  // greedy pick comes last because it selects from what the others left. The chain owns the
  // grammar once it is added, so a return between its creation and that point would leak it.
  s.chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
  if (grammar) llama_sampler_chain_add(s.chain, grammar);
  if (r.repeat_penalty)
    llama_sampler_chain_add(
        s.chain, llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), 256, r.penalty_strength, 0.0f, 0.0f));
  llama_sampler_chain_add(s.chain, llama_sampler_init_greedy());
  return {};
}

}  // namespace

// Treats the input as complete, so a character cut off at the end also becomes a replacement mark,
// while decode_stream_piece would hold it back.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 0;
    if (detail::classify_utf8(bytes, i, len) == detail::Seq::whole)
      out.append(bytes.substr(i, len));
    else
      out.append(kReplacement);
    i += len;
  }
  return out;
}

// Returns the text that is complete so far and keeps an unfinished character in pending for the
// next call. If the two bytes of "é" come in separate pieces, the first call gives nothing and the
// second gives "é". Bytes that can never become valid are replaced at once, so they cannot block
// the stream.
std::optional<std::string> decode_stream_piece(std::string& pending, std::string_view piece) {
  pending.append(piece);
  std::string out;
  std::size_t i = 0;
  while (i < pending.size()) {
    std::size_t len = 0;
    const auto kind = detail::classify_utf8(pending, i, len);
    if (kind == detail::Seq::incomplete) break;
    if (kind == detail::Seq::whole)
      out.append(pending, i, len);
    else
      out.append(kReplacement);
    i += len;
  }
  pending.erase(0, i);
  if (out.empty()) return std::nullopt;
  return out;
}

// Asks for logits at the final token only, as that is the one the first reply token is sampled
// from. With 1100 tokens from start 0 the batches hold 512, 512 and 76, so next_position is 1100
// and logits_index is 75, counted within the last batch.
LlmResult<DecodedPrompt> decode_prompt_tokens(LlmContext& context, const Tokens& tokens, std::int32_t start,
                                              const CancelFlag& cancel) {
  DecodedPrompt out{start, 0};
  if (tokens.empty()) return out;
  Batch batch(kPromptBatch);
  const auto total = static_cast<std::int32_t>(tokens.size());
  for (std::int32_t done = 0; done < total;) {
    // A batch that has started runs to its end, so a cancel takes effect at the next one.
    if (cancel.is_cancelled()) return std::unexpected(LlmError::cancelled());
    const std::int32_t n = std::min(total - done, kPromptBatch);
    batch.clear();
    for (std::int32_t k = 0; k < n; ++k) {
      const std::int32_t idx = done + k;
      KIVO_TRY(batch.add(tokens[static_cast<std::size_t>(idx)], start + idx, idx == total - 1));
    }
    KIVO_TRY(decode(context.get(), batch.b));
    out.next_position += n;
    out.logits_index = n - 1;
    done += n;
  }
  return out;
}

LlmResult<GenerationOutput> generate_tokens(LlmContext& context, const GenerateTokensRequest& request,
                                            const CancelFlag& cancel, TokenTotals& totals, StreamSink* sink) {
  const llama_vocab* vocab = llama_model_get_vocab(context.model());
  Batch batch(1);
  Sampler sampler;
  KIVO_TRY(build_chain(sampler, vocab, request));

  // What the context can still hold after the prompt bounds the new tokens, so a run that would
  // overflow it ends at a clear cap instead of failing in the middle of the reply.
  const std::uint64_t size = context.size();
  // Negative positions are tested before the cast, which would make them huge. With a context of
  // 4096 and position 4000 the room is 96, so a request for 1024 tokens is capped at 96.
  const std::uint64_t room =
      request.position < 0 || static_cast<std::uint64_t>(request.position) >= size ? 0 : size - request.position;
  const std::uint64_t cap = std::min(request.max_new_tokens, room);

  const auto start = Clock::now();
  // Cleared only by an end token. A reply that reaches the cap counts as cut even if its text
  // happens to be complete, and a cap of zero gives empty text with hit_cap set.
  bool hit_cap = true;
  std::string bytes;
  std::int32_t position = request.position;
  std::int32_t index = request.logits_index;
  std::uint64_t generated = 0;
  while (generated < cap) {
    if (cancel.is_cancelled()) return std::unexpected(LlmError::cancelled());
    llama_token token;
    try {
      token = KIVO_TRY(sample_next(sampler, context.get(), vocab, index));
    } catch (const std::exception& e) {
      return std::unexpected(LlmError::run(e.what()));
    }
    // The end token is neither counted, written nor decoded.
    if (llama_vocab_is_eog(vocab, token)) {
      hit_cap = false;
      break;
    }
    ++generated;
    // The caller's totals grow as the tokens come, so they still show the work done when a later
    // step returns an error.
    ++totals.generated_tokens;
    std::string piece = token_to_piece(vocab, token).value_or(std::string());
    if (sink) {
      // The piece goes through pending even without a callback, and the callback is not called
      // when no whole character is ready.
      if (auto text = decode_stream_piece(sink->pending, piece); text && sink->callback) sink->callback(*text);
    }
    // Raw bytes are collected and converted once after the loop, because one character can span
    // several tokens.
    bytes += piece;
    batch.clear();
    // Logits are requested because the next round samples from this one-token batch at index 0;
    // only the first round uses the index from the prompt.
    KIVO_TRY(batch.add(token, position, true));
    KIVO_TRY(decode(context.get(), batch.b));
    ++position;
    index = 0;
  }
  GenerationOutput out;
  out.generate_ms = ms_since(start);
  out.text = utf8_lossy(bytes);
  out.hit_cap = hit_cap;
  if (std::getenv("KIVO_LLM_DEBUG")) {
    // To the console only: once standard error is routed into the log, what a model wrote (meeting
    // content) would otherwise land in the log files.
    console::write(fmt::format("=== RAW OUTPUT ({} tokens, hit_cap={}) ===\n{}\n=== END ===\n", totals.generated_tokens,
                               hit_cap ? "true" : "false", out.text));
  }
  return out;
}

// Creates a context for this call alone and frees it on return, so no state carries over between
// runs. Prompt tokens are added to totals rather than set, so several runs can share one count.
LlmResult<GenerationOutput> generate_with_grammar(llama_model* model, const Prompt& prompt,
                                                  const GenerateRequest& request, const CancelFlag& cancel,
                                                  TokenTotals& totals, StreamSink* sink) {
  LlmContext context =
      KIVO_TRY(create_llm_context(model, request.context_size, request.threads, request.batch_threads));
  auto tokens = tokenize_prompt(llama_model_get_vocab(model), prompt);
  if (!tokens) return std::unexpected(LlmError::run(tokens.error()));
  totals.prompt_tokens += tokens->size();
  // A prompt that leaves no room for a reply fails before anything is decoded, with the text the
  // backend gives when it finds no free cache slot.
  if (tokens->size() >= context.size()) return std::unexpected(LlmError::run(decode_error(1)));
  const auto prefill_start = Clock::now();
  const DecodedPrompt decoded = KIVO_TRY(decode_prompt_tokens(context, *tokens, 0, cancel));
  const std::uint64_t prefill_ms = ms_since(prefill_start);
  GenerateTokensRequest gen;
  gen.grammar = request.grammar;
  gen.max_new_tokens = request.max_new_tokens;
  gen.repeat_penalty = request.repeat_penalty;
  gen.penalty_strength = kRepeatPenalty;
  gen.position = decoded.next_position;
  gen.logits_index = decoded.logits_index;
  GenerationOutput out = KIVO_TRY(generate_tokens(context, gen, cancel, totals, sink));
  out.prefill_ms = prefill_ms;
  return out;
}

// Reply and prompt share the 4096-token context. A prompt of 3500 tokens leaves 596 for the reply,
// less than the 1024 asked for, and hit_cap then tells the caller that the output may be cut.
LlmResult<StructuredRun> run_structured_prompt(SharedGenerationModel& model, const std::string& grammar,
                                               const Prompt& prompt, const CancelFlag& cancel) {
  const auto start = Clock::now();
  init_llama_backend();
  TokenTotals totals;
  GenerateRequest request;
  request.grammar = &grammar;
  request.context_size = 4096;
  request.max_new_tokens = 1024;
  request.threads = model.threads;
  request.batch_threads = model.batch_threads;
  request.repeat_penalty = false;
  StructuredRun run;
  run.output = KIVO_TRY(generate_with_grammar(model.model.get(), prompt, request, cancel, totals));
  run.stats.prompt_tokens = totals.prompt_tokens;
  run.stats.generated_tokens = totals.generated_tokens;
  // The context made for the run is already freed here, so the elapsed time includes its set-up
  // and release as well as both phases.
  run.stats.elapsed_ms = ms_since(start);
  run.stats.prefill_ms = run.output.prefill_ms;
  run.stats.generate_ms = run.output.generate_ms;
  run.stats.hit_cap = run.output.hit_cap;
  return run;
}

}  // namespace kivo::llm
