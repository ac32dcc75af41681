#pragma once
// Sums of sizes and counts that stop at the largest (or smallest) value instead of wrapping, and the
// size of the files directly inside a folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

namespace kivo {

// a + b, stopping at the largest or smallest signed 64-bit value where a plain add would overflow.
constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Total size of the regular files directly inside `folder` (one listing, not recursive; folders and
// links add 0; an entry that cannot be read is skipped; each size capped at 2^63-1, the sum
// saturating there); 0 without a folder or when it cannot be listed.
std::int64_t sum_folder_bytes(const std::optional<std::filesystem::path>& folder);

// The same sum where a folder that is not there holds 0 bytes, and one that is there but cannot be
// listed (refused, or not a folder) is the listing's error: its size is not known.
std::expected<std::int64_t, std::error_code> listed_folder_bytes(const std::filesystem::path& folder);

}  // namespace kivo
