#pragma once
// Meeting retention: the three windows (video, kept audio, whole meetings), each meeting's media
// folders set aside before its row lets go of them and removed after (a folder that cannot be set
// aside keeps its row, so the next sweep tries again); the hourly thread `kivo-meeting-retention`; and the one folder
// deletion rule shared with the delete and purge commands.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/clock.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/meetings.hpp"

namespace kivo::meeting {

inline constexpr auto kRetentionEvery = std::chrono::seconds(3600);

// The day count a retention window passes to the store: never 0, n days n, forever none.
std::optional<std::uint32_t> retention_days(const Retention& r);

// Deletes stored meeting folder texts under the data folder. Only `meetings/<id>/audio` and
// `meetings/<id>/screen` are ever removed, checked again after links are resolved; anything else
// ("meetings", ".", a linked parent) is refused with a warning. `refusal` is that warning's text.
struct FolderDeleteTexts {
  std::string_view refused = "refusing to delete a meeting directory that resolves outside the root";
  std::string_view failed = "could not delete a meeting's media";
};
inline constexpr FolderDeleteTexts kPruneTexts{"refusing to prune a meeting directory that resolves outside the root",
                                               "could not prune meeting media"};
// Answers a sentence per folder that could not be removed (a refused folder is not one: it was
// never the meeting's to remove).
std::vector<std::string> delete_meeting_media_dirs(const std::filesystem::path& data_dir,
                                                   std::span<const std::string> folders, FolderDeleteTexts texts = {});

// Runs a step with the store's connection (under its lock, or the connection the launch holds).
using WithConnection = std::function<void(const std::function<void(const store::Connection&)>&)>;

// What a release of meeting media did: the meetings released, and a sentence per meeting whose
// folders could not be removed (that meeting's row still names them).
struct MediaRelease {
  std::int64_t released = 0;
  std::vector<std::string> failures;
  std::optional<std::string> store_error;
  bool ok() const { return failures.empty() && !store_error; }
  // One sentence for an answer: empty when all went well.
  std::string sentence() const;
};

// What a delete of one meeting's folders did: a sentence when a folder could not be set aside (the
// meeting and all its files are kept), or the row write's error (its files were put back).
struct MeetingDelete {
  std::optional<std::string> kept;
  std::optional<std::string> store_error;
};
using RowWrite = std::function<store::StoreResult<void>(const store::Connection&)>;

// Deletes one meeting's folders (its audio, and with `with_video` its screen) around `row_write`,
// which lets go of them: every file is first renamed to "<name>.deleting" (a file that cannot be
// puts the others back), then the row is written (a refusal puts them back), then the folders go. A
// delete cut short at any of its writes is settled by the next start
// (`settle_set_aside_meeting_media`), so a row never names a folder that is gone.
MeetingDelete delete_meeting_media(const WithConnection& with_db, const std::filesystem::path& data_dir,
                                   const store::MeetingMedia& m, bool with_video, const RowWrite& row_write,
                                   FolderDeleteTexts texts = {});

// One scope of meeting media: the meetings it takes are read, and each is deleted as above (the
// connection taken only for the row write), its row cleared or deleted. `spare` is never taken (the live meeting).
MediaRelease release_meeting_media(const WithConnection& with_db, const std::filesystem::path& data_dir,
                                   store::MediaScope scope, std::optional<std::uint32_t> days,
                                   std::optional<std::int64_t> spare = std::nullopt, FolderDeleteTexts texts = {});

// Applies the three windows in order (video, audio, whole meetings); failures are logged and the
// other windows still run.
void prune_meeting_windows(const WithConnection& with_db, const std::filesystem::path& data_dir,
                           const MeetingOptions& options);

// One sweep: the windows, the store lock taken for each store step and released while folders go.
void prune_old_meetings(const store::StoreHandle& store, const std::filesystem::path& data_dir,
                        const MeetingOptions& options);

// The body of `kivo-meeting-retention`: every hour on `clock`, a sweep with the options read then.
// Returns when `keep_running` says no (the program's thread never stops; tests end it).
void run_meeting_retention(store::StoreHandle store, std::filesystem::path data_dir,
                           std::function<MeetingOptions()> options, const Clock& clock,
                           std::function<bool()> keep_running);

}  // namespace kivo::meeting
