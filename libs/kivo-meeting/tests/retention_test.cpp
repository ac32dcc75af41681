// Retention windows over a real store and real folders, the folder deletion rule, and the hourly
// thread on an injected clock.
#include "kivo/meeting/retention.hpp"

#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/testing/tmpfs.hpp"

#include "meeting_support.hpp"

using namespace kivo;
using namespace kivo::meeting;
using namespace kivo::meeting::testing;

namespace {

// Fixture over a real database and a real folder tree. The two helpers hold the store's lock only
// for their own call, so a test can seed meetings, run a sweep on the same handle and read the
// outcome back without a guard of its own in the way.
struct Retain : ::testing::Test {
  fs::path data = temp_dir("retention");
  store::StoreHandle store;

  // A failed assertion here is fatal for the test: GoogleTest then skips the body, so no test runs
  // on a store that never opened.
  void SetUp() override {
    auto db = store::open_database(data / "kivo.sqlite");
    ASSERT_TRUE(db);
    store = store::StoreHandle(std::move(*db));
  }
  // A finished meeting started `days` ago, with the media folders asked for (on disk and on the row).
  std::int64_t meeting(int days, bool audio, bool video, bool finished = true) {
    auto db = store.lock();
    store::NewMeeting m;
    m.correlation_id = "m1-1";
    m.engine = "sherpa-onnx";
    m.model_version = "x";
    const auto id = *store::insert_meeting(*db, m);
    // Backdates the row after the insert through an SQLite date modifier: days = 8 binds "-8
    // days".
    EXPECT_TRUE(db->execute("UPDATE meetings SET started_at = datetime('now', ?2) WHERE id = ?1",
                            {id, "-" + std::to_string(days) + " days"}));
    if (audio) {
      // The row holds the path relative to the data root, while the folder on disk is made under
      // that root. A sweep has to join the two again.
      EXPECT_TRUE(store::set_meeting_audio_dir(*db, id, store::meeting_audio_rel_path(id)));
      fs::create_directories(store::meeting_audio_dir(data, id));
      std::ofstream(store::meeting_audio_dir(data, id) / "recording.wav") << "a";
    }
    if (video) {
      EXPECT_TRUE(store::set_meeting_video_dir(*db, id, store::meeting_screen_rel_path(id)));
      fs::create_directories(store::meeting_screen_dir(data, id));
      std::ofstream(store::meeting_screen_dir(data, id) / "part-00000.mp4") << "v";
    }
    EXPECT_TRUE(store::insert_meeting_segment(*db, id, {"mic", "you", "words", 0, 10}));
    if (finished) {
      EXPECT_TRUE(store::mark_meeting_finished(*db, id, 10));
    }
    return id;
  }
  // An empty result means the meeting itself is gone. A present row with an empty audio_dir or
  // video_dir means only its media went. The tests depend on telling these two apart.
  std::optional<store::MeetingRow> row(std::int64_t id) {
    auto db = store.lock();
    return *store::get_meeting(*db, id);
  }
};

}  // namespace

TEST(RetentionDays, Table) {
  // Zero days and no value are opposites: 0 is a window that has already run out, nullopt is no
  // window at all.
  EXPECT_EQ(retention_days(Retention::never_keep()), 0u);
  EXPECT_EQ(retention_days(Retention::for_days(7)), 7u);
  EXPECT_EQ(retention_days(Retention::keep_forever()), std::nullopt);
}

TEST_F(Retain, DefaultWindows) {
  LogCapture logs;
  // Ages sit one day past a limit: 8 is over the 7-day media window but inside the 90 days for
  // transcripts, 91 is over both. The 200-day meeting is over both too, and only its unfinished
  // state protects it.
  const auto fresh = meeting(1, true, true), week = meeting(8, true, true), audio_only = meeting(8, true, false),
             old = meeting(91, true, false), live = meeting(200, true, true, false);
  prune_old_meetings(store, data, MeetingOptions{});  // 7 d video, 7 d audio, 90 d transcripts
  EXPECT_TRUE(fs::exists(store::meeting_audio_dir(data, fresh)));
  EXPECT_TRUE(row(fresh)->video_dir);
  EXPECT_FALSE(fs::exists(store::meeting_audio_dir(data, week)));
  EXPECT_FALSE(fs::exists(store::meeting_screen_dir(data, week)));
  EXPECT_FALSE(row(week)->audio_dir);
  EXPECT_EQ(row(week)->segments, 1);  // the transcript stays
  EXPECT_FALSE(fs::exists(store::meeting_audio_dir(data, audio_only)));
  EXPECT_FALSE(row(old));
  EXPECT_FALSE(fs::exists(store::meeting_audio_dir(data, old)));
  // Counts deleted rows, not cleaned folders: three meetings lost media in this sweep, but only
  // the 91-day one lost its row.
  EXPECT_EQ(logs.with_message("old meetings removed at launch")[0]["pruned"], 1);
  // The meeting being recorded is never touched, whatever its start.
  ASSERT_TRUE(row(live));
  EXPECT_TRUE(row(live)->video_dir);
  EXPECT_TRUE(fs::exists(store::meeting_screen_dir(data, live)));
}

