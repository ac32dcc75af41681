#include "kivo/platform/hook.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "kivo/platform/sim_desktop.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/log_capture.hpp"

using namespace std::chrono_literals;
using namespace kivo::platform;
using kivo::PushToTalkKey;
using kivo::testing::eventually;
using kivo::testing::LogCapture;

namespace {

struct HookFixture : ::testing::Test {
  kivo::ManualClock clock;
  SimDesktop sim{clock};
  void SetUp() override {
    ::unsetenv("KIVO_ACCEPT_INJECTED");
    LogCapture::shared().mark();
  }
  // Calls the hook procedure the way the system does for one key transition.
  static LowLevelKeyEvent key(std::uint32_t vk, bool extended, bool injected = false, std::uint64_t extra = 0) {
    return {vk, 0, (extended ? kLlkhfExtended : 0u) | (injected ? kLlkhfInjected : 0u), 0, extra};
  }
};

std::vector<HotkeyEdge> drain(const HotkeyEvents& rx) {
  std::vector<HotkeyEdge> kinds;
  while (auto e = rx.try_recv()) kinds.push_back(e->kind);
  return kinds;
}

}  // namespace

TEST_F(HookFixture, KeyTableMatchesVirtualKeyAndExtendedFlag) {
  struct Case {
    PushToTalkKey key;
    std::uint32_t vk;
    bool extended;
    bool recognised;
  };
  const Case cases[] = {
      {PushToTalkKey::right_ctrl, kVkRControl, true, true},
      {PushToTalkKey::right_ctrl, kVkRControl, false, false},
      {PushToTalkKey::right_ctrl, kVkLControl, false, false},
      {PushToTalkKey::left_ctrl, kVkLControl, false, true},
      {PushToTalkKey::left_ctrl, kVkLControl, true, false},
      {PushToTalkKey::left_ctrl, kVkRControl, true, false},
      {PushToTalkKey::right_alt, kVkRMenu, true, true},
      {PushToTalkKey::right_alt, kVkRMenu, false, false},
      {PushToTalkKey::right_alt, kVkLMenu, false, false},
      {PushToTalkKey::right_shift, kVkRShift, false, true},
      {PushToTalkKey::right_shift, kVkRShift, true, true},
      {PushToTalkKey::right_shift, kVkLShift, false, false},
      {PushToTalkKey::f13, kVkF13, false, true},
      {PushToTalkKey::f13, kVkF13, true, true},
      {PushToTalkKey::f13, kVkRControl, true, false},
      {static_cast<PushToTalkKey>(9), kVkRControl, true, true},
      {static_cast<PushToTalkKey>(9), kVkRControl, false, false},  // unknown numbers are right-ctrl
  };
  for (const auto& c : cases) {
    auto [state, rx] = make_hook_state(sim, c.key);
    HookBinding binding{sim, state.get()};
    auto ev = key(c.vk, c.extended);
    keyboard_hook_proc(&binding, 0, kWmKeydown, &ev);
    keyboard_hook_proc(&binding, 0, kWmKeyup, &ev);
    auto got = drain(rx);
    if (c.recognised)
      EXPECT_EQ(got, (std::vector<HotkeyEdge>{HotkeyEdge::pressed, HotkeyEdge::released}))
          << enum_text(c.key) << " " << c.vk;
    else
      EXPECT_TRUE(got.empty()) << enum_text(c.key) << " " << c.vk << " ext " << c.extended;
    EXPECT_EQ(state->delivered.load(), c.recognised ? 2u : 0u);
  }
}

TEST_F(HookFixture, AutoRepeatSysKeysAndNegativeCodes) {
  auto [state, rx] = make_hook_state(sim, PushToTalkKey::right_alt);  // arrives as system keys
  HookBinding binding{sim, state.get()};
  auto ev = key(kVkRMenu, true);
  for (int i = 0; i < 3; ++i) keyboard_hook_proc(&binding, 0, kWmSyskeydown, &ev);
  keyboard_hook_proc(&binding, 0, kWmSyskeyup, &ev);
  keyboard_hook_proc(&binding, -1, kWmSyskeydown, &ev);  // not ours to look at
  keyboard_hook_proc(&binding, 0, 0x0200, &ev);          // not a key message
  EXPECT_EQ(drain(rx), (std::vector<HotkeyEdge>{HotkeyEdge::pressed, HotkeyEdge::pressed, HotkeyEdge::pressed,
                                                HotkeyEdge::released}));
}

