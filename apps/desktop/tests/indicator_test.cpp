// The recording indicator over the headless shell, the simulated desktop and a real store: the tray,
// its recording items, the badge and the two notifications follow the meeting recorder's state.
#include <algorithm>

#include <gtest/gtest.h>

#include "kivo/core/settings_file.hpp"
#include "kivo/platform/sim_desktop.hpp"

#include "icon_pixels.hpp"
#include "support.hpp"

using namespace kivo;
using namespace kivo::desktop;
using namespace kivo::desktop::testing;

namespace {

// Builds the snapshot that a recorder with a meeting under way would publish. The id 7 is shared
// with the row inserted in the test below and with the ids its notifications are checked for, so
// change them together. Title and app are optional so that the label cases can leave either out.
MeetingState live(bool screen, MeetingPhase phase = MeetingPhase::recording,
                  std::optional<std::string> title = "Weekly sync", std::optional<std::string> app = "Zoom") {
  meeting::LiveMeetingInfo r;
  r.id = 7;
  r.phase = phase;
  r.screen = screen;
  r.title = std::move(title);
  r.app = std::move(app);
  return MeetingState{r, std::nullopt};
}

// Flattens the tray to one string, in tray order, so a single comparison covers ids, texts,
// enabled flags and order. Each entry ends with a space, the last one too, which is why the
// expected strings end in one. The tray must already exist, since the result of the lookup is
// dereferenced unchecked.
std::string items_of(const shell::Headless& hl) {
  std::string out;
  const auto tray = hl.tray("main");
  for (auto& i : tray->items)
    if (i.id != "open" && i.id != "reload-text" && i.id != "quit")
      out += i.id + "|" + i.text + "|" + (i.enabled ? "on" : "off") + " ";
  return out;
}

// Takes the store's lock itself and holds it until it returns, so call it with that lock released.
// A failed inbox read gives an empty list, which then fails the caller's comparison.
std::vector<std::pair<std::string, std::optional<std::string>>> posted(Harness& h) {
  auto db = h.state->store.lock();
  auto inbox = notification_inbox(*db, 50);
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  if (inbox)
    for (auto& i : inbox->items) out.emplace_back(i.title, i.body);
  std::reverse(out.begin(), out.end());  // oldest first
  return out;
}

// Asks the simulated desktop about the window itself rather than reading the hidden flag in the
// settings, so a setting that changes without moving the window is caught.
bool badge_visible() { return static_cast<platform::SimDesktop&>(machine_desktop()).visible(*BADGE_WINDOW.get()); }

}  // namespace

TEST(RecordingIndicator, LabelsFollowTitleAndApp) {
  EXPECT_EQ(recording_notification_text(live(false)), "Weekly sync in Zoom");
  // The title already contains the app's name, so the expected label is not "Zoom meeting in
  // Zoom".
  EXPECT_EQ(recording_notification_text(live(false, MeetingPhase::recording, "Zoom meeting", "Zoom")), "Zoom meeting");
  EXPECT_EQ(recording_notification_text(live(false, MeetingPhase::recording, std::nullopt, "Teams")), "Teams");
  EXPECT_EQ(recording_notification_text(live(false, MeetingPhase::recording, std::nullopt, std::nullopt)),
            std::nullopt);
  EXPECT_EQ(recording_notification_text(MeetingState{}), std::nullopt);
}

