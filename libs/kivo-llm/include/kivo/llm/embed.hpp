#pragma once
// Embeddings: texts to unit-length vectors with the loaded embedding model, up to 8 texts and 2048
// tokens decoded together.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/core/cancel.hpp"
#include "kivo/llm/engine.hpp"
#include "kivo/llm/error.hpp"
#include "kivo/llm/prompt.hpp"

namespace kivo::llm {

enum class EmbeddingKind : std::uint8_t { document = 0, query = 1 };

inline constexpr std::size_t kEmbeddingGroupTexts = 8;
inline constexpr std::uint64_t kEmbeddingGroupTokens = 2048;

// Groups of consecutive texts by their token counts: a group always takes its first text, then more
// while it holds fewer than 8 texts and the token total stays at or below 2048. (first, count) pairs.
std::vector<std::pair<std::size_t, std::size_t>> plan_embedding_groups(const std::vector<std::size_t>& token_counts);

// The tokens one text is embedded from: the kind's prefix and the trimmed text, read as plain text (a
// control token's spelling in it stays characters), with the model's own start and end tokens, cut
// to the model's input length.
LlmResult<Tokens> embedding_input_tokens(const EmbeddingModel& model, std::string_view text, EmbeddingKind kind);

LlmResult<std::vector<std::vector<float>>> embed_texts(const EmbeddingModel& model,
                                                       const std::vector<std::string>& texts, EmbeddingKind kind,
                                                       std::uint32_t threads, std::uint32_t batch_threads,
                                                       const CancelFlag& cancel);

}  // namespace kivo::llm
