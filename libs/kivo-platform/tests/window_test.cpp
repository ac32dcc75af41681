#include "kivo/platform/window.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "sim_fixture.hpp"

using namespace kivo::platform;
using kivo::testing::LogCapture;

namespace {

struct Desk {
  kivo::ManualClock clock;
  SimDesktop sim{clock};
  WindowHandle app = 0, overlay = 0, badge = 0;

  // One monitor with the given work area and DPI, the foreground application on it, and the two
  // hidden windows of the given sizes.
  void desk(Rect work, std::optional<std::uint32_t> dpi, std::int32_t overlay_w = 420, std::int32_t badge_w = 420) {
    sim.add_monitor({work, work, dpi});
    SimWindow a;
    a.rect = Rect{work.left + 10, work.top + 10, work.left + 200, work.top + 100};
    app = sim.add_window(a);
    sim.set_foreground(app);
    SimWindow o;
    o.rect = Rect{0, 0, overlay_w, 96};
    overlay = sim.add_window(o);
    SimWindow b;
    b.rect = Rect{0, 0, badge_w, 72};
    badge = sim.add_window(b);
    sim.hide_window(overlay);
    sim.hide_window(badge);
  }
};

struct Placement : ::testing::Test, Desk {
  void SetUp() override { LogCapture::shared().mark(); }
};

}  // namespace

TEST(MarginScaling, ByDpi) {
  const std::pair<std::uint32_t, std::pair<int, int>> cases[] = {{96, {56, 24}},   {120, {70, 30}}, {144, {84, 36}},
                                                                 {192, {112, 48}}, {0, {56, 24}},   {100, {58, 25}}};
  for (auto& [dpi, want] : cases) {
    EXPECT_EQ(scale_margin(kOverlayMargin, dpi), want.first) << dpi;
    EXPECT_EQ(scale_margin(kBadgeMargin, dpi), want.second) << dpi;
  }
}

TEST_F(Placement, OverlayAtTheBottomAndBadgeAtTheTopByDpi) {
  struct Case {
    Rect work;
    std::optional<std::uint32_t> dpi;  // nullopt: the reading fails and 96 applies
    Rect overlay, badge;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1040}, 96, {750, 888, 1170, 984}, {750, 24, 1170, 96}},
      {{0, 0, 1920, 1040}, 144, {750, 860, 1170, 956}, {750, 36, 1170, 108}},
      {{0, 0, 1920, 1040}, std::nullopt, {750, 888, 1170, 984}, {750, 24, 1170, 96}},
      // a monitor left of and above the primary one, at negative coordinates
      {{-2560, -1440, -1280, -40}, 144, {-2130, -220, -1710, -124}, {-2130, -1404, -1710, -1332}},
      // odd width: (1919 - 420) / 2 = 749
      {{0, 0, 1919, 1040}, 96, {749, 888, 1169, 984}, {749, 24, 1169, 96}},
  };
  for (const auto& c : cases) {
    Desk p;
    p.desk(c.work, c.dpi);
    ASSERT_TRUE(place_overlay_window(p.sim, p.overlay, kOverlayMargin));
    EXPECT_EQ(p.sim.rect_of(p.overlay), c.overlay);
    EXPECT_TRUE(p.sim.visible(p.overlay));
    EXPECT_TRUE(p.sim.topmost(p.overlay));
    ASSERT_TRUE(place_badge_window(p.sim, p.badge, kBadgeMargin));
    EXPECT_EQ(p.sim.rect_of(p.badge), c.badge);
    EXPECT_EQ(p.sim.foreground_window(), p.app);  // nothing was activated
  }
  auto shown = LogCapture::shared().with("overlay shown");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0]["monitor_bottom"], 1040);
  EXPECT_EQ(shown[0]["monitor_dpi"], 96);
}

TEST_F(Placement, WindowWiderThanTheWorkAreaOverhangsBothSides) {
  desk({-1000, 0, 0, 700}, 96, 1301, 1301);
  ASSERT_TRUE(place_overlay_window(sim, overlay, kOverlayMargin));
  // (1000 - 1301) / 2 = -150 (truncated toward zero)
  EXPECT_EQ(sim.rect_of(overlay)->left, -1150);
  EXPECT_EQ(sim.rect_of(overlay)->right, 151);
}

