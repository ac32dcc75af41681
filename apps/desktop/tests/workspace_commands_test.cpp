// The workspace harvest over generated folder trees, and the code dictation commands that hand its
// symbols to the text pipeline.
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivo/core/settings_file.hpp"

#include "command_fixture.hpp"

namespace kivo::desktop {
namespace {
using namespace testing;

struct Workspace : CommandTest {
  fs::path tree(const std::string& name) {
    auto p = dir() / "trees" / name;
    fs::create_directories(p);
    return p;
  }
  std::vector<std::string> names(const WorkspaceScan& s) {
    std::vector<std::string> out;
    for (auto& n : s.names) out.push_back(n.identifier + ":" + std::to_string(n.weight));
    return out;
  }
  std::size_t workspace_symbols() { return state().pipeline->symbols()->size(); }
};

TEST_F(Workspace, IdentifiersAreCountedKeptAndSorted) {
  auto root = tree("ids");
  write_file(root / "a.ts", "userName userName userName MAX_SIZE user_id hello Hello _private 2fa_code id UUID vec2");
  write_file(root / "b.PY", "MAX_SIZE MAX_SIZE MAX_SIZE MAX_SIZE user_id user_id user_id user_id getUser once_only");
  write_file(root / "c.rs",
             "getUser a_b a_b xé_y xé_y abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklm_n");
  write_file(root / "notes.txt", "skipped_file skipped_file");
  write_file(root / ".rs", "hidden_name hidden_name");  // only a leading dot: no extension
  write_file(root / "Makefile", "make_name make_name");
  auto s = scan_workspace_names(root);
  EXPECT_EQ(names(s), (std::vector<std::string>{"MAX_SIZE:5", "user_id:5", "userName:3", "a_b:2", "getUser:2"}));
  EXPECT_EQ(s.files, 3u);
  EXPECT_EQ(s.symbols, 5u);
  EXPECT_FALSE(s.truncated);
}

TEST_F(Workspace, TheWalkStopsAtItsDepthFileAndSizeLimits) {
  // Depth: the chosen folder is 0; 12 below it is read, 13 is not.
  auto deep = tree("deep");
  fs::path p = deep;
  for (int d = 1; d <= 13; ++d) {
    p /= "d" + std::to_string(d);
    write_file(p / "x.c", "depth" + std::to_string(d) + "_name depth" + std::to_string(d) + "_name");
  }
  auto s = scan_workspace_names(deep);
  EXPECT_EQ(s.files, 12u);
  EXPECT_TRUE(s.truncated);
  auto n = names(s);
  EXPECT_NE(std::find(n.begin(), n.end(), "depth12_name:2"), n.end());
  EXPECT_EQ(std::find(n.begin(), n.end(), "depth13_name:2"), n.end());

  auto files = tree("files");
  for (int i = 0; i < 2000; ++i) write_file(files / ("f" + std::to_string(i) + ".go"), "file_name");
  s = scan_workspace_names(files);
  EXPECT_EQ(s.files, 2000u);
  EXPECT_FALSE(s.truncated) << "exactly 2000 files and nothing else";
  write_file(files / "f2000.go", "file_name");
  s = scan_workspace_names(files);
  EXPECT_EQ(s.files, 2000u);
  EXPECT_TRUE(s.truncated) << "the 2001st file is an entry met after the 2000th read";

  auto sizes = tree("sizes");
  std::string at_limit = "size_ok size_ok ";
  at_limit.resize(262144, ' ');
  std::string over = "size_big size_big ";
  over.resize(262145, ' ');
  write_file(sizes / "a.c", at_limit);
  s = scan_workspace_names(sizes);
  EXPECT_EQ(s.files, 1u);
  EXPECT_FALSE(s.truncated);
  write_file(sizes / "b.c", over);
  s = scan_workspace_names(sizes);
  EXPECT_EQ(names(s), (std::vector<std::string>{"size_ok:2"}));
  EXPECT_TRUE(s.truncated);
}

// A folder is read once however it is reached, a path holding a NUL (which the system reads only up
// to it, so "root\0/x/sub" lists "root" again) names no folder, and a harvest past its deadline or
// asked to stop ends where it is.
TEST_F(Workspace, NoFolderIsReadTwiceAndTheWalkEndsInTime) {
  auto root = tree("once");
  write_file(root / "a.ts", "once_name once_name");
  for (const char* sub : {"s1", "s2", "s3"}) fs::create_directories(root / sub);
  const auto s = scan_workspace_names(fs::path(root.string() + std::string(1, '\0') + "/x"));
  EXPECT_EQ(s.files, 0u);
  EXPECT_TRUE(s.names.empty());

  WorkspaceCounts counts;
  HarvestCounters c;
  walk_workspace_folder(root, 0, counts, c);
  walk_workspace_folder(root, 0, counts, c);
  walk_workspace_folder(root / "s1" / "..", 0, counts, c);
  EXPECT_EQ(c.files, 1u);
  EXPECT_EQ(counts["once_name"], 2u);

  HarvestCounters late;
  late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  walk_workspace_folder(root, 0, counts, late);
  EXPECT_EQ(late.files, 0u);
  EXPECT_TRUE(late.truncated);
  std::stop_source stop;
  stop.request_stop();
  const auto stopped = scan_workspace_names(root, stop.get_token());
  EXPECT_EQ(stopped.files, 0u);
  EXPECT_TRUE(stopped.truncated);
}

// A named pipe, a socket or a device with a code extension is never opened for reading: a pipe
// with no writer would keep the harvest (and the start-up that runs it) waiting for ever.
TEST_F(Workspace, OnlyRegularFilesAreRead) {
  auto root = tree("special");
  write_file(root / "real.ts", "real_name real_name");
  const auto fifo = root / "pipe.ts";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto scan = std::async(std::launch::async, [&] { return scan_workspace_names(root); });
  const bool returned = scan.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!returned) {
    // Lets the stuck read go, so that the failure does not hang the test program too.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  ASSERT_TRUE(returned) << "the harvest waited on a named pipe";
  const auto s = scan.get();
  EXPECT_EQ(names(s), (std::vector<std::string>{"real_name:2"}));
  EXPECT_EQ(s.files, 1u);
}

TEST_F(Workspace, SkippedFoldersAndLinks) {
  auto root = tree("skips");
  for (const char* skip : {"node_modules", ".git", "TARGET", "Build"})
    write_file(root / skip / "x.ts", "in_skip in_skip");
  write_file(root / ".idea" / "y.ts", "idea_name idea_name");
  auto outside = tree("outside");
  write_file(outside / "z.ts", "outside_name outside_name");
  fs::create_directory_symlink(outside, root / "linked_dir");
  fs::create_symlink(outside / "z.ts", root / "linked.ts");
  auto s = scan_workspace_names(root);
  EXPECT_EQ(s.skipped, 4u);
  EXPECT_EQ(s.files, 1u);
  EXPECT_EQ(names(s), (std::vector<std::string>{"idea_name:2"}));

  // The chosen folder itself is followed when it is a link, and never tested against the table.
  fs::create_directory_symlink(outside, dir() / "trees" / "root_link");
  EXPECT_EQ(names(scan_workspace_names(dir() / "trees" / "root_link")), (std::vector<std::string>{"outside_name:2"}));
  EXPECT_EQ(scan_workspace_names(root / "node_modules").files, 1u);
  EXPECT_EQ(scan_workspace_names(dir() / "no such folder").files, 0u);
}

TEST_F(Workspace, TheFolderIsChosenHarvestedRescannedAndForgotten) {
  auto root = tree("code");
  write_file(root / "main.ts", "fetchUserData fetchUserData MAX_LEN MAX_LEN");
  const std::string folder_error = "That is not a folder Kivo can open. Check the path and try again.";
  EXPECT_EQ(err("set_workspace_folder", {{"path", ""}}), folder_error);
  EXPECT_EQ(err("set_workspace_folder", {{"path", (root / "main.ts").string()}}), folder_error);
  EXPECT_EQ(err("rescan_workspace"), "No folder has been chosen yet.");

  auto scan = ok("set_workspace_folder", {{"path", "  " + root.string() + "\t"}});
  EXPECT_EQ(scan["folder"], root.string());
  EXPECT_EQ(scan["harvest"]["files"], 1);
  EXPECT_EQ(scan["harvest"]["symbols"], 2);
  EXPECT_EQ(scan["harvest"]["truncated"], false);
  EXPECT_EQ(workspace_symbols(), 2u);
  EXPECT_EQ(load_settings(config())->vibe.workspace, root);
  text::FormatContext in_editor;
  in_editor.target_app = "code.exe";
  EXPECT_NE(state().pipeline->format_full("call fetch user data", in_editor).text.find("fetchUserData"),
            std::string::npos);

  fs::remove_all(root);
  scan = ok("rescan_workspace");
  EXPECT_EQ(scan["folder"], root.string());
  EXPECT_EQ(scan["harvest"]["files"], 0);
  EXPECT_EQ(workspace_symbols(), 0u);

  block_config();
  EXPECT_TRUE(err("set_workspace_folder").starts_with("the workspace folder was cleared but could not be saved: "));
  EXPECT_FALSE(settings().vibe.workspace);
  unblock_config();
  EXPECT_EQ(ok("set_workspace_folder", {{"path", nullptr}}).dump(),
            R"({"folder":null,"harvest":{"files":0,"skipped":0,"symbols":0,"truncated":false,"millis":0}})");
  EXPECT_EQ(log.count("workspace symbols cleared"), 1u);
}

TEST_F(Workspace, SwitchingVariableRecognitionEmptiesOrReReadsTheSymbols) {
  auto root = tree("vibe");
  write_file(root / "main.ts", "fetchUserData fetchUserData");
  ok("set_workspace_folder", {{"path", root.string()}});
  ASSERT_EQ(workspace_symbols(), 1u);

  auto d = ok("set_vibe_options", {{"options", {{"enabled", false}, {"workspace", "/elsewhere"}}}});
  EXPECT_EQ(workspace_symbols(), 0u);
  EXPECT_EQ(settings().vibe.workspace, root) << "the folder changes only through set_workspace_folder";
  EXPECT_FALSE(settings().vibe.enabled);
  ok("set_vibe_options", {{"options", json::object()}});
  EXPECT_EQ(workspace_symbols(), 1u);
  EXPECT_EQ(log.count("workspace symbols re-read after variable recognition was switched on"), 1u);
  ok("set_vibe_options",
     {{"options", {{"default_style", "snake"}, {"apps", json::array({json::array({"term.exe", "terminal"})})}}}});
  EXPECT_EQ(workspace_symbols(), 1u) << "recognition stayed on: the symbols are kept";
  auto saved = load_settings(config());
  EXPECT_EQ(saved->vibe.default_style, IdentifierStyle::snake);
  ASSERT_EQ(saved->vibe.apps.size(), 1u);
  EXPECT_EQ(saved->vibe.apps[0].class_, AppClass::terminal);

  EXPECT_TRUE(err("set_vibe_options", {{"options", {{"default_style", "Snake"}}}})
                  .starts_with("invalid args `options` for command `set_vibe_options`: unknown variant `Snake`"));
  block_config();
  EXPECT_TRUE(err("set_vibe_options", {{"options", {{"identifiers", false}}}})
                  .starts_with("vibe coding changed but could not be saved: "));
  EXPECT_EQ(workspace_symbols(), 0u);
  EXPECT_FALSE(settings().vibe.identifiers);
  (void)d;
}

// Start-up hands the harvest of the workspace folder to a thread of its own and goes on: its call
// has returned while the harvest is held at its start, and the harvest's names come in once it is
// let go.
TEST(WorkspaceAtStart, StartUpDoesNotWaitForTheHarvest) {
  const fs::path folder = kivo::testing::test_root() / "workspace-at-start";
  fs::remove_all(folder);
  fs::create_directories(folder);
  write_file(folder / "a.ts", "harvested_name harvested_name harvested_name");
  struct Held {
    std::mutex mu;
    std::condition_variable cv;
    bool reached = false, released = false;
    std::string thread;
  };
  auto held = std::make_shared<Held>();
  const std::string starting_thread = current_thread_name();
  set_workspace_scan_hook([held, starting_thread](const fs::path&) {
    std::unique_lock lk(held->mu);
    held->reached = true;
    held->thread = current_thread_name();
    held->cv.notify_all();
    // Held only off the start-up's own thread: a harvest run by start-up itself would hold it for ever.
    if (held->thread != starting_thread) held->cv.wait(lk, [&] { return held->released; });
  });
  struct Unhook {
    std::shared_ptr<Held> held;
    ~Unhook() {
      {
        std::lock_guard lk(held->mu);
        held->released = true;
      }
      held->cv.notify_all();
      set_workspace_scan_hook({});
    }
  } unhook{held};
  Settings settings = default_settings();
  settings.vibe.workspace = folder;
  Harness h("workspace-at-start", settings);
  harvest_workspace_later(h.state);
  const auto has_name = [&] {
    const auto symbols = h.state->pipeline->symbols();
    return std::any_of(symbols->begin(), symbols->end(),
                       [](const auto& s) { return s.identifier == "harvested_name"; });
  };
  ASSERT_TRUE(kivo::testing::eventually([&] {
    std::lock_guard lk(held->mu);
    return held->reached;
  }));
  {
    std::lock_guard lk(held->mu);
    EXPECT_EQ(held->thread, "workspace-harvest");
    EXPECT_NE(held->thread, starting_thread);
  }
  EXPECT_FALSE(has_name());  // returned, with the harvest still held
  {
    std::lock_guard lk(held->mu);
    held->released = true;
  }
  held->cv.notify_all();
  EXPECT_TRUE(kivo::testing::eventually(has_name));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kivo::desktop
