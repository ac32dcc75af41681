#pragma once
// Rows for meeting folders that the database has lost (a database made at this start while the
// meetings folder holds recordings).
#include <cstdint>
#include <optional>
#include <string>

#include "kivo/store/sql.hpp"

namespace kivo::store {

// A row for a meeting folder that no row names, under the folder's own id, still "recording" so that
// the recovery closes it from its files. `started_at` is stored text ("YYYY-MM-DD HH:MM:SS", UTC).
struct FoundMeeting {
  std::int64_t id = 0;
  std::string started_at;
  std::string audio_dir;
  std::optional<std::string> video_dir;
};
StoreResult<void> insert_found_meeting(const Connection& db, const FoundMeeting& m);
// Whether a row holds this id.
StoreResult<bool> meeting_exists(const Connection& db, std::int64_t id);

}  // namespace kivo::store