TEST(RecordingIndicator, TrayBadgeAndNotificationsFollowTheRecorder) {
  Harness h("indicator");
  // One monitor, with the user's application in front of it.
  auto& sim = static_cast<platform::SimDesktop&>(machine_desktop());
  const platform::Rect work{0, 0, 1920, 1040};
  sim.add_monitor({work, work, 96});
  platform::SimWindow front;
  front.rect = platform::Rect{10, 10, 300, 200};
  h.start(h.captures());
  sim.set_foreground(sim.add_window(front));
  ASSERT_TRUE(h.setup_result);
  auto hl = h.hl();
  {
    auto db = h.state->store.lock();  // the meeting being recorded
    ASSERT_TRUE(db->execute("INSERT INTO meetings (id, correlation_id) VALUES (7, 'm7')"));
  }
  // The recorder publishes its state; the indicator follows each snapshot.
  auto publish = [&](const MeetingState& s) {
    // The recorder's own slot is brought in line before the indicator is told, so code that asks
    // the recorder and code that reads the snapshot see the same meeting.
    h.state->meeting_recorder->live.with([&](std::optional<meeting::LiveMeeting>& l) {
      if (s.live) {
        l.emplace();
        l->info = *s.live;
      } else {
        l.reset();
      }
    });
    apply_indicator_state(h.handle, s);
    h.app->pump();
  };

  // The tray's icons are the artwork carried in the program (rendered from icons/tray-*.svg), at 16
  // pixels on a 96 DPI monitor: a recording one with its red dot, and an idle one without it.
  auto red_pixels = [](const shell::Image& img) {
    int n = 0;
    // Four bytes a pixel in RGBA order; the bound on i + 3 keeps a truncated last pixel from being
    // read past the end.
    for (std::size_t i = 0; i + 3 < img.rgba.size(); i += 4)
      n += img.rgba[i] > 200 && img.rgba[i + 1] < 80 && img.rgba[i + 2] < 80 && img.rgba[i + 3] == 255;
    return n;
  };
  auto opaque_pixels = [](const shell::Image& img) {
    int n = 0;
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) n += img.rgba[i] == 255;
    return n;
  };
  publish(live(/*screen=*/true));
  const auto recording_icon = hl.tray("main")->icon;
  EXPECT_EQ(recording_icon.width, 16u);
  EXPECT_EQ(recording_icon.rgba.size(), 16u * 16 * 4);
  EXPECT_GT(red_pixels(recording_icon), 4);
  // 16 * 16 / 3 is 85 in integer division, so at least 86 of the 256 pixels must be opaque; a
  // blank or nearly blank icon fails.
  EXPECT_GT(opaque_pixels(recording_icon), 16 * 16 / 3);
  // This form of std::equal takes its length from the icon, so the reference array must hold at
  // least 16 * 16 * 4 = 1024 bytes.
  EXPECT_TRUE(std::equal(recording_icon.rgba.begin(), recording_icon.rgba.end(), icon_pixels::tray_recording_16));
  EXPECT_EQ(hl.tray("main")->tooltip, "Kivo \u2014 recording");
  // The show item is off while the badge is on screen and turns on once the user has hidden it
  // during a recording.
  EXPECT_EQ(items_of(hl),
            "pause-recording|Pause recording|on stop-recording|Stop recording|on show-badge|Show recording badge|off ");
  EXPECT_TRUE(badge_visible());
  publish(live(true, MeetingPhase::paused));
  EXPECT_EQ(
      items_of(hl),
      "pause-recording|Resume recording|on stop-recording|Stop recording|on show-badge|Show recording badge|off ");

  // Here true means hidden and false means shown, whatever the function's name suggests.
  set_recording_badge_visible(h.handle, true);  // the user hides the badge
  h.app->pump();
  EXPECT_FALSE(badge_visible());
  EXPECT_EQ(items_of(hl),
            "pause-recording|Resume recording|on stop-recording|Stop recording|on show-badge|Show recording badge|on ");
  set_recording_badge_visible(h.handle, false);  // and brings it back
  h.app->pump();
  EXPECT_TRUE(badge_visible());

  auto nudged = nudge_meeting_badge(h.handle, 40, 0);
  ASSERT_TRUE(nudged) << nudged.error();
  // The nudge reaches the settings in memory at once. This copy is kept to compare with the file
  // after the recording ends.
  const auto moved_to = h.state->settings->copy().badge;
  ASSERT_TRUE(moved_to.x && moved_to.y);

  publish(MeetingState{});  // the recording ends
  const auto idle_icon = hl.tray("main")->icon;
  EXPECT_EQ(idle_icon.width, 16u);
  EXPECT_EQ(red_pixels(idle_icon), 0);
  EXPECT_GT(opaque_pixels(idle_icon), 16 * 16 / 3);
  EXPECT_TRUE(std::equal(idle_icon.rgba.begin(), idle_icon.rgba.end(), icon_pixels::tray_idle_16));
  EXPECT_EQ(hl.tray("main")->tooltip, "Kivo");
  EXPECT_EQ(
      items_of(hl),
      "pause-recording|Pause recording|off stop-recording|Stop recording|off show-badge|Show recording badge|off ");
  EXPECT_FALSE(badge_visible());
  using Posted = std::pair<std::string, std::optional<std::string>>;
  // Pausing, hiding and nudging posted nothing. The ending snapshot carries no meeting, so the
  // second text has to come from what was known while the recording was live.
  EXPECT_EQ(posted(h), (std::vector<Posted>{{"Recording started", "Weekly sync in Zoom"},
                                            {"Recording completed", "Weekly sync in Zoom"}}));
  {
    // Both are about the meeting that was recorded.
    auto db = h.state->store.lock();
    auto rows = store::list_notifications_newest(*db, 50);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    for (const auto& n : *rows) EXPECT_EQ(n.meeting_id, 7) << n.title;
  }
  // The badge's place was written to config.toml when the recording ended.
  auto saved = load_settings(h.state->config_path);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->badge.x, moved_to.x);
}