TEST_F(HookFixture, InjectedEventsNeedTheTestModeAndTheTestTag) {
  struct Case {
    const char* env;  // nullptr: unset
    std::uint64_t extra;
    bool accepted;
  };
  const Case cases[] = {
      {nullptr, kHookTestTag, false},
      {"1", kHookTestTag, true},
      {"1", kInjectionTag, false},
      {"1", 0, false},
      {"true", kHookTestTag, false},
      {"1 ", kHookTestTag, false},
      {"1", (std::uint64_t{1} << 32) | kHookTestTag, false},  // compared as the full 64-bit value
  };
  for (const auto& c : cases) {
    if (c.env)
      ::setenv("KIVO_ACCEPT_INJECTED", c.env, 1);
    else
      ::unsetenv("KIVO_ACCEPT_INJECTED");
    auto [state, rx] = make_hook_state(sim, PushToTalkKey::right_ctrl);
    HookBinding binding{sim, state.get()};
    auto ev = key(kVkRControl, true, true, c.extra);
    keyboard_hook_proc(&binding, 0, kWmKeydown, &ev);
    EXPECT_EQ(drain(rx).size(), c.accepted ? 1u : 0u) << (c.env ? c.env : "unset") << " " << c.extra;
  }
  ::setenv("KIVO_ACCEPT_INJECTED", "1", 1);
  LogCapture::shared().mark();
  make_hook_state(sim, PushToTalkKey::right_ctrl);
  EXPECT_EQ(LogCapture::shared().with("accepting synthetic input: this is a test mode, not a shipping one").size(), 1u);
}

TEST_F(HookFixture, EveryKeyEventAdvancesTheLastEventTime) {
  auto [state, rx] = make_hook_state(sim, PushToTalkKey::right_ctrl);
  HookBinding binding{sim, state.get()};
  EXPECT_EQ(state->last_event_ms.load(), 0u);
  sim.advance(5s);
  auto other = key('A', false);
  keyboard_hook_proc(&binding, 0, kWmKeydown, &other);
  EXPECT_EQ(state->last_event_ms.load(), 5000u);
  sim.advance(2500ms);
  auto injected = key(kVkRControl, true, true, kInjectionTag);
  keyboard_hook_proc(&binding, 0, kWmKeydown, &injected);
  EXPECT_EQ(state->last_event_ms.load(), 7500u);
  EXPECT_TRUE(drain(rx).empty());
}

TEST_F(HookFixture, The257thEventIsDroppedCountedAndStillPassedOn) {
  auto [state, rx] = make_hook_state(sim, PushToTalkKey::right_ctrl);
  HookBinding binding{sim, state.get()};
  auto h = sim.set_keyboard_hook(&keyboard_hook_proc, &binding);
  ASSERT_NE(h, 0u);
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(sim.key_event(kVkRControl, kWmKeydown, kLlkhfExtended));
  EXPECT_EQ(state->dropped.load(), 0u);
  EXPECT_TRUE(sim.key_event(kVkRControl, kWmKeydown, kLlkhfExtended));  // passed on to the application
  EXPECT_EQ(state->dropped.load(), 1u);
  EXPECT_EQ(state->delivered.load(), 256u);
  EXPECT_EQ(rx.size(), 256u);
}

TEST_F(HookFixture, InitTwiceFailsAndKeepsTheFirstChannel) {
  if (process_hook_state()) GTEST_SKIP() << "this process made its hook in an earlier run of the test";
  auto first = init_hotkey_hook(sim, PushToTalkKey::right_ctrl);
  ASSERT_TRUE(first.has_value());
  auto second = init_hotkey_hook(sim, PushToTalkKey::left_ctrl);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "the operating system refused: a keyboard hook already exists in this process");
  HookController controller(sim, *first);
  ASSERT_TRUE(controller.probe(HotkeyEdge::pressed));
  EXPECT_EQ(first->try_recv()->kind, HotkeyEdge::pressed);
  EXPECT_EQ(process_hook_state()->key.load(), PushToTalkKey::right_ctrl);
}

// ---------------------------------------------------------------- thread and watchdog

