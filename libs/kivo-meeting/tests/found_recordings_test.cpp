// Recordings a start finds without a row, with the start's recording work cut short before each of
// its writes in turn: whatever write it stops at, the next start finds every recording on disk (or
// deleted on purpose, by the history retention), the meeting listed, and the person told. And the
// deletes of dictations and meetings, cut short the same way: after the next start every recording
// is where it was with its row, or went with its row.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "kivo/core/retention.hpp"
#include "kivo/meeting/recording.hpp"
#include "kivo/meeting/recovery.hpp"
#include "kivo/meeting/retention.hpp"
#include "kivo/store/audio_retention.hpp"
#include "kivo/store/dictation_deletes.hpp"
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

namespace {

// Every file under the data folder's recordings (dictations, kept recordings, meetings), by path
// inside the data folder, with its bytes.
std::map<std::string, std::string> recordings_in(const fs::path& data) {
  std::map<std::string, std::string> out;
  for (const fs::path& top :
       {store::dictations_dir(data), store::kept_recordings_dir(data), store::meetings_dir(data)}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file())
        out[fs::relative(it->path(), data).generic_string()] = kivo::testing::file_bytes(it->path());
  }
  return out;
}

// Three dictations with their recordings, and two finished meetings with their channel file and
// stereo copy, the first with a screen folder too.
void seed_recordings(const fs::path& data) {
  ASSERT_TRUE(store::create_data_folders(data));
  auto db = store::open_database(store::database_path(data));
  ASSERT_TRUE(db) << db.error().message();
  for (int i = 1; i <= 3; ++i) {
    auto e = store::insert_history_entry(*db, {.text = "dictation " + std::to_string(i)});
    ASSERT_TRUE(e);
    ASSERT_TRUE(store::set_history_audio_file(*db, e->id, store::dictation_audio_rel_path(e->id)));
    std::ofstream(store::dictation_audio_path_for_id(data, e->id), std::ios::binary) << std::string(64 * i, 'a');
  }
  for (int i = 1; i <= 2; ++i) {
    store::NewMeeting m;
    m.correlation_id = "m1-" + std::to_string(i);
    const auto id = store::insert_meeting(*db, m);
    ASSERT_TRUE(id);
    const auto audio = store::meeting_audio_dir(data, *id);
    auto mic = open_channel_wav(audio, MeetingChannel::mic);
    ASSERT_TRUE(mic);
    write_channel_samples(*mic, std::vector<float>(1600 * i, 0.25f));
    ASSERT_TRUE(finish_channel_wav(*mic));
    ASSERT_TRUE(compose_stereo_recording(audio));
    ASSERT_TRUE(store::set_meeting_audio_dir(*db, *id, store::meeting_audio_rel_path(*id)));
    if (i == 1) {
      fs::create_directories(store::meeting_screen_dir(data, *id) / "parts");
      std::ofstream(store::meeting_screen_dir(data, *id) / "parts" / "part-00000.mp4") << "video";
      ASSERT_TRUE(store::set_meeting_video_dir(*db, *id, store::meeting_screen_rel_path(*id)));
    }
    ASSERT_TRUE(store::mark_meeting_finished(*db, *id, 100 * i));
  }
}

// The store the deletes run on, under its lock for each step as the commands take it.
WithConnection with_store(const store::StoreHandle& store) {
  return [&store](const std::function<void(const store::Connection&)>& step) {
    auto db = store.lock();
    step(*db);
  };
}

// Which folder of the data folder a row names a recording by: the dictation's file or the meeting's folder.
std::set<std::string> named_by_rows(const fs::path& data) {
  std::set<std::string> out;
  auto db = store::open_database(store::database_path(data));
  EXPECT_TRUE(db) << db.error().message();
  const auto files = store::list_history_audio_files(*db).value();
  const auto meetings = store::list_meetings_page(*db, {}).value();
  for (const auto& f : files) out.insert(f);
  for (const auto& m : meetings) {
    if (m.audio_dir) out.insert(*m.audio_dir);
    if (m.video_dir) out.insert(*m.video_dir);
  }
  return out;
}

bool named(const std::set<std::string>& rows, const std::string& file) {
  return std::ranges::any_of(rows, [&](const std::string& r) { return file == r || file.starts_with(r + "/"); });
}

}  // namespace

