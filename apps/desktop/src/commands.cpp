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

template <class T>
ipc::Answer answer_result(const AppResult<T>& r) {
  if (!r) return std::unexpected(r.error().message());
  return ipc::answer_value(*r);
}

constexpr std::uint32_t kDefaultInboxLimit = 50;
constexpr std::uint32_t kDefaultPruneDays = 30;

}  // namespace

AppInfo app_info(AppState& state) {
  const DictationState dictation = state.hold_policy->with([](const PushToTalkPolicy& p) { return p.state; });
  AppInfo info;
  info.name = "Kivo";
  info.version = kVersion;
  info.state = std::string(dictation_state_name(dictation));
  info.debug = false;  // the shipped answer in every build; logs say which build runs
  info.hotkey_installed =
      state.hotkey.with([](const std::unique_ptr<HotkeySource>& source) { return source != nullptr; });
  if (const char* user = std::getenv("USERNAME"); user && is_valid_utf8(user))
    info.display_name = std::string(trim_unicode_space(user));
  info.tray_shown = state.tray_shown.load();
  info.wayland_session = state.wayland_session.load();
  return info;
}

void bind_shell_commands(CommandBinder& c) {
  c.on("app_info", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) { return ipc::answer_value(app_info(state)); })
      .takes_nothing()
      .answers<AppInfo>();
  c.on("list_notifications", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call& call) -> ipc::Answer {
         auto limit = KIVO_TRY(ipc::optional<std::uint32_t>(call.command, call.args, "limit"));
         return answer_result(list_notifications_command(state, limit.value_or(kDefaultInboxLimit)));
       })
      .takes<std::optional<std::uint32_t>>("limit")
      .answers<NotificationInbox>();
  c.on("mark_notification_read", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call& call) -> ipc::Answer {
         auto id = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "id"));
         auto limit = KIVO_TRY(ipc::optional<std::uint32_t>(call.command, call.args, "limit"));
         return answer_result(mark_notification_read_command(state, id, limit.value_or(kDefaultInboxLimit)));
       })
      .takes<std::int64_t>("id")
      .takes<std::optional<std::uint32_t>>("limit")
      .answers<NotificationInbox>();
  c.on("mark_all_notifications_read", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call& call) -> ipc::Answer {
         auto limit = KIVO_TRY(ipc::optional<std::uint32_t>(call.command, call.args, "limit"));
         return answer_result(mark_all_notifications_read_command(state, limit.value_or(kDefaultInboxLimit)));
       })
      .takes<std::optional<std::uint32_t>>("limit")
      .answers<NotificationInbox>();
  c.on("prune_notifications", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call& call) -> ipc::Answer {
         auto days = KIVO_TRY(ipc::optional<std::uint32_t>(call.command, call.args, "days"));
         auto limit = KIVO_TRY(ipc::optional<std::uint32_t>(call.command, call.args, "limit"));
         return answer_result(
             prune_notifications_command(state, days.value_or(kDefaultPruneDays), limit.value_or(kDefaultInboxLimit)));
       })
      .takes<std::optional<std::uint32_t>>("days")
      .takes<std::optional<std::uint32_t>>("limit")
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
           [](const shell::AppHandle& app, const ipc::Call& call) -> ipc::Answer {
             auto dx = KIVO_TRY(ipc::required<std::int32_t>(call.command, call.args, "dx"));
             auto dy = KIVO_TRY(ipc::required<std::int32_t>(call.command, call.args, "dy"));
             if (auto r = nudge_meeting_badge(app, dx, dy); !r) return std::unexpected(r.error().message());
             return ipc::answer_null();
           })
      .takes<std::int32_t>("dx")
      .takes<std::int32_t>("dy")
      .answers<void>();
}

void bind_audio_device_commands(CommandBinder& c) {
  c.on("start_mic_monitor", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const ipc::Call& call) -> ipc::Answer {
         auto device = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "device"));
         auto id = dictation::spawn_mic_monitor(state.mic_monitor, app, device);
         if (!id) return std::unexpected(id.error().message());
         return ipc::answer_uint(*id);
       })
      .takes<std::optional<std::string>>("device")
      .answers<std::uint64_t>();
  c.on("stop_mic_monitor", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call& call) -> ipc::Answer {
         auto id = KIVO_TRY(ipc::optional<std::uint64_t>(call.command, call.args, "id"));
         dictation::signal_mic_monitor_stop(state.mic_monitor, id);
         return ipc::answer_null();
       })
      .takes<std::optional<std::uint64_t>>("id")
      .answers<void>();
}

}  // namespace kivo::desktop