TEST(RecordingIndicator, BadgeAndMonitorCommandsReadTheirArguments) {
  Harness h("indicator-commands");
  h.start(h.captures());
  ASSERT_TRUE(h.setup_result);
  auto call = [&](std::string_view name, nlohmann::ordered_json args) { return invoke_handler(h.handle, name, args); };

  auto missing = call("nudge_meeting_badge", {{"dx", 1}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value.get<std::string>(),
            "invalid args `dy` for command `nudge_meeting_badge`: command nudge_meeting_badge missing required key dy");
  // 4294967296 is 2^32, beyond the i32 maximum of 2147483647. Cut to 32 bits it would become 0 and
  // pass as a harmless move, so the refusal shows that the range is checked before narrowing.
  auto too_big = call("nudge_meeting_badge", {{"dx", 1}, {"dy", 4294967296LL}});
  ASSERT_FALSE(too_big.ok);
  EXPECT_EQ(too_big.value.get<std::string>(),
            "invalid args `dy` for command `nudge_meeting_badge`: invalid value: integer `4294967296`, expected i32");

  auto hide = call("hide_meeting_badge", nlohmann::ordered_json::object());
  EXPECT_TRUE(hide.ok);
  EXPECT_TRUE(hide.value.is_null());
  EXPECT_TRUE(h.state->settings->copy().badge.hidden);
  EXPECT_TRUE(call("show_meeting_badge", nlohmann::ordered_json::object()).ok);
  EXPECT_FALSE(h.state->settings->copy().badge.hidden);

  // The machine's simulated microphone: monitors get ids 1, 2, ... and stop on request.
  auto first = call("start_mic_monitor", {{"device", nullptr}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  auto second = call("start_mic_monitor", nlohmann::ordered_json::object());
  ASSERT_TRUE(second.ok);
  // Compared with the first id rather than with a fixed number; leaving the device key out is
  // accepted just like null.
  EXPECT_EQ(second.value.get<std::uint64_t>(), first.value.get<std::uint64_t>() + 1);
  EXPECT_FALSE(call("start_mic_monitor", {{"device", 5}}).ok);
  EXPECT_TRUE(call("stop_mic_monitor", {{"id", nullptr}}).ok);
  // Two monitors were started, and a stop with a null id still leaves no stop handle in the state.
  EXPECT_FALSE(h.state->mic_monitor.current.copy().stop.has_value());
}
