// The recording indicator: while a meeting records, the tray icon and tooltip say so, the tray's
// pause, stop and show-badge items follow the recorder, the floating badge shows when the screen is
// recorded (unless the user hid it), and the start and end of a recording are posted to the inbox.
#include <atomic>

#include "kivo/core/guarded.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/settings_file.hpp"
#include "kivo/platform/window.hpp"

#include "app_state.hpp"
#include "desktop.hpp"
#include "icon_pixels.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

constexpr std::string_view kTarget = "kivo_desktop_lib::indicator";
// Used only while no position is saved: a badge that has both coordinates stored is put exactly
// there, without this margin.
constexpr std::int32_t kBadgeMargin = 24;

// Each handle stays empty until the tray is built, and an update skips the empty ones.
struct TrayRecordingItems {
  std::optional<shell::MenuItem> pause, stop, show_badge;
};
Guarded<TrayRecordingItems>& tray_items() {
  static Guarded<TrayRecordingItems> items;
  return items;
}

// The state last applied. Comparing it with the new one is how the start and the end of a
// recording are told from updates in between.
std::atomic<bool> g_was_recording{false};
// The meeting being recorded and the line naming it, for the notification that it is completed.
struct RecordingNotice {
  std::int64_t meeting = 0;
  std::optional<std::string> label;
};
// Kept because the snapshot that ends a recording has no live meeting left to name. It is set at
// the start, refreshed while recording and emptied at the end.
Guarded<std::optional<RecordingNotice>> g_recording_label;

// The tray's icon of the state, carried in the program: the idle or the recording artwork at 16 or
// 32 pixels.
shell::Image tray_icon(bool recording, std::uint32_t size) {
  // Sizes in between fall to the smaller artwork: 24 gives 16 pixels, 48 gives 32.
  const bool large = size >= 32;
  const std::uint8_t* pixels = recording ? (large ? icon_pixels::tray_recording_32 : icon_pixels::tray_recording_16)
                                         : (large ? icon_pixels::tray_idle_32 : icon_pixels::tray_idle_16);
  shell::Image img;
  img.width = img.height = large ? 32 : 16;
  // The length must match the array chosen above, or the copy would read past its end: 16 * 16 * 4
  // is 1024 bytes, 32 * 32 * 4 is 4096.
  img.rgba.assign(pixels, pixels + static_cast<std::size_t>(img.width) * img.height * 4);
  return img;
}

}  // namespace

// The items of the tray just built; an application builds one tray, and it starts with nothing
// recording.
void register_tray_recording_items(shell::MenuItem pause, shell::MenuItem stop, shell::MenuItem show_badge) {
  tray_items().with([&](TrayRecordingItems& items) {
    items.pause = std::move(pause);
    items.stop = std::move(stop);
    items.show_badge = std::move(show_badge);
  });
  // With the flag cleared, the next snapshot with a live meeting counts as a start and is posted
  // as one.
  g_was_recording = false;
  g_recording_label.with([](std::optional<RecordingNotice>& notice) { notice.reset(); });
}

// Title "Weekly sync" and app "Browser" give "Weekly sync in Browser", while "Browser call"
// already contains the app and stays as it is. The match is case-sensitive. Without a live
// meeting, or with neither name, there is no text.
std::optional<std::string> recording_notification_text(const MeetingState& snapshot) {
  if (!snapshot.live) return std::nullopt;
  const auto& title = snapshot.live->title;
  const auto& app = snapshot.live->app;
  if (title && app) return title->find(*app) != std::string::npos ? *title : *title + " in " + *app;
  if (title) return title;
  if (app) return app;
  return std::nullopt;
}

// Reaches the tray through the main thread, where apply_indicator_state queues it. A step that
// fails is logged and the following ones still run.
void update_tray_indicator(const shell::AppHandle& app, const IndicatorFlags& flags) {
  if (auto tray = app.tray_by_id("main")) {
    const auto monitor = platform::foreground_monitor_info(machine_desktop());
    // 144 dpi is 150% scaling. Below that, or when the monitor is unknown, the 16 pixel icon is
    // used.
    const std::uint32_t size = monitor && monitor->dpi >= 144 ? 32 : 16;
    if (auto r = tray->set_icon(tray_icon(flags.recording, size)); !r)
      log::warn("could not swap the tray icon", {{"error", r.error().text}, {"recording", flags.recording}}, kTarget);
    if (auto r = tray->set_tooltip(flags.recording ? "Kivo \u2014 recording" : "Kivo"); !r)
      log::warn("could not set the tray tooltip", {{"error", r.error().text}}, kTarget);
  } else {
    log::warn("no tray icon to update", {}, kTarget);
  }
  // Copies of the item handles: the shell is called outside the lock.
  const TrayRecordingItems items = tray_items().copy();
  if (items.stop)
    if (auto r = items.stop->set_enabled(flags.recording); !r)
      log::warn("could not update the tray's stop item", {{"error", r.error().text}}, kTarget);
  if (items.pause) {
    auto r = items.pause->set_text(flags.paused ? "Resume recording" : "Pause recording");
    // Tried only if the text was set, so a single warning covers both calls.
    if (r) r = items.pause->set_enabled(flags.recording);
    if (!r) log::warn("could not update the tray's pause item", {{"error", r.error().text}}, kTarget);
  }
  if (items.show_badge)
    if (auto r = items.show_badge->set_enabled(flags.hidden && flags.screen); !r)
      log::warn("could not update the tray's show-badge item", {{"error", r.error().text}}, kTarget);
}

