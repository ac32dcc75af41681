#include "kivo/store/audio_retention.hpp"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "kivo/store/dictation_deletes.hpp"
#include "kivo/testing/small_disk.hpp"
#include "kivo/testing/sqlite_refusal.hpp"

#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace kivo::store;
using kivo::Retention;
using kivo::store::testing::files_in;

namespace {

void write_file(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'a');
}

// A data folder with: row 1 (10 days old, dictations/1.wav, 100 bytes), row 2 (new, 2.wav, 200 bytes),
// row 3 (10 days old, an absolute path outside), an orphan "stray.txt" (50 bytes), a dictation still
// being written ("d9-1.wav", 70 bytes, held by `hold`) and a folder.
struct Fixture {
  fs::path root;
  fs::path outside;
  StoreHandle store;

  Fixture() {
    root = kivo::store::testing::fresh_dir("audio") / "Kivo";
    EXPECT_TRUE(create_data_folders(root));
    store = StoreHandle(open_database(database_path(root)).value());
    outside = root.parent_path() / "outside.wav";
    write_file(outside, 10);
    auto db = store.lock();
    for (const char* t : {"one", "two", "three"}) EXPECT_TRUE(insert_history_entry(*db, {t, {}, 1000, {}}));
    EXPECT_TRUE(set_history_audio_file(*db, 1, "dictations/1.wav"));
    EXPECT_TRUE(set_history_audio_file(*db, 2, "dictations/2.wav"));
    EXPECT_TRUE(set_history_audio_file(*db, 3, outside.string()));
    EXPECT_TRUE(db->execute("UPDATE history SET created_at = datetime('now', '-10 days') WHERE id IN (1, 3)"));
    write_file(root / "dictations" / "1.wav", 100);
    write_file(root / "dictations" / "2.wav", 200);
    write_file(root / "dictations" / "stray.txt", 50);
    write_file(root / "dictations" / "d9-1.wav", 70);
    fs::create_directories(root / "dictations" / "folder");
  }
  std::vector<std::string> stored() {
    auto db = store.lock();
    return list_history_audio_files(*db).value();
  }
};

}  // namespace

