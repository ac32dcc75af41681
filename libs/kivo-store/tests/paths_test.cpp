/*
 * Checks three things: where each kind of data sits under the data folder, how a stored relative
 * path becomes a full one or is refused, and how the folders are created. The first two tests
 * compare path values under a fixed /data/Kivo that they never create, while the last works on
 * disk in directories of its own.
 */
#include "kivo/store/paths.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace kivo::store;

TEST(StorePaths, BuildersUnderTheDataFolder) {
  const fs::path d = "/data/Kivo";
  EXPECT_EQ(config_file_path(d), d / "config.toml");
  EXPECT_EQ(database_path(d), d / "kivo.sqlite");
  EXPECT_EQ(logs_dir(d), d / "logs");
  EXPECT_EQ(default_models_dir(d), d / "models");
  EXPECT_EQ(meetings_dir(d), d / "meetings");
  EXPECT_EQ(dictations_dir(d), d / "dictations");
  // The id is written as a plain decimal with its sign, so -3 gives a folder named "-3".
  EXPECT_EQ(meeting_dir(d, -3), d / "meetings" / "-3");
  EXPECT_EQ(meeting_audio_dir(d, 7), d / "meetings" / "7" / "audio");
  EXPECT_EQ(meeting_screen_dir(d, 7), d / "meetings" / "7" / "screen");
  EXPECT_EQ(dictation_audio_path_for_id(d, 12), d / "dictations" / "12.wav");
  EXPECT_EQ(dictation_audio_path(d, "d42-3"), d / "dictations" / "d42-3.wav");
  // The relative forms leave out the data folder and use forward slashes, the shape
  // resolve_stored_path accepts.
  EXPECT_EQ(meeting_audio_rel_path(5), "meetings/5/audio");
  EXPECT_EQ(meeting_screen_rel_path(5), "meetings/5/screen");
}

TEST(StorePaths, ResolveStoredPath) {
  const fs::path d = "/data/Kivo";
  struct Case {
    const char* stored;
    std::optional<fs::path> want;
  };
  // Path equality compares element by element, so the "./" case passes only if the dot is dropped.
  // "dictations/../../etc/passwd" goes down one level and up two, ending at /data/etc/passwd,
  // outside the folder. Backslash and drive forms must be refused on POSIX too, where
  // std::filesystem sees "C:\Users\x.wav" as one ordinary relative name.
  const Case cases[] = {
      {"dictations/12.wav", d / "dictations" / "12.wav"},
      {"./dictations/12.wav", d / "dictations" / "12.wav"},
      {"", d},
      {"meetings/3/audio", d / "meetings" / "3" / "audio"},
      {"../secret", std::nullopt},
      {"..", std::nullopt},
      {"dictations/../../etc/passwd", std::nullopt},
      {"dictations\\..\\..\\x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\dictations\\1.wav", std::nullopt},
      {"C:", std::nullopt},
      {"C:dictations/1.wav", std::nullopt},
      {"C:\\Users\\x.wav", std::nullopt},
      {"c:/x.wav", std::nullopt},
      {"\\\\server\\share\\x.wav", std::nullopt},
      {"//server/share/x.wav", std::nullopt},
      {"\\\\?\\C:\\x.wav", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_stored_path(d, c.stored), c.want) << "stored: " << c.stored;
  }
}

TEST(StorePaths, CreateDataFolders) {
  auto root = kivo::store::testing::fresh_dir("folders") / "Kivo";
  ASSERT_TRUE(create_data_folders(root));
  for (const char* sub : {"logs", "models", "meetings", "dictations"}) EXPECT_TRUE(fs::is_directory(root / sub));
  EXPECT_TRUE(create_data_folders(root));  // existing folders are fine

  // When models cannot be created, the later folders are not attempted and the error names models.
  auto other = kivo::store::testing::fresh_dir("blocked");
  fs::create_directories(other / "logs");
  { std::ofstream(other / "models") << "a file in the way"; }
  auto r = create_data_folders(other);
  // The checks below read r.error(), which needs a failed result, so a success has to end the test
  // here.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::io);
  EXPECT_EQ(r.error().path(), (other / "models").string());
  EXPECT_FALSE(fs::exists(other / "meetings"));
  EXPECT_FALSE(fs::exists(other / "dictations"));
}
