#pragma once
// JSON read back from a stored column. A text past the size or nesting limit is refused before the
// parser builds anything, and reads as a discarded value, like malformed text.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::store::graph {

inline constexpr std::size_t kMaxStoredJsonBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMaxStoredJsonDepth = 128;

// Whether arrays and objects nest at most `limit` deep (brackets inside strings do not count).
inline bool json_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

inline nlohmann::json parse_stored_json(std::string_view text) {
  if (text.size() > kMaxStoredJsonBytes || !json_nesting_within(text, kMaxStoredJsonDepth))
    return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace kivo::store::graph
