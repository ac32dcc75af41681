#pragma once
// JSON read back from a stored column, by the one strict reader within the bounds below: a text past
// them, or one that is not strict JSON, reads as a discarded value.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kivo/core/json_read.hpp"

namespace kivo::store::graph {

inline constexpr std::size_t kMaxStoredJsonBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMaxStoredJsonDepth = 128;

inline nlohmann::json parse_stored_json(std::string_view text) {
  auto read = kivo::read_json<nlohmann::json>(text, {.max_bytes = kMaxStoredJsonBytes, .max_depth = kMaxStoredJsonDepth});
  if (!read) return nlohmann::json(nlohmann::json::value_t::discarded);
  return std::move(*read);
}

}  // namespace kivo::store::graph
