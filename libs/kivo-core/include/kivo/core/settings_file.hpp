#pragma once
// Reading and writing `config.toml`.
//
//   load_settings(path)   a missing file gives the defaults; a fault gives CoreError
//                         (io "reading {path}: ..." or invalid-input "{path} is not valid config: ...").
//   save_settings(s, path) writes the whole file through `config.toml.tmp` (owner-only permissions,
//                         flushed to disk), renames it into place and flushes the folder. When the file
//                         being replaced could not be loaded, it is first kept beside it as
//                         `config.toml.unreadable` (or `config.toml.unreadable-N`), never lost.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kivo/core/error.hpp"
#include "kivo/core/settings.hpp"

namespace kivo {

// One fault of the reader: its fixed text (for example "invalid type: string \"yes\", expected a
// boolean") and where in the document it stands (1-based; 0 when unknown).
struct SettingsFault {
  std::string text;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // "{text} at line {line}, column {column}". The line itself is not quoted: it may hold a secret.
  std::string describe() const;
};

// The largest settings file read; a larger one is refused like any unreadable file.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// Parses TOML text and builds a record from it (a missing key takes its default). Reads no file.
// Text over the size limit, or with keys of very many dotted parts or values nested very deep, is
// refused before it reaches the parser.
std::expected<Settings, SettingsFault> deserialize_settings_text(std::string_view toml_text);

// The whole document in its fixed layout; fails only for a workspace path that is not valid UTF-8
// ("path contains invalid UTF-8 characters").
std::expected<std::string, std::string> serialize_settings(const Settings& settings);

CoreResult<Settings> load_settings(const std::filesystem::path& path);
CoreResult<void> save_settings(const Settings& settings, const std::filesystem::path& path);

// One text as the writer quotes it (basic, literal, multi-line basic or multi-line literal form).
std::string quote_toml_string(std::string_view text);

// The path of the temporary file used while saving (extension replaced by "toml.tmp").
std::filesystem::path settings_temp_path(const std::filesystem::path& path);

}  // namespace kivo
