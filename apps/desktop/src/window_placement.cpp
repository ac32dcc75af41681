/*
 * Wraps a platform desktop so that measuring, placing and hiding a window go through the shell
 * when the handle belongs to one of the application's windows. Each of these calls first looks the
 * handle up with own(); a miss sends the call to the wrapped desktop with its arguments unchanged.
 * Placing also maintains error_, which decides whether last_error_text() reports the shell's
 * failure or the wrapped desktop's. The remaining overrides are plain forwards, and callers reach
 * the class only through the factory at the end.
 */
#include "window_placement.hpp"

#include <optional>
#include <string>

namespace kivo::desktop {

namespace {

using platform::WindowHandle;

// A new call in platform::Desktop needs a decision here: forward it, or look the window up first
// if the shell must handle it. The wrapper keeps no list of windows, so windows opened or closed
// later are found or missed correctly at the next call.
class ShellPlacedDesktop final : public platform::Desktop {
 public:
  ShellPlacedDesktop(shell::AppHandle app, platform::Desktop& base) : app_(std::move(app)), base_(base) {}

  // ---- the program's own windows, through the shell
  std::optional<platform::Rect> window_rect(WindowHandle window) override {
    auto w = own(window);
    if (!w) return base_.window_rect(window);
    auto at = w->outer_position();
    // The rectangle joins the outer position with the inner size: a window at 100, 50 with an
    // inner size of 300 by 80 gives 100, 50, 400, 130. If either answer fails there is no
    // rectangle, and the wrapped desktop is not asked instead.
    auto size = w->inner_size();
    if (!at || !size) return std::nullopt;
    return platform::Rect{at->x, at->y, at->x + static_cast<std::int32_t>(size->width),
                          at->y + static_cast<std::int32_t>(size->height)};
  }
  bool set_window_pos_topmost(WindowHandle window, std::int32_t x, std::int32_t y, std::uint32_t flags) override {
    auto w = own(window);
    if (!w) {
      // An older shell failure must be cleared before forwarding, or last_error_text() would
      // report it in place of the error from this call.
      error_.reset();
      return base_.set_window_pos_topmost(window, x, y, flags);
    }
    // The windows were built above the others and never take the focus; showing one raises it.
    if (auto r = w->set_position({x, y}); !r) return failed(r.error().text);
    // For the program's own windows this is the only flag looked at. The move comes first, so a
    // hidden window appears at its new place and not briefly at the old one; if the move fails,
    // the window is not shown at all.
    if (flags & platform::kSwpShowwindow)
      if (auto r = w->show(); !r) return failed(r.error().text);
    error_.reset();
    return true;
  }
  void hide_window(WindowHandle window) override {
    if (auto w = own(window))
      // a window that is already going away cannot be hidden and needs nothing more.
      (void)w->hide();
    else
      base_.hide_window(window);
  }
  // A stored text means that the last placing call failed in the shell; without one, the wrapped
  // desktop's text is the current one.
  std::string last_error_text() const override { return error_ ? *error_ : base_.last_error_text(); }