// Takes the badge first, then the tray, and last compares with the previous state, so
// notifications go out only when recording starts or ends.
void apply_indicator_state(const shell::AppHandle& app, const MeetingState& snapshot) {
  AppState* state = app.try_state<AppState>();
  if (!state) return;
  const bool recording = snapshot.live.has_value();
  // The test of recording comes first because live may be dereferenced only when it holds a
  // meeting.
  const bool paused = recording && snapshot.live->phase == MeetingPhase::paused;
  const bool screen = recording && snapshot.live->screen;
  bool wanted = false;
  if (screen) wanted = !state->settings->with([](Settings& s) { return s.badge.hidden; });

  if (auto badge = BADGE_WINDOW.get()) {
    // Copied out so that the settings lock is not held during the window calls.
    const BadgeState at = state->settings->with([](Settings& s) { return s.badge; });
    const auto desktop = placement_desktop(app);
    // Starts as success, which is what hiding the badge leaves in it. One stored coordinate
    // without the other counts as no position.
    CoreResult<void> r{};
    if (!wanted)
      platform::hide_overlay_window(*desktop, *badge);
    else if (at.x && at.y)
      r = platform::set_window_position(*desktop, *badge, *at.x, *at.y);
    else
      r = platform::place_badge_window(*desktop, *badge, kBadgeMargin);
    if (!r)
      log::warn("could not move the recording badge", {{"error", r.error().message()}, {"show", wanted}}, kTarget);
  }

  IndicatorFlags flags{recording, paused, screen, state->settings->with([](Settings& s) { return s.badge.hidden; })};
  // The flags are captured by value because the snapshot is only a reference and may be gone when
  // the main thread runs this.
  if (auto r = app.run_on_main_thread([app, flags] { update_tray_indicator(app, flags); }); !r)
    log::warn("could not reach the main thread to update the tray", {{"error", r.error().text}}, kTarget);

  // Reading and replacing in one atomic step lets only one of two concurrent callers see a given
  // change, so it is not announced twice.
  const bool was = g_was_recording.exchange(recording);
  if (was == recording) {
    if (recording)
      g_recording_label.with([&](std::optional<RecordingNotice>& n) {
        // A title that changes during the meeting thus reaches the completion notification.
        n = RecordingNotice{snapshot.live->id, recording_notification_text(snapshot)};
      });
    return;
  }
  if (recording) {
    RecordingNotice notice{snapshot.live->id, recording_notification_text(snapshot)};
    g_recording_label.with([&](std::optional<RecordingNotice>& n) { n = notice; });
    post_notification(app, NewNotification{"Recording started", notice.label, NotificationKind::meeting, notice.meeting});
  } else {
    // Moving the badge changes only the settings in memory, so its last position is written here,
    // once per recording rather than at each nudge.
    state->settings->with([&](const Settings& s) {
      if (s.badge.x && s.badge.y)
        if (auto r = save_settings(s, state->config_path); !r)
          log::warn("could not save where the recording badge was left", {{"error", r.error().message()}}, kTarget);
    });
    // Taken and emptied under one lock, so a later end cannot reuse this meeting. If none was
    // noted, the notification goes out without label or meeting.
    const std::optional<RecordingNotice> notice =
        g_recording_label.with([](std::optional<RecordingNotice>& n) { return std::exchange(n, std::nullopt); });
    post_notification(app, NewNotification{"Recording completed", notice ? notice->label : std::nullopt,
                                           NotificationKind::meeting,
                                           notice ? std::optional<std::int64_t>(notice->meeting) : std::nullopt});
  }
  log::info("recording indicator updated", {{"recording", recording}, {"paused", paused}}, kTarget);
}

// Passing true hides the badge; false lets it show again while the screen is recorded.
void set_recording_badge_visible(const shell::AppHandle& app, bool hidden) {
  AppState* state = app.try_state<AppState>();
  if (!state) return;
  state->settings->with([&](Settings& s) {
    s.badge.hidden = hidden;
    if (auto r = save_settings(s, state->config_path); !r)
      log::warn("the badge preference is in force but was not saved", {{"error", r.error().message()}}, kTarget);
  });
  // Runs after the settings lock is released, since it takes that lock itself, and after the
  // change, since it reads the new preference.
  apply_indicator_state(app, meeting_state_snapshot(*state->meeting_recorder));
  log::info("recording badge visibility changed", {{"hidden", hidden}}, kTarget);
}

// Stores the position the platform reports after the move, not a sum of the offsets. A failed move
// leaves the stored position untouched.
AppResult<void> nudge_meeting_badge(const shell::AppHandle& app, std::int32_t dx, std::int32_t dy) {
  auto badge = BADGE_WINDOW.get();
  if (!badge) return app_error("there is no recording badge");
  auto at = platform::move_badge_window_by(*placement_desktop(app), *badge, dx, dy);
  if (!at) return std::unexpected(at.error());
  if (AppState* state = app.try_state<AppState>()) {
    state->settings->with([&](Settings& s) {
      s.badge.x = at->first;
      s.badge.y = at->second;
    });
  }
  return {};
}

}  // namespace kivo::desktop
