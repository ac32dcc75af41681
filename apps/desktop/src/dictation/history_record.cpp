// The history row of a delivered dictation, its audio file, the front end's event, the graph's
// queue, and the hourly retention sweep.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/store/audio_retention.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/paths.hpp"

#include "dictation/events.hpp"
#include "dictation/records.hpp"

namespace kivo::dictation {

namespace {

std::optional<std::uint64_t> duration_ms_of(const std::optional<Clock::duration>& d) {
  if (!d) return std::nullopt;
  if (*d <= Clock::duration::zero()) return 0;
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(*d).count();
  return static_cast<std::uint64_t>(ms);
}

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// True for a finished recording: a regular file whose 44-byte header was written at the end with
// sizes that match the file (a disk that filled up mid-way leaves the zero sizes of the start, or
// sizes the file does not hold), holding at least one sample.
bool finished_dictation_audio(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec)) || ec) return false;
  const auto size = fs::file_size(file, ec);
  if (ec || size < 46 || size > 0xFFFFFFFFull) return false;
  std::ifstream in(file, std::ios::binary);
  unsigned char h[44];
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
  return std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0 && std::memcmp(h + 36, "data", 4) == 0 &&
         le32(h + 4) == size - 8 && le32(h + 40) == size - 44;
}

// The recording of a dictation that has no row: no row will ever name it, so it does not stay.
void remove_unrecorded_audio(const DictationContext& ctx, const std::string& cid) {
  std::error_code ec;
  fs::remove(store::dictation_audio_path(ctx.data_dir, cid), ec);
  if (ec) log::warn("could not remove the audio of a dictation that was not recorded", {{"error", ec.message()}});
}

// The recording takes its row's name `b`, unless a file has that name already (a recording the
// database does not know, under a number a database put back from a copy gives out again): it then
// keeps the name `a` it was written under. A file is never replaced. The name it has now.
std::expected<fs::path, std::error_code> name_dictation_audio(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return b;
  if (errno == EEXIST) return a;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(std::error_code(errno, std::generic_category()));
  // A file system without the flag: a second name, then the first one goes.
  if (::link(a.c_str(), b.c_str()) != 0)
    return errno == EEXIST ? std::expected<fs::path, std::error_code>(a)
                           : std::unexpected(std::error_code(errno, std::generic_category()));
  ::unlink(a.c_str());
  return b;
}

// Moves the dictation's audio from its correlation-id name to its row-id name and records the path.
// A file that is not a finished recording is removed, not attached, and the person is told.
void attach_dictation_audio(DictationContext& ctx, store::HistoryEntry& row, const std::string& cid) {
  const fs::path a = store::dictation_audio_path(ctx.data_dir, cid);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(a, ec))) return;
  if (!finished_dictation_audio(a)) {
    const auto space = fs::space(a.parent_path(), ec);
    const bool full = !ec && space.available == 0;
    log::warn("the dictation audio was incomplete and was not kept", {{"id", row.id}, {"disk_full", full}});
    fs::remove(a, ec);
    report_dictation_problem(ctx.app, ctx.hud, "audio-not-kept",
                             full ? problem::kAudioNotKeptDiskFull : problem::kAudioNotKept);
    return;
  }
  const fs::path b = store::dictation_audio_path_for_id(ctx.data_dir, row.id);
  auto hold = store::hold_dictation_audio(a.filename().string());
  hold.add(b.filename().string());
  const auto named = name_dictation_audio(a, b);
  if (!named) {
    log::warn("could not name the dictation audio", {{"error", named.error().message()}, {"id", row.id}});
    fs::remove(a, ec);
    report_dictation_problem(ctx.app, ctx.hud, "audio-not-kept", problem::kAudioNotStored);
    return;
  }
  const std::string rel = "dictations/" + named->filename().string();
  auto db = ctx.store.lock();
  if (auto r = store::set_history_audio_file(*db, row.id, rel); !r) {
    log::warn("could not record the dictation audio path", {{"error", r.error().message()}, {"id", row.id}});
    fs::remove(*named, ec);
    report_dictation_problem(ctx.app, ctx.hud, "audio-not-kept", problem::kAudioNotStored);
    return;
  }
  row.audio_file = rel;
}

void sweep_history_hourly(DictationContext& ctx, const Retention& history_retention) {
  HistorySweepClock& s = *ctx.sweep;
  const auto now_i = ctx.time().now();
  if (!s.reference) s.reference = now_i;
  const auto now =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now_i - *s.reference).count());
  const std::uint64_t since = now > s.last ? now - s.last : 0;
  if (now != 0 && since < 3600) return;
  s.last = now;
  const Retention audio_retention = ctx.settings->with([](Settings& st) { return st.dictation_audio_retention; });
  if (history_retention.kind == Retention::Kind::days) {
    // In slices: a meeting's segments and the commands are not held up for the whole deletion.
    auto removed = store::delete_history_older_than_in_slices(ctx.store, history_retention.days);
    if (!removed)
      log::warn("the retention sweep failed", {{"error", removed.error().message()}});
    else if (*removed > 0)
      log::info("old dictations removed by the hourly sweep", {{"count", *removed}});
  }
  store::sweep_dictation_audio(ctx.store, ctx.data_dir, audio_retention);
}

}  // namespace

void record_dictation_history(DictationContext& ctx, std::string_view text,
                              const std::optional<std::string>& target_app,
                              const std::optional<Clock::duration>& duration, const std::optional<std::string>& cid) {
  const Retention history_retention = ctx.settings->with([](Settings& s) { return s.history_retention; });
  if (history_retention.kind == Retention::Kind::never) {
    log::debug("history retention is off; the dictation was not recorded");
    return;
  }
  if (trim_unicode_space(text).empty()) return;

  auto inserted = [&] {
    auto db = ctx.store.lock();
    return store::insert_history_entry(
        *db, store::NewHistoryEntry{std::string(text), target_app, duration_ms_of(duration), cid});
  }();
  if (!inserted) {
    const std::string err = inserted.error().message();
    log::warn("the dictation was not recorded", {{"error", err}});
    if (cid) remove_unrecorded_audio(ctx, *cid);
    if (auto r = ctx.app.emit(kHistoryErrorEvent, err); !r) {
      log::warn("could not report the failed record", {{"error", r.error().text}});
    }
    return;
  }
  store::HistoryEntry row = std::move(*inserted);
  if (cid) attach_dictation_audio(ctx, row, *cid);
  log::info("dictation recorded", {{"id", row.id},
                                   {"words", row.word_count},
                                   {"duration_ms", row.duration_ms},
                                   {"audio", row.audio_file.has_value()}});
  if (auto r = ctx.app.emit(kHistoryEvent, row); !r) {
    log::warn("could not emit the history event", {{"error", r.error().text}});
  }
  if (ctx.queue_graph_source) ctx.queue_graph_source(row.id);
  sweep_history_hourly(ctx, history_retention);
}

}  // namespace kivo::dictation
