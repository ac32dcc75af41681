// Start-up of the real `kivo` program in a subprocess with KIVO_DATA_DIR set.
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kivo/audio/wav.hpp"
#include "kivo/meeting/recording.hpp"
#include "kivo/store/audio_retention.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/notes.hpp"
#include "kivo/store/notifications.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/folder_files.hpp"
#include "kivo/testing/servers.hpp"

#include "program_run.hpp"
#include "support.hpp"

using namespace kivo;
using namespace kivo::desktop::testing;
using namespace std::chrono_literals;

namespace {

struct Folders {
  fs::path root = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path data = root / "data";
  fs::path home = root / "home";
  Folders() { fs::create_directories(home); }
};

}  // namespace

TEST(Startup, AFreshStartSetsUpTheFolderOpensTheMainWindowAndQuitsInOrderOnSigterm) {
  Folders f;
  Kivo k(f.data, f.home);
  ASSERT_TRUE(wait_for_log(f.data, "ready")) << k.err();
  for (auto sub : {"logs", "models", "meetings", "dictations"}) EXPECT_TRUE(fs::is_directory(f.data / sub)) << sub;
  {
    auto store = open_store(f.data);
    auto db = store.lock();
    EXPECT_EQ(*store::schema_version(*db), static_cast<std::int64_t>(store::migrations().size()));
  }
  const std::string cfg = slurp(f.data / "config.toml");
  EXPECT_NE(cfg.find("[onboarding]\ncompleted = false\n"), std::string::npos) << cfg;
  auto starting = with(f.data, "kivo starting");
  ASSERT_EQ(starting.size(), 1u);
  EXPECT_EQ(starting[0]["version"], "0.1.0");
  EXPECT_EQ(starting[0]["root"], f.data.string());
  EXPECT_EQ(with(f.data, "storage ready")[0]["schema_version"], store::migrations().size());
  EXPECT_EQ(with(f.data, "wrote the default config").size(), 1u);
  EXPECT_EQ(with(f.data, "opening the hub rather than starting in the tray").size(), 1u);
  EXPECT_EQ(with(f.data, "main window shown").size(), 1u);

  k.signal(SIGTERM);
  EXPECT_EQ(k.wait(), 0);
  auto quit = with(f.data, "quit requested");
  ASSERT_EQ(quit.size(), 1u);
  EXPECT_EQ(quit[0]["source"], "signal");
  EXPECT_EQ(with(f.data, "event loop ended")[0]["code"], 0);
  EXPECT_EQ(k.err(), "");
}

// On a display the windows are real GTK ones, torn down with the application: the quit still ends
// with 0, after a later launch has been answered too. Nothing the runs started is left once they and
// their display are gone (this process adopts what they leave, see main.cpp).
TEST(Startup, OnADisplayASigtermQuitsWithZeroAfterALaterLaunchWasAnswered) {
  if (auto missing = kivo::testing::XvfbServer::missing(); !missing.empty()) GTEST_SKIP() << missing;
  if (auto missing = kivo::testing::SessionBus::missing(); !missing.empty()) GTEST_SKIP() << missing;
  const auto running_before = kivo::testing::children_running();
  {
    kivo::testing::XvfbServer x;
    ASSERT_FALSE(x.display().empty());
    Folders f;
    Kivo k(f.data, f.home, x.display());
    ASSERT_TRUE(wait_for_log(f.data, "main window shown")) << k.err();
    {
      Kivo second(f.data, f.home, x.display());
      EXPECT_EQ(second.wait(), 0) << second.err();
    }
    ASSERT_TRUE(wait_for_log(f.data, "another launch asked for the window; bringing it forward"));
    k.signal(SIGTERM);
    EXPECT_EQ(k.wait(), 0) << k.err();
    EXPECT_EQ(with(f.data, "event loop ended")[0]["code"], 0);
  }
  std::vector<std::string> left;
  kivo::testing::eventually(
      [&] {
        left = kivo::testing::children_running();
        return left == running_before;
      },
      10s);
  EXPECT_EQ(left, running_before);
}

