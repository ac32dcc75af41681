#pragma once
// X11Desktop: the Desktop of an X11 session (Xlib, XInput2, XTest, XRandR, the Shape extension).
//
// - Keys: XInput2 raw key events on the root window, seen whatever window has the focus, become
//   low-level key events; each installed hook procedure is called on the thread that installed it,
//   from inside that thread's get_message, as the system does for a low-level hook. Keys this
//   desktop sent itself carry kLlkhfInjected and the extra info they were sent with. The user's own
//   presses (keys other than modifiers, pointer buttons 1 to 3) are counted.
// - Typing: XTest key events. A character with no key on the current layout is typed through a
//   spare keycode mapped to it for the moment; modifiers the user holds (the push-to-talk key) are
//   lifted around the typed characters and pressed again afterwards.
// - The clipboard: the CLIPBOARD selection, owned by a window of ours that serves UTF8_STRING.
// - The foreground window from _NET_ACTIVE_WINDOW (else the input focus), its process from
//   _NET_WM_PID and /proc, its class from WM_CLASS; monitors from XRandR with the work area from
//   _NET_WORKAREA.
// - Window styles: no-activate is the WM_HINTS input flag, tool window is skip-taskbar and
//   skip-pager, click-through is an empty input shape.
// Timers, message windows and thread messages are kept by this object, as the system keeps them.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "kivo/platform/desktop.hpp"

namespace kivo::platform {

class X11Desktop final : public Desktop {
 public:
  // Connects to `display` (the DISPLAY variable when empty); the error text says why it could not.
  static std::expected<std::unique_ptr<X11Desktop>, std::string> open(const std::string& display = {});
  ~X11Desktop() override;

  // The name of the display this desktop is connected to.
  const std::string& display_name() const;

  // ---- Desktop
  const Clock& clock() const override;
  void sleep_for(Clock::duration d) override;
  std::string last_error_text() const override;
  std::optional<std::uintptr_t> module_handle() override;
  HookHandle set_keyboard_hook(KeyboardHookProc proc, void* context) override;
  bool unhook(HookHandle hook) override;
  std::intptr_t call_next_hook(int code, std::uintptr_t wparam, const LowLevelKeyEvent* event) override;
  WindowHandle create_message_window(std::u16string_view class_name) override;
  bool destroy_window(WindowHandle window) override;
  bool set_timer(WindowHandle window, std::uintptr_t id, std::uint32_t period_ms) override;
  bool kill_timer(WindowHandle window, std::uintptr_t id) override;
  bool register_session_notification(WindowHandle window) override;
  bool unregister_session_notification(WindowHandle window) override;
  int get_message(Message& out) override;
  void dispatch_message(const Message& msg) override;
  bool post_thread_message(ThreadId thread, std::uint32_t message) override;
  ThreadId current_thread_id() override;
  std::optional<std::uint32_t> last_input_tick() override;
  UserPresses user_presses() override;
  UserPresses user_presses_in(WindowHandle window) override;
  std::uint64_t tick_count64() override;
  std::uint32_t send_input(std::span<const KeyInput> inputs) override;
  bool open_clipboard() override;
  void close_clipboard() override;
  bool empty_clipboard() override;
  std::optional<std::u16string> clipboard_text() override;
  ClipboardWrite prepare_clipboard_text(std::u16string_view units) override;
  ClipboardWrite set_clipboard_text() override;
  void discard_clipboard_text() override;
  WindowHandle foreground_window() override;
  std::pair<ThreadId, std::uint32_t> window_thread_process_id(WindowHandle window) override;
  std::optional<std::u16string> process_image_path(std::uint32_t pid) override;
  std::optional<std::u16string> window_class_name(WindowHandle window) override;
  MonitorHandle monitor_from_window(WindowHandle window) override;
  std::optional<MonitorInfo> monitor_info(MonitorHandle monitor) override;
  std::optional<std::uint32_t> monitor_dpi(MonitorHandle monitor) override;
  std::optional<Rect> window_rect(WindowHandle window) override;
  // Over the accessibility bus, where the window's program is on it (GTK and Qt text fields).
  std::optional<std::string> text_before_caret(WindowHandle window) override;
  std::uint32_t window_ex_style(WindowHandle window) override;
  void set_window_ex_style(WindowHandle window, std::uint32_t style) override;
  bool set_window_pos_topmost(WindowHandle window, std::int32_t x, std::int32_t y, std::uint32_t flags) override;
  void hide_window(WindowHandle window) override;
  bool raise_thread_priority() override;
  bool disable_power_throttling() override;

  struct Impl;

 private:
  explicit X11Desktop(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether an X display can be reached (DISPLAY set and a connection opens).
bool x11_display_available();

}  // namespace kivo::platform