struct WatchdogFixture : HookFixture {
  HookStateAndEvents hook = make_hook_state(sim, PushToTalkKey::right_ctrl);
  std::unique_ptr<HookController> controller;
  void start() {
    controller = std::make_unique<HookController>(sim, hook.state.get(), hook.events);
    ASSERT_TRUE(controller->start());
    ASSERT_TRUE(sim.settle());
  }
  void tick() {  // one watchdog period
    sim.advance(30s);
    ASSERT_TRUE(sim.settle());
  }
  std::size_t reinstalls(const char* reason) {
    std::size_t n = 0;
    for (auto& l : LogCapture::shared().with("keyboard hook reinstalled")) n += l["reason"] == reason;
    return n;
  }
};

TEST_F(WatchdogFixture, ReleasedOnTheHookThreadItPostsTheQuitInsteadOfWaitingForItself) {
  start();
  std::atomic<bool> released{false};
  ASSERT_TRUE(sim.run_on_window_thread("KivoHookWatchdog", [&] {
    controller.reset();
    released = true;
  }));
  ASSERT_TRUE(kivo::testing::eventually([&] { return released.load(); }));
  // The thread ends by itself on the quit: hook, timer and window are gone.
  EXPECT_TRUE(kivo::testing::eventually([&] { return sim.message_windows() == 0; }));
  EXPECT_EQ(sim.live_hooks(), 0u);
  EXPECT_EQ(sim.timers(), 0u);
  EXPECT_TRUE(kivo::testing::eventually([&] { return LogCapture::shared().has("keyboard hook removed"); }));
}

TEST_F(WatchdogFixture, SilenceWithAnIdleUserNeverReinstalls) {
  start();
  for (int i = 0; i < 6; ++i) tick();  // 3 minutes, no key, no input
  EXPECT_EQ(sim.hooks_installed_total(), 1u);
}

TEST_F(WatchdogFixture, SilenceWhileTheUserIsActiveReinstallsOnceThenWaitsAgain) {
  start();
  const char* reason = "no key events while the machine was in use";
  auto t0 = clock.now();
  sim.at(t0 + 140s, [&] { sim.user_input(); });  // mouse only: no key event
  for (int i = 0; i < 4; ++i) tick();            // 120 s: silence is not yet more than 120 s
  EXPECT_EQ(sim.hooks_installed_total(), 1u);
  tick();  // 150 s
  EXPECT_EQ(sim.hooks_installed_total(), 2u);
  EXPECT_EQ(reinstalls(reason), 1u);
  EXPECT_EQ(sim.live_hooks(), 1u);
  sim.at(t0 + 265s, [&] { sim.user_input(); });
  for (int i = 0; i < 4; ++i) tick();  // 270 s: exactly 120000 ms since the reinstall
  EXPECT_EQ(sim.hooks_installed_total(), 2u);
  tick();  // 300 s
  EXPECT_EQ(sim.hooks_installed_total(), 3u);
  EXPECT_EQ(reinstalls(reason), 2u);
}

TEST_F(WatchdogFixture, ADeadHookIsRevivedAndKeysArriveAgain) {
  start();
  sim.kill_hooks_silently();
  sim.key_event(kVkRControl, kWmKeydown, kLlkhfExtended);  // lost: the hook is gone
  EXPECT_TRUE(drain(hook.events).empty());
  sim.at(clock.now() + 100s, [&] { sim.user_input(); });
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(sim.live_hooks(), 1u);
  sim.key_event(kVkRControl, kWmKeydown, kLlkhfExtended);
  EXPECT_EQ(drain(hook.events).size(), 1u);
}

TEST_F(WatchdogFixture, FailedLastInputCountsAsActiveAndAFailedReinstallKeepsTheOldHook) {
  start();
  sim.fail_last_input(true);
  sim.refuse_hooks(true);
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(sim.hooks_installed_total(), 1u);
  auto failed = LogCapture::shared().with("keyboard hook reinstall failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(
      failed[0]["error"],
      "the operating system refused: SetWindowsHookExW(WH_KEYBOARD_LL) was refused: Access is denied. (os error 5)");
  EXPECT_EQ(sim.live_hooks(), 0u);  // the old hook was unhooked first, as the system would
  sim.refuse_hooks(false);
  tick();  // retried on the next tick
  EXPECT_EQ(sim.hooks_installed_total(), 2u);
}

