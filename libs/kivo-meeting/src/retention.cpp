#include "kivo/meeting/retention.hpp"

#include <system_error>

#include "kivo/core/log.hpp"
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

std::vector<std::string> prune_meeting_windows(const store::Connection& db, const MeetingOptions& options) {
  std::vector<std::string> folders;
  if (auto v = store::prune_meeting_video(db, retention_days(options.video_retention)); v) {
    folders.insert(folders.end(), v->begin(), v->end());
  } else {
    log::warn("the meeting video prune failed", {{"error", v.error().message()}}, kTarget);
  }
  if (auto a = store::prune_meeting_audio(db, retention_days(options.audio_retention)); a) {
    folders.insert(folders.end(), a->begin(), a->end());
  } else {
    log::warn("the meeting audio prune failed", {{"error", a.error().message()}}, kTarget);
  }
  if (auto p = store::purge_meetings_before(db, retention_days(options.transcript_retention)); p) {
    folders.insert(folders.end(), p->folders.begin(), p->folders.end());
    if (p->removed > 0) log::info("old meetings removed at launch", {{"pruned", p->removed}}, kTarget);
  } else {
    log::warn("the meeting transcript prune failed", {{"error", p.error().message()}}, kTarget);
  }
  return folders;
}

void delete_meeting_media_dirs(const fs::path& data_dir, std::span<const std::string> folders,
                               FolderDeleteTexts texts) {
  for (const auto& text : folders) {
    auto resolved = store::resolve_stored_path(data_dir, text);
    std::error_code ec;
    bool inside = resolved && meeting_media_form(text);
    if (inside) {
      // Links are resolved before the test: the folder must still be the meeting's own folder.
      const auto root = fs::weakly_canonical(data_dir, ec);
      const auto real = ec ? fs::path() : fs::weakly_canonical(*resolved, ec);
      inside = !ec && real == root / fs::path(text) && !fs::is_symlink(*resolved, ec);
    }
    if (!inside) {
      log::warn(texts.refused, {{"path", text}}, kTarget);
      continue;
    }
    fs::remove_all(*resolved, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      log::warn(texts.failed, {{"path", *resolved}, {"error", ec.message()}}, kTarget);
  }
}

void prune_old_meetings(const store::StoreHandle& store, const fs::path& data_dir, const MeetingOptions& options) {
  std::vector<std::string> folders;
  {
    auto db = store.lock();
    folders = prune_meeting_windows(*db, options);
  }
  // The files go after the store lock is released: the pump and the commands do not wait for them.
  delete_meeting_media_dirs(data_dir, folders, kPruneTexts);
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
