// The command lines of the test tools: the database seeder answers --help with its usage and
// refuses what it does not know before it makes anything.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "kivo/testing/fresh_dir.hpp"

namespace kivo::desktop::testing {
namespace {

namespace fs = std::filesystem;

struct Run {
  int code = -1;
  std::string out;
  std::string err;
  std::vector<std::string> left;  // what the run left in its working folder
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

Run run_seed(const std::string& args) {
  const auto dir = kivo::testing::fresh_dir("seed-tool");
  fs::create_directories(dir / "work");
  const std::string command = "cd '" + (dir / "work").string() + "' && '" KIVO_SEED_BINARY "' " + args + " >'" +
                              (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
  Run r;
  const int status = std::system(command.c_str());
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_all(dir / "out");
  r.err = read_all(dir / "err");
  for (const auto& e : fs::directory_iterator(dir / "work")) r.left.push_back(e.path().filename().string());
  return r;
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
       }) {
    SCOPED_TRACE(args);
    const auto r = run_seed(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(r.left, std::vector<std::string>{});
  }
  // What it knows it seeds.
  const auto seeded = run_seed("data history=2 chats=1");
  EXPECT_EQ(seeded.code, 0) << seeded.err;
  EXPECT_EQ(seeded.left, std::vector<std::string>{"data"});
}

}  // namespace
}  // namespace kivo::desktop::testing
