#pragma once
// The bounds every JSON text from outside the process is held to before anything is built from it:
// a page's envelope, command arguments, a model's reply, a JSON column read back from the database.
// `check_json_limits` looks at the size and the nesting depth only (brackets inside strings do not
// count), so any parser that runs after it sees a text it can read without exhausting the stack;
// `read_bounded_json` is that check followed by nlohmann's parser.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace kivo {

struct JsonLimits {
  std::size_t max_bytes = std::size_t(32) << 20;  // 32 MiB: a pasted note or an ontology pack fits
  std::size_t max_depth = 128;                    // arrays and objects inside one another
};

// Whether arrays and objects nest at most `limit` deep.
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

// Nothing when the text is within both limits; else a lower-case sentence naming the limit passed.
inline std::expected<void, std::string> check_json_limits(std::string_view text, const JsonLimits& limits = {}) {
  if (text.size() > limits.max_bytes)
    return std::unexpected("the JSON text is larger than " + std::to_string(limits.max_bytes) + " bytes");
  if (!json_nesting_within(text, limits.max_depth))
    return std::unexpected("the JSON text nests deeper than " + std::to_string(limits.max_depth) + " levels");
  return {};
}

}  // namespace kivo
