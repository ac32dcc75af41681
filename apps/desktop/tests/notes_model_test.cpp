// Removing the notes model through its command: every user of the file lets go of it first.
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "chat/chat.hpp"
#include "command_interface.hpp"
#include "notes/hub.hpp"
#include "support.hpp"

namespace kivo::desktop {
namespace {
using namespace testing;

// Runs the remove_notes_model command through the dispatcher against a model folder on disk, with
// one holder of the model in place at a time: the model lock, a chat turn, a queued job, a running
// job, an install. Each hold is released before the next is set, since a leftover one would make
// the next refusal prove nothing. After the last release the same command succeeds, deletes the
// folder and empties the chat model's slot.
TEST(NotesModel, RemovalIsRefusedWhileAnyUserHoldsTheModelAndUnloadsTheChatModelFirst) {
  Harness h("notes-model-remove");
  h.start(h.captures());
  auto& hub = *h.state->model_hub;
  auto& chat = *h.state->chat;
  const auto spec = hub.selected_model.copy();
  const auto folder = notes::notes_model_location(hub) / spec.id;
  fs::create_directories(folder);
  std::ofstream(folder / "model.gguf") << "weights";
  chat.model.with([](std::optional<chat::ChatModelSlot>& slot) {
    slot = chat::ChatModelSlot{.name = "loaded", .model = nullptr, .last_use = {}};
  });

  // A refusal must also change nothing: the weights file and the loaded slot both survive, so the
  // command has to look for users before it unloads or deletes.
  auto expect_busy = [&](const char* who) {
    auto r = invoke_handler(h.handle, "remove_notes_model", nlohmann::ordered_json::object());
    EXPECT_FALSE(r.ok) << who;
    EXPECT_EQ(r.value, "busy") << who;
    EXPECT_TRUE(fs::exists(folder / "model.gguf")) << who;
    EXPECT_TRUE(chat.model.copy().has_value()) << who;
  };
  {
    std::lock_guard holder(hub.model_lock);  // a chat turn or the graph's model work in progress
    expect_busy("model lock held");
  }
  chat.running.with([](std::optional<chat::RunningTurn>& r) { r.emplace(); });
  expect_busy("chat turn running");
  chat.running.with([](std::optional<chat::RunningTurn>& r) { r.reset(); });
  hub.queue.with([](std::deque<notes::QueuedJob>& q) { q.push_back(notes::QueuedJob{.meeting_id = 4}); });
  expect_busy("notes job queued");
  hub.queue.with([](std::deque<notes::QueuedJob>& q) { q.clear(); });
  hub.job.with([](std::optional<notes::RunningJob>& j) { j.emplace(); });
  expect_busy("notes job running");
  hub.job.with([](std::optional<notes::RunningJob>& j) { j.reset(); });
  hub.install_slot.with([](std::optional<CancelFlag>& s) { s.emplace(); });
  expect_busy("install under way");
  hub.install_slot.with([](std::optional<CancelFlag>& s) { s.reset(); });

  auto r = invoke_handler(h.handle, "remove_notes_model", nlohmann::ordered_json::object());
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(nlohmann::ordered_json::parse(r.json_text()).at("phase"), "missing");
  EXPECT_FALSE(fs::exists(folder));
  // The slot still held "loaded" after the last refusal, so its being empty now is the work of the
  // successful removal.
  EXPECT_FALSE(chat.model.copy().has_value());
  EXPECT_EQ(notes::notes_model_status_snapshot(hub).phase, "missing");
}

}  // namespace
}  // namespace kivo::desktop
