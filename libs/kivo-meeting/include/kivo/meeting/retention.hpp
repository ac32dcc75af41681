#pragma once
// Meeting retention: the three windows (video, kept audio, whole meetings) applied through the store,
// then the media folders they released deleted; the hourly thread `kivo-meeting-retention`; and the
// one folder deletion rule shared with the delete and purge commands.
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

namespace kivo::meeting {

inline constexpr auto kRetentionEvery = std::chrono::seconds(3600);

// The day count a retention window passes to the store: never 0, n days n, forever none.
std::optional<std::uint32_t> retention_days(const Retention& r);

// Applies the three windows under the connection the caller holds and returns the folder texts they
// released; failures are logged and the other windows still run.
std::vector<std::string> prune_meeting_windows(const store::Connection& db, const MeetingOptions& options);

// Deletes stored meeting folder texts under the data folder. Only `meetings/<id>/audio` and
// `meetings/<id>/screen` are ever removed, checked again after links are resolved; anything else
// ("meetings", ".", a linked parent) is refused with a warning. `refusal` is that warning's text.
struct FolderDeleteTexts {
  std::string_view refused = "refusing to delete a meeting directory that resolves outside the root";
  std::string_view failed = "could not delete a meeting's media";
};
inline constexpr FolderDeleteTexts kPruneTexts{"refusing to prune a meeting directory that resolves outside the root",
                                               "could not prune meeting media"};
void delete_meeting_media_dirs(const std::filesystem::path& data_dir, std::span<const std::string> folders,
                               FolderDeleteTexts texts = {});

// One sweep: the windows under the store lock, the folders deleted after it is released.
void prune_old_meetings(const store::StoreHandle& store, const std::filesystem::path& data_dir,
                        const MeetingOptions& options);

// The body of `kivo-meeting-retention`: every hour on `clock`, a sweep with the options read then.
// Returns when `keep_running` says no (the program's thread never stops; tests end it).
void run_meeting_retention(store::StoreHandle store, std::filesystem::path data_dir,
                           std::function<MeetingOptions()> options, const Clock& clock,
                           std::function<bool()> keep_running);

}  // namespace kivo::meeting
