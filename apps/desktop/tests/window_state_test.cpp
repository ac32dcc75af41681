// The main window's remembered place: restoring at start and saving after the window holds still.
#include <fstream>
#include <thread>

#include "kivo/core/settings_file.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/watched_clock.hpp"

#include "support.hpp"

using namespace kivo;
using namespace kivo::desktop;
using namespace kivo::desktop::testing;
using namespace std::chrono_literals;
using kivo::testing::eventually;
using kivo::testing::WatchedClock;

namespace {

// The monitor is 40 pixels taller than its work area, a strip along the bottom such as a taskbar
// takes. With h = 1040 the screen is 1080 high, so a test can tell placement by the work area from
// placement by the whole screen.
shell::Monitor monitor(std::string name, int x, int y, unsigned w, unsigned h, double scale = 1.0) {
  return {std::move(name), {x, y}, {w, h + 40}, {x, y}, {w, h}, scale};
}

// An application whose main window is built by the test, without the setup hook.
struct Win {
  // The destructor body runs before any member is destroyed, so the application's threads have
  // ended while the window, the app and the state still exist.
  fs::path dir;
  std::shared_ptr<AppState> state;
  std::unique_ptr<shell::App> app;
  shell::AppHandle h;
  std::optional<shell::Window> main;

  // `primary` is an index into `monitors`; an empty one stands for a desktop where no primary
  // monitor answers. The monitors are set before the window is built. Nothing is restored here:
  // each test calls restore_main_window itself when it needs it.
  Win(const std::string& name, std::vector<shell::Monitor> monitors, std::optional<std::size_t> primary) {
    dir = fresh_dir(name);
    const auto folders = store::create_data_folders(dir);
    EXPECT_TRUE(folders) << folders.error().message();
    state = make_app_state(dir, open_store(dir), default_settings());
    shell::Builder b(generate_context());
    b.manage<AppState>(state);
    app = std::move(*b.build());
    h = app->handle();
    h.headless().set_monitors(std::move(monitors), primary);
    app->start({});
    shell::WindowConfig cfg = app->config().windows[0];
    // Differs from the 800 by 600 that most cases save, so a window left alone can be told from a
    // restored one.
    cfg.width = 1000;
    cfg.height = 700;
    main = *h.build_window(cfg);
    app->pump();
  }
  ~Win() { end_app_threads(*state); }
  shell::PhysicalPosition pos() const { return *main->outer_position(); }
  shell::PhysicalSize size() const { return *main->inner_size(); }
};

// Each part of the rectangle can be absent on its own, as in a settings file that lacks one of the
// keys.
WindowState saved(std::optional<int> x, std::optional<int> y, std::optional<unsigned> w, std::optional<unsigned> hh,
                  bool maximized = false) {
  WindowState s;
  s.x = x, s.y = y, s.width = w, s.height = hh, s.maximized = maximized;
  return s;
}

}  // namespace

TEST(WindowState, RectanglesSaturateInsteadOfWrapping) {
  EXPECT_EQ(rect_from(10, 20, 30, 40), (Rect32{10, 20, 40, 60}));
  // The right edge would be 2147483000 + 5000000000, far past 32 bits, and stops at 2147483647.
  // The bottom is the plain sum -5 + 10 = 5, so each edge is clamped by itself.
  EXPECT_EQ(rect_from(2147483000, -5, 5000000000ull, 10), (Rect32{2147483000, -5, 2147483647, 5}));
}

