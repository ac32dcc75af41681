#include "kivo/store/dictation_deletes.hpp"

#include <algorithm>

#include "kivo/core/log.hpp"
#include "kivo/core/recording_writes.hpp"
#include "kivo/store/audio_retention.hpp"
#include "kivo/store/paths.hpp"

namespace kivo::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kivo_desktop_lib::commands";

std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

}  // namespace

void SetAsideRecordings::put_back() {
  for (const auto& [name, aside] : moved_) {
    std::error_code ec;
    fs::rename(aside, name, ec);
    if (ec)
      log::warn("could not put back a recording a refused delete had set aside",
                {{"path", aside}, {"error", ec.message()}}, kTarget);
  }
  moved_.clear();
  earlier_.clear();
}

StoreResult<std::uint64_t> SetAsideRecordings::remove() {
  std::uint64_t freed = 0, stayed = 0;
  std::string reason;
  std::vector<fs::path> all = earlier_;
  for (const auto& m : moved_) all.push_back(m.second);
  for (const auto& aside : all) {
    const auto size = size_of(aside);
    std::error_code ec;
    before_recording_write();
    if (fs::remove(aside, ec) && !ec) {
      freed += size;
    } else if (ec) {
      ++stayed;
      if (reason.empty()) reason = ec.message();
    }
  }
  moved_.clear();
  earlier_.clear();
  log::info("dictation audio purged", {{"freed", freed}, {"kept", stayed}}, "kivo_store::audio");
  if (stayed > 0)
    return std::unexpected(
        StoreError::io(dir_.string(), std::to_string(stayed) + (stayed == 1 ? " recording" : " recordings") +
                                          " could not be deleted and stay until the next start: " + reason));
  return freed;
}

StoreResult<SetAsideRecordings> set_aside_dictation_audio(const fs::path& data_dir) {
  SetAsideRecordings out;
  out.dir_ = dictations_dir(data_dir);
  if (auto unreadable = dictations_folder_unreadable(data_dir)) return std::unexpected(std::move(*unreadable));
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(out.dir_, ec);
  if (ec) return out;  // no folder: nothing to set aside
  for (const auto& entry : it) {
    std::error_code e;
    if (!entry.is_regular_file(e) || e) continue;
    files.push_back(entry.path());
  }
  std::ranges::sort(files);
  for (const auto& file : files) {
    if (file.filename().string().ends_with(kSetAsideSuffix)) {
      out.earlier_.push_back(file);
      continue;
    }
    const fs::path aside = set_aside_path(file);
    std::error_code e;
    before_recording_write();
    fs::rename(file, aside, e);
    if (e == std::errc::no_such_file_or_directory) continue;  // gone meanwhile
    if (e) {
      out.put_back();
      return std::unexpected(StoreError::io(
          out.dir_.string(), "no recording was deleted: " + file.filename().string() + ": " + e.message()));
    }
    out.moved_.emplace_back(file, aside);
  }
  return out;
}

// The audio is set aside first: a file that cannot be moved keeps its dictation, so no row is lost
// while its recording stays on disk. The row goes next; a refused delete puts the recording back. The
// set-aside file goes last (a delete cut short before that is settled by the next start), so a row
// never names a file that is gone.
StoreResult<bool> delete_dictation(const StoreHandle& store, const fs::path& data_dir, std::int64_t id) {
  auto entry = [&] {
    auto db = store.lock();
    return get_history_entry(*db, id);
  }();
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return false;
  // Only a file directly in the dictations folder is a dictation's audio; any other stored path,
  // wherever it resolves, deletes nothing.
  bool audio_already_gone = false;
  std::optional<fs::path> file, aside;
  AudioInProgress hold;
  if ((*entry)->audio_file) file = resolve_dictation_audio_path(data_dir, *(*entry)->audio_file);
  // A folder where the recording was is not set aside (a rename would carry whatever is in it along
  // and delete it at the next start): it is removed only when empty, else the dictation stays.
  if (std::error_code kind; file && fs::symlink_status(*file, kind).type() == fs::file_type::directory) {
    std::error_code ec;
    before_recording_write();
    fs::remove(*file, ec);
    if (ec) return std::unexpected(store_io_error(*file, ec));
    file.reset();
  }
  if (file) {
    aside = set_aside_path(*file);
    hold.add(aside->filename().string());
    std::error_code ec;
    before_recording_write();
    fs::rename(*file, *aside, ec);
    if (ec == std::errc::no_such_file_or_directory) {
      audio_already_gone = true;
      aside.reset();
    } else if (ec) {
      return std::unexpected(store_io_error(*file, ec));
    }
  }
  auto removed = [&] {
    auto db = store.lock();
    before_recording_write();
    return remove_history_entry(*db, id);
  }();
  if (!removed) {
    std::error_code ec;
    if (aside) fs::rename(*aside, *file, ec);
    return std::unexpected(removed.error());
  }
  if (aside) {
    std::error_code ec;
    before_recording_write();
    if (!fs::remove(*aside, ec) || ec)
      log::warn("the dictation was deleted but its audio stays until the next start",
                {{"error", ec ? ec.message() : "the file is gone"}, {"id", id}}, kTarget);
  }
  if (audio_already_gone)
    log::warn("the dictation was deleted but its audio was not",
              {{"error", std::make_error_code(std::errc::no_such_file_or_directory).message()}, {"id", id}}, kTarget);
  return removed->found;
}

StoreResult<std::uint64_t> purge_dictation_audio_files(const StoreHandle& store, const fs::path& data_dir) {
  auto aside = KIVO_TRY(set_aside_dictation_audio(data_dir));
  auto taken = [&] {
    auto db = store.lock();
    before_recording_write();
    return take_all_audio_paths(*db);
  }();
  if (!taken) {
    log::warn("could not clear the dictation audio paths", {{"error", taken.error().message()}}, "kivo_store::audio");
    aside.put_back();
    return std::unexpected(taken.error());
  }
  return aside.remove();
}

StoreResult<ClearedDictations> clear_dictations(const StoreHandle& store, const fs::path& data_dir) {
  // A recording that cannot be set aside keeps the history: its rows are what names the files.
  auto aside = KIVO_TRY(set_aside_dictation_audio(data_dir));
  auto cleared = [&] {
    auto db = store.lock();
    before_recording_write();
    return clear_history_and_vacuum(*db);
  }();
  if (!cleared) {
    aside.put_back();
    return std::unexpected(cleared.error());
  }
  return ClearedDictations{*cleared, aside.remove()};
}

}  // namespace kivo::store
