#pragma once
// Dictation audio retention and history pruning: expire dictation audio by its retention setting,
// sweep orphan files out of the dictations folder, purge all dictation audio, prune history rows by
// age, and the history record as the front end receives it. None of these fails for the caller:
// failures are logged as warnings. The audio operations lock the store only around each store call,
// never while deleting files.
//
// Audio still being written: the dictation session writes `dictations/<correlation id>.wav` before
// its history row exists, then renames it to `<id>.wav` and stores the path. Until the path is
// stored no row names the file, so the session holds an AudioInProgress for each name it uses; the
// orphan sweep leaves those files alone.
//
//   auto hold = kivo::store::hold_dictation_audio("d1234-7.wav");
//   ... capture, insert the row, rename, hold.add("42.wav"), set_history_audio_file ...
//   // hold goes away: the files are ordinary again
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/retention.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/history.hpp"

namespace kivo::store {

// File names in the dictations folder that the orphan sweep must not delete while this lives.
class AudioInProgress {
 public:
  AudioInProgress() = default;
  AudioInProgress(AudioInProgress&& o) noexcept : names_(std::move(o.names_)) { o.names_.clear(); }
  AudioInProgress& operator=(AudioInProgress&& o) noexcept;
  AudioInProgress(const AudioInProgress&) = delete;
  ~AudioInProgress();

  // Adds another file name (a name only, such as "42.wav").
  void add(std::string file_name);
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

[[nodiscard]] AudioInProgress hold_dictation_audio(std::string file_name);
// True while some AudioInProgress holds the name.
bool dictation_audio_in_progress(std::string_view file_name);

// Expires stored audio by `retention` (never: all; n days: older rows; forever: none), deletes those
// files, then deletes every unreferenced regular file of the dictations folder except those in
// progress. Returns the bytes freed.
std::uint64_t sweep_dictation_audio(const StoreHandle& store, const std::filesystem::path& data_dir,
                                    const Retention& retention);
// Where recordings found without a record are kept: the data folder's "recovered-recordings".
std::filesystem::path kept_recordings_dir(const std::filesystem::path& data_dir);
// The regular files of the dictations folder that no history row names and no dictation is still
// writing, by name: recordings the database does not know (a database lost, emptied or put back from
// an older copy), never to be swept. An error when the rows cannot be read; none when the folder
// cannot be listed.
StoreResult<std::vector<std::filesystem::path>> unlisted_dictation_audio(const Connection& db,
                                                                         const std::filesystem::path& data_dir);
// A delete renames the recording to "<name>.deleting" before its row goes, and removes it after: a
// delete cut short leaves the set-aside name, which the next start settles with
// `settle_set_aside_dictation_audio` (back to its name when a row still names it, else removed).
inline constexpr std::string_view kSetAsideSuffix = ".deleting";
std::filesystem::path set_aside_path(const std::filesystem::path& file);
StoreResult<std::uint64_t> settle_set_aside_dictation_audio(const Connection& db,
                                                            const std::filesystem::path& data_dir);
// An io error when the dictations folder is there but cannot be read (none when it is missing): a
// delete of every recording must not answer that it removed them.
std::optional<StoreError> dictations_folder_unreadable(const std::filesystem::path& data_dir);
// Moves `files` into `kept_recordings_dir`, made when missing, where no sweep ever looks; a name
// already there gets a number before its extension. A file that cannot be moved stays where it is,
// with a warning. Returns the files moved.
std::uint64_t keep_dictation_audio(const std::filesystem::path& data_dir, std::span<const std::filesystem::path> files);
// The file's size when it could be removed, else 0 (with a warning).
std::uint64_t delete_audio_file(const std::filesystem::path& file);
// never: rows before the current second; n days: older rows; forever: nothing. Rows removed; a
// store failure is logged and answered (never counted as nothing removed).
StoreResult<std::uint64_t> prune_history_by_retention(const Connection& db, const Retention& retention);
// The same on the shared store, a few hundred rows a hold of its lock, each committed.
StoreResult<std::uint64_t> prune_history_by_retention(const StoreHandle& store, const Retention& retention);

// The entry as its field list writes it (history.hpp): what `kivo://history` carries.
std::string serialize_history_entry(const HistoryEntry& entry);

}  // namespace kivo::store
