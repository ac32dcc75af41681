// The application's command interface through the shell: the front end calls only bound commands
// and every bound one has a caller, unknown names are not found, and no command body runs on the
// event loop.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support.hpp"

namespace kivo::desktop {
namespace {
using namespace testing;

// Pumps the loop until `done` holds (the command thread answers in its own time).
template <class F>
void pump_until(shell::App& app, F&& done) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !done() && std::chrono::steady_clock::now() < until; std::this_thread::yield())
    app.pump();
}

// The command names the front end calls: the first argument of every `invokeCommand`, `graphCall`
// and the badge's `call` in the sources under apps/desktop/web/src (its tests left out).
std::set<std::string> front_end_calls() {
  const RE2 call(R"re(\b(?:invokeCommand|invoke|graphCall|call)\s*(?:<[^<>()]*>)?\(\s*["'`]([A-Za-z0-9_]+)["'`])re");
  std::set<std::string> names;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(KIVO_SOURCE_DIR) / "apps/desktop/web/src")) {
    const auto file = e.path().filename().string();
    if (!e.is_regular_file() || file.find(".test.") != std::string::npos) continue;
    if (!file.ends_with(".ts") && !file.ends_with(".tsx")) continue;
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    re2::StringPiece rest(text);
    std::string name;
    while (RE2::FindAndConsume(&rest, call, &name)) names.insert(name);
  }
  return names;
}

// Commands of the interface that no page calls: the tests, the browser tests' own support and the
// backend call them.
const std::set<std::string> kBackendOnly = {
    "add_dictionary_entry",
    "graph_delete_all",
    "graph_pending_for_chunk",
    "graph_source_extractions",
    "hotkey_health",
    "hotkey_probe",
    "model_status",
    "prune_history",
    "prune_notifications",
    "set_text_options",
    "show_meeting_badge",
    "unread_notifications",
};

TEST(Commands, TheFrontEndCallsOnlyBoundCommandsAndEveryBoundOneIsCalled) {
  const auto& reg = command_dispatcher().registry();
  std::set<std::string> bound;
  for (const auto* e : reg.entries()) {
    bound.insert(e->name);
    EXPECT_TRUE(!e->name.empty() && std::all_of(e->name.begin(), e->name.end(), [](char ch) {
      return (ch >= 'a' && ch <= 'z') || ch == '_';
    })) << e->name;
  }
  const auto called = front_end_calls();
  ASSERT_GT(called.size(), kBackendOnly.size());  // the sources were found and read
  for (const auto& name : called) EXPECT_TRUE(bound.contains(name)) << "the front end calls " << name;
  for (const auto& name : bound)
    EXPECT_TRUE(called.contains(name) || kBackendOnly.contains(name)) << "nothing calls " << name;
  for (const auto& name : kBackendOnly) {
    EXPECT_TRUE(bound.contains(name)) << name << " is listed but not bound";
    EXPECT_FALSE(called.contains(name)) << name << " is called by the front end";
  }
}

// Every binder says what its command takes (the front end's command map is written from it, and
// each read of a handler is held to it); a command that takes nothing says so.
TEST(Commands, EveryBinderDeclaresWhatItsCommandTakes) {
  for (const auto* e : command_dispatcher().registry().entries())
    EXPECT_TRUE(e->types.args.has_value()) << e->name << " declares no arguments";
  // The shipped dispatcher holds each read to the declaration, and a declared read goes through.
  Harness h("commands-declared");
  h.start(h.captures());
  auto r = invoke_handler(h.handle, "get_note", {{"id", 1}});
  EXPECT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.json_text(), "null");
}

TEST(Commands, BoundCommandsAnswerAndOtherNamesAreNotFound) {
  Harness h("commands-names");
  h.start(h.captures());
  std::vector<std::optional<shell::CommandReply>> replies(3);
  ASSERT_TRUE(h.handle.invoke("list_chats", nlohmann::ordered_json::object(),
                              [&](const shell::CommandReply& r) { replies[0] = r; }));
  ASSERT_TRUE(h.handle.invoke("list_history ", nlohmann::ordered_json::object(),
                              [&](const shell::CommandReply& r) { replies[1] = r; }));
  ASSERT_TRUE(
      h.handle.invoke_text("unread_notifications", "{}", "hud", [&](const shell::CommandReply& r) { replies[2] = r; }));
  pump_until(*h.app, [&] { return replies[0] && replies[1] && replies[2]; });
  ASSERT_TRUE(replies[0] && replies[1] && replies[2]);
  EXPECT_TRUE(replies[0]->ok);
  EXPECT_EQ(replies[0]->json_text(), "[]");
  EXPECT_EQ(replies[1]->value, "Command list_history  not found");
  EXPECT_TRUE(replies[2]->ok);
  EXPECT_EQ(replies[2]->json_text(), "0");
}

TEST(Commands, NoCommandBodyRunsOnTheEventLoop) {
  Harness h("commands-off-loop");
  h.start(h.captures());
  std::optional<shell::CommandReply> reply;
  {
    // While this thread (the loop's) holds the store, the command that needs it waits on its own
    // thread; were it run on the loop, pumping would never return.
    auto db = h.state->store.lock();
    ASSERT_TRUE(h.handle.invoke("unread_notifications", nlohmann::ordered_json::object(),
                                [&](const shell::CommandReply& r) { reply = r; }));
    h.app->pump();
    EXPECT_FALSE(reply);
  }
  pump_until(*h.app, [&] { return reply.has_value(); });
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
}

TEST(Commands, ArgumentErrorsComeBackWithTheirTexts) {
  Harness h("commands-args");
  h.start(h.captures());
  auto r = invoke_handler(h.handle, "mark_notification_read", {{"id", 7.0}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value,
            "invalid args `id` for command `mark_notification_read`: invalid type: floating point `7.0`, expected i64");
  r = invoke_handler(h.handle, "list_notifications", {{"limit", -1}});
  EXPECT_EQ(r.value,
            "invalid args `limit` for command `list_notifications`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(invoke_handler(h.handle, "List_notifications", {}).value, "Command List_notifications not found");
}

}  // namespace
}  // namespace kivo::desktop