TEST_F(Placement, Failures) {
  // No monitor at all.
  SimWindow w;
  auto lone = sim.add_window(w);
  EXPECT_EQ(place_overlay_window(sim, lone, 56).error().detail(), "no monitor to place the overlay on");
  EXPECT_EQ(place_badge_window(sim, lone, 24).error().detail(), "no monitor to place the badge on");
  EXPECT_EQ(clamp_badge_position(sim, lone, 0, 0).error().detail(), "no monitor to place the badge on");
  desk({0, 0, 1920, 1040}, 96);
  SimWindow sizeless;
  sizeless.rect.reset();
  auto unsized = sim.add_window(sizeless);
  EXPECT_EQ(place_overlay_window(sim, unsized, 56).error().detail(), "the overlay window has no size yet");
  EXPECT_EQ(place_badge_window(sim, unsized, 24).error().detail(), "the badge window has no size yet");
  EXPECT_EQ(set_window_position(sim, unsized, 0, 0).error().detail(), "the badge window has no size yet");
  EXPECT_EQ(move_badge_window_by(sim, unsized, 1, 1).error().detail(), "the badge window has no rectangle");
  sim.set_window_pos_fails(true);
  auto before = sim.rect_of(overlay);
  EXPECT_EQ(place_overlay_window(sim, overlay, 56).error().message(),
            "the operating system refused: could not place the overlay: Invalid window handle. (os error 1400)");
  EXPECT_EQ(sim.rect_of(overlay), before);
  EXPECT_EQ(place_badge_window(sim, badge, 24).error().detail(),
            "could not place the badge: Invalid window handle. (os error 1400)");
  EXPECT_EQ(set_window_position(sim, badge, 5, 5).error().detail(),
            "could not place the badge: Invalid window handle. (os error 1400)");
  EXPECT_EQ(move_badge_window_by(sim, badge, 5, 5).error().detail(),
            "could not move the badge: Invalid window handle. (os error 1400)");
}

TEST_F(Placement, BadgeIsKeptAQuarterOnScreen) {
  desk({0, 0, 1920, 1040}, 96);
  struct Case {
    std::int32_t x, y;
    Position kept;
  };
  const Case cases[] = {
      {100, 100, {100, 100}},     {-5000, -5000, {-315, 0}},  {5000, 5000, {1815, 1022}},
      {-315, 1022, {-315, 1022}}, {-316, 1023, {-315, 1022}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clamp_badge_position(sim, badge, c.x, c.y).value(), c.kept) << c.x << "," << c.y;

  ASSERT_TRUE(set_window_position(sim, badge, 9000, -300));  // remembered from a monitor now gone
  EXPECT_EQ(sim.rect_of(badge), (Rect{1815, 0, 2235, 72}));
  EXPECT_TRUE(sim.visible(badge));
  EXPECT_EQ(LogCapture::shared().with("badge shown at a remembered position")[0]["x"], 1815);
}

TEST_F(Placement, MovingSaturatesThenClampsAndDoesNotShow) {
  desk({0, 0, 1920, 1040}, 96);
  ASSERT_TRUE(set_window_position(sim, badge, 1000, 500));
  sim.hide_window(badge);
  EXPECT_EQ(move_badge_window_by(sim, badge, 10, -20).value(), (Position{1010, 480}));
  EXPECT_EQ(move_badge_window_by(sim, badge, std::numeric_limits<std::int32_t>::max(), 0).value(),
            (Position{1815, 480}));
  EXPECT_EQ(move_badge_window_by(sim, badge, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::min())
                .value(),
            (Position{-315, 0}));
  EXPECT_FALSE(sim.visible(badge));
  EXPECT_EQ(sim.foreground_window(), app);
}

TEST_F(Placement, CrossedBoundsStayNearTheWorkArea) {
  desk({0, 0, 100, 10}, 96, 420, 420);  // far smaller than the badge
  auto pos = clamp_badge_position(sim, badge, 50, 50).value();
  EXPECT_EQ(pos, (Position{-5, 0}));  // x within [-315, -5]; y bounds cross and give the top edge
}

TEST_F(Placement, StylesAndHiding) {
  desk({0, 0, 1920, 1040}, 96);
  SimWindow w;
  w.ex_style = kWsExAppwindow | 0x100;
  auto win = sim.add_window(w);
  ASSERT_TRUE(apply_overlay_window_styles(sim, win, kOverlayStyle, "overlay"));
  EXPECT_EQ(sim.window_ex_style(win), 0x080001A0u);  // app-window bit gone, unrelated bit kept
  auto applied = LogCapture::shared().with("overlay styles applied");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0]["style"], "0x80001a0");

  SimWindow stubborn;
  stubborn.unsettable_styles = kWsExNoactivate;
  auto bad = sim.add_window(stubborn);
  auto r = apply_overlay_window_styles(sim, bad, kBadgeStyle, "badge");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "the operating system refused: WS_EX_NOACTIVATE did not stick; the badge would steal focus");
  EXPECT_EQ(sim.window_ex_style(bad), kWsExToolwindow);  // what was written stays

  ASSERT_TRUE(place_overlay_window(sim, overlay, kOverlayMargin));
  hide_overlay_window(sim, overlay);
  hide_overlay_window(sim, overlay);  // already hidden: still fine
  EXPECT_FALSE(sim.visible(overlay));
  EXPECT_EQ(LogCapture::shared().with("overlay hidden").size(), 2u);
}
