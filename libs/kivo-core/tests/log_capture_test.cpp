// The captured log lines of a test program, read while other threads go on logging.
#include "kivo/testing/log_capture.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kivo/core/log.hpp"

namespace fs = std::filesystem;
using kivo::testing::LogCapture;

namespace {

// The capture's one day file.
fs::path day_file() {
  fs::path found;
  for (const auto& e : fs::directory_iterator(kivo::testing::test_root() / "logs")) found = e.path();
  return found;
}

}  // namespace

// A line another thread logs is written while the capture reads the file, so a read that reaches the
// end of the file can end inside that line. Such a line is not counted, nor does it break the read,
// until its end is written.
TEST(LogCapture, ALineWithoutItsEndIsCountedOnceItEnds) {
  LogCapture logs;
  kivo::log::info("whole");
  ASSERT_EQ(logs.count("whole"), 1u);
  const fs::path file = day_file();
  ASSERT_FALSE(file.empty());
  std::ofstream(file, std::ios::app | std::ios::binary) << R"({"level":"INFO","message":"ha)";
  EXPECT_NO_THROW(EXPECT_EQ(logs.lines().size(), 1u));
  std::ofstream(file, std::ios::app | std::ios::binary) << "lf\"}\n";
  EXPECT_EQ(logs.count("half"), 1u);
  EXPECT_EQ(logs.count("whole"), 1u);
}
