#pragma once
// Classifying UTF-8 sequences one at a time, for the lossy decoder and the streaming sink.
#include <cstddef>
#include <string_view>

namespace kivo::llm::detail {

enum class Seq { whole, invalid, incomplete };

// The sequence starting at s[i]: its length when whole; when invalid, the length of its maximal
// invalid part (at least 1); when it runs off the end while still possibly valid, the bytes left.
inline Seq classify_utf8(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    len = 1;
    return Seq::whole;
  }
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 == 0xE0) {
    n = 3, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    n = 3;
  } else if (b0 == 0xED) {
    n = 3, hi = 0x9F;
  } else if (b0 == 0xF0) {
    n = 4, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    n = 4;
  } else if (b0 == 0xF4) {
    n = 4, hi = 0x8F;
  } else {
    len = 1;
    return Seq::invalid;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) {
      len = k;
      return Seq::incomplete;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      len = k;
      return Seq::invalid;
    }
  }
  len = n;
  return Seq::whole;
}

}  // namespace kivo::llm::detail
