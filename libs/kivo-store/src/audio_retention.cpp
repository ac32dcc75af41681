/*
 * Removes, restores, lists and moves dictation recordings by comparing the dictations folder with
 * the paths that history rows name. Recordings still being written have no row yet, so their names
 * are held in a process-wide count that the orphan sweep and the search for unlisted files both
 * consult. A sweep first clears expired paths in the database and deletes those files, then reads
 * the remaining paths and deletes what no row names. A file that cannot be deleted or moved is
 * logged and passed over, whereas a failure to read the rows stops any step that would judge files
 * by them.
 */
#include "kivo/store/audio_retention.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "kivo/core/fields.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/json_writer.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/recording_writes.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/store/paths.hpp"

namespace kivo::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kivo_store::audio";

// Process-wide counts of the names held by AudioInProgress values.
using InProgress = Guarded<std::unordered_map<std::string, int>>;

// Never destroyed: a capture thread may still let go of its hold while the program exits.
InProgress& in_progress() {
  // Initialisation of a function-local static runs once even if several threads make the first
  // call together.
  static auto* p = new InProgress;
  return *p;
}

}  // namespace

// ---- AudioInProgress

void AudioInProgress::add(std::string file_name) {
  // A count rather than a flag: two holds on the same name make it 2, and the name stays in
  // progress until both are gone.
  in_progress().with([&](auto& names) { ++names[file_name]; });
  names_.push_back(std::move(file_name));
}

AudioInProgress& AudioInProgress::operator=(AudioInProgress&& o) noexcept {
  if (this != &o) {
    // The names held so far move into a local whose destructor releases them at the end of this
    // block. The names taken from the other object keep their counts, as only their owner changes.
    AudioInProgress gone(std::move(*this));
    names_ = std::move(o.names_);
    // A moved-from vector has no promised content, so it is emptied explicitly; otherwise the
    // other object's destructor could release the same names a second time.
    o.names_.clear();
  }
  return *this;
}

AudioInProgress::~AudioInProgress() {
  // An empty or moved-from hold has nothing to release and does not take the lock.
  if (names_.empty()) return;
  in_progress().with([&](auto& names) {
    for (const auto& n : names_) {
      // The entry is erased at zero because dictation_audio_in_progress tests for the name, not
      // for its count: 2 drops to 1 and stays, 1 drops to 0 and goes.
      auto it = names.find(n);
      if (it != names.end() && --it->second <= 0) names.erase(it);
    }
  });
}

// The hold lasts as long as the returned value, so dropping the result ends it at once. The name
// is the bare file name without the "dictations/" prefix, since it is compared with the names of
// directory entries.
AudioInProgress hold_dictation_audio(std::string file_name) {
  AudioInProgress h;
  h.add(std::move(file_name));
  return h;
}

bool dictation_audio_in_progress(std::string_view file_name) {
  return in_progress().with([&](const auto& names) { return names.contains(std::string(file_name)); });
}

// ---- files

std::uint64_t delete_audio_file(const fs::path& file) {
  std::error_code ec;
  // The size has to be read before the removal. If it cannot be read it counts as 0 and the
  // removal still goes ahead, so a result of 0 does not by itself mean that the file is still
  // there.
  std::uint64_t size = fs::file_size(file, ec);
  if (ec) size = 0;
  // Only a file is removed (judged through a link): a stored path naming a folder, even an empty
  // one, leaves it where it is.
  const auto st = fs::status(file, ec);
  if (!ec && st.type() != fs::file_type::regular) {
    ec = std::make_error_code(st.type() == fs::file_type::directory ? std::errc::is_a_directory
                                                                    : std::errc::invalid_argument);
    log::warn("could not delete a dictation audio file", {{"error", ec.message()}}, kTarget);
    return 0;
  }
  ec.clear();
  before_recording_write();
  // remove reports a file that was not there by returning false with no error set, so an error is
  // filled in to give the log line a message.
  if (!fs::remove(file, ec) || ec) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    log::warn("could not delete a dictation audio file", {{"error", ec.message()}}, kTarget);
    return 0;
  }
  return size;
}