TEST_F(Retain, ForeverAndNever) {
  const auto with_video = meeting(8, true, true), without = meeting(8, true, false);
  MeetingOptions o;
  // Audio is kept forever here, yet a recording that has video follows the shorter video window.
  // Only the meeting without video shows the audio setting on its own.
  o.audio_retention = Retention::keep_forever();
  o.video_retention = Retention::for_days(7);
  o.transcript_retention = Retention::keep_forever();
  prune_old_meetings(store, data, o);
  EXPECT_FALSE(row(with_video)->audio_dir);  // gone with its video
  EXPECT_TRUE(row(without)->audio_dir);

  o.video_retention = o.audio_retention = Retention::keep_forever();
  prune_old_meetings(store, data, o);
  EXPECT_TRUE(fs::exists(store::meeting_audio_dir(data, without)));

  // Transcript retention decides over the whole meeting: with a zero-day window the row goes and
  // takes its audio folder along, although audio is still set to forever.
  o.transcript_retention = Retention::never_keep();
  const auto live = meeting(0, true, false, false);
  prune_old_meetings(store, data, o);
  EXPECT_FALSE(row(with_video));
  EXPECT_FALSE(row(without));
  EXPECT_FALSE(fs::exists(store::meeting_audio_dir(data, without)));
  EXPECT_TRUE(row(live));
}

TEST_F(Retain, FolderDeletionRule) {
  LogCapture logs;
  fs::create_directories(data / "meetings" / "3" / "audio");
  // Lies under the data folder but not under meetings, so being inside the data folder is not
  // enough to be deletable.
  fs::create_directories(data / "outside" / "audio");
  std::ofstream(data / "outside" / "audio" / "keep.wav") << "k";
  fs::create_directory_symlink(data / "outside", data / "meetings" / "4");  // a linked parent
  fs::create_directories(data / "meetings" / "5");
  fs::create_directory_symlink(data / "outside" / "audio", data / "meetings" / "5" / "audio");  // a linked leaf
  // Only meetings/<number>/<media folder> passes, and no part of it may be a link. Some refused
  // entries do not exist on disk, but neither does meetings/6/screen, which is accepted below: the
  // shape of the path decides, not its absence.
  const std::vector<std::string> refused{"meetings",
                                         ".",
                                         "",
                                         "meetings/4/audio",
                                         "meetings/5/audio",
                                         "/etc",
                                         "meetings/../outside/audio",
                                         "outside/audio",
                                         "meetings/x/audio",
                                         "meetings/3",
                                         "meetings/3/notes"};
  delete_meeting_media_dirs(data, refused);
  // One line per entry, 11 in all, so a refusal does not end the loop over the rest.
  EXPECT_EQ(logs.count("refusing to delete a meeting directory that resolves outside the root"), refused.size());
  // Both links lead to this file's folder, so its survival shows that neither was followed.
  EXPECT_TRUE(fs::exists(data / "outside" / "audio" / "keep.wav"));
  EXPECT_TRUE(fs::exists(data / "meetings" / "3" / "audio"));
  EXPECT_TRUE(fs::exists(data / "meetings"));

  const std::vector<std::string> fine{"meetings/3/audio", "meetings/6/screen"};  // the second is already gone
  // The texts argument changes the log wording from "delete" to "prune", which is why the counts
  // below look for other messages than the one above.
  delete_meeting_media_dirs(data, fine, kPruneTexts);
  EXPECT_FALSE(fs::exists(data / "meetings" / "3" / "audio"));
  EXPECT_EQ(logs.count("could not prune meeting media"), 0u);
  EXPECT_EQ(logs.count("refusing to prune a meeting directory that resolves outside the root"), 0u);
}

