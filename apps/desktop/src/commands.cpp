// The command families of the application shell (notification inbox, setup checklist, quit), of dictation
// (the recording badge) and of the audio devices (the microphone monitor).
#include <cstdlib>

#include "kivo/core/hold_policy.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/core/utf8.hpp"

#include "command_interface.hpp"
#include "desktop.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

// Brings the notification calls to the answer form: a failure keeps only its message, a success is
// written out as its value.
template <class T>
ipc::Answer answer_result(const AppResult<T>& r) {
  if (!r) return std::unexpected(r.error().message());
  return ipc::answer_value(*r);
}

// Used only when the caller leaves the field out, through value_or. A prune with no fields uses 30
// days and a limit of 50, while an explicit 0 is passed on as 0.
constexpr std::uint32_t kDefaultInboxLimit = 50;
constexpr std::uint32_t kDefaultPruneDays = 30;

}  // namespace

// Gathers the record from several separately kept parts of the state. Each is read on its own, so
// the fields need not all belong to the same instant.
AppInfo app_info(AppState& state) {
  // Only the state value is copied out of the policy; the name is worked out afterwards, outside
  // the call to `with`.
  const DictationState dictation = state.hold_policy->with([](const PushToTalkPolicy& p) { return p.state; });
  AppInfo info;
  info.name = "Kivo";
  info.version = kVersion;
  info.state = std::string(dictation_state_name(dictation));
  info.debug = false;  // the shipped answer in every build; logs say which build runs
  // Tells whether a hotkey source object exists at this moment. The pointer is looked at inside
  // `with` and does not leave it.
  info.hotkey_installed =
      state.hotkey.with([](const std::unique_ptr<HotkeySource>& source) { return source != nullptr; });
  // The variable may be unset or hold bytes that are not UTF-8; in both cases display_name keeps
  // its default, so no broken text enters the answer.
  if (const char* user = std::getenv("USERNAME"); user && is_valid_utf8(user))
    info.display_name = std::string(trim_unicode_space(user));
  info.tray_shown = state.tray_shown.load();
  info.wayland_session = state.wayland_session.load();
  return info;
}

namespace {

// How many notices of the inbox to answer with.
struct InboxPage {
  // Optional so that a page may leave it out; the handlers then fill in kDefaultInboxLimit.
  std::optional<std::uint32_t> limit;
};
// Supplies the keys for both the declared arguments and the reading of a call, as do the other
// describe functions here. A new field needs its line in describe too, or a call cannot fill it.
template <class F>
void describe(F& f, InboxPage& a) {
  f.record("InboxPage");
  f("limit", a.limit);
}
// A notice marked read, and the inbox answered after it.
struct InboxRead {
  std::int64_t id = 0;
  std::optional<std::uint32_t> limit;
};
template <class F>
void describe(F& f, InboxRead& a) {
  f.record("InboxRead");
  f("id", a.id);
  f("limit", a.limit);
}
// The read notices older than a number of days go, and the inbox answered after it.
struct InboxPrune {
  std::optional<std::uint32_t> days;
  std::optional<std::uint32_t> limit;
};
template <class F>
void describe(F& f, InboxPrune& a) {
  f.record("InboxPrune");
  f("days", a.days);
  f("limit", a.limit);
}
// How far the badge moves, in pixels.
struct BadgeNudge {
  // Signed, so a nudge can go either way on each axis: dx = -10 with dy = 0 changes the horizontal
  // position only.
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};
template <class F>
void describe(F& f, BadgeNudge& a) {
  f.record("BadgeNudge");
  f("dx", a.dx);
  f("dy", a.dy);
}
// The microphone a level monitor listens to; none: the chosen one.
struct MonitorDevice {
  // An absent device is handed on as absent; the choice of microphone is left to
  // spawn_mic_monitor.
  std::optional<std::string> device;
};
template <class F>
void describe(F& f, MonitorDevice& a) {
  f.record("MonitorDevice");
  f("device", a.device);
}
// The level monitor to stop; none: whichever runs.
struct MonitorId {
  // Holds the number start_mic_monitor answered with. A page that sends it back names its own
  // monitor, not one started since by another page.
  std::optional<std::uint64_t> id;
};
template <class F>
void describe(F& f, MonitorId& a) {
  f.record("MonitorId");
  f("id", a.id);
}

}  // namespace

