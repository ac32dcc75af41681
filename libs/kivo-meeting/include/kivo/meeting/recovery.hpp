#pragma once
// The start-up recovery of meetings a killed process left open. A meeting whose stereo copy was
// made (the copy only takes its name once whole, and only the finish makes it while the meeting is
// live) had ended: it is finished. Any other is interrupted: its channel files are repaired to
// declare every whole sample on disk, the stereo copy is composed from them, and the meeting gets
// its duration and end while it stays marked as interrupted ("failed"). A meeting whose files
// cannot be worked on now stays without an end and is tried again at the next start.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "kivo/store/sql.hpp"

namespace kivo::meeting {

struct MeetingRecovery {
  std::int64_t finished = 0;     // ended meetings the killed process had not marked finished
  std::int64_t interrupted = 0;  // meetings cut off mid-recording, now closed from their files
  std::int64_t left = 0;         // meetings whose files could not be worked on; tried again next start
};

// Under the connection the caller holds (at launch nothing else uses it). `keep_audio` is the
// setting: without it the channel files go once the stereo copy is made and the row is closed.
store::StoreResult<MeetingRecovery> recover_unfinished_meetings(const store::Connection& db,
                                                                const std::filesystem::path& data_dir, bool keep_audio);

// Brings back the meeting folders no row names (`meetings/<id>` with a channel file or the stereo copy
// in its audio folder), for a database that has lost its rows: each gets a row under its own id,
// started when its audio began and still "recording", so that the recovery above closes it from its
// files and it lists and plays again. Answers how many came back.
store::StoreResult<std::int64_t> adopt_meeting_folders(const store::Connection& db,
                                                       const std::filesystem::path& data_dir);

// The meeting files a delete cut short had renamed to "<name>.deleting": back to their names while the
// row still names their folder, else removed (the delete went through). Answers how many it settled.
std::uint64_t settle_set_aside_meeting_media(const store::Connection& db, const std::filesystem::path& data_dir);

// What a start found in the data folder that the database held no row for.
struct FoundWithoutRecord {
  std::uint64_t dictations = 0;  // dictation recordings, moved to the kept-recordings folder
  std::int64_t meetings = 0;     // meeting folders, listed again
  bool whole = true;             // false: the rows could not be read or a recording could not be moved
};

// No start deletes a recording the database does not name: the meeting folders without a row are
// brought back (above) and the dictation recordings without one go to the kept-recordings folder,
// where no sweep looks. `tell` posts the notice of what was found; it runs in the commit that brings
// the meetings back, before any file moves. When the answer is not whole, the start sweeps no
// orphan: what stayed in the dictations folder may be one of them.
FoundWithoutRecord keep_recordings_without_rows(const store::Connection& db, const std::filesystem::path& data_dir,
                                                const std::function<void(const FoundWithoutRecord&)>& tell);

}  // namespace kivo::meeting
