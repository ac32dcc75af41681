#pragma once
// The deletes of dictations with their recordings: one dictation, every one, or every recording. Each
// sets its recordings aside first (renamed to "<name>.deleting" in the dictations folder), then makes
// its one row write, then removes what it set aside. A recording that cannot be set aside keeps its
// row and stops the delete before anything changed; a refused row write puts the recordings back. A
// delete cut short at any of its writes leaves set-aside names that the next start settles
// (`settle_set_aside_dictation_audio`): back to their names while a row names them, else removed. So a
// row never names a recording that is gone, and no recording a delete meant to remove comes back
// without a row.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "kivo/store/database.hpp"
#include "kivo/store/history.hpp"

namespace kivo::store {

// The recordings of the dictations folder a delete of all of them has set aside.
class SetAsideRecordings {
 public:
  // Back to their names: the delete's row write was refused.
  void put_back();
  // Removed once no row names them: the bytes freed, or an io error naming how many stay (as set
  // aside: the next start removes them).
  StoreResult<std::uint64_t> remove();

 private:
  friend StoreResult<SetAsideRecordings> set_aside_dictation_audio(const std::filesystem::path& data_dir);
  std::filesystem::path dir_;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved_;  // its name, its set-aside name
  std::vector<std::filesystem::path> earlier_;  // set aside by a delete cut short before
};

// Every regular file of the dictations folder set aside. A folder that is there but cannot be read,
// or a file that cannot be moved, puts back what was moved and is an io error: nothing was deleted.
StoreResult<SetAsideRecordings> set_aside_dictation_audio(const std::filesystem::path& data_dir);

// One dictation and its recording. False when there is no such dictation. An io error when the
// recording stays (the dictation is kept); a database error when the row stays (so does the file).
StoreResult<bool> delete_dictation(const StoreHandle& store, const std::filesystem::path& data_dir, std::int64_t id);

// Every recording of the dictations folder, and every stored path; the bytes freed. Nothing is
// deleted when a recording cannot be set aside (an io error) or the paths cannot be cleared (a
// database error).
StoreResult<std::uint64_t> purge_dictation_audio_files(const StoreHandle& store, const std::filesystem::path& data_dir);

// Every dictation and every recording (the rows' paths go with the rows).
struct ClearedDictations {
  ClearedHistory rows;
  StoreResult<std::uint64_t> audio_bytes;  // an io error: the rows went, some set-aside files stay
};
StoreResult<ClearedDictations> clear_dictations(const StoreHandle& store, const std::filesystem::path& data_dir);

}  // namespace kivo::store