// Everything here is synchronous, so these commands run one after another in the order they
// arrive: an inbox listed after a notice is marked read is read after that change. A slow body
// here would hold up the synchronous commands behind it.
void bind_shell_commands(CommandBinder& c) {
  c.on("app_info", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) { return ipc::answer_value(app_info(state)); })
      .takes_nothing()
      .answers<AppInfo>();
  c.on("list_notifications", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&, const InboxPage& a) {
         return answer_result(list_notifications_command(state, a.limit.value_or(kDefaultInboxLimit)));
       })
      .answers<NotificationInbox>();
  // The id is required and the limit is not. The refreshed inbox comes back in the same answer, so
  // the page needs no second call to redraw its list.
  c.on("mark_notification_read", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&, const InboxRead& a) {
         return answer_result(mark_notification_read_command(state, a.id, a.limit.value_or(kDefaultInboxLimit)));
       })
      .answers<NotificationInbox>();
  c.on("mark_all_notifications_read", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&, const InboxPage& a) {
         return answer_result(mark_all_notifications_read_command(state, a.limit.value_or(kDefaultInboxLimit)));
       })
      .answers<NotificationInbox>();
  // Also named in main_window_commands, so a call from another window is refused before this body
  // runs; renaming it here means renaming it there.
  c.on("prune_notifications", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&, const InboxPrune& a) {
         return answer_result(prune_notifications_command(state, a.days.value_or(kDefaultPruneDays),
                                                          a.limit.value_or(kDefaultInboxLimit)));
       })
      .answers<NotificationInbox>();
  c.on("unread_notifications", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) {
         return answer_result(unread_notifications_command(state));
       })
      .takes_nothing()
      .answers<std::int64_t>();
  c.on("setup_items", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) -> ipc::Answer {
         return ipc::answer_value(gather_setup_state(state));
       })
      .takes_nothing()
      .answers<std::vector<SetupItem>>();
  // The page hears null before the quit asks the loop to end, so the answer is answered first.
  c.on_app("quit", Kind::synchronous,
           [](const shell::AppHandle& app, const ipc::Call& call) {
             call.responder.answer(ipc::answer_null());
             quit_app(app, "app menu");
             return ipc::answer_null();
           })
      .takes_nothing()
      .answers<void>();
}

// These need only the application handle, so they are bound with on_app and do not fail when no
// AppState is managed.
void bind_dictation_commands(CommandBinder& c) {
  c.on_app("hide_meeting_badge", Kind::synchronous,
           [](const shell::AppHandle& app, const ipc::Call&) {
             set_recording_badge_visible(app, true);
             return ipc::answer_null();
           })
      .takes_nothing()
      .answers<void>();
  c.on_app("show_meeting_badge", Kind::synchronous,
           [](const shell::AppHandle& app, const ipc::Call&) {
             set_recording_badge_visible(app, false);
             return ipc::answer_null();
           })
      .takes_nothing()
      .answers<void>();
  c.on_app("nudge_meeting_badge", Kind::synchronous,
           [](const shell::AppHandle& app, const ipc::Call&, const BadgeNudge& a) -> ipc::Answer {
             // A nudge can fail, and its message then becomes the error answer; on success there
             // is no value to report, so the page gets null.
             if (auto r = nudge_meeting_badge(app, a.dx, a.dy); !r) return std::unexpected(r.error().message());
             return ipc::answer_null();
           })
      .answers<void>();
}

// Both run on the worker pool, so opening a microphone does not hold up the command thread. The
// pool keeps no order between them, so a page should wait for the id from the start before it
// sends the stop.
void bind_audio_device_commands(CommandBinder& c) {
  c.on("start_mic_monitor", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const ipc::Call&, const MonitorDevice& a) -> ipc::Answer {
         // The number answered is the handle for the later stop; a monitor that could not be
         // started answers with the cause and gives no id.
         auto id = dictation::spawn_mic_monitor(state.mic_monitor, app, a.device);
         if (!id) return std::unexpected(id.error().message());
         return ipc::answer_uint(*id);
       })
      .answers<std::uint64_t>();
  c.on("stop_mic_monitor", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&, const MonitorId& a) {
         // Answers null whether or not the id matched a running monitor, so a page can send a stop
         // without first checking that its monitor still runs.
         dictation::signal_mic_monitor_stop(state.mic_monitor, a.id);
         return ipc::answer_null();
       })
      .answers<void>();
}

}  // namespace kivo::desktop
