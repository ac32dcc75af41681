#pragma once
// The data folder layout: the path builders (none touches the file system), the creation of the
// folder tree at start-up, and the rule that turns a path stored in the database back into a file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/store/error.hpp"

namespace kivo::store {

using std::filesystem::path;

path config_file_path(const path& data_dir);                              // config.toml
path database_path(const path& data_dir);                                 // kivo.sqlite
path logs_dir(const path& data_dir);                                      // logs
path default_models_dir(const path& data_dir);                            // models
path meetings_dir(const path& data_dir);                                  // meetings
path dictations_dir(const path& data_dir);                                // dictations
path meeting_dir(const path& data_dir, std::int64_t id);                  // meetings/<id>
path meeting_audio_dir(const path& data_dir, std::int64_t id);            // meetings/<id>/audio
path meeting_screen_dir(const path& data_dir, std::int64_t id);           // meetings/<id>/screen
path dictation_audio_path_for_id(const path& data_dir, std::int64_t id);  // dictations/<id>.wav
path dictation_audio_path(const path& data_dir, std::string_view key);    // dictations/<key>.wav

// Stored forms (relative, forward slashes), as written into the database.
std::string meeting_audio_rel_path(std::int64_t id);    // meetings/<id>/audio
std::string meeting_screen_rel_path(std::int64_t id);   // meetings/<id>/screen
std::string dictation_audio_rel_path(std::int64_t id);  // dictations/<id>.wav

// Creates the data folder, then logs, models, meetings, dictations; stops at the first failure
// with Io naming that folder.
StoreResult<void> create_data_folders(const path& data_dir);

// The file a stored relative path names under the data folder, or nothing when the stored path is
// absolute, rooted, carries a drive or UNC prefix, or holds a ".." component.
std::optional<path> resolve_stored_path(const path& data_dir, std::string_view stored);
// The file of a stored dictation audio path: only "dictations/<name>" (either separator) names one;
// any other stored path, even one inside the data folder, names no audio file.
std::optional<path> resolve_dictation_audio_path(const path& data_dir, std::string_view stored);

}  // namespace kivo::store