TEST_F(Retain, RefusedFolderTextsLeaveTheDiskAlone) {
  LogCapture logs;
  // 30 days is past the audio window but within the transcript window, so the row survives to be
  // inspected.
  const auto id = meeting(30, true, false);
  fs::create_directories(data / "precious");
  {
    auto db = store.lock();
    ASSERT_TRUE(db->execute("UPDATE meetings SET audio_dir = '../precious' WHERE id = ?1", {id}));
  }
  prune_old_meetings(store, data, MeetingOptions{});
  EXPECT_TRUE(fs::exists(data / "precious"));
  // A refused path is dropped from the row, unlike a folder whose removal failed, which stays
  // named there for another try.
  EXPECT_FALSE(row(id)->audio_dir);  // the row is cleared all the same
  EXPECT_EQ(logs.count("refusing to prune a meeting directory that resolves outside the root"), 1u);
}

// A folder that cannot be removed (a read-only file system under it) keeps its row naming it, so
// the next sweep tries again and finishes once it can; the other meetings go as usual.
TEST_F(Retain, AFolderThatStaysKeepsItsRowForTheNextSweep) {
  LogCapture logs;
  const auto stuck = meeting(8, true, false), other = meeting(8, true, false), old = meeting(91, true, false);
  const auto audio = store::meeting_audio_dir(data, stuck);
  // The mount covers the recording that the helper wrote, so a new file goes inside it, and that
  // has to happen before the switch to read-only.
  auto disk = std::make_unique<kivo::testing::TmpfsMount>(audio, 64 * 1024);
  if (!disk->mounted()) GTEST_SKIP() << disk->why_not();
  std::ofstream(audio / "recording.wav") << "a";
  ASSERT_TRUE(disk->set_read_only(true));
  prune_old_meetings(store, data, MeetingOptions{});
  EXPECT_EQ(row(stuck)->audio_dir, store::meeting_audio_rel_path(stuck));
  EXPECT_TRUE(fs::exists(audio / "recording.wav"));
  EXPECT_FALSE(row(other)->audio_dir);
  EXPECT_FALSE(fs::exists(store::meeting_audio_dir(data, other)));
  EXPECT_FALSE(row(old));
  EXPECT_EQ(logs.count("could not prune meeting media"), 1u);
  EXPECT_EQ(logs.with_message("meeting media kept for the next sweep: its folders could not be removed")[0]["meetings"],
            1);

  // With the mount gone the folder can be removed, and the second sweep still finds it because the
  // row kept its path.
  disk.reset();
  prune_old_meetings(store, data, MeetingOptions{});
  EXPECT_FALSE(row(stuck)->audio_dir);
  EXPECT_FALSE(fs::exists(audio));
}

TEST_F(Retain, HourlyThreadOnTheInjectedClock) {
  ManualClock clock;
  const auto week = meeting(8, true, false);
  // Guards calls and stop, which the retention thread's callback and this thread share.
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  bool stop = false;
  std::thread t([&] {
    run_meeting_retention(
        store, data, [] { return MeetingOptions{}; }, clock,
        [&] {
          std::lock_guard lk(mu);
          ++calls;
          cv.notify_all();
          return !stop;
        });
  });
  // The predicate looks at the count, so a call made before the wait began is not missed. The 20 s
  // are real time, not the manual clock's, and running out returns false.
  auto wait_calls = [&](int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 20s, [&] { return calls >= n; });
  };
  // Without this wait the clock could move before the deadline is taken, and 3599 + 1 seconds
  // would then fall short of it.
  ASSERT_TRUE(wait_calls(1));  // the thread took its first deadline and waits for the hour
  clock.advance(std::chrono::seconds(3599));
  EXPECT_TRUE(row(week)->audio_dir);  // nothing before the hour (the sweep runs on this thread's side only)
  clock.advance(std::chrono::seconds(1));
  // Waiting for the third call rather than the second puts the checks below after the sweep.
  ASSERT_TRUE(wait_calls(3));  // woke, swept, and asked again
  EXPECT_FALSE(row(week)->audio_dir);
  EXPECT_FALSE(fs::exists(store::meeting_audio_dir(data, week)));
  {
    std::lock_guard lk(mu);
    // Set before the clock moves, so the callback returns false at the next wake and the loop
    // ends.
    stop = true;
  }
  // The thread is waiting for its next hour by now; without this step the join would never return.
  clock.advance(std::chrono::seconds(3600));
  t.join();
}
