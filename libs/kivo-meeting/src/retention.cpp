/*
 * Removes the recordings of meetings from disk and keeps the stored rows in step with them, for
 * one meeting or for those a retention window lists. Stored folder texts are checked against the
 * data folder before anything under them is touched. A meeting's delete renames its files aside,
 * then runs the row write, and only then removes the folders; if the write is refused, the files
 * get their names back. The timed loop runs a prune, which goes through the three windows, and
 * each window through its listed meetings. Store access happens in short steps passed to with_db,
 * so file work is done between them.
 */
#include "kivo/meeting/retention.hpp"

#include <algorithm>
#include <expected>
#include <system_error>

#include "kivo/core/log.hpp"
#include "kivo/core/recording_writes.hpp"
#include "kivo/store/audio_retention.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"

namespace kivo::meeting {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kivo_desktop_lib::meeting";

// An empty text is not a number, so "meetings//audio" is refused for having no id.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The only folder texts a meeting owns: meetings/<id>/audio and meetings/<id>/screen.
bool meeting_media_form(std::string_view t) {
  if (!t.starts_with("meetings/")) return false;
  // 9 is the length of "meetings/". From "meetings/42/audio" this leaves "42/audio", so the id is
  // "42" and the leaf "audio". A deeper path such as "meetings/42/audio/x" has the leaf "audio/x"
  // and is refused, as is "meetings/../audio", whose id is not digits.
  t.remove_prefix(9);
  const auto slash = t.find('/');
  if (slash == std::string_view::npos || !all_digits(t.substr(0, slash))) return false;
  const auto leaf = t.substr(slash + 1);
  return leaf == "audio" || leaf == "screen";
}

}  // namespace

// None and 0 differ: release_meeting_media does nothing at all on none, while 0 goes on to the
// listing as a window of zero days.
std::optional<std::uint32_t> retention_days(const Retention& r) {
  switch (r.kind) {
    case Retention::Kind::never:
      return 0u;
    case Retention::Kind::days:
      return r.days;
    default:
      return std::nullopt;
  }
}

namespace {

// Where a stored folder text is on disk when it is one of the meeting's own folders and still there:
// none when the text is refused (never the meeting's to remove) or the folder is gone; a sentence
// when it cannot be looked at (the meetings folder unreadable: it is not gone).
struct CheckedFolder {
  // At most one of the two fields is set. With both empty the caller skips the folder and reports
  // no failure.
  std::optional<fs::path> path;
  std::optional<std::string> failure;
};

CheckedFolder check_meeting_folder(const fs::path& data_dir, const std::string& text, FolderDeleteTexts texts) {
  auto resolved = store::resolve_stored_path(data_dir, text);
  std::error_code ec;
  // The text's form is tested before the disk is looked at, so a text of another form costs no
  // lookup.
  bool inside = resolved && meeting_media_form(text);
  if (inside) {
    // Links are resolved before the test: the folder must still be the meeting's own folder.
    const auto root = fs::weakly_canonical(data_dir, ec);
    // When the root could not be resolved, the second lookup is skipped so that it cannot
    // overwrite the error in ec.
    const auto real = ec ? fs::path() : fs::weakly_canonical(*resolved, ec);
    // The real path is compared with the real root plus the text. If meetings/7 is a link to
    // /other, "meetings/7/audio" resolves to /other/audio, which differs from the expected path,
    // and the folder is refused.
    if (!ec) inside = real == root / fs::path(text) && !fs::is_symlink(*resolved, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      log::warn(texts.failed, {{"path", *resolved}, {"error", ec.message()}}, kTarget);
      return {std::nullopt, text + ": " + ec.message()};
    }
  }
  if (!inside) {
    log::warn(texts.refused, {{"path", text}}, kTarget);
    return {};
  }
  return {resolved, std::nullopt};
}

// The files under a folder (not the folders), by path; an error when some part cannot be listed.
std::expected<std::vector<fs::path>, std::error_code> files_under(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The iterator does not follow links to folders, and symlink_status below looks at the link
  // itself, so a linked folder is listed as one entry and its target's files are not.
  fs::recursive_directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return out;
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e;
    if (it->symlink_status(e).type() != fs::file_type::directory) out.push_back(it->path());
  }
  // An error met halfway drops the partial list: a caller must not take some of the files for the
  // whole folder.
  if (ec) return std::unexpected(ec);
  std::ranges::sort(out);
  return out;
}

bool set_aside_name(const fs::path& p) { return p.filename().string().ends_with(store::kSetAsideSuffix); }

