// The event-loop hooks, the orderly quit with its waits on a stepping clock, and the tray.
#include <algorithm>
#include <condition_variable>
#include <fstream>

#include "kivo/testing/eventually.hpp"
#include "kivo/testing/threads.hpp"

#include "support.hpp"

using namespace kivo;
using namespace kivo::desktop;
using namespace kivo::desktop::testing;
using namespace std::chrono_literals;

namespace {

// A live meeting in the recorder as a start leaves it, without its threads.
void put_live_meeting(MeetingRecorder& recorder, std::int64_t id, CancelFlag stop = {}) {
  recorder.live.with([&](std::optional<meeting::LiveMeeting>& l) {
    l.emplace();
    l->info.id = id;
    l->live_meeting_id = id;
    l->stop = stop;
    l->session_flags = meeting::new_session_flags();
  });
}

// A clock whose sleeps pass at once: each wait moves it on by at most 25 ms towards its deadline and
// calls `on_sleep`; a wait that has not reached its deadline answers as a wake-up, so a waiter looks
// at its value again.
class SteppingClock final : public Clock {
 public:
  time_point now() const override {
    std::lock_guard lk(mu_);
    return time_point{} + std::chrono::hours(1) + offset_;
  }
  wall_time wall_now() const override { return std::chrono::system_clock::now(); }
  bool wait_until(std::condition_variable&, std::unique_lock<std::mutex>& waiter, time_point deadline) const override {
    bool reached = false;
    {
      std::lock_guard lk(mu_);
      const auto base = time_point{} + std::chrono::hours(1);
      const auto target = std::min(deadline - base, offset_ + std::chrono::milliseconds(25));
      if (target > offset_) offset_ = target;
      reached = offset_ >= deadline - base;
      ++sleeps_;
    }
    // A real wait lets go of the waiter's lock while it sleeps; so does this one while time passes.
    waiter.unlock();
    if (on_sleep) on_sleep(sleeps_);
    waiter.lock();
    return !reached;
  }
  int sleeps() const { return sleeps_; }
  Clock::duration elapsed() const {
    std::lock_guard lk(mu_);
    return offset_;
  }
  std::function<void(int)> on_sleep;

 private:
  mutable std::mutex mu_;
  mutable duration offset_{};
  mutable int sleeps_ = 0;
};

struct Started : Harness {
  explicit Started(const std::string& name) : Harness(name) { start(captures(false)); }
};

}  // namespace

TEST(Quit, WithNothingRunningItExitsAtOnce) {
  LogCapture logs;
  Started h("quit-idle");
  SteppingClock clock;
  quit_app(h.handle, "tray", clock);
  EXPECT_EQ(clock.sleeps(), 0);
  EXPECT_EQ(h.app->pump(), 0);
  auto q = logs.with("quit requested");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]["source"], "tray");
  for (auto m : {"the recording did not finish closing; exiting anyway", "a notes job did not cancel before quit",
                 "a chat turn did not cancel before quit", "a graph job did not cancel before quit"})
    EXPECT_FALSE(logs.has(m)) << m;
}

TEST(Quit, ARecordingIsStoppedAndWaitedForAtMostTenSeconds) {
  for (bool closes : {true, false}) {
    SCOPED_TRACE(closes);
    LogCapture logs;
    Started h(closes ? "quit-rec-closes" : "quit-rec-hangs");
    CancelFlag stop;
    put_live_meeting(*h.state->meeting_recorder, 7, stop);
    SteppingClock clock;
    // The meeting's threads notice the stop flag and finish on the third poll.
    clock.on_sleep = [&](int n) {
      if (closes && n == 3 && stop.is_cancelled()) {
        h.state->meeting_recorder->live.with([](std::optional<meeting::LiveMeeting>& l) { l.reset(); });
      }
    };
    quit_app(h.handle, "app menu", clock);
    EXPECT_TRUE(stop.is_cancelled());
    EXPECT_TRUE(logs.has("stopping a live recording before exit"));
    EXPECT_TRUE(logs.has("stopping the meeting recording"));
    auto warn = logs.with("the recording did not finish closing; exiting anyway");
    if (closes) {
      EXPECT_EQ(clock.sleeps(), 3);
      EXPECT_EQ(clock.elapsed(), 75ms);
      EXPECT_TRUE(warn.empty());
    } else {
      EXPECT_EQ(clock.elapsed(), 10s);
      EXPECT_EQ(clock.sleeps(), 400);  // every 25 ms
      ASSERT_EQ(warn.size(), 1u);
      EXPECT_EQ(warn[0]["timeout_ms"], 10000);
      EXPECT_EQ(warn[0]["level"], "WARN");
    }
    EXPECT_EQ(h.app->pump(), 0);
  }
}