namespace {

// The stored paths whose audio has expired under `retention`, cleared in the database.
std::vector<std::string> take_expired_paths(const StoreHandle& store, const Retention& retention) {
  // The lock ends with this function, so the caller deletes the files without holding the
  // database.
  auto db = store.lock();
  StoreResult<std::vector<std::string>> r;
  switch (retention.kind) {
    case Retention::Kind::never:
      r = take_all_audio_paths(*db);
      break;
    case Retention::Kind::days:
      r = take_expired_audio_paths(*db, retention.days);
      break;
    case Retention::Kind::forever:
      r = take_expired_audio_paths(*db, std::nullopt);
      break;
  }
  if (r) return std::move(*r);
  // A failure gives an empty list, which lets the sweep carry on with the orphan step.
  log::warn("could not expire dictation audio", {{"error", r.error().message()}}, kTarget);
  return {};
}

// The audio files history rows still name; none when they cannot be read.
std::optional<std::unordered_set<std::string>> referenced_audio_files(const StoreHandle& store) {
  auto db = store.lock();
  auto r = list_history_audio_files(*db);
  // A failed read must not look like an empty set. An empty set means no row names any file, and
  // delete_orphan_audio would then delete every recording that is not in progress.
  if (!r) {
    log::warn("could not read the dictation audio paths; skipping the orphan sweep", {{"error", r.error().message()}},
              kTarget);
    return std::nullopt;
  }
  return std::unordered_set<std::string>(r->begin(), r->end());
}

// The files of the dictations folder no row names and no dictation is still writing, deleted; the
// bytes freed.
std::uint64_t delete_orphan_audio(const fs::path& data_dir, const std::unordered_set<std::string>& referenced) {
  std::uint64_t freed = 0;
  std::error_code ec;
  fs::directory_iterator it(dictations_dir(data_dir), ec);
  if (ec) return freed;
  for (const auto& entry : it) {
    std::error_code e;
    if (!entry.is_regular_file(e) || e) continue;  // follows links; broken links and unreadable entries skipped
    const std::string name = entry.path().filename().string();
    if (!is_valid_utf8(name)) continue;
    // Rows store the path relative to the data folder with a forward slash, so a row holding
    // "dictations/a.wav" protects the entry a.wav.
    if (referenced.contains("dictations/" + name)) continue;
    if (dictation_audio_in_progress(name)) continue;  // still being written: no row names it yet
    freed += delete_audio_file(entry.path());
  }
  return freed;
}

}  // namespace

std::uint64_t sweep_dictation_audio(const StoreHandle& store, const fs::path& data_dir, const Retention& retention) {
  std::uint64_t freed = 0;
  // The expired paths are cleared before the remaining ones are read below, so they no longer
  // protect their files. An expired file in the dictations folder whose delete fails here is
  // therefore tried once more as an orphan.
  for (const auto& stored : take_expired_paths(store, retention)) {
    if (auto file = resolve_dictation_audio_path(data_dir, stored)) freed += delete_audio_file(*file);
  }
  const auto referenced = referenced_audio_files(store);
  if (!referenced) return freed;
  freed += delete_orphan_audio(data_dir, *referenced);
  if (freed > 0) log::info("dictation audio swept", {{"freed", freed}}, kTarget);
  return freed;
}

std::optional<StoreError> dictations_folder_unreadable(const fs::path& data_dir) {
  const auto dir = dictations_dir(data_dir);
  std::error_code ec;
  fs::directory_iterator probe(dir, ec);
  // A folder that does not exist is not a failure; it just holds no recordings.
  if (!ec || ec == std::errc::no_such_file_or_directory) return std::nullopt;
  return StoreError::io(dir.string(), "the dictations folder could not be read: " + ec.message());
}

fs::path kept_recordings_dir(const fs::path& data_dir) { return data_dir / "recovered-recordings"; }

// The suffix goes after the whole name, extension included, so settle_set_aside_dictation_audio
// gets the original name back by cutting off as many characters as the suffix has.
fs::path set_aside_path(const fs::path& file) { return file.string() + std::string(kSetAsideSuffix); }

StoreResult<std::uint64_t> settle_set_aside_dictation_audio(const Connection& db, const fs::path& data_dir) {
  const auto rows = KIVO_TRY(list_history_audio_files(db));
  const std::unordered_set<std::string> named(rows.begin(), rows.end());
  std::uint64_t settled = 0;
  std::error_code ec;
  fs::directory_iterator it(dictations_dir(data_dir), ec);
  if (ec) return settled;
  // The paths are collected first because it is unspecified whether a directory iterator sees
  // files renamed or removed while it runs.
  std::vector<fs::path> aside;
  for (const auto& entry : it)
    if (entry.path().filename().string().ends_with(kSetAsideSuffix)) aside.push_back(entry.path());
  for (const auto& file : aside) {
    const std::string name = file.filename().string();
    const fs::path original = file.parent_path() / name.substr(0, name.size() - kSetAsideSuffix.size());
    std::error_code e;
    // With a.wav set aside there are three cases: a row names a.wav and no a.wav exists, so it is
    // renamed back; a row names it but a.wav exists, so the set-aside copy is removed and the
    // present file kept; no row names it, so the copy is removed. symlink_status does not follow
    // links, so even a broken link counts as existing.
    before_recording_write();
    // The row still names it: the delete did not happen, and the file is its recording again.
    if (named.contains("dictations/" + original.filename().string()) && !fs::exists(fs::symlink_status(original, e)))
      fs::rename(file, original, e);
    else
      fs::remove(file, e);
    if (e)
      log::warn("could not settle a dictation recording a delete had set aside", {{"error", e.message()}}, kTarget);
    else
      ++settled;
  }
  return settled;
}