  // ---- everything else, unchanged
  const Clock& clock() const override { return base_.clock(); }
  void sleep_for(Clock::duration d) override { base_.sleep_for(d); }
  std::optional<std::uintptr_t> module_handle() override { return base_.module_handle(); }
  platform::HookHandle set_keyboard_hook(platform::KeyboardHookProc proc, void* context) override {
    return base_.set_keyboard_hook(proc, context);
  }
  bool unhook(platform::HookHandle hook) override { return base_.unhook(hook); }
  std::intptr_t call_next_hook(int code, std::uintptr_t wparam, const platform::LowLevelKeyEvent* event) override {
    return base_.call_next_hook(code, wparam, event);
  }
  WindowHandle create_message_window(std::u16string_view class_name) override {
    return base_.create_message_window(class_name);
  }
  // Here and in the calls below, handles are passed on without a lookup, even when they name one
  // of the program's own windows.
  bool destroy_window(WindowHandle window) override { return base_.destroy_window(window); }
  bool set_timer(WindowHandle window, std::uintptr_t id, std::uint32_t period_ms) override {
    return base_.set_timer(window, id, period_ms);
  }
  bool kill_timer(WindowHandle window, std::uintptr_t id) override { return base_.kill_timer(window, id); }
  bool register_session_notification(WindowHandle window) override {
    return base_.register_session_notification(window);
  }
  bool unregister_session_notification(WindowHandle window) override {
    return base_.unregister_session_notification(window);
  }
  int get_message(platform::Message& out) override { return base_.get_message(out); }
  void dispatch_message(const platform::Message& msg) override { base_.dispatch_message(msg); }
  bool post_thread_message(platform::ThreadId thread, std::uint32_t message) override {
    return base_.post_thread_message(thread, message);
  }
  platform::ThreadId current_thread_id() override { return base_.current_thread_id(); }
  std::optional<std::uint32_t> last_input_tick() override { return base_.last_input_tick(); }
  platform::UserPresses user_presses() override { return base_.user_presses(); }
  platform::UserPresses user_presses_in(WindowHandle window) override { return base_.user_presses_in(window); }
  std::optional<std::string> text_before_caret(WindowHandle window) override { return base_.text_before_caret(window); }
  std::uint64_t tick_count64() override { return base_.tick_count64(); }
  std::uint32_t send_input(std::span<const platform::KeyInput> inputs) override { return base_.send_input(inputs); }
  bool open_clipboard() override { return base_.open_clipboard(); }
  void close_clipboard() override { base_.close_clipboard(); }
  bool empty_clipboard() override { return base_.empty_clipboard(); }
  std::optional<std::u16string> clipboard_text() override { return base_.clipboard_text(); }
  platform::ClipboardWrite prepare_clipboard_text(std::u16string_view units) override {
    return base_.prepare_clipboard_text(units);
  }
  platform::ClipboardWrite set_clipboard_text() override { return base_.set_clipboard_text(); }
  void discard_clipboard_text() override { base_.discard_clipboard_text(); }
  WindowHandle foreground_window() override { return base_.foreground_window(); }
  std::pair<platform::ThreadId, std::uint32_t> window_thread_process_id(WindowHandle window) override {
    return base_.window_thread_process_id(window);
  }
  std::optional<std::u16string> process_image_path(std::uint32_t pid) override { return base_.process_image_path(pid); }
  std::optional<std::u16string> window_class_name(WindowHandle window) override {
    return base_.window_class_name(window);
  }
  platform::MonitorHandle monitor_from_window(WindowHandle window) override {
    return base_.monitor_from_window(window);
  }
  std::optional<platform::MonitorInfo> monitor_info(platform::MonitorHandle monitor) override {
    return base_.monitor_info(monitor);
  }
  std::optional<std::uint32_t> monitor_dpi(platform::MonitorHandle monitor) override {
    return base_.monitor_dpi(monitor);
  }
  std::uint32_t window_ex_style(WindowHandle window) override { return base_.window_ex_style(window); }
  void set_window_ex_style(WindowHandle window, std::uint32_t style) override {
    base_.set_window_ex_style(window, style);
  }
  bool raise_thread_priority() override { return base_.raise_thread_priority(); }
  bool disable_power_throttling() override { return base_.disable_power_throttling(); }

 private:
  // Finds the shell window by comparing native handles, one by one, on every call. Handle 0 and an
  // invalid app count as not owned, and a window that cannot give its native handle is passed
  // over; in each case the caller falls back to the wrapped desktop.
  std::optional<shell::Window> own(WindowHandle window) const {
    if (window == 0 || !app_.valid()) return std::nullopt;
    for (auto& w : app_.windows())
      if (auto h = w.native_handle(); h && *h == window) return w;
    return std::nullopt;
  }
  bool failed(std::string text) {
    error_ = std::move(text);
    return false;
  }

  shell::AppHandle app_;
  // Held by reference, not owned: the wrapped desktop must outlive this object and every shared
  // pointer to it.
  platform::Desktop& base_;
  // The text of this desktop's own last failure (one placing thread at a time uses a desktop).
  std::optional<std::string> error_;
};

}  // namespace

std::shared_ptr<platform::Desktop> shell_placed_desktop(shell::AppHandle app, platform::Desktop& base) {
  return std::make_shared<ShellPlacedDesktop>(std::move(app), base);
}

}  // namespace kivo::desktop