TEST(StoreAudioRetention, WhatEachRetentionDeletesAndKeeps) {
  struct Case {
    const char* name;
    Retention retention;
    std::uint64_t freed;
    std::set<std::string> files_left;
    std::vector<std::string> paths_left;
  };
  const Case cases[] = {
      {"never", Retention::never_keep(), 350, {"d9-1.wav", "folder"}, {}},
      {"7 days", Retention::for_days(7), 150, {"2.wav", "d9-1.wav", "folder"}, {"dictations/2.wav"}},
      {"30 days",
       Retention::for_days(30),
       50,
       {"1.wav", "2.wav", "d9-1.wav", "folder"},
       {"dictations/1.wav", "dictations/2.wav", "/ABS"}},
      {"forever",
       Retention::keep_forever(),
       50,
       {"1.wav", "2.wav", "d9-1.wav", "folder"},
       {"dictations/1.wav", "dictations/2.wav", "/ABS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto hold = hold_dictation_audio("d9-1.wav");
    EXPECT_EQ(sweep_dictation_audio(f.store, f.root, c.retention), c.freed);
    EXPECT_EQ(files_in(f.root / "dictations"), c.files_left);
    auto want = c.paths_left;
    for (auto& p : want)
      if (p == "/ABS") p = f.outside.string();
    auto got = f.stored();
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // A refused stored path is cleared but its file is never touched.
    EXPECT_TRUE(fs::exists(f.outside));
    // Idempotent: a second run finds nothing.
    EXPECT_EQ(sweep_dictation_audio(f.store, f.root, c.retention), 0u);
  }
}

TEST(StoreAudioRetention, AudioBeingWrittenSurvivesUntilReleased) {
  Fixture f;
  {
    auto hold = hold_dictation_audio("d9-1.wav");
    EXPECT_TRUE(dictation_audio_in_progress("d9-1.wav"));
    // The session renames the file to the row id before the path is stored: it holds that name too.
    fs::rename(f.root / "dictations" / "d9-1.wav", f.root / "dictations" / "4.wav");
    hold.add("4.wav");
    sweep_dictation_audio(f.store, f.root, Retention::keep_forever());
    EXPECT_TRUE(fs::exists(f.root / "dictations" / "4.wav"));
    // Two holders of one name: the first to go does not release it.
    auto other = hold_dictation_audio("4.wav");
    AudioInProgress moved = std::move(other);
    EXPECT_TRUE(dictation_audio_in_progress("4.wav"));
    // A hold moved onto another keeps its name held once the one it came from goes, and lets go of
    // the name the other held.
    auto target = hold_dictation_audio("5.wav");
    {
      auto source = hold_dictation_audio("6.wav");
      target = std::move(source);
    }
    EXPECT_TRUE(dictation_audio_in_progress("6.wav"));
    EXPECT_FALSE(dictation_audio_in_progress("5.wav"));
  }
  EXPECT_FALSE(dictation_audio_in_progress("6.wav"));
  EXPECT_FALSE(dictation_audio_in_progress("4.wav"));
  EXPECT_FALSE(dictation_audio_in_progress("d9-1.wav"));
  EXPECT_EQ(sweep_dictation_audio(f.store, f.root, Retention::keep_forever()), 70u);  // 4.wav, an orphan now
  EXPECT_FALSE(fs::exists(f.root / "dictations" / "4.wav"));
}

// The dictation recordings no row names, and no dictation is still writing, are the files of the
// dictations folder (never a folder in it); each moved is counted, one that cannot move is not.
TEST(StoreAudioRetention, RecordingsWithoutRowsAreFilesAndOnlyThoseMovedCount) {
  Fixture f;
  auto hold = hold_dictation_audio("d9-1.wav");
  std::vector<fs::path> unlisted;
  {
    auto db = f.store.lock();
    unlisted = unlisted_dictation_audio(*db, f.root).value();
  }
  EXPECT_EQ(unlisted, (std::vector<fs::path>{f.root / "dictations" / "stray.txt"}));
  unlisted.push_back(f.root / "dictations" / "gone.wav");  // no longer there when the move comes
  EXPECT_EQ(keep_dictation_audio(f.root, unlisted), 1u);
  EXPECT_EQ(files_in(kept_recordings_dir(f.root)), (std::set<std::string>{"stray.txt"}));
  EXPECT_EQ(files_in(f.root / "dictations"), (std::set<std::string>{"1.wav", "2.wav", "d9-1.wav", "folder"}));
}

TEST(StoreAudioRetention, PurgeAndMissingFolder) {
  Fixture f;
  EXPECT_EQ(purge_dictation_audio_files(f.store, f.root).value(), 420u);
  EXPECT_EQ(files_in(f.root / "dictations"), (std::set<std::string>{"folder"}));
  EXPECT_TRUE(f.stored().empty());
  EXPECT_TRUE(fs::exists(f.outside));

  fs::remove_all(f.root / "dictations");
  EXPECT_EQ(sweep_dictation_audio(f.store, f.root, Retention::never_keep()), 0u);
  EXPECT_EQ(purge_dictation_audio_files(f.store, f.root).value(), 0u);
}

// A purge deletes no file while the rows still name it: the database refusing to clear the paths
// leaves rows and files as they were. A folder whose files cannot be set aside keeps them all, with
// the rows naming them, and the answer says so; once it can, the purge takes them.
TEST(StoreAudioRetention, PurgeThatCannotFinish) {
  Fixture f;
  const auto before = files_in(f.root / "dictations");
  const kivo::testing::SqliteRefusal no_update{SQLITE_UPDATE, "history"};
  {
    auto db = f.store.lock();
    kivo::testing::refuse_statements(db->raw(), &no_update);
  }
  auto refused = purge_dictation_audio_files(f.store, f.root);
  {
    auto db = f.store.lock();
    kivo::testing::refuse_statements(db->raw(), nullptr);
  }
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StoreError::Kind::database);
  EXPECT_EQ(files_in(f.root / "dictations"), before);
  EXPECT_EQ(f.stored().size(), 3u);

  auto disk = kivo::testing::SmallDisk::mount(f.root / "dictations", 64 * 1024);
  if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
  write_file(f.root / "dictations" / "1.wav", 100);
  write_file(f.root / "dictations" / "2.wav", 200);
  ASSERT_TRUE(disk->set_read_only(true));
  auto stuck = purge_dictation_audio_files(f.store, f.root);
  ASSERT_TRUE(disk->set_read_only(false));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().kind(), StoreError::Kind::io);
  EXPECT_NE(stuck.error().message().find("no recording was deleted: 1.wav: Read-only file system"), std::string::npos)
      << stuck.error().message();
  EXPECT_EQ(files_in(f.root / "dictations"), (std::set<std::string>{"1.wav", "2.wav"}));
  EXPECT_EQ(f.stored().size(), 3u);
  EXPECT_EQ(purge_dictation_audio_files(f.store, f.root).value(), 300u) << "the next purge takes them";
  EXPECT_TRUE(f.stored().empty());
}

