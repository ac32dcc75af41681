/*
 * Checks, trims, repairs and measures UTF-8 text, with ICU's macros decoding one code point at a
 * time and giving a negative value for an ill-formed sequence. The trims return views into the
 * caller's bytes, so those must outlive the result.
 */
#include "kivo/core/utf8.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kivo {

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t i = begin;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // Ill-formed bytes stop the trim and stay in the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t i = end;
    UChar32 c;
    // U8_PREV steps back from i but not past begin, so the two scans cannot cross; all-space text
    // leaves begin == n and gives an empty view.
    U8_PREV(s, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  const auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(ws) - b + 1);
}

std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::string out;
  out.reserve(s.size() + 8);
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t start = i;
    UChar32 c;
    // i moves past the whole ill-formed sequence, so a truncated three-byte character such as E2
    // 82 becomes one U+FFFD, not two.
    U8_NEXT(p, i, n, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

std::optional<std::string> too_long(const TextBound& bound, std::string_view text) {
  // Every byte that is not a continuation byte begins one character.
  std::size_t chars = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  // The bound is in code points, not bytes: C3 A9 counts once, and text of exactly max passes.
  if (chars <= bound.max) return std::nullopt;
  return std::string(bound.what) + " is too long (max " + std::to_string(bound.max) + ")";
}

}  // namespace kivo