TEST_F(WatchdogFixture, EveryUnlockReinstalls) {
  start();
  sim.lock_session();
  ASSERT_TRUE(sim.settle());
  EXPECT_EQ(sim.hooks_installed_total(), 1u);
  sim.unlock_session();
  ASSERT_TRUE(sim.settle());
  sim.unlock_session();
  ASSERT_TRUE(sim.settle());
  EXPECT_EQ(sim.hooks_installed_total(), 3u);
  EXPECT_EQ(reinstalls("session unlocked"), 2u);
  EXPECT_EQ(sim.live_hooks(), 1u);
}

TEST_F(WatchdogFixture, DroppedEventsAreReportedOncePerTick) {
  start();
  hook.state->dropped.store(3);
  tick();
  tick();
  auto warned = LogCapture::shared().with("hotkey events dropped: the controller is not draining the channel");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["dropped"], 3);
  EXPECT_EQ(hook.state->dropped.load(), 0u);
}

TEST_F(WatchdogFixture, RefusedSessionNotificationsStillStart) {
  sim.refuse_session_notifications(true);
  start();
  EXPECT_EQ(LogCapture::shared().with("no session notifications; falling back to the silence watchdog").size(), 1u);
  sim.unlock_session();
  ASSERT_TRUE(sim.settle());
  EXPECT_EQ(sim.hooks_installed_total(), 1u);
}

TEST_F(WatchdogFixture, StopRemovesEverything) {
  start();
  EXPECT_EQ(sim.message_windows(), 1u);
  EXPECT_EQ(sim.timers(), 1u);
  EXPECT_EQ(sim.session_registrations(), 1u);
  EXPECT_EQ(LogCapture::shared().with("keyboard hook installed").size(), 1u);
  controller.reset();
  EXPECT_EQ(sim.live_hooks(), 0u);
  EXPECT_EQ(sim.message_windows(), 0u);
  EXPECT_EQ(sim.timers(), 0u);
  EXPECT_EQ(sim.session_registrations(), 0u);
  EXPECT_EQ(LogCapture::shared().with("keyboard hook removed").size(), 1u);
}

TEST_F(WatchdogFixture, AFailingMessageLoopEndsTheThread) {
  start();
  sim.fail_get_message(1000);
  controller.reset();  // joins: the loop ended by itself instead of spinning on the errors
  EXPECT_EQ(LogCapture::shared().with("keyboard hook removed").size(), 1u);
  EXPECT_EQ(sim.live_hooks(), 0u);
}

// ---------------------------------------------------------------- controller

TEST_F(WatchdogFixture, StartFailuresReportTheirCause) {
  struct Case {
    void (*arrange)(SimDesktop&);
    const char* error;
  };
  const Case cases[] = {
      {[](SimDesktop& s) { s.fail_message_window(true); },
       "the operating system refused: could not create the watchdog window: Not enough memory resources are "
       "available to process this command. (os error 8)"},
      {[](SimDesktop& s) { s.refuse_hooks(true); },
       "the operating system refused: SetWindowsHookExW(WH_KEYBOARD_LL) was refused: Access is denied. (os error 5)"},
      {[](SimDesktop& s) { s.fail_module_handle(true); },
       "the operating system refused: GetModuleHandleW failed: The specified module could not be found. (os error "
       "126)"},
  };
  for (const auto& c : cases) {
    kivo::ManualClock clk;
    SimDesktop s(clk);
    c.arrange(s);
    auto made = make_hook_state(s, PushToTalkKey::right_ctrl);
    HookController ctl(s, made.state.get(), made.events);
    auto r = ctl.start();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(s.message_windows(), 0u);
  }
}