StoreResult<std::vector<fs::path>> unlisted_dictation_audio(const Connection& db, const fs::path& data_dir) {
  const auto rows = KIVO_TRY(list_history_audio_files(db));
  const std::unordered_set<std::string> named(rows.begin(), rows.end());
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dictations_dir(data_dir), ec);
  // A folder that cannot be opened gives the same empty list as one with nothing unlisted;
  // dictations_folder_unreadable tells the two apart.
  if (ec) return out;
  for (const auto& entry : it) {
    std::error_code e;
    if (!entry.is_regular_file(e) || e) continue;
    const std::string name = entry.path().filename().string();
    if (named.contains("dictations/" + name) || dictation_audio_in_progress(name)) continue;
    if (name.ends_with(kSetAsideSuffix)) continue;  // deleted on purpose
    out.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting gives callers a stable one.
  std::ranges::sort(out);
  return out;
}

std::uint64_t keep_dictation_audio(const fs::path& data_dir, std::span<const fs::path> files) {
  const fs::path kept = kept_recordings_dir(data_dir);
  std::uint64_t moved = 0;
  for (const auto& file : files) {
    std::error_code e;
    // Made inside the loop, so an empty list creates no folder. If it cannot be made, no later
    // file could be moved either, and the call ends with the count so far.
    if (fs::create_directories(kept, e); e) {
      log::warn("could not keep a dictation recording found without a record", {{"error", e.message()}}, kTarget);
      return moved;
    }
    const fs::path name = file.filename();
    fs::path to = kept / name;
    // Looks for a free name, since rename would replace an existing file: a.wav is tried first,
    // then a-2.wav, a-3.wav and so on.
    for (int n = 2; fs::exists(fs::symlink_status(to, e)); ++n)
      to = kept / (name.stem().string() + "-" + std::to_string(n) + name.extension().string());
    before_recording_write();
    fs::rename(file, to, e);
    if (e) {
      log::warn("could not keep a dictation recording found without a record", {{"error", e.message()}}, kTarget);
      // The file stays where it was and the remaining ones are still tried.
      continue;
    }
    ++moved;
  }
  if (moved > 0)
    log::warn("dictation recordings found without a record were kept", {{"files", moved}, {"path", kept}}, kTarget);
  return moved;
}

// The never setting is a limit of 0 days, and forever returns before any statement runs. A failure
// is both logged and returned.
StoreResult<std::uint64_t> prune_history_by_retention(const Connection& db, const Retention& retention) {
  StoreResult<std::uint64_t> r;
  switch (retention.kind) {
    case Retention::Kind::never:
      r = delete_history_older_than(db, 0);
      break;
    case Retention::Kind::days:
      r = delete_history_older_than(db, retention.days);
      break;
    case Retention::Kind::forever:
      return 0;
  }
  if (!r) log::warn("could not prune dictation history", {{"error", r.error().message()}}, kTarget);
  return r;
}

// The same choice of limit as above, but the store handle is passed on to the sliced delete and no
// lock is taken here.
StoreResult<std::uint64_t> prune_history_by_retention(const StoreHandle& store, const Retention& retention) {
  StoreResult<std::uint64_t> r;
  // Under forever nothing is going to be written, so the call is skipped.
  if (retention.kind != Retention::Kind::forever) before_recording_write();
  switch (retention.kind) {
    case Retention::Kind::never:
      r = delete_history_older_than_in_slices(store, 0);
      break;
    case Retention::Kind::days:
      r = delete_history_older_than_in_slices(store, retention.days);
      break;
    case Retention::Kind::forever:
      return 0;
  }
  if (!r) log::warn("could not prune dictation history", {{"error", r.error().message()}}, kTarget);
  return r;
}

std::string serialize_history_entry(const HistoryEntry& e) {
  JsonWriter w;
  write_fields(w, e);
  // The entry holds no path, the one value the writer can refuse.
  return std::move(w).finish().value_or("null");
}

}  // namespace kivo::store