TEST(Startup, ASigtermDuringStartUpQuitsInOrder) {
  // The quit signals are blocked before the libraries start threads of their own: from the moment
  // the main thread blocks them, no thread takes them, and a SIGTERM then waits for the signal watch
  // and ends the program in order, logged.
  Folders f;
  Kivo k(f.data, f.home);
  std::vector<std::string> open;
  ASSERT_TRUE(kivo::testing::eventually(
      [&] {
        if (!k.runs_the_program()) return false;
        open = k.threads_open_to_quit_signals();
        return open.empty() || open[0] != "main";
      },
      60000ms));
  k.signal(SIGTERM);
  // On a quick start the signal watch may already run by the first look; it is the one taker allowed.
  std::erase(open, "kivo-signals");
  EXPECT_EQ(open, std::vector<std::string>{});
  EXPECT_EQ(k.wait(), 0) << k.err();
  auto received = with(f.data, "quit signal received");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["signal"], SIGTERM);
  EXPECT_EQ(with(f.data, "event loop ended")[0]["code"], 0);

  // Once running, only the signal watch takes them.
  Kivo again(f.data, f.home);
  ASSERT_TRUE(wait_for_log(f.data, "ready", 2)) << again.err();
  // The signal watch opens its own mask once it runs, which can be just after "ready".
  std::vector<std::string> running;
  kivo::testing::eventually([&] {
    running = again.threads_open_to_quit_signals();
    return running == std::vector<std::string>{"kivo-signals"};
  });
  EXPECT_EQ(running, std::vector<std::string>{"kivo-signals"});
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(), 0);
}

TEST(Startup, ASecondStartWritesNoConfigAndSigintQuitsToo) {
  Folders f;
  {
    Kivo k(f.data, f.home);
    ASSERT_TRUE(wait_for_log(f.data, "ready"));
    k.signal(SIGTERM);
    ASSERT_EQ(k.wait(), 0);
  }
  const std::string before = slurp(f.data / "config.toml");
  const auto mtime = fs::last_write_time(f.data / "config.toml");
  Kivo k(f.data, f.home);
  ASSERT_TRUE(wait_for_log(f.data, "ready", 2));
  EXPECT_EQ(with(f.data, "wrote the default config").size(), 1u);  // only the first start wrote it
  // Onboarding is still not completed, so the main window opens again.
  EXPECT_EQ(with(f.data, "opening the hub rather than starting in the tray").size(), 2u);
  k.signal(SIGINT);
  EXPECT_EQ(k.wait(), 0);
  EXPECT_EQ(slurp(f.data / "config.toml"), before);
  EXPECT_EQ(fs::last_write_time(f.data / "config.toml"), mtime);
}

TEST(Startup, AnUnreadableConfigStartsOnDefaultsAndIsLeftAlone) {
  Folders f;
  fs::create_directories(f.data);
  const std::string broken = "push_to_talk = \"right-ctrl\"\nhud_enabled = maybe\n";
  { std::ofstream(f.data / "config.toml") << broken; }
  Kivo k(f.data, f.home);
  ASSERT_TRUE(wait_for_log(f.data, "ready")) << k.err();
  auto e = with(f.data, "config.toml could not be read; starting on defaults");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["level"], "ERROR");
  EXPECT_FALSE(e[0]["error"].get<std::string>().empty());
  // The defaults have onboarding completed: the program stays in the tray.
  EXPECT_TRUE(with(f.data, "opening the hub rather than starting in the tray").empty());
  EXPECT_TRUE(with(f.data, "wrote the default config").empty());
  k.signal(SIGTERM);
  EXPECT_EQ(k.wait(), 0);
  EXPECT_EQ(slurp(f.data / "config.toml"), broken);
}

