// The overlay and the badge placed on a desktop whose windows belong to the shell: the shell's
// records are shown, moved and hidden, the window system's own calls are not made for them, and
// every other window goes to the window system as before.
#include "window_placement.hpp"

#include <gtest/gtest.h>

#include "kivo/platform/sim_desktop.hpp"
#include "kivo/platform/window.hpp"
#include "kivo/shell/headless.hpp"

using namespace kivo;

namespace {

struct Placed {
  platform::SimDesktop sim{system_clock()};
  std::unique_ptr<shell::App> app;
  platform::WindowHandle hud = 0, badge = 0, other = 0;

  Placed() {
    const platform::Rect work{0, 0, 1919, 1040};
    sim.add_monitor({work, work, 144});
    platform::SimWindow front;
    front.rect = platform::Rect{10, 10, 300, 200};
    other = sim.add_window(front);
    sim.set_foreground(other);
    shell::Context c;
    for (auto [label, height] : {std::pair{"hud", 96.0}, std::pair{"recorder", 72.0}}) {
      shell::WindowConfig w;
      w.label = label;
      w.width = 420;
      w.height = height;
      w.visible = false;
      c.windows.push_back(w);
    }
    shell::Builder b(c);
    // The window system's own records of the two windows, which must stay untouched.
    b.native_windows([this](const shell::WindowConfig& cfg) {
      platform::SimWindow w;
      w.rect = platform::Rect{0, 0, 420, static_cast<std::int32_t>(cfg.height)};
      return sim.add_window(w);
    });
    app = std::move(*b.build());
    app->start(nullptr);
    hud = *app->handle().get_window("hud")->native_handle();
    badge = *app->handle().get_window("recorder")->native_handle();
    // The simulated window system shows a window it adds; start both hidden, as the shell made them.
    sim.hide_window(hud);
    sim.hide_window(badge);
  }
  shell::Window window(std::string_view label) { return *app->handle().get_window(label); }
};

TEST(WindowPlacement, TheProgramsWindowsAreShownMovedAndHiddenThroughTheShell) {
  Placed p;
  auto desktop = desktop::shell_placed_desktop(p.app->handle(), p.sim);
  // The overlay at the bottom centre, the margin 56 scaled to 84 at 144 DPI.
  ASSERT_TRUE(platform::place_overlay_window(*desktop, p.hud, platform::kOverlayMargin));
  EXPECT_EQ(p.window("hud").is_visible(), true);
  EXPECT_EQ(p.window("hud").outer_position(), (shell::PhysicalPosition{749, 1040 - 96 - 84}));
  EXPECT_FALSE(p.sim.visible(p.hud)) << "the window system's own show was not called";
  // The badge at the top centre, then moved by an offset from where the shell has it.
  ASSERT_TRUE(platform::place_badge_window(*desktop, p.badge, platform::kBadgeMargin));
  EXPECT_EQ(p.window("recorder").outer_position(), (shell::PhysicalPosition{749, 36}));
  auto moved = platform::move_badge_window_by(*desktop, p.badge, 2147483647, 10);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (platform::Position{1919 - 105, 46}));
  EXPECT_EQ(p.window("recorder").outer_position(), (shell::PhysicalPosition{1919 - 105, 46}));
  EXPECT_FALSE(p.sim.visible(p.badge));
  // Hiding goes through the shell too, and succeeds on a hidden window.
  platform::hide_overlay_window(*desktop, p.hud);
  platform::hide_overlay_window(*desktop, p.hud);
  EXPECT_EQ(p.window("hud").is_visible(), false);
  EXPECT_EQ(p.window("recorder").is_visible(), true);
  // A window that is not the program's is placed by the window system as before.
  ASSERT_TRUE(desktop->set_window_pos_topmost(p.other, 5, 6, platform::kSwpShowwindow | platform::kSwpNosize));
  EXPECT_EQ(p.sim.rect_of(p.other), (platform::Rect{5, 6, 295, 196}));
  EXPECT_TRUE(p.sim.topmost(p.other));
}

}  // namespace
