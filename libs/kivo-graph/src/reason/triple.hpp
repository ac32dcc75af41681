#pragma once
// Hash keys of the reasoner's working state.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kivo::graph::detail {

inline std::size_t mix(std::size_t h, std::int64_t v) {
  // boost-style combine over a 64-bit multiplicative hash of the value
  const auto x = static_cast<std::uint64_t>(v) * 0x9E3779B97F4A7C15ull;
  return h ^ (static_cast<std::size_t>(x ^ (x >> 29)) + 0x9E3779B9u + (h << 6) + (h >> 2));
}

struct Pair {
  std::int64_t a = 0;
  std::int64_t b = 0;
  friend bool operator==(const Pair&, const Pair&) = default;
};

struct Triple {
  std::int64_t p = 0;
  std::int64_t s = 0;
  std::int64_t o = 0;
  friend bool operator==(const Triple&, const Triple&) = default;
  friend auto operator<=>(const Triple&, const Triple&) = default;
};

struct PairHash {
  std::size_t operator()(const Pair& k) const { return mix(mix(0, k.a), k.b); }
};
struct TripleHash {
  std::size_t operator()(const Triple& k) const { return mix(mix(mix(0, k.p), k.s), k.o); }
};

}  // namespace kivo::graph::detail
