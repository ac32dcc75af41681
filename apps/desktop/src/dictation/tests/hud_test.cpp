// The overlay thread: when the overlay shows, for how long, and when it hides.
#include "dictation/hud.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "kivo/core/thread.hpp"
#include "kivo/platform/sim_desktop.hpp"
#include "kivo/platform/window.hpp"
#include "kivo/testing/eventually.hpp"

using namespace kivo;
using namespace kivo::dictation;
using namespace std::chrono_literals;

namespace {

using kivo::testing::eventually;

struct Hud : ::testing::Test {
  ManualClock clock;
  std::shared_ptr<platform::SimDesktop> sim = std::make_shared<platform::SimDesktop>(clock);
  platform::WindowHandle app = 0, overlay = 0;
  SharedSettings settings = std::make_shared<Guarded<Settings>>(default_settings());
  std::optional<chan::Sender<HudMessage>> tx;
  std::optional<std::jthread> thread;

  void SetUp() override {
    platform::Rect work{0, 0, 1920, 1040};
    sim->add_monitor({work, work, 96});
    platform::SimWindow a;
    a.rect = platform::Rect{10, 10, 200, 100};
    app = sim->add_window(a);
    sim->set_foreground(app);
    platform::SimWindow o;
    o.rect = platform::Rect{0, 0, 420, 96};
    o.ex_style = platform::kWsExNoactivate | platform::kWsExTransparent;
    overlay = sim->add_window(o);
    sim->hide_window(overlay);
    auto [s, r] = chan::bounded<HudMessage>(kHudQueueCapacity);
    tx = s;
    HudContext ctx{std::move(r), 150ms, settings, sim, overlay, &clock, {}};
    auto shared = std::make_shared<HudContext>(std::move(ctx));
    thread = std::move(*spawn("kivo-hud", [shared](std::stop_token stop) {
      shared->stop = std::move(stop);
      run_hud(std::move(*shared));
    }));
  }
  void TearDown() override {
    tx.reset();
    if (thread) thread->join();
  }
  void send(DictationState s) { ASSERT_TRUE(tx->try_send(static_cast<HudMessage>(s))); }
  // Waits until the thread has taken everything sent and waits for more, then moves time on and waits
  // until every timer that came due has been acted on.
  void after(Clock::duration d) {
    ASSERT_TRUE(eventually([&] { return settled(); }));
    clock.advance(d);
    ASSERT_TRUE(eventually([&] { return settled(); }));
  }
  // Read in this order: a waiter that has just woken holds the queue's lock until it stops waiting.
  bool settled() { return !clock.has_due_waiter() && tx->waiting_receivers() == 1; }
  bool visible() { return sim->visible(overlay); }
};

}  // namespace

TEST_F(Hud, ATapNeverShowsTheOverlayAndAHoldShowsItAfterTheDelay) {
  send(DictationState::arming);
  after(100ms);
  send(DictationState::idle);
  after(200ms);
  EXPECT_FALSE(visible());

  send(DictationState::arming);
  after(100ms);
  EXPECT_FALSE(visible());
  after(60ms);
  ASSERT_TRUE(eventually([&] { return visible(); }));
  EXPECT_EQ(sim->foreground_window(), app) << "showing the overlay must not take the focus";
  send(DictationState::listening);
  send(DictationState::idle);
  ASSERT_TRUE(eventually([&] { return !visible(); }));
}

TEST_F(Hud, AProblemShowsTheOverlayForSixSecondsEvenWhenItIsSwitchedOff) {
  settings->with([&](auto& v) { v.hud_enabled = false; });
  send(DictationState::arming);
  after(500ms);
  EXPECT_FALSE(visible()) << "switched off for dictation";
  ASSERT_TRUE(tx->try_send(kHudProblem));
  ASSERT_TRUE(eventually([&] { return visible(); }));
  send(DictationState::idle);  // ignored while the notice is up
  after(5s);
  EXPECT_TRUE(visible());
  after(1100ms);
  ASSERT_TRUE(eventually([&] { return !visible(); }));
}

TEST_F(Hud, ClosingTheQueueHidesAVisibleOverlay) {
  send(DictationState::listening);
  after(200ms);
  ASSERT_TRUE(eventually([&] { return visible(); }));
  tx.reset();
  thread->join();
  thread.reset();
  EXPECT_FALSE(visible());
}

TEST_F(Hud, AStopEndsTheThreadWhileTheQueueIsStillOpenAndHidesTheOverlay) {
  send(DictationState::listening);
  after(200ms);
  ASSERT_TRUE(eventually([&] { return visible(); }));
  thread->request_stop();
  thread->join();
  thread.reset();
  EXPECT_FALSE(visible());
  // The stop closed the queue for its senders.
  EXPECT_EQ(tx->try_send(static_cast<HudMessage>(DictationState::idle)).error(), chan::SendError::disconnected);
}
