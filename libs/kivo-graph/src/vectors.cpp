/*
 * Stores float vectors as bytes and reads them back, scores how alike two vectors are, folds a new
 * vector into a running mean, and builds the text to embed for a type. The functions share no
 * state, but encoding and decoding must agree on the byte order. Decoding and scoring return an
 * empty optional for input they can't use.
 */
#include "kivo/graph/vectors.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "unicode.hpp"

namespace kivo::graph {

std::vector<std::uint8_t> encode_embedding_blob(std::span<const float> vector) {
  std::vector<std::uint8_t> blob;
  blob.reserve(vector.size() * 4);
  for (const float f : vector) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    // Low byte first on any host: 1.0f has the bits 0x3F800000 and is stored as 00 00 80 3F.
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return blob;
}

std::optional<std::vector<float>> decode_embedding_blob(std::span<const std::uint8_t> blob) {
  if (blob.size() % 4 != 0) return std::nullopt;
  std::vector<float> out;
  out.reserve(blob.size() / 4);
  for (std::size_t i = 0; i < blob.size(); i += 4) {
    const std::uint32_t bits = static_cast<std::uint32_t>(blob[i]) | (static_cast<std::uint32_t>(blob[i + 1]) << 8) |
                               (static_cast<std::uint32_t>(blob[i + 2]) << 16) |
                               (static_cast<std::uint32_t>(blob[i + 3]) << 24);
    out.push_back(std::bit_cast<float>(bits));
  }
  return out;
}

std::optional<float> cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size() || a.empty()) return std::nullopt;
  float dot = 0.0f;
  float aa = 0.0f;
  float bb = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  // Tests the sums, not the components, so values whose squares underflow to zero also count as a
  // zero vector.
  if (aa == 0.0f || bb == 0.0f) return std::nullopt;
  return dot / (std::sqrt(aa) * std::sqrt(bb));
}

ProfileMean update_profile_mean(const std::optional<std::vector<float>>& profile, std::int64_t n,
                                std::span<const float> next) {
  // Without a usable profile the mean starts over from next, with a count of 1.
  if (!profile || n <= 0 || profile->size() != next.size()) return {std::vector<float>(next.begin(), next.end()), 1};
  const auto nf = static_cast<float>(n);
  ProfileMean out{std::vector<float>(next.size()), n + 1};
  // A mean of 2 over n = 3 with a next value of 6 gives (2 * 3 + 6) / 4 = 3.
  for (std::size_t i = 0; i < next.size(); ++i) out.vector[i] = ((*profile)[i] * nf + next[i]) / (nf + 1.0f);
  return out;
}

std::string type_embedding_text(std::string_view label, std::string_view description) {
  std::string out(uni::trim(label));
  const std::string_view d = uni::trim(description);
  if (!d.empty()) {
    out.push_back('\n');
    out += d;
  }
  return out;
}

}  // namespace kivo::graph