// A meeting's folders whose files a delete renamed to "<name>.deleting" before its row write.
struct SetAsideFolders {
  std::vector<fs::path> folders;
  std::vector<std::pair<fs::path, fs::path>> moved;  // its name, its set-aside name

  // Undoes the renames in moved. One that fails is logged and the others are still tried. Files an
  // earlier delete had set aside are not in moved, so they keep their set-aside names.
  void put_back() {
    for (const auto& [name, aside] : moved) {
      std::error_code ec;
      fs::rename(aside, name, ec);
      if (ec)
        log::warn("could not put back a meeting recording a refused delete had set aside",
                  {{"path", aside}, {"error", ec.message()}}, kTarget);
    }
    moved.clear();
  }
  // Meant for after the row write has succeeded, when there is no way back, so a failure is only
  // logged. Folders go whole, with set-aside files left from an earlier delete.
  void remove(std::int64_t id) {
    for (const auto& folder : folders) {
      std::error_code ec;
      before_recording_write();
      fs::remove_all(folder, ec);
      if (ec && ec != std::errc::no_such_file_or_directory)
        log::warn("a deleted meeting's recordings stay until the next start",
                  {{"meeting", id}, {"path", folder}, {"error", ec.message()}}, kTarget);
    }
  }
};

// Every file of the folders set aside; the first that cannot be puts back the others and answers
// its sentence (nothing was deleted).
std::expected<SetAsideFolders, std::string> set_aside_meeting_folders(const fs::path& data_dir,
                                                                      const std::vector<std::string>& texts_of,
                                                                      FolderDeleteTexts texts) {
  SetAsideFolders out;
  for (const auto& text : texts_of) {
    const auto checked = check_meeting_folder(data_dir, text, texts);
    if (checked.failure) {
      out.put_back();
      return std::unexpected(*checked.failure);
    }
    if (!checked.path) continue;
    auto files = files_under(*checked.path);
    // A failed listing leaves ec set and gives the loop nothing to go over, so listing and rename
    // errors both end in the one check after the loop.
    std::error_code ec = files ? std::error_code() : files.error();
    for (const auto& file : files ? *files : std::vector<fs::path>{}) {
      if (set_aside_name(file)) continue;  // set aside by a delete cut short before
      const fs::path aside = store::set_aside_path(file);
      before_recording_write();
      fs::rename(file, aside, ec);
      if (ec) break;
      // Noted only once the rename has worked, so put_back undoes exactly the renames that were
      // made.
      out.moved.emplace_back(file, aside);
    }
    if (ec) {
      log::warn(texts.failed, {{"path", *checked.path}, {"error", ec.message()}}, kTarget);
      out.put_back();
      return std::unexpected(text + ": " + ec.message());
    }
    // A folder without files is added too, so that remove also takes away empty folders.
    out.folders.push_back(*checked.path);
  }
  return out;
}

}  // namespace

// Removes the folders at once, with no setting aside and no row write. A failure does not stop the
// folders after it, and a folder already gone counts as removed.
std::vector<std::string> delete_meeting_media_dirs(const fs::path& data_dir, std::span<const std::string> folders,
                                                   FolderDeleteTexts texts) {
  std::vector<std::string> failures;
  for (const auto& text : folders) {
    const auto checked = check_meeting_folder(data_dir, text, texts);
    if (checked.failure) failures.push_back(*checked.failure);
    if (!checked.path) continue;
    std::error_code ec;
    before_recording_write();
    fs::remove_all(*checked.path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      log::warn(texts.failed, {{"path", *checked.path}, {"error", ec.message()}}, kTarget);
      failures.push_back(text + ": " + ec.message());
    }
  }
  return failures;
}

// A store error is told before any folder failures, and the text is empty when there were neither.
// Three failures read "3 meetings' recordings could not be removed and they are kept (...)", with
// only the first failure's sentence in the brackets.
std::string MediaRelease::sentence() const {
  if (store_error) return *store_error;
  if (failures.empty()) return {};
  const std::string n =
      failures.size() == 1 ? "1 meeting's recordings" : std::to_string(failures.size()) + " meetings' recordings";
  return n + " could not be removed and " + (failures.size() == 1 ? "it is" : "they are") + " kept (" +
         failures.front() + ")";
}

