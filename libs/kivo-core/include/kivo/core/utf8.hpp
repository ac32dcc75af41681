#pragma once
// The UTF-8 text helpers shared by the libraries: the one strict check, the one repair and the one trim,
// and the length bound of a free-text field.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Trims every Unicode White_Space character from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);
// Trims the ASCII white space of the C locale (space, tab, line feed, vertical tab, form feed,
// carriage return) from both ends: for protocol and file-format text, where other spaces are content.
std::string_view trim_ascii_space(std::string_view text);
// `s` itself when it is well-formed, else with each ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// The longest text a field takes, in characters (Unicode scalar values), and the field as a
// refusal names it, capitalised.
struct TextBound {
  std::string_view what;
  std::size_t max;
};
// "{what} is too long (max {max})" when `text` holds more characters than the bound; none otherwise.
std::optional<std::string> too_long(const TextBound& bound, std::string_view text);

}  // namespace kivo
