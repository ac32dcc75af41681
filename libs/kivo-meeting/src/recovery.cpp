#include "kivo/meeting/recovery.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>

#include <fmt/chrono.h>

#include "kivo/core/log.hpp"
#include "kivo/core/recording_writes.hpp"
#include "kivo/core/sizes.hpp"
#include "kivo/meeting/pump.hpp"
#include "kivo/meeting/recording.hpp"
#include "kivo/store/audio_retention.hpp"
#include "kivo/store/found_meetings.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/store/transaction.hpp"

namespace kivo::meeting {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kivo_desktop_lib::meeting";

std::int64_t as_signed(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
}
std::int64_t frames_ms(std::uint64_t frames) { return as_signed(frames * 1000 / 16000); }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void remove_channel_files(const fs::path& audio_dir, std::int64_t id) {
  for (const char* name : {"mic.wav", "system.wav"}) {
    std::error_code ec;
    const auto p = audio_dir / name;
    if (!present(p)) continue;
    before_recording_write();
    if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory)
      log::warn("could not delete a per-channel recording", {{"meeting", id}, {"path", p}, {"error", ec.message()}},
                kTarget);
  }
}

// The meeting id a folder of the meetings folder is named by: a plain positive decimal number.
std::optional<std::int64_t> folder_id(const std::string& name) {
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (ec != std::errc() || end != name.data() + name.size() || id <= 0 || name.front() == '0') return std::nullopt;
  return id;
}

// When the audio of a folder began, as stored text: the last write of its longest file less that
// file's length; none when the folder holds no audio file.
std::optional<std::string> audio_began_at(const fs::path& audio_dir) {
  std::optional<std::chrono::system_clock::time_point> began;
  for (const char* name : {"recording.wav", "mic.wav", "system.wav"}) {
    const auto p = audio_dir / name;
    std::error_code ec;
    const auto written = fs::last_write_time(p, ec);
    if (ec) continue;
    const auto ms = std::chrono::milliseconds(frames_ms(wav_frames(p).value_or(0)));
    const auto at = std::chrono::file_clock::to_sys(written) - ms;
    if (!began || at < *began) began = std::chrono::time_point_cast<std::chrono::system_clock::duration>(at);
  }
  if (!began) return std::nullopt;
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", std::chrono::floor<std::chrono::seconds>(*began));
}

}  // namespace

namespace {

// The numbers of the meetings folder's folders named by one, in order (none when it cannot be listed).
std::vector<std::int64_t> numbered_meeting_folders(const fs::path& data_dir) {
  std::vector<std::int64_t> ids;
  std::error_code ec;
  fs::directory_iterator it(store::meetings_dir(data_dir), ec);
  if (ec) return ids;
  for (const auto& entry : it) {
    std::error_code e;
    if (!entry.is_directory(e) || e) continue;
    if (auto id = folder_id(entry.path().filename().string())) ids.push_back(*id);
  }
  std::ranges::sort(ids);
  return ids;
}

// The set-aside files under a folder, and its folders deepest first.
struct SetAsideFound {
  std::vector<fs::path> files, folders;
};

SetAsideFound set_aside_under(const fs::path& folder) {
  SetAsideFound out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e;
    if (it->symlink_status(e).type() == fs::file_type::directory)
      out.folders.push_back(it->path());
    else if (it->path().filename().string().ends_with(store::kSetAsideSuffix))
      out.files.push_back(it->path());
  }
  std::ranges::sort(out.folders, std::greater<>());
  return out;
}

// One media folder of meeting `id`: its set-aside files back to their names when the row still names
// the folder (the delete did not happen), else removed with the folders they leave empty.
std::uint64_t settle_media_folder(const store::Connection& db, std::int64_t id, const fs::path& folder,
                                  std::string_view leaf) {
  auto found = set_aside_under(folder);
  if (found.files.empty()) return 0;
  auto row = store::get_meeting(db, id);
  if (!row) {
    log::warn("could not settle a meeting's recordings a delete had set aside: the row cannot be read",
              {{"meeting", id}, {"error", row.error().message()}}, kTarget);
    return 0;
  }
  const std::string rel = "meetings/" + std::to_string(id) + "/" + std::string(leaf);
  const auto& named =
      leaf == "audio" ? (*row ? (*row)->audio_dir : std::nullopt) : (*row ? (*row)->video_dir : std::nullopt);
  const bool back = named && *named == rel;
  std::uint64_t settled = 0;
  for (const auto& file : found.files) {
    const std::string name = file.filename().string();
    const fs::path original = file.parent_path() / name.substr(0, name.size() - store::kSetAsideSuffix.size());
    std::error_code e;
    if (back && fs::exists(fs::symlink_status(original, e))) continue;  // both there: neither is touched
    before_recording_write();
    if (back)
      fs::rename(file, original, e);
    else
      fs::remove(file, e);
    if (e)
      log::warn("could not settle a meeting recording a delete had set aside",
                {{"meeting", id}, {"path", file}, {"error", e.message()}}, kTarget);
    else
      ++settled;
  }
  if (!back) {
    found.folders.push_back(folder);
    for (const auto& f : found.folders) {
      std::error_code e;
      fs::remove(f, e);  // only when empty
    }
  }
  return settled;
}

}  // namespace