TEST(Quit, ModelJobsChatAndGraphAreCancelledAndEachWaitEndsAtTwoSeconds) {
  LogCapture logs;
  Started h("quit-work");
  auto& hub = *h.state->model_hub;
  CancelFlag job_flag, chat_flag, graph_flag, install_flag;
  hub.job.with([&](auto& v) { v = RunningJob{JobKind::polish, 4, job_flag}; });
  hub.queue.with([](auto& q) {
    q = {{1, JobKind::notes, notes::JobTrigger::manual},
         {2, JobKind::notes, notes::JobTrigger::manual},
         {3, JobKind::notes, notes::JobTrigger::manual}};
  });
  h.state->chat->running.with([&](auto& v) { v = chat::RunningTurn{chat_flag, 9, 0}; });
  h.state->chat->model.with([&](auto& v) {
    v = chat::ChatModelSlot{"m", std::make_shared<llm::GenerationModel>(), {}};
  });
  h.state->graph->job_queue.with([&](auto& v) {
    v = {{graphjobs::GraphJobKind::reason, graphjobs::GraphJobTrigger::timer}};
  });
  h.state->graph->current_job.with([&](auto& v) {
    v = graphjobs::RunningGraphJob{graph_flag, graphjobs::GraphJobKind::extract};
  });
  h.state->graph->install_slot.with([&](auto& v) { v = install_flag; });
  SteppingClock clock;
  quit_app(h.handle, "tray", clock);
  EXPECT_TRUE(job_flag.is_cancelled());
  EXPECT_TRUE(hub.queue.copy().empty());
  EXPECT_TRUE(chat_flag.is_cancelled());
  EXPECT_TRUE(graph_flag.is_cancelled());
  EXPECT_TRUE(install_flag.is_cancelled());
  EXPECT_TRUE(h.state->graph->job_queue.copy().empty());
  // None of them came to rest: three waits of 2 s each.
  EXPECT_EQ(clock.elapsed(), 6s);
  for (auto [m, target] : {std::pair{"a notes job did not cancel before quit", "kivo_desktop_lib::meeting_notes"},
                           std::pair{"a chat turn did not cancel before quit", "kivo_desktop_lib::chat"},
                           std::pair{"a graph job did not cancel before quit", "kivo_desktop_lib::graph_engine"}}) {
    auto w = logs.with(m);
    ASSERT_EQ(w.size(), 1u) << m;
    EXPECT_EQ(w[0]["target"], target);
  }
  // The chat model is unloaded even though the turn did not stop.
  EXPECT_FALSE(h.state->chat->model.copy().has_value());
  EXPECT_TRUE(logs.has("chat model unloaded"));
  EXPECT_EQ(h.app->pump(), 0);
}

TEST(Quit, JobsThatStopInTimeEndTheirWaitEarly) {
  LogCapture logs;
  Started h("quit-work-stops");
  CancelFlag job_flag;
  h.state->model_hub->job.with([&](auto& v) { v = RunningJob{JobKind::notes, 4, job_flag}; });
  SteppingClock clock;
  clock.on_sleep = [&](int) {
    h.state->model_hub->job.with([&](auto& job) {
      if (job_flag.is_cancelled()) job.reset();
    });
  };
  quit_app(h.handle, "tray", clock);
  EXPECT_EQ(clock.elapsed(), 25ms);
  EXPECT_FALSE(logs.has("a notes job did not cancel before quit"));
}