TEST_F(WatchdogFixture, StartTwiceProbeRebindAndHealth) {
  start();
  ASSERT_TRUE(controller->start());
  EXPECT_EQ(sim.hooks_installed_total(), 1u);

  auto h = controller->health();
  EXPECT_TRUE(h.available);
  EXPECT_EQ(h.delivered, 0u);
  EXPECT_EQ(h.dropped, 0u);
  EXPECT_EQ(h.silence_ms, 0u);
  sim.advance(1500ms);
  EXPECT_EQ(controller->health().silence_ms, 1500u);
  EXPECT_EQ(controller->health().idle_ms, 1500u);

  auto rx = controller->events();
  ASSERT_TRUE(controller->probe(HotkeyEdge::pressed));
  ASSERT_TRUE(controller->probe(HotkeyEdge::released));
  EXPECT_EQ(drain(rx), (std::vector<HotkeyEdge>{HotkeyEdge::pressed, HotkeyEdge::released}));
  EXPECT_EQ(controller->health().delivered, 2u);

  ASSERT_TRUE(controller->rebind(PushToTalkKey::f13));
  auto rebound = LogCapture::shared().with("push-to-talk rebound");
  ASSERT_EQ(rebound.size(), 1u);
  EXPECT_EQ(rebound[0]["key"], "f13");
  sim.key_event(kVkRControl, kWmKeydown, kLlkhfExtended);
  sim.key_event(kVkF13, kWmKeydown);
  sim.key_event(kVkF13, kWmKeyup);
  EXPECT_EQ(drain(rx), (std::vector<HotkeyEdge>{HotkeyEdge::pressed, HotkeyEdge::released}));

  for (int i = 0; i < 256; ++i) ASSERT_TRUE(controller->probe(HotkeyEdge::pressed));
  auto full = controller->probe(HotkeyEdge::pressed);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message(), "the operating system refused: the hotkey channel is full");
  EXPECT_EQ(controller->health().dropped, 0u);
}

TEST_F(HookFixture, WithoutAHookStateProbeAndRebindRefuse) {
  HookController ctl(sim, nullptr, HotkeyEvents());
  EXPECT_EQ(ctl.probe(HotkeyEdge::pressed).error().message(), "the operating system refused: the hook is not running");
  EXPECT_EQ(ctl.rebind(PushToTalkKey::left_ctrl).error().message(),
            "the operating system refused: the hook is not running");
  sim.advance(3s);
  auto h = ctl.health();
  EXPECT_FALSE(h.available);
  EXPECT_EQ(h.silence_ms, 0u);
  EXPECT_EQ(h.idle_ms, 3000u);
  ASSERT_TRUE(ctl.start());  // the thread still runs; every key is only passed on
  EXPECT_TRUE(sim.key_event(kVkRControl, kWmKeydown, kLlkhfExtended));
}

TEST(RealClockDesktop, TimersFireWhileTheLoopWaits) {
  SimDesktop sim(kivo::system_clock());
  std::atomic<int> ticks{0};
  std::atomic<ThreadId> id{0};
  std::jthread loop([&] {
    auto w = sim.create_message_window(u"T");
    sim.set_timer(w, 7, 5);
    id = sim.current_thread_id();
    Message m;
    while (sim.get_message(m) > 0)
      if (m.message == kWmTimer && m.wparam == 7) ++ticks;
    sim.destroy_window(w);
  });
  ASSERT_TRUE(eventually([&] { return ticks >= 3; }));
  EXPECT_TRUE(sim.post_thread_message(id, kWmQuit));
}

TEST_F(WatchdogFixture, OwnTypingIsNeverPushToTalkButTheTestTagIsInTestMode) {
  ::setenv("KIVO_ACCEPT_INJECTED", "1", 1);
  hook = make_hook_state(sim, PushToTalkKey::right_ctrl);
  start();
  auto w = sim.add_window(SimWindow{});
  sim.set_foreground(w);
  // Kivo's own keystrokes, right Ctrl among them, carry the injection tag.
  const KeyInput own[] = {{kVkRControl, 0, kKeyeventfExtendedkey, kInjectionTag},
                          {kVkRControl, 0, kKeyeventfExtendedkey | kKeyeventfKeyup, kInjectionTag}};
  EXPECT_EQ(sim.send_input(own), 2u);
  EXPECT_TRUE(drain(hook.events).empty());
  // The test harness's synthetic push-to-talk carries the test tag.
  const KeyInput harness[] = {{kVkRControl, 0, kKeyeventfExtendedkey, kHookTestTag},
                              {kVkRControl, 0, kKeyeventfExtendedkey | kKeyeventfKeyup, kHookTestTag}};
  EXPECT_EQ(sim.send_input(harness), 2u);
  EXPECT_EQ(drain(hook.events), (std::vector<HotkeyEdge>{HotkeyEdge::pressed, HotkeyEdge::released}));
  ::unsetenv("KIVO_ACCEPT_INJECTED");
}