std::uint64_t settle_set_aside_meeting_media(const store::Connection& db, const fs::path& data_dir) {
  std::uint64_t settled = 0;
  for (const auto id : numbered_meeting_folders(data_dir)) {
    settled += settle_media_folder(db, id, store::meeting_audio_dir(data_dir, id), "audio");
    settled += settle_media_folder(db, id, store::meeting_screen_dir(data_dir, id), "screen");
  }
  return settled;
}

store::StoreResult<std::int64_t> adopt_meeting_folders(const store::Connection& db, const fs::path& data_dir) {
  std::int64_t adopted = 0;
  for (const auto id : numbered_meeting_folders(data_dir)) {
    if (KIVO_TRY(store::meeting_exists(db, id))) continue;
    const auto began = audio_began_at(store::meeting_audio_dir(data_dir, id));
    if (!began) continue;
    store::FoundMeeting m{id, *began, store::meeting_audio_rel_path(id), std::nullopt};
    std::error_code e;
    if (fs::is_directory(store::meeting_screen_dir(data_dir, id), e)) m.video_dir = store::meeting_screen_rel_path(id);
    before_recording_write();
    KIVO_TRY(store::insert_found_meeting(db, m));
    ++adopted;
  }
  if (adopted > 0)
    log::warn("meeting folders found without a record were brought back", {{"meetings", adopted}}, kTarget);
  return adopted;
}

FoundWithoutRecord keep_recordings_without_rows(const store::Connection& db, const fs::path& data_dir,
                                                const std::function<void(const FoundWithoutRecord&)>& tell) {
  FoundWithoutRecord found;
  // A delete cut short first: its recording goes back to its row, or goes as it was meant to.
  if (auto settled = store::settle_set_aside_dictation_audio(db, data_dir); !settled)
    log::warn("could not settle the recordings a delete had set aside", {{"error", settled.error().message()}},
              kTarget);
  settle_set_aside_meeting_media(db, data_dir);
  auto unlisted = store::unlisted_dictation_audio(db, data_dir);
  if (!unlisted) {
    log::warn("could not tell which recordings the database knows; nothing is swept at this start",
              {{"error", unlisted.error().message()}}, kTarget);
    found.whole = false;
  }
  const std::vector<fs::path> files = unlisted ? std::move(*unlisted) : std::vector<fs::path>{};
  found.dictations = files.size();
  // The meetings come back and the person is told in one commit, before any file moves: a start cut
  // short after it finds the files that are left and tells of them; none before it loses the notice.
  auto adopted = store::in_transaction(db, [&]() -> store::StoreResult<void> {
    found.meetings = KIVO_TRY(adopt_meeting_folders(db, data_dir));
    if (found.dictations > 0 || found.meetings > 0) tell(found);
    before_recording_write();
    return {};
  });
  if (!adopted) {
    log::warn("could not bring back the meeting folders found without a record", {{"error", adopted.error().message()}},
              kTarget);
    found.meetings = 0;
    if (found.dictations > 0) tell(found);
  }
  if (store::keep_dictation_audio(data_dir, files) != files.size()) found.whole = false;
  return found;
}

