#pragma once
// Internal: the TOML side of the settings reader.
#include <expected>
#include <string>

#include <toml++/toml.h>

#include "kivo/core/settings.hpp"
#include "kivo/core/settings_file.hpp"

namespace kivo::settings_toml {

struct Fault {
  std::string text;
  toml::source_position pos;
};

// The reader over a parsed document: a complete record or the first fault, in document order.
std::expected<Settings, Fault> deserialize_settings(const toml::table& root);

// The TOML library's number-range faults in the reader's own words.
std::string translate_parse_fault(std::string_view description);

}  // namespace kivo::settings_toml
