#pragma once
// nlohmann's parser behind the bounds of json_limits.hpp, for callers that work with nlohmann values.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kivo/core/json_limits.hpp"

namespace kivo {

// One JSON value, or why not: over a limit (the sentence names it) or "the text is not valid JSON".
template <class Json = nlohmann::ordered_json>
std::expected<Json, std::string> read_bounded_json(std::string_view text, const JsonLimits& limits = {}) {
  if (auto within = check_json_limits(text, limits); !within) return std::unexpected(within.error());
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("the text is not valid JSON"));
  return value;
}

}  // namespace kivo
