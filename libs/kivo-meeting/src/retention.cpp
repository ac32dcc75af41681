#include "kivo/meeting/retention.hpp"

#include <system_error>

#include "kivo/core/log.hpp"
#include "kivo/core/recording_writes.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"

namespace kivo::meeting {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kivo_desktop_lib::meeting";

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The only folder texts a meeting owns: meetings/<id>/audio and meetings/<id>/screen.
bool meeting_media_form(std::string_view t) {
  if (!t.starts_with("meetings/")) return false;
  t.remove_prefix(9);
  const auto slash = t.find('/');
  if (slash == std::string_view::npos || !all_digits(t.substr(0, slash))) return false;
  const auto leaf = t.substr(slash + 1);
  return leaf == "audio" || leaf == "screen";
}

}  // namespace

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

std::vector<std::string> delete_meeting_media_dirs(const fs::path& data_dir, std::span<const std::string> folders,
                                                   FolderDeleteTexts texts) {
  std::vector<std::string> failures;
  for (const auto& text : folders) {
    auto resolved = store::resolve_stored_path(data_dir, text);
    std::error_code ec;
    bool inside = resolved && meeting_media_form(text);
    if (inside) {
      // Links are resolved before the test: the folder must still be the meeting's own folder.
      const auto root = fs::weakly_canonical(data_dir, ec);
      const auto real = ec ? fs::path() : fs::weakly_canonical(*resolved, ec);
      if (!ec) inside = real == root / fs::path(text) && !fs::is_symlink(*resolved, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) {
        // A folder that cannot be looked at (the meetings folder unreadable) is not gone.
        log::warn(texts.failed, {{"path", *resolved}, {"error", ec.message()}}, kTarget);
        failures.push_back(text + ": " + ec.message());
        continue;
      }
    }
    if (!inside) {
      log::warn(texts.refused, {{"path", text}}, kTarget);
      continue;
    }
    before_recording_write();
    fs::remove_all(*resolved, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      log::warn(texts.failed, {{"path", *resolved}, {"error", ec.message()}}, kTarget);
      failures.push_back(text + ": " + ec.message());
    }
  }
  return failures;
}

std::string MediaRelease::sentence() const {
  if (store_error) return *store_error;
  if (failures.empty()) return {};
  const std::string n =
      failures.size() == 1 ? "1 meeting's recordings" : std::to_string(failures.size()) + " meetings' recordings";
  return n + " could not be removed and " + (failures.size() == 1 ? "it is" : "they are") + " kept (" +
         failures.front() + ")";
}

std::optional<std::string> remove_meeting_folders(const WithConnection& with_db, const fs::path& data_dir,
                                                  const store::MeetingMedia& m, bool with_video,
                                                  FolderDeleteTexts texts) {
  if (m.audio_dir) {
    const std::vector<std::string> folders{*m.audio_dir};
    if (auto failed = delete_meeting_media_dirs(data_dir, folders, texts); !failed.empty()) return failed.front();
  }
  if (with_video && m.video_dir) {
    const std::vector<std::string> folders{*m.video_dir};
    if (auto failed = delete_meeting_media_dirs(data_dir, folders, texts); !failed.empty()) {
      // The audio is gone already: the row stops naming it.
      if (m.audio_dir)
        with_db([&](const store::Connection& db) {
          if (auto r = store::release_meeting_media(db, m.id, store::MediaScope::audio); !r)
            log::warn("could not record a meeting's removed audio", {{"meeting", m.id}, {"error", r.error().message()}},
                      kTarget);
        });
      return failed.front();
    }
  }
  return std::nullopt;
}

MediaRelease release_meeting_media(const WithConnection& with_db, const fs::path& data_dir, store::MediaScope scope,
                                   std::optional<std::uint32_t> days, std::optional<std::int64_t> spare,
                                   FolderDeleteTexts texts) {
  MediaRelease out;
  if (!days) return out;
  store::StoreResult<std::vector<store::MeetingMedia>> listed = std::vector<store::MeetingMedia>{};
  with_db([&](const store::Connection& db) { listed = store::list_meeting_media(db, scope, days); });
  if (!listed) {
    out.store_error = listed.error().message();
    return out;
  }
  for (const auto& m : *listed) {
    if (spare && m.id == *spare) continue;
    // The folders first: a row lets go of them only once they are gone.
    if (auto failed = remove_meeting_folders(with_db, data_dir, m, scope != store::MediaScope::audio, texts)) {
      out.failures.push_back(*failed);
      continue;
    }
    store::StoreResult<void> r;
    with_db([&](const store::Connection& db) { r = store::release_meeting_media(db, m.id, scope); });
    if (!r) {
      out.store_error = r.error().message();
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
  auto next = clock.now() + kRetentionEvery;
  while (keep_running()) {
    clock.sleep_until(next);
    if (!keep_running()) break;
    next += kRetentionEvery;
    prune_old_meetings(store, data_dir, options());
  }
}

}  // namespace kivo::meeting
