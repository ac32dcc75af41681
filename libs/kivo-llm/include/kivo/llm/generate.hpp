#pragma once
// The generation loop: a prompt decoded in batches of 512 into a fresh context, then greedy sampling
// under an optional GBNF grammar and an optional repetition penalty until the model ends its turn or
// the token cap is reached; cancellation before every batch and token, streaming of whole characters.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/core/cancel.hpp"
#include "kivo/llm/engine.hpp"
#include "kivo/llm/error.hpp"
#include "kivo/llm/prompt.hpp"

namespace kivo::llm {

struct GenerationOutput {
  std::string text;  // invalid UTF-8 replaced by U+FFFD; the end-of-generation token not included
  std::uint64_t prefill_ms = 0;
  std::uint64_t generate_ms = 0;
  bool hit_cap = false;
};

struct TokenTotals {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t generated_tokens = 0;
};

struct LlmRunStats {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t generated_tokens = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t prefill_ms = 0;
  std::uint64_t generate_ms = 0;
  std::uint64_t cached_tokens = 0;
  bool hit_cap = false;
  friend bool operator==(const LlmRunStats&, const LlmRunStats&) = default;
};

// The receiver of streamed text: bytes of a character not yet whole, and the caller's callback,
// which only ever receives valid UTF-8 made of whole characters.
struct StreamSink {
  std::string pending;
  std::function<void(std::string_view)> callback;
};

// Appends one token's bytes to the pending bytes and returns the text that has become whole. A
// byte sequence that can never become a character is returned as U+FFFD (the text after it is
// kept); only an unfinished character at the end stays pending.
std::optional<std::string> decode_stream_piece(std::string& pending, std::string_view piece);

// Turns bytes into text, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

inline constexpr float kRepeatPenalty = 1.05f;

struct GenerateRequest {
  const std::string* grammar = nullptr;  // GBNF with start rule "root", or none
  std::uint32_t context_size = 4096;
  std::uint64_t max_new_tokens = 1024;
  std::uint32_t threads = 4;
  std::uint32_t batch_threads = 8;
  bool repeat_penalty = false;
};

// Context, prompt and generation in one call (repetition strength 1.05 when the penalty is on).
LlmResult<GenerationOutput> generate_with_grammar(llama_model* model, const Prompt& prompt,
                                                  const GenerateRequest& request, const CancelFlag& cancel,
                                                  TokenTotals& totals, StreamSink* sink = nullptr);

// 4096-token context, at most 1024 new tokens, no penalty, the shared model's thread counts.
struct StructuredRun {
  GenerationOutput output;
  LlmRunStats stats;
};
LlmResult<StructuredRun> run_structured_prompt(SharedGenerationModel& model, const std::string& grammar,
                                               const Prompt& prompt, const CancelFlag& cancel);

struct DecodedPrompt {
  std::int32_t next_position = 0;
  std::int32_t logits_index = 0;
};
// Decodes tokens into sequence 0, the first at `start`; logits only for the last token.
LlmResult<DecodedPrompt> decode_prompt_tokens(LlmContext& context, const Tokens& tokens, std::int32_t start,
                                              const CancelFlag& cancel);

struct GenerateTokensRequest {
  const std::string* grammar = nullptr;
  std::uint64_t max_new_tokens = 1024;
  bool repeat_penalty = false;
  float penalty_strength = kRepeatPenalty;
  std::int32_t position = 0;
  std::int32_t logits_index = 0;
};
// Samples from the logits at the given index of the last decoded batch, then generates. New tokens
// are capped by what the context has left after `position`.
LlmResult<GenerationOutput> generate_tokens(LlmContext& context, const GenerateTokensRequest& request,
                                            const CancelFlag& cancel, TokenTotals& totals, StreamSink* sink = nullptr);

}  // namespace kivo::llm
