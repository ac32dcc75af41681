/*
 * Builds the places of the store's files under one data directory and turns paths kept as text
 * back into real ones. The path builders only join names and never touch the disk;
 * create_data_folders makes the top folders. The *_rel_path functions write a location relative to
 * the data directory as text, and the two resolvers read such text back, answering nullopt for a
 * form they refuse.
 */
#include "kivo/store/paths.hpp"

#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace kivo::store {

path config_file_path(const path& d) { return d / "config.toml"; }
path database_path(const path& d) { return d / "kivo.sqlite"; }
path logs_dir(const path& d) { return d / "logs"; }
path default_models_dir(const path& d) { return d / "models"; }
path meetings_dir(const path& d) { return d / "meetings"; }
path dictations_dir(const path& d) { return d / "dictations"; }
path meeting_dir(const path& d, std::int64_t id) { return meetings_dir(d) / std::to_string(id); }
path meeting_audio_dir(const path& d, std::int64_t id) { return meeting_dir(d, id) / "audio"; }
path meeting_screen_dir(const path& d, std::int64_t id) { return meeting_dir(d, id) / "screen"; }
path dictation_audio_path_for_id(const path& d, std::int64_t id) {
  return dictations_dir(d) / (std::to_string(id) + ".wav");
}
path dictation_audio_path(const path& d, std::string_view key) {
  return dictations_dir(d) / (std::string(key) + ".wav");
}

// The text must stay in step with meeting_audio_dir: id 7 gives "meetings/7/audio", the same
// folder without the data directory in front. The separator is "/" on every platform.
std::string meeting_audio_rel_path(std::int64_t id) { return fmt::format("meetings/{}/audio", id); }
std::string meeting_screen_rel_path(std::int64_t id) { return fmt::format("meetings/{}/screen", id); }
std::string dictation_audio_rel_path(std::int64_t id) { return fmt::format("dictations/{}.wav", id); }

// A folder that already exists is no error, so repeated calls are fine. The first failure ends the
// loop and names its folder; folders made before it stay.
StoreResult<void> create_data_folders(const path& d) {
  const std::vector<path> folders{d, logs_dir(d), default_models_dir(d), meetings_dir(d), dictations_dir(d)};
  for (const path& f : folders) {
    std::error_code ec;
    std::filesystem::create_directories(f, ec);
    if (ec) return std::unexpected(store_io_error(f, ec));
  }
  return {};
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Also catches "C:x", which is relative to a drive's current folder and so does not count as
// absolute.
bool is_drive_letter(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

}  // namespace

std::optional<path> resolve_stored_path(const path& data_dir, std::string_view stored) {
  // Roots and prefixes of either platform are refused: "/x", "\x", "C:", "C:\x", "\\server\share",
  // "\\?\...", "\\.\...". Stored paths never carry any of them.
  if (!stored.empty() && is_separator(stored.front())) return std::nullopt;
  if (is_drive_letter(stored)) return std::nullopt;
  if (stored.find('\0') != std::string_view::npos) return std::nullopt;
  if (path(std::string(stored)).is_absolute()) return std::nullopt;

  // Components, split at either separator; "." is fine, ".." is refused.
  path out = data_dir;
  std::size_t i = 0;
  // With <= an empty text still gets one pass and a trailing separator yields one last empty part.
  // "a//b" splits into "a", "" and "b"; the empty part is skipped, and an empty text resolves to
  // data_dir itself.
  while (i <= stored.size()) {
    std::size_t j = i;
    while (j < stored.size() && !is_separator(stored[j])) ++j;
    std::string_view part = stored.substr(i, j - i);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    i = j + 1;
  }
  return out;
}

std::optional<path> resolve_dictation_audio_path(const path& data_dir, std::string_view stored) {
  auto file = resolve_stored_path(data_dir, stored);
  if (!file) return std::nullopt;
  // Exactly "dictations" and one file name, split at either separator; nothing else is audio.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= stored.size()) {
    std::size_t j = i;
    while (j < stored.size() && !is_separator(stored[j])) ++j;
    parts.push_back(stored.substr(i, j - i));
    i = j + 1;
  }
  // Empty and "." parts are counted here, unlike in resolve_stored_path: "dictations//x.wav" and
  // "./dictations/x.wav" have three parts and are refused. A ".." was already refused by the call
  // above.
  if (parts.size() != 2 || parts[0] != "dictations" || parts[1].empty() || parts[1] == ".") return std::nullopt;
  return dictations_dir(data_dir) / std::string(parts[1]);
}

}  // namespace kivo::store