TEST(Startup, FatalStartsEndWithCodeOneAndTheExactLine) {
  Folders f;
  // The data folder would have to be inside a regular file.
  { std::ofstream(f.root / "plain-file") << "x"; }
  const fs::path impossible = f.root / "plain-file" / "data";
  {
    Kivo k(impossible, f.home);
    EXPECT_EQ(k.wait(), 1);
    auto expected = store::create_data_folders(impossible);
    ASSERT_FALSE(expected);
    EXPECT_EQ(k.err(), "kivo: cannot create the application data directory: " + expected.error().message() + "\n");
  }
  // A database newer than the program.
  fs::create_directories(f.data);
  {
    auto store = open_store(f.data);
    auto db = store.lock();
    ASSERT_TRUE(db->execute(
        "INSERT INTO schema_migrations (version, name, applied_at) VALUES (1000, 'future', datetime('now'))"));
  }
  fs::copy_file(f.data / "kivo.sqlite", f.root / "probe.sqlite");
  auto refused = store::open_database(f.root / "probe.sqlite");
  ASSERT_FALSE(refused);
  {
    Kivo k(f.data, f.home);
    EXPECT_EQ(k.wait(), 1);
    EXPECT_EQ(k.err(), "kivo: cannot open the database: " + refused.error().message() + "\n");
    auto logged = with(f.data, "cannot open the database");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["error"], refused.error().message());
  }
  // A file that is no database: the line names it, the copy kept of it and what lets Kivo start.
  { std::ofstream(f.data / "kivo.sqlite", std::ios::binary | std::ios::trunc) << std::string(4096, 'x'); }
  fs::remove(f.data / "kivo.sqlite-wal");
  {
    Kivo k(f.data, f.home);
    EXPECT_EQ(k.wait(), 1);
    auto damaged = with(f.data, "the database is damaged");
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(k.err(), "kivo: cannot open the database: database: file is not a database. " +
                           (f.data / "kivo.sqlite").string() + " is damaged; a copy of it was kept at " +
                           damaged[0]["copy"].get<std::string>() +
                           ". Move it out of the folder, or put back a copy from a backup, and start Kivo again; the "
                           "recordings in " +
                           f.data.string() + " are kept and listed again\n");
  }
}

