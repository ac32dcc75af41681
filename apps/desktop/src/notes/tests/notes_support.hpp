#pragma once
// A recording host for the hub and chat tests: the events and notifications sent, the graph sources
// queued, a switchable live recording and a manual clock for the 250 ms waits; the language model is
// the all-zero fixture model installed under a models folder with a ready marker.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/core/clock.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/testing/fresh_dir.hpp"

#include "installed_model.hpp"
#include "notes/hub.hpp"

namespace kivo::notes::testing {

// The catalogue row with a pinned digest (the shipped row has none yet).
inline llm::LanguageModelSpec test_spec() { return llm::fixture::pinned(llm::generation_model_spec()); }

// Installs the fixture model (all-zero weights unless told) as the catalogue row's file.
inline void install_fixture_model(const std::filesystem::path& models,
                                  llm::fixture::ModelSpec model = llm::fixture::zero_granite()) {
  ASSERT_EQ(llm::fixture::install_model(models, test_spec(), model), "");
}

struct Event {
  std::string name;
  nlohmann::ordered_json payload;
};

class RecordingHost final : public NotesHost {
 public:
  explicit RecordingHost(store::StoreHandle s) : store_(std::move(s)) {}
  std::optional<std::string> emit(std::string_view event, const std::string& json) override {
    Event e{std::string(event), nlohmann::ordered_json::parse(json)};
    if (on_emit) on_emit(e);
    {
      std::lock_guard lk(mu_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
    if (refuse_emit) return std::string("the window is gone");
    return std::nullopt;
  }
  void post_notification(std::string_view title, std::string_view body, std::optional<std::int64_t> meeting) override {
    std::lock_guard lk(mu_);
    notifications_.push_back({std::string(title), std::string(body)});
    notification_meetings_.push_back(meeting);
  }
  store::StoreHandle store() override { return store_; }
  bool meeting_live() override { return live.load(); }
  void unload_chat_model() override { ++unloads; }
  void queue_graph_source(GraphSourceKind kind, std::int64_t id) override {
    std::lock_guard lk(mu_);
    graph_.push_back({kind, id});
  }
  bool notes_auto() override { return auto_notes.load(); }
  const Clock& clock() override { return clock_; }

  // Waits (on the emit condition, not by sleeping) until an event satisfies `pred`.
  template <class P>
  bool wait_event(P pred, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      for (const auto& e : events_)
        if (pred(e)) return true;
      return false;
    });
  }
  bool wait_phase(std::string_view event, std::string_view phase, std::int64_t meeting) {
    return wait_event([&](const Event& e) {
      return e.name == event && e.payload["phase"] == phase &&
             (e.payload["meeting_id"].is_null() || e.payload["meeting_id"] == meeting);
    });
  }
  std::vector<Event> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::vector<std::string> phases(std::string_view event) {
    std::vector<std::string> out;
    for (auto& e : events())
      if (e.name == event) out.push_back(e.payload["phase"]);
    return out;
  }
  void clear() {
    std::lock_guard lk(mu_);
    events_.clear();
    notifications_.clear();
    notification_meetings_.clear();
    graph_.clear();
  }
  std::vector<std::pair<std::string, std::string>> notifications() {
    std::lock_guard lk(mu_);
    return notifications_;
  }
  // The meeting each notification was about, in the same order.
  std::vector<std::optional<std::int64_t>> notification_meetings() {
    std::lock_guard lk(mu_);
    return notification_meetings_;
  }
  std::vector<std::pair<GraphSourceKind, std::int64_t>> graph() {
    std::lock_guard lk(mu_);
    return graph_;
  }

  std::atomic<bool> live{false};
  std::atomic<bool> auto_notes{false};
  std::atomic<int> unloads{0};
  bool refuse_emit = false;
  std::function<void(const Event&)> on_emit;  // runs on the emitting thread, before the event is kept
  ManualClock clock_;

 private:
  store::StoreHandle store_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::vector<std::optional<std::int64_t>> notification_meetings_;
  std::vector<std::pair<GraphSourceKind, std::int64_t>> graph_;
};

// A data folder with a migrated database and a models folder.
struct Fixture {
  std::filesystem::path dir = kivo::testing::fresh_dir("data");
  std::filesystem::path models = dir / "models";
  store::StoreHandle store{store::open_database(dir / "kivo.sqlite").value()};
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>(store);

  // The hubs' threads end with the test (or the case) that made them, before its folder goes.
  std::vector<SharedHub> hubs;
  ~Fixture() {
    for (const auto& h : hubs)
      EXPECT_TRUE(h->threads.stop_and_join_until(system_clock(), system_clock().now() + std::chrono::seconds(30)))
          << "a hub thread did not end with its test";
  }

  SharedHub hub(bool installed = true, llm::fixture::ModelSpec model = llm::fixture::zero_granite()) {
    if (installed) install_fixture_model(models, model);
    auto h = new_language_model_hub(models, test_spec());
    h->gen_threads = 1;
    h->batch_threads = 1;
    hubs.push_back(h);
    return h;
  }
  std::int64_t meeting(const std::vector<std::pair<std::string, std::string>>& lines,
                       std::optional<std::string> title = {}) {
    auto db = store.lock();
    auto id = store::insert_meeting(*db, store::NewMeeting{"m", "", "", {}, {}, {}, {}, {}, false}).value();
    std::int64_t t = 0;
    for (const auto& [speaker, text] : lines) {
      EXPECT_TRUE(
          store::insert_meeting_segment(*db, id, {speaker == "them" ? "system" : "mic", speaker, text, t, t + 900}));
      t += 1000;
    }
    EXPECT_TRUE(store::mark_meeting_finished(*db, id, t));
    if (title) {
      EXPECT_TRUE(store::update_meeting_title(*db, id, *title));
    }
    return id;
  }
};

}  // namespace kivo::notes::testing