// Each delete counted once for its writes, then cut short before each in turn and followed by a start:
// every recording is still where it was, with its bytes and a row naming it, or is gone with the row
// that named it; only the recordings the delete was for may go, none comes back without a row (in the
// kept-recordings folder, or as a meeting brought back) and the person is told of nothing found.
TEST(DeletesCutShort, EveryRecordingStaysWithItsRowOrGoesWithIt) {
  const struct {
    std::string label;
    std::function<void(const store::StoreHandle&, const fs::path&)> step;
    std::set<std::string> for_it;  // the recordings the delete takes, by the start of their path
  } deletes[] = {
      {"a dictation",
       [](const auto& s, const auto& d) { ASSERT_TRUE(store::delete_dictation(s, d, 2)); },
       {"dictations/2.wav"}},
      {"every dictation",
       [](const auto& s, const auto& d) { ASSERT_TRUE(store::clear_dictations(s, d)); },
       {"dictations/"}},
      {"every dictation recording",
       [](const auto& s, const auto& d) { ASSERT_TRUE(store::purge_dictation_audio_files(s, d)); },
       {"dictations/"}},
      {"a meeting",
       [](const auto& s, const auto& d) {
         const store::MeetingMedia m{1, store::meeting_audio_rel_path(1), store::meeting_screen_rel_path(1)};
         const auto done = delete_meeting_media(with_store(s), d, m, true,
                                                [](const store::Connection& db) -> store::StoreResult<void> {
                                                  KIVO_TRY(store::delete_meeting_record(db, 1));
                                                  return {};
                                                });
         ASSERT_FALSE(done.kept || done.store_error);
       },
       {"meetings/1/"}},
      {"every meeting",
       [](const auto& s, const auto& d) {
         ASSERT_TRUE(release_meeting_media(with_store(s), d, store::MediaScope::all, 0u).ok());
       },
       {"meetings/"}},
      {"every meeting's audio",
       [](const auto& s, const auto& d) {
         ASSERT_TRUE(release_meeting_media(with_store(s), d, store::MediaScope::audio, 0u).ok());
       },
       {"meetings/2/audio/"}},
  };
  for (const auto& del : deletes) {
    SCOPED_TRACE(del.label);
    const fs::path seeded = temp_dir("deletes-seed");
    seed_recordings(seeded);
    const auto before = recordings_in(seeded);
    ASSERT_EQ(before.size(), 3u + 2 * 2 + 1);
    const auto run = [&](const fs::path& data) {
      store::StoreHandle store(store::open_database(store::database_path(data)).value());
      del.step(store, data);
    };
    const long writes = kivo::testing::count_recording_writes([&] { run(seeded); });
    ASSERT_GE(writes, 3) << "set aside, the row, the removal";
    for (long n = 1; n <= writes + 1; ++n) {
      SCOPED_TRACE("cut before write " + std::to_string(n));
      const fs::path data = temp_dir("deletes-" + std::to_string(n));
      seed_recordings(data);
      if (n <= writes) {
        ASSERT_EQ(kivo::testing::run_step_cut_before(static_cast<std::size_t>(n), [&] { run(data); }), n - 1);
      } else {
        run(data);
      }
      start_recording_work(data);

      const auto after = recordings_in(data);
      const auto rows = named_by_rows(data);
      std::size_t gone = 0;
      for (const auto& [file, bytes] : before) {
        const bool for_it = std::ranges::any_of(del.for_it, [&](const auto& p) { return file.starts_with(p); });
        const auto now = after.find(file);
        if (now != after.end()) {
          EXPECT_EQ(now->second, bytes) << file;
          EXPECT_TRUE(named(rows, file)) << file << " is there without a row naming it";
        } else {
          ++gone;
          EXPECT_TRUE(for_it) << file << " went, and the delete was not for it";
          EXPECT_FALSE(named(rows, file)) << file << " went, and a row still names it";
        }
      }
      for (const auto& [file, bytes] : after)
        EXPECT_TRUE(before.contains(file)) << file << " was not there before the delete";
      if (n > writes) {
        EXPECT_GT(gone, 0u) << "the delete run whole removes what it was for";
      }
      auto db = store::open_database(store::database_path(data));
      ASSERT_TRUE(db);
      auto told = store::list_notifications_newest(*db, 10);
      ASSERT_TRUE(told);
      EXPECT_TRUE(told->empty()) << told->front().title;
    }
  }
}
