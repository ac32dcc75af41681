// Standard error routed into the log, the console kept for Kivo's own lines, and the end of the
// process that loses no queued log line.
#include "kivo/core/console.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"
#include "kivo/testing/fresh_dir.hpp"

namespace fs = std::filesystem;

TEST(ConsoleDeathTest, RoutedStandardErrorIsLoggedAndEveryLineIsWrittenBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process re-runs this test: it must write where the parent reads.
  if (!std::getenv("KIVO_CONSOLE_DIR")) ::setenv("KIVO_CONSOLE_DIR", kivo::testing::fresh_dir("console").c_str(), 1);
  const fs::path dir = std::getenv("KIVO_CONSOLE_DIR");
  constexpr int kQueued = 50000;
  EXPECT_EXIT(
      {
        kivo::log::Options options;
        options.filter = kivo::log::Filter::parse("warn");
        auto guard = kivo::log::init_logging(dir, options);
        if (!kivo::console::route_stderr_into_log()) std::_Exit(3);
        std::fprintf(stderr, "from stdio\n");
        const std::string raw = "two\nlines\r\n\nand a tail without a line feed";
        (void)!::write(STDERR_FILENO, raw.data(), raw.size());
        // Held back until the end: only a flush at the exit gets them all into the file.
        kivo::log::pause_writer_for_tests(true);
        for (int i = 0; i < kQueued; ++i) kivo::log::warn("queued", {{"i", i}}, "kivo_core");
        kivo::log::pause_writer_for_tests(false);
        kivo::console::write("kivo: to the console\n");
        kivo::console::exit_process(7);
      },
      ::testing::ExitedWithCode(7),
      ::testing::AllOf(::testing::HasSubstr("kivo: to the console"), ::testing::Not(::testing::HasSubstr("stdio")),
                       ::testing::Not(::testing::HasSubstr("tail"))));
  std::vector<std::string> routed;
  int queued = 0;
  std::ifstream in(dir / kivo::log::file_name_for(std::chrono::system_clock::now()));
  for (std::string text; std::getline(in, text);) {
    const auto line = nlohmann::json::parse(text);
    if (line["message"] == "queued") ++queued;
    if (line["message"] == "a library wrote to standard error") {
      EXPECT_EQ(line["level"], "WARN");
      EXPECT_EQ(line["target"], "kivo_core::stderr");
      routed.push_back(line["line"]);
    }
  }
  EXPECT_EQ(routed, (std::vector<std::string>{"from stdio", "two", "lines", "and a tail without a line feed"}));
  EXPECT_EQ(queued, kQueued);
  fs::remove_all(dir);
}
