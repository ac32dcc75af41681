// Recordings a start finds without a row, with the start's recording work cut short before each of
// its writes in turn: whatever write it stops at, the next start finds every recording on disk (or
// deleted on purpose, by the history retention), the meeting listed, and the person told.
#include <chrono>
#include <fstream>
#include <map>

#include "kivo/core/retention.hpp"
#include "kivo/meeting/recording.hpp"
#include "kivo/meeting/recovery.hpp"
#include "kivo/store/audio_retention.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/notifications.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/testing/folder_files.hpp"
#include "kivo/testing/recording_crashes.hpp"

#include "meeting_support.hpp"

using namespace kivo;
using namespace kivo::meeting;
using namespace kivo::meeting::testing;

namespace {

[[maybe_unused]] auto* const cleanup = ::testing::AddGlobalTestEnvironment(new TempCleanup);

constexpr std::string_view kTold = "Recordings found without a record";

// A database put back from a copy made after the first of three dictations and before a meeting: it
// names 1.wav (a row past the history retention) and neither 2.wav, 3.wav nor the meeting's folder,
// whose microphone file a killed process left. Answers the microphone file's bytes.
std::string seed_older_database(const fs::path& data) {
  EXPECT_TRUE(store::create_data_folders(data));
  auto db = store::open_database(store::database_path(data));
  EXPECT_TRUE(db) << db.error().message();
  auto e = store::insert_history_entry(*db, {.text = "first"});
  EXPECT_TRUE(e);
  EXPECT_TRUE(store::set_history_audio_file(*db, e->id, store::dictation_audio_rel_path(e->id)));
  EXPECT_TRUE(db->execute("UPDATE history SET created_at = datetime('now', '-40 days')", {}));
  for (int i = 1; i <= 3; ++i)
    std::ofstream(store::dictation_audio_path_for_id(data, i), std::ios::binary) << std::string(100 * i, char('a' + i));
  auto mic = open_channel_wav(store::meeting_audio_dir(data, 1), MeetingChannel::mic);
  EXPECT_TRUE(mic);
  write_channel_samples(*mic, std::vector<float>(16000, 0.25f));
  EXPECT_TRUE(finish_channel_wav(*mic));
  return kivo::testing::file_bytes(store::meeting_audio_dir(data, 1) / "mic.wav");
}

// The recording work of a start, in the start's order: what has no row is kept or brought back,
// interrupted meetings are closed, history past its retention goes and then the audio sweep runs.
void start_recording_work(const fs::path& data) {
  auto db = store::open_database(store::database_path(data));
  ASSERT_TRUE(db) << db.error().message();
  const auto found = keep_recordings_without_rows(*db, data, [&](const FoundWithoutRecord& f) {
    const std::string body = std::to_string(f.dictations) + " dictations, " + std::to_string(f.meetings) + " meetings";
    ASSERT_TRUE(store::insert_notification(*db, store::NotificationKind::info, kTold, body));
  });
  ASSERT_TRUE(recover_unfinished_meetings(*db, data, true));
  store::StoreHandle store(std::move(*db));
  ASSERT_TRUE(store::prune_history_by_retention(store, Retention::for_days(30)));
  if (found.whole) store::sweep_dictation_audio(store, data, Retention::keep_forever());
}

}  // namespace

