#pragma once
// Embedding vectors: the one storage form (4 little-endian bytes per 32-bit float, no header), the one
// similarity measure, and the running mean of an entity profile.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::graph {

std::vector<std::uint8_t> encode_embedding_blob(std::span<const float> vector);
// None when the blob's length is not a multiple of 4.
std::optional<std::vector<float>> decode_embedding_blob(std::span<const std::uint8_t> blob);

// None for vectors of different lengths, an empty vector or a vector of zeros.
std::optional<float> cosine_similarity(std::span<const float> a, std::span<const float> b);

struct ProfileMean {
  std::vector<float> vector;
  std::int64_t count = 0;
};
// Folds `next` into a profile averaged over `n` vectors; a missing profile, n <= 0 or another width
// starts over with `next` and count 1.
ProfileMean update_profile_mean(const std::optional<std::vector<float>>& profile, std::int64_t n,
                                std::span<const float> next);

// The text embedded for a class's long vector or a relation type's vector: the trimmed label, then a
// line feed and the trimmed description when there is one.
std::string type_embedding_text(std::string_view label, std::string_view description);

}  // namespace kivo::graph
