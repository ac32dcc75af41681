// The command lines of the test tools: the database seeder answers --help with its usage and
// refuses what it does not know before it makes anything.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/testing/command_output.hpp"
#include "kivo/testing/fresh_dir.hpp"

namespace kivo::desktop::testing {
namespace {

kivo::testing::ToolRun run_seed(const std::string& args) {
  return kivo::testing::run_tool(kivo::testing::fresh_dir("seed-tool"), KIVO_SEED_BINARY, args);
}

TEST(SeedTool, AnswersHelpWithItsUsageAndMakesNoFolder) {
  for (const char* args : {"--help", "-h", "data --help", "data history=2 --help"}) {
    SCOPED_TRACE(args);
    const auto r = run_seed(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("usage: kivo-e2e-seed <data folder> [KIND=N ...]")) << r.out;
    EXPECT_EQ(r.left, std::vector<std::string>{});
  }
}

TEST(SeedTool, RefusesWhatItDoesNotKnowBeforeMakingAnything) {
  struct Refused {
    const char* args;
    const char* said;
  };
  for (const auto& [args, said] : std::vector<Refused>{
           {"", "usage: "},
           {"--verbose", "the first argument is the data folder, not --verbose"},
           {"data history", "history is not KIND=N"},
           {"data history=two", "history=two is not KIND=N"},
           {"data unicorns=3", "unicorns=3 is not KIND=N"},
           {"data history=2 chats=-1", "chats=-1 is not KIND=N"},
           {"data graph=0", "graph=0 is too small: a graph has at least 12 entities"},
           {"data history=2 graph=9", "graph=9 is too small: a graph has at least 12 entities"},
           {"data graph=11", "graph=11 is too small: a graph has at least 12 entities"},
       }) {
    SCOPED_TRACE(args);
    const auto r = run_seed(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(r.left, std::vector<std::string>{});
  }
  // What it knows it seeds, the smallest graph with every review card among it.
  for (const char* args : {"data history=2 chats=1", "data graph=12 chain=1"}) {
    SCOPED_TRACE(args);
    const auto seeded = run_seed(args);
    EXPECT_EQ(seeded.code, 0) << seeded.err;
    EXPECT_EQ(seeded.left, std::vector<std::string>{"data"});
  }
}

}  // namespace
}  // namespace kivo::desktop::testing
