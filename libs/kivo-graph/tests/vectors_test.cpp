/*
 * Checks the embedding helpers: the byte form of a vector, cosine similarity, the running mean of
 * a profile, and the text built from a type's name and description. Inputs without a meaningful
 * result are expected to give an empty optional or, for the mean, a fresh start.
 */
#include "kivo/graph/vectors.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kivo::graph {
namespace {

TEST(EmbeddingVectors, BlobRoundTripsBitForBit) {
  std::vector<float> v(768);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(static_cast<float>(i)) * 1e3f;
  // Negative zero, the smallest subnormal and a NaN are values that a conversion through text or
  // arithmetic could change.
  v[0] = -0.0f;
  v[1] = std::numeric_limits<float>::denorm_min();
  v[2] = std::numeric_limits<float>::quiet_NaN();
  const auto blob = encode_embedding_blob(v);
  // 768 floats of 4 bytes each.
  ASSERT_EQ(blob.size(), 3072u);
  const auto back = decode_embedding_blob(blob);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Compares bits because NaN never equals itself and -0.0f equals 0.0f, so a float comparison
    // would fail on the one and miss a lost sign on the other.
    EXPECT_EQ(std::bit_cast<std::uint32_t>((*back)[i]), std::bit_cast<std::uint32_t>(v[i])) << i;
  }
  // Little-endian: 1.0f is 0x3F800000.
  EXPECT_EQ(encode_embedding_blob(std::vector<float>{1.0f}), (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F}));
  // Six bytes are not a whole number of 4-byte floats, while zero bytes are a valid empty vector.
  EXPECT_EQ(decode_embedding_blob(std::vector<std::uint8_t>(6)), std::nullopt);
  EXPECT_EQ(decode_embedding_blob(std::vector<std::uint8_t>{}), std::vector<float>{});
  EXPECT_TRUE(encode_embedding_blob(std::vector<float>{}).empty());
}

TEST(EmbeddingVectors, Cosine) {
  const std::vector<float> a = {0.3f, -1.5f, 2.0f, 4.0f};
  const std::vector<float> neg = {-0.3f, 1.5f, -2.0f, -4.0f};
  const std::vector<float> ortho = {1.0f, 0.0f};
  const std::vector<float> ortho2 = {0.0f, 3.0f};
  EXPECT_NEAR(*cosine_similarity(a, a), 1.0f, 1e-6f);
  EXPECT_NEAR(*cosine_similarity(a, neg), -1.0f, 1e-6f);
  EXPECT_EQ(*cosine_similarity(ortho, ortho2), 0.0f);
  // A zero vector has no direction, as its norm would be a zero divisor; empty vectors and unequal
  // lengths have no similarity either.
  EXPECT_EQ(cosine_similarity(a, std::vector<float>(4, 0.0f)), std::nullopt);
  EXPECT_EQ(cosine_similarity(std::vector<float>{}, std::vector<float>{}), std::nullopt);
  EXPECT_EQ(cosine_similarity(a, ortho), std::nullopt);
}

TEST(EmbeddingVectors, ProfileMean) {
  const std::vector<float> fives(3, 5.0f);
  // Three earlier vectors of ones and one of fives: (1 * 3 + 5) / 4 = 2, with the count raised to
  // 4.
  const auto m = update_profile_mean(std::vector<float>(3, 1.0f), 3, fives);
  EXPECT_EQ(m.vector, std::vector<float>(3, 2.0f));
  EXPECT_EQ(m.count, 4);
  // No profile, a count of zero or below, or a different length discards the old mean, so the new
  // vector stands alone with count 1.
  for (const auto& [profile, n] :
       std::vector<std::pair<std::optional<std::vector<float>>, std::int64_t>>{{std::nullopt, 7},
                                                                               {std::vector<float>(3, 1.0f), 0},
                                                                               {std::vector<float>(3, 1.0f), -2},
                                                                               {std::vector<float>(2, 1.0f), 3}}) {
    const auto fresh = update_profile_mean(profile, n, fives);
    EXPECT_EQ(fresh.vector, fives);
    EXPECT_EQ(fresh.count, 1);
  }
}

TEST(EmbeddingVectors, TypeEmbeddingText) {
  EXPECT_EQ(type_embedding_text("Person", "A human being"), "Person\nA human being");
  // A blank description drops the line break too.
  EXPECT_EQ(type_embedding_text("  Person ", " \t "), "Person");
  EXPECT_EQ(type_embedding_text(" Person", "  A human being\n"), "Person\nA human being");
}

}  // namespace
}  // namespace kivo::graph