store::StoreResult<MeetingRecovery> recover_unfinished_meetings(const store::Connection& db, const fs::path& data_dir,
                                                                bool keep_audio) {
  MeetingRecovery out;
  std::int64_t were_recording = 0;
  const auto rows = KIVO_TRY(store::list_unclosed_meetings(db));
  for (const auto& row : rows) {
    const auto id = row.id;
    const auto audio_dir = row.audio_dir ? store::resolve_stored_path(data_dir, *row.audio_dir) : std::nullopt;
    const auto video_dir = row.video_dir ? store::resolve_stored_path(data_dir, *row.video_dir) : std::nullopt;
    const auto stereo = audio_dir ? *audio_dir / "recording.wav" : fs::path();
    if (audio_dir) {
      // A copy cut off by the kill is never the meeting's.
      std::error_code ec;
      before_recording_write();
      fs::remove(*audio_dir / kStereoPartName, ec);
    }
    // The finish ran but could not store the end: the meeting ended, whatever copy it could make.
    const bool ended = audio_dir && present(*audio_dir / kEndedMarkName);
    auto drop_mark = [&] {
      if (!ended) return;
      std::error_code ec;
      if (!fs::remove(*audio_dir / kEndedMarkName, ec) && ec)
        log::warn("could not delete a meeting's end mark", {{"meeting", id}, {"error", ec.message()}}, kTarget);
    };

    // Ended before the kill: the finish had made the whole stereo copy.
    if (row.state == "recording" && audio_dir) {
      if (auto frames = wav_frames(stereo); frames && *frames > 0) {
        store::RecoveredMeeting m{"finished", frames_ms(*frames), 0, sum_folder_bytes(video_dir)};
        // The channel files the finish had still to delete are deleted after the row is closed.
        m.audio_bytes = sum_folder_bytes(audio_dir);
        before_recording_write();
        KIVO_TRY(store::close_recovered_meeting(db, id, m));
        if (!keep_audio) {
          remove_channel_files(*audio_dir, id);
          const auto bytes = sum_folder_bytes(audio_dir);
          if (bytes != m.audio_bytes) {
            m.audio_bytes = bytes;
            KIVO_TRY(store::close_recovered_meeting(db, id, m));
          }
        }
        drop_mark();
        log::info("a meeting that had ended was marked finished at launch",
                  {{"meeting", id}, {"duration_ms", m.duration_ms}}, kTarget);
        ++out.finished;
        continue;
      }
    }

    // Cut off mid-recording: marked interrupted before any file is touched, so that a copy made
    // below never passes for the finish's own at a later start. One that ended stays open until
    // its copy is made below.
    if (row.state == "recording" && !ended) {
      before_recording_write();
      KIVO_TRY(store::mark_meeting_interrupted(db, id));
      ++were_recording;
    }
    std::uint64_t frames = 0;
    bool whole = true;
    if (audio_dir) {
      for (const char* name : {"mic.wav", "system.wav"}) {
        const auto p = *audio_dir / name;
        if (!present(p)) continue;
        before_recording_write();
        auto r = repair_channel_wav(p);
        if (!r) {
          log::warn("could not repair a meeting channel file", {{"meeting", id}, {"error", r.error().message()}},
                    kTarget);
          whole = false;
          continue;
        }
        frames = std::max(frames, *r);
      }
      if (whole && present(*audio_dir / "mic.wav")) {
        before_recording_write();
        auto c = compose_stereo_recording(*audio_dir);
        if (!c) {
          log::warn("could not compose the stereo copy", {{"meeting", id}, {"error", c.error().message()}}, kTarget);
          whole = false;
        }
      } else if (whole && frames == 0) {
        // No microphone file: whatever copy there is (none, or one an earlier start made) stands.
        frames = wav_frames(stereo).value_or(0);
      }
    }
    if (!whole) {
      ++out.left;
      continue;
    }
    const bool finished = ended && row.state == "recording";
    store::RecoveredMeeting m{finished ? "finished" : "failed", frames_ms(frames), sum_folder_bytes(audio_dir),
                              sum_folder_bytes(video_dir)};
    before_recording_write();
    KIVO_TRY(store::close_recovered_meeting(db, id, m));
    drop_mark();
    // Channel files that hold no sample (a kill before the first flush) are nothing to keep, and a
    // row that still named the folder would show a player with nothing behind it.
    if (audio_dir && frames == 0 && !present(stereo)) {
      remove_channel_files(*audio_dir, id);
      std::error_code ec;
      fs::remove(*audio_dir, ec);  // only when nothing else is in it
      KIVO_TRY(store::release_meeting_media(db, id, store::MediaScope::audio));
    } else if (!keep_audio && audio_dir && present(stereo)) {
      remove_channel_files(*audio_dir, id);
      m.audio_bytes = sum_folder_bytes(audio_dir);
      KIVO_TRY(store::close_recovered_meeting(db, id, m));
    }
    if (finished) {
      log::info("a meeting that had ended was finished from its files at launch",
                {{"meeting", id}, {"duration_ms", m.duration_ms}}, kTarget);
      ++out.finished;
      continue;
    }
    log::info("an interrupted meeting was closed from its files at launch",
              {{"meeting", id}, {"duration_ms", m.duration_ms}}, kTarget);
    ++out.interrupted;
  }
  if (were_recording > 0)
    log::warn("meetings were still marked as recording at launch; the process did not close them",
              {{"meetings", were_recording}}, kTarget);
  return out;
}

}  // namespace kivo::meeting
