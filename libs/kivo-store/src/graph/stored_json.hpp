#pragma once
// JSON read back from a stored column. A text past the size or nesting limit is refused before the
// parser builds anything, and reads as a discarded value, like malformed text.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kivo/core/json_limits.hpp"

namespace kivo::store::graph {

inline constexpr std::size_t kMaxStoredJsonBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMaxStoredJsonDepth = 128;

inline nlohmann::json parse_stored_json(std::string_view text) {
  if (!kivo::check_json_limits(text, {kMaxStoredJsonBytes, kMaxStoredJsonDepth}))
    return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace kivo::store::graph
