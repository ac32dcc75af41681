#pragma once
// UTF-8 checks shared by the libraries.
#include <string>
#include <string_view>

namespace kivo {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` itself when it is well-formed, else with each ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

}  // namespace kivo