TEST(StoreAudioRetention, DeleteAudioFile) {
  auto dir = kivo::store::testing::fresh_dir("delete");
  write_file(dir / "a.wav", 33);
  EXPECT_EQ(delete_audio_file(dir / "a.wav"), 33u);
  EXPECT_EQ(delete_audio_file(dir / "a.wav"), 0u);  // gone: counts nothing
  write_file(dir / "busy" / "inside", 1);
  EXPECT_EQ(delete_audio_file(dir / "busy"), 0u);  // cannot be removed
  EXPECT_TRUE(fs::exists(dir / "busy"));
  // Regular files only: an empty folder, or a link to one, stays.
  fs::create_directories(dir / "empty");
  fs::create_directory_symlink(dir / "empty", dir / "link");
  EXPECT_EQ(delete_audio_file(dir / "empty"), 0u);
  EXPECT_EQ(delete_audio_file(dir / "link"), 0u);
  EXPECT_TRUE(fs::is_directory(dir / "empty"));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  fs::remove_all(dir);
}

TEST(StoreAudioRetention, AnExpiredPathNamingAFolderLeavesTheFolder) {
  Fixture f;
  fs::create_directories(f.root / "dictations" / "empty");
  {
    auto db = f.store.lock();
    ASSERT_TRUE(set_history_audio_file(*db, 2, "dictations/empty"));
  }
  EXPECT_EQ(sweep_dictation_audio(f.store, f.root, Retention::never_keep()), 420u);  // every file, no folder
  EXPECT_TRUE(fs::is_directory(f.root / "dictations" / "empty"));
  EXPECT_TRUE(f.stored().empty());
}

TEST(StoreAudioRetention, PruneHistoryByRetention) {
  const auto seed = [](const Connection& db) {
    for (const char* t : {"a", "b", "c"}) ASSERT_TRUE(insert_history_entry(db, {t, {}, {}, {}}));
    ASSERT_TRUE(db.execute("UPDATE history SET created_at = datetime('now', '-40 days') WHERE id = 1"));
    ASSERT_TRUE(db.execute("UPDATE history SET created_at = datetime('now', '-1 minutes') WHERE id = 2"));
    // A row not older than the prune's moment stays. It is dated a minute ahead: one dated by its
    // insert would go too once the clock's second has moved on before the prune, as on a slow machine.
    ASSERT_TRUE(db.execute("UPDATE history SET created_at = datetime('now', '+1 minutes') WHERE id = 3"));
  };
  auto db = kivo::store::testing::fresh_db();
  seed(db);
  EXPECT_EQ(prune_history_by_retention(db, Retention::keep_forever()), 0u);
  EXPECT_EQ(prune_history_by_retention(db, Retention::for_days(30)), 1u);
  EXPECT_EQ(prune_history_by_retention(db, Retention::never_keep()), 1u);
  EXPECT_EQ(count_history(db).value(), 1);
  // The prune a start runs, in slices under the store's lock, answers the same.
  StoreHandle store(kivo::store::testing::fresh_db("sliced"));
  seed(*store.lock());
  EXPECT_EQ(prune_history_by_retention(store, Retention::keep_forever()), 0u);
  EXPECT_EQ(prune_history_by_retention(store, Retention::for_days(30)), 1u);
  EXPECT_EQ(prune_history_by_retention(store, Retention::never_keep()), 1u);
  EXPECT_EQ(count_history(*store.lock()).value(), 1);
  // A failing prune answers the store's failure, not "none removed".
  ASSERT_TRUE(
      db.execute_batch("CREATE TEMP TRIGGER no_delete BEFORE DELETE ON history BEGIN SELECT RAISE(ABORT, 'no'); END;"
                       "UPDATE history SET created_at = datetime('now', '-40 days');"));
  auto failed = prune_history_by_retention(db, Retention::for_days(1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), kivo::store::StoreError::Kind::database);
  EXPECT_NE(failed.error().message().find("no"), std::string::npos) << failed.error().message();
  EXPECT_EQ(count_history(db).value(), 1);
}

TEST(StoreAudioRetention, HistoryEntryJson) {
  HistoryEntry e;
  e.id = 7;
  e.text = "say \"hi\"\n\u00e9";
  e.created_at = "2026-12-15 03:00:00";
  e.word_count = 2;
  e.correlation_id = "d1-2";
  EXPECT_EQ(serialize_history_entry(e),
            "{\"id\":7,\"created_at\":\"2026-12-15 03:00:00\",\"text\":\"say \\\"hi\\\"\\n\u00e9\","
            "\"target_app\":null,\"word_count\":2,\"duration_ms\":null,\"audio_file\":null}");
  e.target_app = "code.exe";
  e.duration_ms = 1500;
  e.audio_file = "dictations/7.wav";
  EXPECT_EQ(serialize_history_entry(e),
            "{\"id\":7,\"created_at\":\"2026-12-15 03:00:00\",\"text\":\"say \\\"hi\\\"\\n\u00e9\","
            "\"target_app\":\"code.exe\",\"word_count\":2,\"duration_ms\":1500,\"audio_file\":\"dictations/7.wav\"}");
}