// A saved rectangle is taken as it is when at least 64 by 64 pixels of it lie on a work area; 63
// in either direction is too little. Otherwise the window is centred on the primary monitor with
// its saved size: (1920 - 800) / 2 = 560 and (1040 - 600) / 2 = 220. A size larger than the work
// area is first cut to it, which gives 0, 0 and 1920 by 1040. One missing value or a zero width
// counts as no rectangle at all.
TEST(WindowState, RestoreAcceptsCentresOrLeavesTheWindowAlone) {
  const auto work = monitor("a", 0, 0, 1920, 1040);
  struct Case {
    const char* name;
    WindowState saved;
    std::vector<shell::Monitor> monitors;
    std::optional<std::size_t> primary;
    // Holds edges, not a size: left, top, right, bottom.
    std::optional<Rect32> applied;  // none: the window keeps its configured place
    const char* message;
  };
  const Case cases[] = {
      {"nothing saved",
       saved(std::nullopt, 0, 800, 600),
       {work},
       0,
       std::nullopt,
       "no saved window rectangle; opening centred"},
      {"zero width", saved(0, 0, 0, 600), {work}, 0, std::nullopt, "no saved window rectangle; opening centred"},
      {"64 by 64 overlap",
       saved(1920 - 64, 1040 - 64, 800, 600),
       {work},
       0,
       Rect32{1856, 976, 2656, 1576},
       "window restored"},
      {"63 wide",
       saved(1920 - 63, 100, 800, 600),
       {work},
       0,
       Rect32{560, 220, 1360, 820},
       "the saved window position is on no monitor that is connected now; centring"},
      {"63 high",
       saved(100, 1040 - 63, 800, 600),
       {work},
       0,
       Rect32{560, 220, 1360, 820},
       "the saved window position is on no monitor that is connected now; centring"},
      {"too large and gone",
       saved(5000, 5000, 3000, 2000),
       {work},
       0,
       Rect32{0, 0, 1920, 1040},
       "the saved window position is on no monitor that is connected now; centring"},
      {"second monitor",
       saved(2000, 100, 800, 600),
       {work, monitor("b", 1920, 0, 1280, 1000)},
       0,
       Rect32{2000, 100, 2800, 700},
       "window restored"},
      {"no primary",
       saved(5000, 5000, 800, 600),
       {work},
       std::nullopt,
       std::nullopt,
       "the saved window position is on no current monitor and no primary monitor answered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a message logged by an earlier case can't satisfy this one.
    LogCapture logs;
    Win w(std::string("restore-") + c.name, c.monitors, c.primary);
    const auto before_pos = w.pos();
    const auto before_size = w.size();
    restore_main_window(w.h, *w.main, c.saved);
    EXPECT_TRUE(logs.has(c.message));
    if (c.applied) {
      EXPECT_EQ(w.pos(), (shell::PhysicalPosition{c.applied->left, c.applied->top}));
      EXPECT_EQ(w.size(), (shell::PhysicalSize{std::uint32_t(c.applied->right - c.applied->left),
                                               std::uint32_t(c.applied->bottom - c.applied->top)}));
      // Logged once for a centred window too, after the message that says why it was centred.
      auto r = logs.with("window restored");
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0]["x"], c.applied->left);
      EXPECT_EQ(r[0]["monitors"], c.monitors.size());
    } else {
      EXPECT_EQ(w.pos(), before_pos);
      EXPECT_EQ(w.size(), before_size);
      EXPECT_FALSE(logs.has("window restored"));
    }
  }
}

// Without a rectangle the flag is ignored and the window stays in its normal state; with one, the
// window is placed and then maximised.
TEST(WindowState, TheMaximisedFlagIsRestoredOnlyWithARectangle) {
  {
    Win w("restore-max-no-rect", {monitor("a", 0, 0, 1920, 1040)}, 0);
    restore_main_window(w.h, *w.main, saved(std::nullopt, std::nullopt, std::nullopt, std::nullopt, true));
    EXPECT_FALSE(*w.main->is_maximized());
  }
  LogCapture logs;
  Win w("restore-max", {monitor("a", 0, 0, 1920, 1040)}, 0);
  restore_main_window(w.h, *w.main, saved(100, 100, 800, 600, true));
  EXPECT_TRUE(*w.main->is_maximized());
  EXPECT_TRUE(logs.has("maximised inside the work area"));
}

TEST(WindowState, AMaximisedWindowPastTheWorkAreaIsReported) {
  // One pixel past the work area is tolerated, two are reported.
  for (int overshoot : {1, 2}) {
    LogCapture logs;
    Win w("maximised-" + std::to_string(overshoot), {monitor("a", 0, 0, 1920, 1040)}, 0);
    w.h.headless().set_maximize_overshoot(overshoot);
    ASSERT_TRUE(w.main->maximize());
    check_maximised_work_area(*w.main);
    if (overshoot == 1) {
      EXPECT_TRUE(logs.has("maximised inside the work area"));
    } else {
      auto e = logs.with("the maximised window is outside the monitor work area and is covering the taskbar");
      ASSERT_EQ(e.size(), 1u);
      EXPECT_EQ(e[0]["overshoot"], 2);
      EXPECT_EQ(e[0]["work_right"], 1920);
    }
  }
}

