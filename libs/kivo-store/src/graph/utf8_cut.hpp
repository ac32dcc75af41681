#pragma once
// The first n characters (Unicode scalar values) of UTF-8 text, cut on a character boundary.
#include <cstddef>
#include <string_view>

namespace kivo::store::graph::detail {

inline std::string_view cut_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == n) return text.substr(0, i);
    ++chars;
  }
  return text;
}

}  // namespace kivo::store::graph::detail
