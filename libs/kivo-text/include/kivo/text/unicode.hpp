#pragma once
// The Unicode services the formatting stages use (ICU underneath): UTF-8 decoding that never fails
// (an invalid sequence becomes U+FFFD), NFC, the full and the one-character lowercase, and the
// character properties the stages test. The UTF-8 check, repair and trim are kivo-core's
// (is_valid_utf8, to_valid_utf8, trim_unicode_space).
#include <cstddef>
#include <string>
#include <string_view>

#include "kivo/core/utf8.hpp"

namespace kivo::text::uni {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar value at `pos` (advancing it); an invalid sequence yields U+FFFD.
char32_t next_multibyte(std::string_view s, std::size_t& pos);  // the lead byte is not ASCII
inline char32_t next(std::string_view s, std::size_t& pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  return next_multibyte(s, pos);
}
// Decodes the scalar value ending at `pos` (moving it back).
char32_t prev(std::string_view s, std::size_t& pos);

std::u32string decode(std::string_view s);
void append(std::string& out, char32_t c);
std::string encode(std::u32string_view s);

std::size_t scalar_count(std::string_view s);

std::string nfc(std::string_view s);
// The full Unicode lowercase mapping (a character may become several).
std::string lower_full(std::string_view s);
// NFC, then the full lowercase: the comparison form of a word.
std::string comparison_form(std::string_view s);
// One character's lowercase when that mapping is exactly one character; else the character itself.
char32_t lower_single(char32_t c);
// The full uppercase mapping of one character.
std::u32string upper_full(char32_t c);

// The character properties; ASCII is answered here, the rest by the Unicode tables (*_beyond_ascii).
bool is_white_space_beyond_ascii(char32_t c);
bool is_alphabetic_beyond_ascii(char32_t c);
bool is_uppercase_beyond_ascii(char32_t c);
bool is_numeric_beyond_ascii(char32_t c);
bool is_word_beyond_ascii(char32_t c);

// White_Space
inline bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return is_white_space_beyond_ascii(c);
}
// Alphabetic
inline bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return is_alphabetic_beyond_ascii(c);
}
// Uppercase
inline bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return is_uppercase_beyond_ascii(c);
}
// General category Nd, Nl or No
inline bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return is_numeric_beyond_ascii(c);
}
// Alphabetic or Nd/Nl/No
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
// A regular-expression word character: Alphabetic, marks, decimal digits, connector punctuation,
// join controls.
inline bool is_word(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
  return is_word_beyond_ascii(c);
}

}  // namespace kivo::text::uni