TEST(LoopHooks, CloseRequestsHideEveryWindowAndExitWithoutACodeIsRefused) {
  LogCapture logs;
  Started h("hooks");
  auto hl = h.hl();
  show_main_window(h.handle);
  for (auto label : {"main", "hud", "recorder"}) hl.close_request(label);
  h.handle.request_exit();
  h.handle.request_exit();
  EXPECT_EQ(h.app->pump(), std::nullopt);
  std::vector<std::string> hidden;
  for (auto& l : logs.with("window hidden on close request")) hidden.push_back(l["window"]);
  EXPECT_EQ(hidden, (std::vector<std::string>{"main", "hud", "recorder"}));
  for (auto label : {"main", "hud", "recorder"}) {
    ASSERT_TRUE(hl.window(label)) << label;
    EXPECT_FALSE(hl.window(label)->visible) << label;
  }
  EXPECT_EQ(logs.with("exit prevented; kivo stays in the tray").size(), 2u);
  EXPECT_FALSE(h.app->exited());
  h.handle.exit(5);
  EXPECT_EQ(h.app->pump(), 5);
}

TEST(Tray, ClicksOpenTheMainWindowOnlyOnALeftButtonRelease) {
  LogCapture logs;
  Started h("tray-clicks");
  auto hl = h.hl();
  using shell::ButtonState, shell::MouseButton, shell::TrayIconEventKind;
  hl.minimize_window("main");
  hl.click_tray("main", {TrayIconEventKind::click, MouseButton::left, ButtonState::down});
  hl.click_tray("main", {TrayIconEventKind::click, MouseButton::right, ButtonState::up});
  hl.click_tray("main", {TrayIconEventKind::double_click, MouseButton::left, ButtonState::up});
  h.app->pump();
  EXPECT_FALSE(hl.window("main")->visible);
  EXPECT_TRUE(hl.open_tray_menu("main", MouseButton::right));
  EXPECT_FALSE(hl.open_tray_menu("main", MouseButton::left));
  hl.click_tray("main", {TrayIconEventKind::click, MouseButton::left, ButtonState::up});
  h.app->pump();
  auto w = *hl.window("main");
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.focused);
  EXPECT_TRUE(logs.has("main window shown"));
}

TEST(Tray, QuitFromTheTrayOrTheCommandEndsInOrderWithCodeZero) {
  {
    LogCapture logs;
    Started h("tray-quit");
    h.hl().choose_menu_item("main", "quit");
    EXPECT_EQ(h.app->pump(), 0);
    EXPECT_EQ(logs.with("quit requested")[0]["source"], "tray");
  }
  {
    LogCapture logs;
    Started h("command-quit");
    std::optional<shell::CommandReply> reply;
    ASSERT_TRUE(
        h.handle.invoke("quit", nlohmann::ordered_json::object(), [&](const shell::CommandReply& r) { reply = r; }));
    // The command runs on the command thread; the loop hears its answer and the exit when they come.
    std::optional<int> code;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !(code && reply) && std::chrono::steady_clock::now() < until; std::this_thread::yield())
      if (auto c = h.app->pump()) code = c;
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_TRUE(reply->value.is_null());
    EXPECT_EQ(logs.with("quit requested")[0]["source"], "app menu");
  }
}

TEST(Tray, PauseTwicePausesThenResumesAndUnknownItemsAreLogged) {
  LogCapture logs;
  Started h("tray-pause");
  put_live_meeting(*h.state->meeting_recorder, 3);
  auto phase = [&] {
    return h.state->meeting_recorder->live.with(
        [](const std::optional<meeting::LiveMeeting>& l) { return l->info.phase; });
  };
  on_tray_event(h.handle, {"pause-recording"});
  EXPECT_EQ(phase(), MeetingPhase::paused);
  on_tray_event(h.handle, {"pause-recording"});
  EXPECT_EQ(phase(), MeetingPhase::recording);
  on_tray_event(h.handle, {"stop-recording"});
  EXPECT_EQ(phase(), MeetingPhase::stopping);
  on_tray_event(h.handle, {"frobnicate"});
  auto w = logs.with("unknown tray menu item");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]["item"], "frobnicate");
}