// A second launch on the same folder starts nothing: it asks the running Kivo to bring its window
// forward and ends with 0; where the folder's lock is held by something that does not answer, it is
// refused with code 1.
TEST(Startup, ASecondKivoOnTheSameFolderIsRefusedBeforeItTouchesAnything) {
  Folders f;
  Kivo first(f.data, f.home);
  ASSERT_TRUE(wait_for_log(f.data, "ready"));
  const std::string cfg = slurp(f.data / "config.toml");
  {
    Kivo second(f.data, f.home);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.err(), "Kivo is already running; its window was brought forward.\n");
  }
  EXPECT_TRUE(wait_for_log(f.data, "another launch asked for the window; bringing it forward"));
  EXPECT_EQ(with(f.data, "kivo starting").size(), 1u);
  EXPECT_EQ(slurp(f.data / "config.toml"), cfg);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  {
    const int held = ::open((f.data / "kivo.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    Kivo refused(f.data, f.home);
    EXPECT_EQ(refused.wait(), 1);
    EXPECT_EQ(refused.err(),
              "kivo: cannot start: Kivo is already running with the data folder " + f.data.string() + "\n");
    ::close(held);
  }
  // Once the first has quit, the folder is free again.
  Kivo third(f.data, f.home);
  ASSERT_TRUE(wait_for_log(f.data, "ready", 2)) << third.err();
  third.signal(SIGTERM);
  EXPECT_EQ(third.wait(), 0);
}

TEST(Startup, LaunchHousekeepingPrunesOldNotificationsAndAppliesLaunchAtLogin) {
  Folders f;
  fs::create_directories(f.data);
  {
    auto store = open_store(f.data);
    auto db = store.lock();
    ASSERT_TRUE(db->execute_batch(
        "INSERT INTO notifications (created_at, kind, title) VALUES (datetime('now', '-40 days'), 'info', 'old'),"
        " (datetime('now', '-29 days'), 'info', 'recent');"));
  }
  { std::ofstream(f.data / "config.toml") << "launch_at_login = true\n"; }
  Kivo k(f.data, f.home);
  ASSERT_TRUE(wait_for_log(f.data, "ready")) << k.err();
  auto pruned = with(f.data, "notifications pruned");
  ASSERT_EQ(pruned.size(), 1u);
  EXPECT_EQ(pruned[0]["removed"], 1);
  EXPECT_EQ(pruned[0]["retention_days"], 30);
  const std::string entry = slurp(f.home / ".config" / "autostart" / "kivo.desktop");
  EXPECT_NE(entry.find("Exec=\"" + fs::canonical(KIVO_BINARY).string() + "\"\n"), std::string::npos) << entry;
  EXPECT_TRUE(with(f.data, "launch at login is set but could not be applied").empty());
  k.signal(SIGTERM);
  EXPECT_EQ(k.wait(), 0);
  auto store = open_store(f.data);
  auto db = store.lock();
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM notifications"), 1);
}

namespace {

// A data folder as a person's looks after a while: three dictations with their recordings, a
// finished meeting with its stereo copy and two notes. Answers the meeting's id.
std::int64_t seed_recordings(const fs::path& data) {
  auto store = open_store(data);
  auto db = store.lock();
  for (int i = 0; i < 3; ++i) {
    auto e = store::insert_history_entry(*db, {.text = "dictation " + std::to_string(i)});
    EXPECT_TRUE(e) << e.error().message();
    auto wav = audio::DebugWav::create(store::dictation_audio_path_for_id(data, e->id));
    EXPECT_TRUE(wav);
    EXPECT_TRUE(wav->append(std::vector<float>(1600 * (i + 1), 0.25f)));
    EXPECT_TRUE(std::move(*wav).finalise());
    EXPECT_TRUE(store::set_history_audio_file(*db, e->id, store::dictation_audio_rel_path(e->id)));
  }
  store::NewMeeting m;
  m.correlation_id = "m1-1";
  const auto id = *store::insert_meeting(*db, m);
  const auto audio = store::meeting_audio_dir(data, id);
  auto mic = meeting::open_channel_wav(audio, meeting::MeetingChannel::mic);
  EXPECT_TRUE(mic);
  meeting::write_channel_samples(*mic, std::vector<float>(24000, 0.5f));
  EXPECT_TRUE(meeting::finish_channel_wav(*mic));
  EXPECT_TRUE(meeting::compose_stereo_recording(audio).value());
  fs::remove(audio / "mic.wav");
  EXPECT_TRUE(store::set_meeting_audio_dir(*db, id, store::meeting_audio_rel_path(id)));
  EXPECT_TRUE(store::mark_meeting_finished(*db, id, 1500));
  EXPECT_TRUE(store::insert_note(*db, "first note"));
  EXPECT_TRUE(store::insert_note(*db, "second note"));
  return id;
}

void lose_database(const fs::path& data, bool truncate) {
  const auto db = store::database_path(data);
  for (const char* tail : {"-wal", "-shm"}) fs::remove(db.string() + tail);
  if (truncate)
    fs::resize_file(db, 0);
  else
    fs::remove(db);
}

void start_until_ready_then_quit(const Folders& f, std::size_t start) {
  Kivo k(f.data, f.home);
  ASSERT_TRUE(wait_for_log(f.data, "ready", start)) << k.err();
  k.signal(SIGTERM);
  ASSERT_EQ(k.wait(), 0) << k.err();
}

}  // namespace

TEST(Startup, AnEmptyOrMissingDatabaseDeletesNoRecordingAndBringsTheMeetingsBack) {
  Folders f;
  ASSERT_TRUE(store::create_data_folders(f.data));
  const auto meeting_id = seed_recordings(f.data);
  const auto dictations = kivo::testing::files_with_bytes(store::dictations_dir(f.data));
  ASSERT_EQ(dictations.size(), 3u);
  const auto stereo = slurp(store::meeting_audio_dir(f.data, meeting_id) / "recording.wav");
  ASSERT_FALSE(stereo.empty());

  // What the person finds after each start: the dictation recordings kept whole where the notice
  // says, the meeting listed with its recording, and how many notices were posted.
  const auto check = [&](std::size_t notices, std::string_view found) {
    EXPECT_EQ(kivo::testing::files_with_bytes(store::kept_recordings_dir(f.data)), dictations);
    EXPECT_TRUE(kivo::testing::files_with_bytes(store::dictations_dir(f.data)).empty());
    EXPECT_EQ(slurp(store::meeting_audio_dir(f.data, meeting_id) / "recording.wav"), stereo);
    auto store = open_store(f.data);
    auto db = store.lock();
    auto row = store::get_meeting(*db, meeting_id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->state, "finished");
    EXPECT_EQ((*row)->duration_ms, 1500);
    EXPECT_EQ((*row)->audio_dir, store::meeting_audio_rel_path(meeting_id));
    auto listed = store::list_meetings_page(*db, {});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
    auto n = store::list_notifications_newest(*db, 10);
    ASSERT_TRUE(n);
    ASSERT_EQ(n->size(), notices);
    EXPECT_EQ(n->front().title, "Recordings found without a record");
    ASSERT_TRUE(n->front().body);
    EXPECT_NE(n->front().body->find(found), std::string::npos) << *n->front().body;
  };

  lose_database(f.data, true);
  start_until_ready_then_quit(f, 1);
  EXPECT_TRUE(with(f.data, "dictation audio swept at launch").empty());
  check(1, "no record of 3 dictation recordings and 1 meeting recording");
  {
    auto store = open_store(f.data);
    auto db = store.lock();
    const auto body = *store::list_notifications_newest(*db, 1)->front().body;
    EXPECT_NE(body.find(store::kept_recordings_dir(f.data).string()), std::string::npos) << body;
  }

  // The next start knows the meeting again: nothing found, nothing told, nothing deleted.
  start_until_ready_then_quit(f, 2);
  check(1, "no record of 3 dictation recordings and 1 meeting recording");

  // Without a database file at all the meeting comes back again.
  lose_database(f.data, false);
  start_until_ready_then_quit(f, 3);
  check(1, "no record of 1 meeting recording");
}

namespace {

// Every recording of the data folder by where it is and its bytes: the dictations folder, the
// kept-recordings folder and each meeting's audio folder.
std::map<std::string, std::string> recordings_in(const fs::path& data) {
  std::map<std::string, std::string> out;
  for (const auto& [sub, dir] : {std::pair{"dictations/", store::dictations_dir(data)},
                                 std::pair{"recovered/", store::kept_recordings_dir(data)}})
    for (const auto& [name, bytes] : kivo::testing::files_with_bytes(dir)) out[sub + name] = bytes;
  std::error_code ec;
  for (const auto& m : fs::directory_iterator(store::meetings_dir(data), ec))
    for (const auto& [name, bytes] : kivo::testing::files_with_bytes(m.path() / "audio"))
      out["meetings/" + m.path().filename().string() + "/" + name] = bytes;
  return out;
}

// The same recordings with no regard to whether a dictation is in the dictations folder or kept.
std::multiset<std::string> recording_bytes(const std::map<std::string, std::string>& r) {
  std::multiset<std::string> out;
  for (const auto& [where, bytes] : r)
    out.insert(where.substr(0, where.find('/')) == "meetings" ? where + bytes : bytes);
  return out;
}

}  // namespace

// The database as it can be found against the folder, each met by a real start: no start deletes a
// recording the database does not name; those without a row are kept (dictations) or listed again
// (meetings), and the person is told once.
TEST(Startup, NoStartDeletesARecordingTheDatabaseDoesNotName) {
  const struct {
    const char* state;
    std::size_t kept;  // dictation recordings moved to the kept folder
    const char* told;  // part of the one notice, or "" for none
  } cases[] = {
      {"empty", 3, "no record of 3 dictation recordings and 1 meeting recording"},
      {"missing", 3, "no record of 3 dictation recordings and 1 meeting recording"},
      // A copy from before the last two dictations and the meeting, put back.
      {"older", 2, "no record of 2 dictation recordings and 1 meeting recording"},
      // Rows whose files went outside the program: nothing without a row, nothing to tell.
      {"newer", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Folders f;
    fs::remove_all(f.data);
    ASSERT_TRUE(store::create_data_folders(f.data));
    seed_recordings(f.data);
    const std::string_view state = c.state;
    if (state == "empty" || state == "missing") lose_database(f.data, state == "empty");
    if (state == "older") {
      // What a copy made after the first dictation knows.
      auto store = open_store(f.data);
      auto db = store.lock();
      ASSERT_TRUE(db->execute_batch("DELETE FROM history WHERE id > 1; DELETE FROM meetings;"));
    }
    if (state == "newer") fs::remove(store::dictation_audio_path_for_id(f.data, 3));
    const auto before = recordings_in(f.data);

    std::map<std::string, std::string> now;
    const auto check = [&] {
      now = recordings_in(f.data);
      EXPECT_EQ(recording_bytes(now), recording_bytes(before));
      EXPECT_EQ(kivo::testing::files_with_bytes(store::kept_recordings_dir(f.data)).size(), c.kept);
      auto store = open_store(f.data);
      auto db = store.lock();
      auto listed = store::list_meetings_page(*db, {});
      ASSERT_TRUE(listed);
      ASSERT_EQ(listed->size(), 1u);
      EXPECT_TRUE(listed->front().audio_dir);
      std::vector<std::string> told;
      const auto notices = store::list_notifications_newest(*db, 10);
      ASSERT_TRUE(notices);
      for (const auto& n : *notices)
        if (n.title == "Recordings found without a record") told.push_back(n.body.value_or(""));
      ASSERT_EQ(told.size(), std::string_view(c.told).empty() ? 0u : 1u);
      if (!told.empty()) {
        EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
      }
    };
    start_until_ready_then_quit(f, 1);
    check();
    const auto after_first = now;
    // The next start finds nothing new: nothing moves, nothing more is told.
    start_until_ready_then_quit(f, 2);
    check();
    EXPECT_EQ(recordings_in(f.data), after_first);
  }
}

TEST(Startup, ADamagedDatabaseIsCopiedBeforeAnythingWritesAndThePersonIsTold) {
  Folders f;
  ASSERT_TRUE(store::create_data_folders(f.data));
  seed_recordings(f.data);
  std::int64_t root = 0, page = 0;
  {
    auto store = open_store(f.data);
    auto db = store.lock();
    root = *db->query_int("SELECT rootpage FROM sqlite_schema WHERE name = 'meetings'");
    page = *db->query_int("PRAGMA page_size");
  }
  const auto path = store::database_path(f.data);
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp((root - 1) * page + 8);
    file.write(std::string(32, '\xff').data(), 32);
  }
  const std::string damaged = slurp(path);
  start_until_ready_then_quit(f, 1);
  auto logged = with(f.data, "the database is damaged");
  ASSERT_EQ(logged.size(), 1u);
  const fs::path copy = logged[0]["copy"].get<std::string>();
  EXPECT_EQ(copy.parent_path(), f.data);
  EXPECT_EQ(slurp(copy), damaged);
  auto store = open_store(f.data);
  auto db = store.lock();
  auto n = store::list_notifications_newest(*db, 10);
  ASSERT_TRUE(n);
  ASSERT_EQ(n->size(), 1u);
  EXPECT_EQ(n->front().title, "The database is damaged");
  EXPECT_EQ(n->front().body,
            "Kivo found damage in its database: the records of meetings may not all be readable. A copy "
            "of the damaged file was kept at " +
                copy.string() + ".");

  // The next starts find the same damage in a file each start has written to: one copy, one notice.
  start_until_ready_then_quit(f, 2);
  start_until_ready_then_quit(f, 3);
  std::vector<std::string> copies;
  for (const auto& e : fs::directory_iterator(f.data)) {
    const auto name = e.path().filename().string();
    if (name.starts_with("kivo.sqlite.damaged-") && !name.ends_with("-wal")) copies.push_back(name);
  }
  EXPECT_EQ(copies, std::vector<std::string>{copy.filename().string()});
  EXPECT_EQ(store::list_notifications_newest(*db, 10)->size(), 1u);
}

// Damage in the notifications themselves is told where they are not needed: on the terminal, and on
// a display in a dialog the start waits on; the next start, finding the same damage, tells nothing.
TEST(Startup, DamageInTheNotificationsIsToldOutsideThem) {
  Folders f;
  ASSERT_TRUE(store::create_data_folders(f.data));
  std::int64_t root = 0, page = 0;
  {
    auto store = open_store(f.data);
    auto db = store.lock();
    for (int i = 0; i < 30; ++i)
      ASSERT_TRUE(store::insert_notification(*db, store::NotificationKind::info, "told " + std::to_string(i), "body"));
    root = *db->query_int("SELECT rootpage FROM sqlite_schema WHERE name = 'notifications'");
    page = *db->query_int("PRAGMA page_size");
  }
  {
    std::fstream file(store::database_path(f.data), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp((root - 1) * page + 8);
    file.write(std::string(32, '\xff').data(), 32);
  }
  const std::string said =
      "kivo: The database is damaged: Kivo found damage in its database: the records of "
      "notifications may not all be readable. A copy of the damaged file was kept at ";
  {
    Kivo k(f.data, f.home);
    ASSERT_TRUE(wait_for_log(f.data, "ready", 1)) << k.err();
    k.signal(SIGTERM);
    ASSERT_EQ(k.wait(), 0) << k.err();
    EXPECT_TRUE(k.err().starts_with(said)) << k.err();
  }
  {
    Kivo again(f.data, f.home);
    ASSERT_TRUE(wait_for_log(f.data, "ready", 2)) << again.err();
    again.signal(SIGTERM);
    ASSERT_EQ(again.wait(), 0) << again.err();
    EXPECT_EQ(again.err(), "") << "the same damage is told once";
  }

  if (auto missing = kivo::testing::XvfbServer::missing(); !missing.empty()) GTEST_SKIP() << missing;
  fs::remove(store::database_path(f.data).string() + ".last-damage");  // as if found for the first time
  kivo::testing::XvfbServer x;
  ASSERT_FALSE(x.display().empty());
  Kivo shown(f.data, f.home, x.display());
  const std::vector<std::string> env{"DISPLAY=" + x.display()};
  ASSERT_TRUE(kivo::testing::eventually(
      [&] {
        return kivo::testing::run_process({"xdotool", "search", "--name", "^The database is damaged$"}, env) == 0;
      },
      60s))
      << shown.err();
  EXPECT_TRUE(shown.err().starts_with(said)) << shown.err();
  // The person presses its Close button, along the dialog's bottom edge; the start goes on.
  ASSERT_EQ(kivo::testing::run_process({"sh", "-c",
                                        "id=$(xdotool search --name '^The database is damaged$' | head -n 1) && "
                                        "eval \"$(xdotool getwindowgeometry --shell \"$id\")\" && "
                                        "xdotool mousemove --window \"$id\" $((WIDTH / 2)) $((HEIGHT - 15)) click 1"},
                                       env),
            0);
  ASSERT_TRUE(wait_for_log(f.data, "ready", 3)) << shown.err();
  shown.signal(SIGTERM);
  EXPECT_EQ(shown.wait(), 0) << shown.err();
}

TEST(Startup, AFailedStartOnADisplayShowsItsLineInADialogToo) {
  if (auto missing = kivo::testing::XvfbServer::missing(); !missing.empty()) GTEST_SKIP() << missing;
  kivo::testing::XvfbServer x;
  ASSERT_FALSE(x.display().empty());
  Folders f;
  { std::ofstream(f.root / "plain-file") << "x"; }
  const fs::path impossible = f.root / "plain-file" / "data";
  Kivo k(impossible, f.home, x.display());
  const std::vector<std::string> env{"DISPLAY=" + x.display()};
  ASSERT_TRUE(kivo::testing::eventually(
      [&] {
        return kivo::testing::run_process({"xdotool", "search", "--name", "^Kivo could not start$"}, env) == 0;
      },
      60s))
      << k.err();
  // The terminal has its line at once; the dialog waits for the person.
  auto expected = store::create_data_folders(impossible);
  ASSERT_FALSE(expected);
  EXPECT_EQ(k.err(), "kivo: cannot create the application data directory: " + expected.error().message() + "\n");
  EXPECT_TRUE(k.running());
  // The person presses its Close button, along the dialog's bottom edge.
  ASSERT_EQ(kivo::testing::run_process({"sh", "-c",
                                        "id=$(xdotool search --name '^Kivo could not start$' | head -n 1) && "
                                        "eval \"$(xdotool getwindowgeometry --shell \"$id\")\" && "
                                        "xdotool mousemove --window \"$id\" $((WIDTH / 2)) $((HEIGHT - 15)) click 1"},
                                       env),
            0);
  EXPECT_EQ(k.wait(), 1);
}

TEST(Startup, ATestLanguageModelIsTakenOnlyWithTheTestTransportAndOnlyFromLoopback) {
  const std::string digest(64, 'a');
  const std::string good = "--test-language-model=" + digest + ",4096,http://127.0.0.1:8080/m.gguf";
  auto o = desktop::parse_launch_options({"--test-transport", good});
  ASSERT_TRUE(o.has_value()) << o.error().message();
  ASSERT_TRUE(o->test_language_model.has_value());
  EXPECT_EQ(o->test_language_model->sha256, digest);
  EXPECT_EQ(o->test_language_model->bytes, 4096u);
  EXPECT_EQ(o->test_language_model->url, "http://127.0.0.1:8080/m.gguf");
  EXPECT_FALSE(desktop::parse_launch_options({"--test-transport"})->test_language_model.has_value());

  EXPECT_EQ(desktop::parse_launch_options({good}).error().message(),
            "--test-language-model is honoured only together with --test-transport");
  for (const std::string& bad :
       std::vector<std::string>{digest + ",4096", digest.substr(1) + ",4096,http://127.0.0.1:1/m",
                                std::string(64, 'A') + ",4096,http://127.0.0.1:1/m", digest + ",0,http://127.0.0.1:1/m",
                                digest + ",12x,http://127.0.0.1:1/m", digest + ",4096,https://models.example/m",
                                digest + ",4096,http://127.0.0.1.example/m"}) {
    auto r = desktop::parse_launch_options({"--test-transport", "--test-language-model=" + bad});
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(), "--test-language-model takes SHA256,BYTES,http://127.0.0.1:PORT/PATH: " + bad);
  }
}