MeetingDelete delete_meeting_media(const WithConnection& with_db, const fs::path& data_dir,
                                   const store::MeetingMedia& m, bool with_video, const RowWrite& row_write,
                                   FolderDeleteTexts texts) {
  std::vector<std::string> folders;
  if (m.audio_dir) folders.push_back(*m.audio_dir);
  // with_video holds back only the video folder; an audio folder that m names is taken in either
  // case.
  if (with_video && m.video_dir) folders.push_back(*m.video_dir);
  auto aside = set_aside_meeting_folders(data_dir, folders, texts);
  // The row write has not run at this point, so files and row are both as they were.
  if (!aside) return {aside.error(), std::nullopt};
  store::StoreResult<void> written;
  // with_db has to run the step before it returns: the step fills a local by reference, and that
  // local is read right after.
  with_db([&](const store::Connection& db) {
    before_recording_write();
    written = row_write(db);
  });
  if (!written) {
    aside->put_back();
    return {std::nullopt, written.error().message()};
  }
  aside->remove(m.id);
  return {};
}

MediaRelease release_meeting_media(const WithConnection& with_db, const fs::path& data_dir, store::MediaScope scope,
                                   std::optional<std::uint32_t> days, std::optional<std::int64_t> spare,
                                   FolderDeleteTexts texts) {
  MediaRelease out;
  if (!days) return out;
  store::StoreResult<std::vector<store::MeetingMedia>> listed = std::vector<store::MeetingMedia>{};
  // The list is copied out in one step, and each row write below gets a step of its own, so no
  // step spans the file work.
  with_db([&](const store::Connection& db) { listed = store::list_meeting_media(db, scope, days); });
  if (!listed) {
    out.store_error = listed.error().message();
    return out;
  }
  for (const auto& m : *listed) {
    if (spare && m.id == *spare) continue;
    const auto done = delete_meeting_media(
        with_db, data_dir, m, scope != store::MediaScope::audio,
        [&](const store::Connection& db) { return store::release_meeting_media(db, m.id, scope); }, texts);
    // Trouble with one meeting's files keeps that meeting and goes on to the next, but a store
    // error ends the sweep with the counts reached so far.
    if (done.kept) {
      out.failures.push_back(*done.kept);
      continue;
    }
    if (done.store_error) {
      out.store_error = done.store_error;
      return out;
    }
    ++out.released;
  }
  return out;
}

void prune_meeting_windows(const WithConnection& with_db, const fs::path& data_dir, const MeetingOptions& options) {
  const struct {
    store::MediaScope scope;
    const Retention& window;
    std::string_view failed;
  } windows[] = {{store::MediaScope::video, options.video_retention, "the meeting video prune failed"},
                 {store::MediaScope::audio, options.audio_retention, "the meeting audio prune failed"},
                 {store::MediaScope::all, options.transcript_retention, "the meeting transcript prune failed"}};
  // The result of one window is only logged, so a failure in the video window does not keep the
  // audio and transcript windows from running.
  for (const auto& w : windows) {
    const auto r =
        release_meeting_media(with_db, data_dir, w.scope, retention_days(w.window), std::nullopt, kPruneTexts);
    if (r.store_error) log::warn(w.failed, {{"error", *r.store_error}}, kTarget);
    if (!r.failures.empty())
      log::warn("meeting media kept for the next sweep: its folders could not be removed",
                {{"meetings", r.failures.size()}, {"first", r.failures.front()}}, kTarget);
    if (w.scope == store::MediaScope::all && r.released > 0)
      log::info("old meetings removed at launch", {{"pruned", r.released}}, kTarget);
  }
}

void prune_old_meetings(const store::StoreHandle& store, const fs::path& data_dir, const MeetingOptions& options) {
  // The store lock is held for each store step only: the pump and the commands never wait for files.
  prune_meeting_windows(
      [&store](const std::function<void(const store::Connection&)>& step) {
        auto db = store.lock();
        step(*db);
      },
      data_dir, options);
}

void run_meeting_retention(store::StoreHandle store, fs::path data_dir, std::function<MeetingOptions()> options,
                           const Clock& clock, std::function<bool()> keep_running) {
  // The first sweep comes one period after the start, not at once.
  auto next = clock.now() + kRetentionEvery;
  while (keep_running()) {
    clock.sleep_until(next);
    // Asked again after the sleep, so a stop that came meanwhile does not start another sweep.
    if (!keep_running()) break;
    // Counted from the planned time and not from now, so a long sweep does not shift the later
    // ones. The options are fetched anew for each sweep, which lets a changed setting take effect
    // at the next one.
    next += kRetentionEvery;
    prune_old_meetings(store, data_dir, options());
  }
}

}  // namespace kivo::meeting