TEST(Tray, ReloadFormattingTakesOnlyTheSevenFormattingKeys) {
  LogCapture logs;
  Started h("tray-reload");
  const auto cfg = h.state->config_path;
  {
    std::ofstream f(cfg);
    f << "aggressive_fillers = true\nremove_fillers = false\nhud_enabled = false\n";
  }
  // What the running pipeline makes of a dictation follows the reload.
  auto formatted = [&](std::string_view said) { return h.state->pipeline->format_full(said, {}).text; };
  const std::string said = "um so the report is ready";
  EXPECT_EQ(formatted(said), "So the report is ready.");
  on_tray_event(h.handle, {"reload-text"});
  {
    EXPECT_TRUE(h.state->settings->copy().text.aggressive_fillers);
    EXPECT_FALSE(h.state->settings->copy().text.remove_fillers);
    EXPECT_TRUE(h.state->settings->copy().hud_enabled);  // not a formatting key: left alone
  }
  EXPECT_TRUE(logs.has("formatting reloaded from config.toml"));
  EXPECT_EQ(formatted(said), "Um so the report is ready.") << "the pipeline was not rebuilt";
  // Not valid TOML: nothing changes.
  {
    std::ofstream f(cfg);
    f << "aggressive_fillers = = false\n";
  }
  on_tray_event(h.handle, {"reload-text"});
  EXPECT_TRUE(logs.has("config.toml could not be re-read; formatting is unchanged"));
  EXPECT_TRUE(h.state->settings->copy().text.aggressive_fillers);
  // No file at all: the seven keys take their defaults.
  std::filesystem::remove(cfg);
  on_tray_event(h.handle, {"reload-text"});
  EXPECT_FALSE(h.state->settings->copy().text.aggressive_fillers);
  EXPECT_TRUE(h.state->settings->copy().text.remove_fillers);
}

TEST(Quit, NothingOfTheStateIsReleased) {
  // The quit stops and cancels, then ends the process: the state stays managed, the store stays open
  // and the shared parts keep their holders.
  Started h("quit-keeps-state");
  SteppingClock clock;
  quit_app(h.handle, "tray", clock);
  EXPECT_EQ(h.app->pump(), 0);
  AppState* state = h.handle.try_state<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->chat && state->graph && state->speech && state->model_hub && state->meeting_recorder);
  EXPECT_EQ(state->store.lock()->query_int("SELECT 1").value(), 1);
}

TEST(Quit, TheSetupHooksThreadsAreOwnedAndEndWhenAskedToStop) {
  Harness h("quit-setup-threads");
  // A hook that stays open: the dictation thread waits on it until it is stopped.
  auto [keys_tx, keys_rx] = chan::bounded<platform::HotkeyEvent>(8);
  SetupCaptures caps = h.captures(false);
  caps.hotkey_events = platform::HotkeyEvents(std::move(keys_rx));
  h.start(std::move(caps));
  ASSERT_TRUE(h.setup_result.has_value());
  // At least meeting retention, call detection and dictation.
  EXPECT_GE(h.state->threads.running(), 3u);
  EXPECT_TRUE(stop_app_threads(*h.state, system_clock(), system_clock().now() + 30s));
  EXPECT_EQ(h.state->threads.running(), 0u);
  EXPECT_FALSE(keys_tx.try_send({}).has_value()) << "the dictation thread still holds the hotkey events";
}

// The chat's, the graph engine's, the language-model hub's and the speech model's threads hold the
// application handle, which holds the state: the run's end asks them to stop and joins them (whether or
// not a quit asked first), and then the state goes with the application.
TEST(Quit, TheRunsEndJoinsTheThreadsThatHoldTheApplicationAndTheStateGoesWithIt) {
  std::weak_ptr<AppState> state;
  {
    Started h("quit-run-end");
    state = h.state;
    const auto hold_until_stopped = [app = h.handle](std::stop_token st) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lk(mu);
      cv.wait(lk, st, [] { return false; });
      (void)app;
    };
    ASSERT_TRUE(h.state->chat->threads.start("kivo-test-chat", hold_until_stopped));
    ASSERT_TRUE(h.state->graph->threads.start("kivo-test-graph", hold_until_stopped));
    ASSERT_TRUE(h.state->model_hub->threads.start("kivo-test-hub", hold_until_stopped));
    ASSERT_TRUE(h.state->speech->threads.start("kivo-test-speech", hold_until_stopped));
    EXPECT_TRUE(stop_app_threads(*h.state, system_clock(), system_clock().now() + 30s));
    // A joined thread's entry in /proc can outlast the join by a moment: the kernel removes it after.
    for (const char* name : {"kivo-test-chat", "kivo-test-graph", "kivo-test-hub", "kivo-test-speech"})
      EXPECT_TRUE(kivo::testing::eventually([&] { return kivo::testing::thread_count(name) == 0; })) << name;
  }
  EXPECT_TRUE(state.expired()) << "a thread still holds the application, and with it the state";
}
