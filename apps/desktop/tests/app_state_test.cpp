// AppState as start-up assembles it.
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/threads.hpp"

#include "support.hpp"

using namespace kivo;
using namespace kivo::desktop;
using namespace kivo::desktop::testing;

TEST(AppState, OneModelsFolderForSpeechLanguageModelsAndTheGraph) {
  const fs::path dir = fresh_dir("app-state-models");
  const fs::path custom = dir / "my models";
  struct Case {
    std::optional<std::string> setting;
    fs::path folder;
  };
  const Case cases[] = {
      {std::nullopt, dir / "models"},
      {" \t", dir / "models"},
      {"  " + custom.string() + "\xC2\xA0\n", custom},  // blanks around the value are not part of it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(absent)"));
    Settings settings = default_settings();
    settings.models_dir = c.setting;
    auto state = make_app_state(dir, open_store(dir), settings);
    EXPECT_EQ(state->speech->models_folder(), c.folder);
    EXPECT_EQ(state->model_hub->models_dir.copy(), c.folder);
    EXPECT_EQ(graphjobs::model_slot_path(*state->graph), c.folder);
    EXPECT_EQ(state->speech->models_dir_is_custom(), c.setting.has_value());
  }
}

TEST(AppState, TheSetupCapturesShareTheStateObjects) {
  const fs::path dir = fresh_dir("app-state-captures");
  auto state = make_app_state(dir, open_store(dir), default_settings());
  SetupCaptures c = captures_from(*state);
  EXPECT_EQ(c.speech, state->speech);
  EXPECT_EQ(c.hold_policy, state->hold_policy);
  EXPECT_EQ(c.settings, state->settings);
  EXPECT_EQ(c.pipeline, state->pipeline);
  EXPECT_EQ(state->config_path, dir / "config.toml");
}

// The chat janitor holds the chat it looks after, so the chat's own end never comes while it runs:
// the state's end stops and joins it, and lets the chat go.
TEST(AppState, ItsEndJoinsTheChatJanitor) {
  const fs::path dir = fresh_dir("app-state-end");
  auto state = make_app_state(dir, open_store(dir), default_settings());
  const std::weak_ptr<ChatState> chat = state->chat;
  ASSERT_TRUE(
      state->chat->threads.start("kivo-chat-janitor", [c = state->chat](std::stop_token) { chat_janitor_loop(c); }));
  ASSERT_TRUE(kivo::testing::eventually([] { return kivo::testing::thread_count("kivo-chat-janitor") == 1; }));
  state.reset();
  EXPECT_TRUE(chat.expired());
  EXPECT_TRUE(kivo::testing::eventually([] { return kivo::testing::thread_count("kivo-chat-janitor") == 0; }));
}

// A meeting thread holds the recorder, as the pump does, so the recorder's own end never comes while
// it runs: the state's end stops the live meeting and joins the thread before it lets the recorder go.
TEST(AppState, ItsEndStopsTheMeetingAndJoinsItsThreads) {
  const fs::path dir = fresh_dir("app-state-meeting-end");
  auto state = make_app_state(dir, open_store(dir), default_settings());
  const CancelFlag stop;
  state->meeting_recorder->live.with([&](std::optional<meeting::LiveMeeting>& l) {
    l.emplace();
    l->stop = stop;
  });
  std::atomic<bool> finished{false};
  ASSERT_TRUE(
      state->meeting_recorder->threads.start("kivo-meeting-pump", [rec = state->meeting_recorder, stop, &finished] {
        stop.wait();
        rec->live.with([](std::optional<meeting::LiveMeeting>& l) { l.reset(); });
        finished = true;
      }));
  const std::weak_ptr<MeetingRecorder> recorder = state->meeting_recorder;
  state.reset();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(recorder.expired());
}