TEST(WindowState, ASaveComesOnce600msAfterTheLastMoveAndKeepsTheRectangleWhenMaximised) {
  LogCapture logs;
  Win w("save-debounce", {monitor("a", 0, 0, 1920, 1040)}, 0);
  WatchedClock clock;
  // The empty state leaves the window where it is; the call is made for the watching that follows,
  // which waits on this clock, so time passes only when the test advances it.
  restore_main_window(w.h, *w.main, WindowState{}, clock);
  auto hl = w.h.headless();
  auto saves = [&] { return logs.with("window position saved").size(); };
  // The window-state thread has seen the last change: it waits for exactly 600 ms of quiet from now.
  auto quiet_from_now = [&] {
    // An exact deadline proves that this very change was seen. After a 100 ms step the deadline of
    // the previous move is only 500 ms away, so it can't be mistaken for a new one.
    const auto want = clock.now() + 600ms;
    return eventually([&] {
      w.app->pump();
      return clock.deadline_of("kivo-window-state") == want;
    });
  };
  // Serves the main thread (the thread reads the window there) until `n` saves were logged. One
  // action can send two changes; when the second reached the thread only after the check above, the
  // quiet period starts again and is let run.
  auto saved = [&](std::size_t n) {
    // Within this test the name hides the helper `saved` above. It also passes when more than `n`
    // saves were logged, which is why the total is compared exactly at the end.
    return eventually([&] {
      w.app->pump();
      if (clock.deadline_of("kivo-window-state") == clock.now() + 600ms) clock.advance(600ms);
      return saves() >= n;
    });
  };
  // A drag: moves 100 ms apart for two seconds; every move starts the quiet period again.
  for (int i = 0; i < 20; ++i) {
    hl.move_window("main", {10 + i, 20});
    ASSERT_TRUE(quiet_from_now()) << "move " << i;
    clock.advance(100ms);
  }
  // Two seconds have passed, well over 600 ms, but no single gap between moves was longer than 100
  // ms.
  EXPECT_EQ(saves(), 0u);
  // The last turn of the loop already advanced 100 ms, so 500 more complete the quiet period.
  clock.advance(500ms);  // 600 ms after the last move
  ASSERT_TRUE(saved(1));
  auto onfile = load_settings(w.state->config_path);
  ASSERT_TRUE(onfile);
  // The last of the twenty moves went to 10 + 19 = 29.
  EXPECT_EQ(onfile->window.x, 29);
  EXPECT_EQ(onfile->window.y, 20);
  EXPECT_EQ(onfile->window.width, w.size().width);
  EXPECT_FALSE(onfile->window.maximized);
  // The settings in memory must follow the file.
  EXPECT_EQ(w.state->settings->copy().window, onfile->window);
  // Maximising saves the flag and keeps the rectangle from before.
  ASSERT_TRUE(w.main->maximize());
  ASSERT_TRUE(quiet_from_now());
  clock.advance(600ms);
  ASSERT_TRUE(saved(2));
  onfile = load_settings(w.state->config_path);
  EXPECT_TRUE(onfile->window.maximized);
  EXPECT_EQ(onfile->window.x, 29);
  hl.unmaximize_window("main");
  ASSERT_TRUE(quiet_from_now());
  clock.advance(600ms);
  ASSERT_TRUE(saved(3));
  EXPECT_FALSE(load_settings(w.state->config_path)->window.maximized);
  // A move while minimised saves nothing: the next save is the one after the window is back.
  hl.minimize_window("main");
  // This x of 500 must never reach the file.
  hl.move_window("main", {500, 500});
  ASSERT_TRUE(quiet_from_now());
  clock.advance(600ms);
  // The thread asks the main thread for the window, is answered "minimised" and waits for the next
  // change (no deadline).
  ASSERT_TRUE(eventually([&] { return clock.deadline_of("kivo-window-state") == clock.now() + 1s; }));
  // Pumping now delivers the answer. The window may be brought back only after this, or the thread
  // could find it already normal and save it for the earlier move.
  ASSERT_TRUE(eventually([&] {
    w.app->pump();
    return !clock.deadline_of("kivo-window-state");
  }));
  ASSERT_TRUE(w.main->unminimize());
  hl.move_window("main", {600, 610});
  ASSERT_TRUE(quiet_from_now());
  clock.advance(600ms);
  ASSERT_TRUE(saved(4));
  EXPECT_EQ(saves(), 4u) << "a minimised window was saved";
  EXPECT_EQ(load_settings(w.state->config_path)->window.x, 600);
}

TEST(WindowState, AnUnreadableConfigIsNotOverwrittenButTheMemoryCopyMoves) {
  LogCapture logs;
  Win w("save-unreadable", {monitor("a", 0, 0, 1920, 1040)}, 0);
  { std::ofstream(w.state->config_path) << "window = = 1\n"; }
  WatchedClock clock;
  restore_main_window(w.h, *w.main, WindowState{}, clock);
  w.h.headless().move_window("main", {42, 43});
  // Time must not move before the thread has begun its quiet period; a deadline set after the
  // advance would never be reached, since nothing moves the clock again.
  ASSERT_TRUE(eventually([&] {
    w.app->pump();
    return clock.deadline_of("kivo-window-state").has_value();
  }));
  clock.advance(600ms);
  EXPECT_TRUE(eventually([&] {
    w.app->pump();
    return logs.has("config.toml could not be re-read; the window position was not saved");
  }));
  std::ifstream f(w.state->config_path);
  // The file must be the same byte for byte, so that a user's broken but repairable settings
  // aren't lost.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "window = = 1\n");
  EXPECT_EQ(w.state->settings->copy().window.x, 42);
}