TEST(RecordingsWithoutRows, AStartCutShortAtAnyWriteLosesNoRecording) {
  const fs::path seeded = temp_dir("found-seed");
  const std::string mic = seed_older_database(seeded);
  const long writes = kivo::testing::count_recording_writes([&] { start_recording_work(seeded); });
  // The commit that lists the meeting and tells, its row, two moves, the closed meeting, the pruned file.
  ASSERT_GE(writes, 5);
  const std::map<std::string, std::string> unnamed{{"2.wav", std::string(200, 'c')}, {"3.wav", std::string(300, 'd')}};
  for (long n = 1; n <= writes + 1; ++n) {
    SCOPED_TRACE("cut before write " + std::to_string(n));
    const fs::path data = temp_dir("found-" + std::to_string(n));
    ASSERT_EQ(seed_older_database(data), mic);
    if (n <= writes) {
      ASSERT_EQ(kivo::testing::run_step_cut_before(static_cast<std::size_t>(n), [&] { start_recording_work(data); }),
                n - 1);
    }
    start_recording_work(data);

    // The two dictations the database did not know are kept whole; the one it named went with its
    // row on purpose, or is kept when the cut fell between the row and its file.
    auto kept = kivo::testing::files_with_bytes(store::kept_recordings_dir(data));
    const auto first = kept.extract("1.wav");
    if (first) {
      EXPECT_EQ(first.mapped(), std::string(100, 'b'));
    }
    EXPECT_EQ(kept, unnamed);
    EXPECT_EQ(kivo::testing::files_with_bytes(store::dictations_dir(data)), (std::map<std::string, std::string>{}));
    // The meeting is listed again, closed from its file, which is as it was.
    EXPECT_EQ(kivo::testing::file_bytes(store::meeting_audio_dir(data, 1) / "mic.wav"), mic);
    EXPECT_EQ(wav_frames(store::meeting_audio_dir(data, 1) / "recording.wav"), std::optional<std::uint64_t>(16000));
    auto db = store::open_database(store::database_path(data));
    ASSERT_TRUE(db);
    auto row = store::get_meeting(*db, 1);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->state, "failed");
    EXPECT_EQ((*row)->duration_ms, 1000);
    // Told once, or once more of what a start cut short had still to move.
    auto told = store::list_notifications_newest(*db, 10);
    ASSERT_TRUE(told);
    ASSERT_GE(told->size(), 1u);
    EXPECT_LE(told->size(), 2u);
    EXPECT_EQ(told->back().body, "2 dictations, 1 meetings");
  }
}

// A meeting folder comes back under the number it is named by, once: a name that is not a plain
// positive decimal number, a folder without audio and a number a row already holds bring nothing
// back. The meeting began when its earliest channel did: the last write of each file less its length.
TEST(RecordingsWithoutRows, MeetingFoldersComeBackOnceUnderTheirOwnNumber) {
  const fs::path data = temp_dir("adopt");
  ASSERT_TRUE(store::create_data_folders(data));
  auto db = store::open_database(store::database_path(data));
  ASSERT_TRUE(db) << db.error().message();
  const auto at = [](int seconds) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) +
                                             std::chrono::hours(10) + std::chrono::seconds(seconds));
  };

  // A channel of `seconds` of audio in meetings/<name>/audio, last written at 10:00 plus `written`.
  const auto channel = [&](const std::string& name, MeetingChannel ch, std::size_t seconds, int written) {
    const fs::path dir = store::meetings_dir(data) / name / "audio";
    auto w = open_channel_wav(dir, ch);
    ASSERT_TRUE(w);
    write_channel_samples(*w, std::vector<float>(16000 * seconds, 0.25f));
    ASSERT_TRUE(finish_channel_wav(*w));
    fs::last_write_time(dir / (ch == MeetingChannel::mic ? "mic.wav" : "system.wav"), at(written));
  };
  // The microphone began at 10:00:09, the system sound at 10:00:08.
  channel("12", MeetingChannel::mic, 1, 10);
  channel("12", MeetingChannel::system, 3, 11);
  for (const std::string name : {"0", "07", "-4", "+6", "5x", "x", "99999999999999999999"})
    channel(name, MeetingChannel::mic, 1, 0);
  fs::create_directories(store::meeting_audio_dir(data, 8));
  // Meeting 3 has its row: its folder is its own, not one to bring back.
  channel("3", MeetingChannel::mic, 1, 0);
  store::NewMeeting m;
  m.correlation_id = "m1-1";
  const auto listed = store::insert_meeting(*db, m);
  ASSERT_TRUE(listed);
  ASSERT_TRUE(store::renumber_meeting(*db, *listed, 3));
  ASSERT_TRUE(db->execute("UPDATE meetings SET started_at = '2026-01-01 08:00:00' WHERE id = 3", {}));

  EXPECT_EQ(adopt_meeting_folders(*db, data), std::int64_t{1});
  EXPECT_EQ(adopt_meeting_folders(*db, data), std::int64_t{0});
  auto rows = store::list_meetings_page(*db, {});
  ASSERT_TRUE(rows);
  std::map<std::int64_t, std::string> started;
  for (const auto& r : *rows) started[r.id] = r.started_at;
  EXPECT_EQ(started, (std::map<std::int64_t, std::string>{{3, "2026-01-01 08:00:00"}, {12, "2026-03-04 10:00:08"}}));
}
