#pragma once
// Character-level services of the graph library (ICU underneath). Decoding never fails: each
// ill-formed UTF-8 sequence decodes as one U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::graph::uni {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar value at `pos` and advances `pos` past it.
char32_t next(std::string_view s, std::size_t& pos);
void append(std::string& out, char32_t c);
std::u32string decode(std::string_view s);
std::size_t scalar_count(std::string_view s);

bool is_white_space(char32_t c);  // White_Space
bool is_alphabetic(char32_t c);   // Alphabetic
bool is_numeric(char32_t c);      // general category Nd, Nl or No
bool is_alphanumeric(char32_t c);
bool is_lowercase(char32_t c);  // Lowercase
bool is_uppercase(char32_t c);  // Uppercase

// The full lowercase mapping of a whole text (root locale, context such as a final sigma honoured).
std::string lower(std::string_view s);
// The full lowercase mapping of one character, appended to `out` (one to three characters).
void append_lower(std::string& out, char32_t c);

// White_Space trimmed at both ends, or at the end only.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

// The first `n` scalar values of `s` (all of it when shorter).
std::string_view prefix_chars(std::string_view s, std::size_t n);

}  // namespace kivo::graph::uni
