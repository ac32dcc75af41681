// The application's command interface through the shell: every name of the program is known, the
// names of parts not built yet say so, unknown names are not found, and no command body runs on the
// event loop.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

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

TEST(Commands, EveryNameIsKnownAndThoseNotBuiltSaySo) {
  Harness h("commands-names");
  h.start(h.captures());
  std::vector<std::optional<shell::CommandReply>> replies(4);
  // A name whose family is not built yet (any will do; the first the registry has).
  std::string unbuilt = "list_chats";
  for (const auto& c : ipc::command_names())
    if (!command_dispatcher().registry().find(c.name)->available) {
      unbuilt = std::string(c.name);
      break;
    }
  ASSERT_TRUE(h.handle.invoke(unbuilt, nlohmann::ordered_json::object(),
                              [&](const shell::CommandReply& r) { replies[0] = r; }));
  ASSERT_TRUE(h.handle.invoke("list_chats", nlohmann::ordered_json::object(),
                              [&](const shell::CommandReply& r) { replies[1] = r; }));
  ASSERT_TRUE(h.handle.invoke("list_history ", nlohmann::ordered_json::object(),
                              [&](const shell::CommandReply& r) { replies[2] = r; }));
  ASSERT_TRUE(
      h.handle.invoke_text("unread_notifications", "{}", "hud", [&](const shell::CommandReply& r) { replies[3] = r; }));
  pump_until(*h.app, [&] { return replies[0] && replies[1] && replies[2] && replies[3]; });
  ASSERT_TRUE(replies[0] && replies[1] && replies[2] && replies[3]);
  if (unbuilt != "list_chats") {
    EXPECT_EQ(replies[0]->value, "`" + unbuilt + "` is not available in this build yet");
  }
  EXPECT_TRUE(replies[1]->ok);
  EXPECT_EQ(replies[1]->json_text(), "[]");
  EXPECT_EQ(replies[2]->value, "Command list_history  not found");
  EXPECT_TRUE(replies[3]->ok);
  EXPECT_EQ(replies[3]->json_text(), "0");

  // The families built so far answer through the dispatcher; the rest are registered and waiting.
  const auto& reg = command_dispatcher().registry();
  for (const char* name : {"list_notifications", "quit", "setup_items", "nudge_meeting_badge", "start_mic_monitor",
                           "list_chats", "generate_meeting_notes", "insights", "graph_overview", "graph_review"})
    EXPECT_TRUE(reg.find(name)->available) << name;
  EXPECT_EQ(reg.size(), 187u);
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
