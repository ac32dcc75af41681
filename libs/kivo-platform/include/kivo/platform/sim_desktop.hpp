#pragma once
// SimDesktop: the simulated desktop, the Desktop of this machine. Tests script it: windows with a text
// field each (typed keys, Backspace, Enter and Ctrl+V change the focused window's text as a real field
// would), processes, monitors, the clipboard, the session, the user's last input, and the failures the
// platform code must survive (a hook that silently dies, a clipboard another program holds, an
// elevated window that refuses input, a partial delivery, styles that do not stick).
//
// Time is one clock. Built over a ManualClock, every sleep of the code under test advances that clock
// and `advance` fires timers and scripted actions, so a 30 s watchdog runs in microseconds.
// Low-level hooks are called on the thread that produces the key event (the hook procedure takes no
// lock and only touches atomics and a non-blocking channel, so the thread does not matter to it).
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kivo/core/guarded.hpp"
#include "kivo/platform/desktop.hpp"

namespace kivo::platform {

struct SimWindow {
  std::string class_name = "Edit";
  std::uint32_t pid = 0;  // 0: the window's process is unknown
  bool elevated = false;  // runs as administrator: synthetic input is refused
  std::optional<Rect> rect = Rect{0, 0, 400, 300};
  std::uint32_t ex_style = 0;
  std::uint32_t unsettable_styles = 0;  // extended-style bits that never stick on this window
  std::string text;                     // the window's text field
  bool exposes_text = false;            // other programs can read the text before its caret
};

struct SimMonitor {
  Rect monitor;
  Rect work;
  std::optional<std::uint32_t> dpi = 96;  // nullopt: the DPI cannot be read
  bool info_fails = false;
};

class SimDesktop final : public Desktop {
 public:
  // Over a manual clock: sleeps advance it.
  explicit SimDesktop(ManualClock& clock);
  // Over any clock (the machine's): sleeps really sleep; `advance` is not available.
  explicit SimDesktop(const Clock& clock);
  ~SimDesktop() override;

  // ---- scripting: time
  // Advances the manual clock by `d`, firing due timers and scripted actions in time order.
  void advance(Clock::duration d);
  // Runs `action` when the clock reaches `at` (during an advance or a sleep of the code under test).
  void at(Clock::time_point at, std::function<void()> action);
  std::vector<Clock::duration> sleeps() const;
  // Waits (in real time, at most 5 s) until every message posted so far has been taken by its thread
  // and each thread that runs a message loop is back waiting in get_message. False on the time-out.
  bool settle();

  // ---- scripting: processes, windows, monitors
  void add_process(std::uint32_t pid, std::string image_path, std::uint32_t parent = 0, bool readable = true);
  WindowHandle add_window(SimWindow window);
  void set_foreground(WindowHandle window);  // 0: no foreground window
  std::string text_of(WindowHandle window) const;
  void set_text(WindowHandle window, std::string text);
  std::optional<Rect> rect_of(WindowHandle window) const;
  bool visible(WindowHandle window) const;
  bool topmost(WindowHandle window) const;
  MonitorHandle add_monitor(SimMonitor monitor);
  void set_window_pos_fails(bool fails);

  // ---- scripting: keyboard and input
  // A physical key transition: passes through the installed hooks, then reaches the focused window.
  // Returns true when the hooks passed it on.
  bool key_event(std::uint32_t vk, std::uint32_t message, std::uint32_t flags = 0, std::uint64_t extra_info = 0);
  // Every hook installed so far stops being called, without any notice (as when the system drops a
  // hook that timed out).
  void kill_hooks_silently();
  std::size_t live_hooks() const;
  std::size_t hooks_installed_total() const;
  void refuse_hooks(bool refuse);
  void fail_module_handle(bool fail);
  void fail_message_window(bool fail);
  void refuse_session_notifications(bool refuse);
  void fail_last_input(bool fail);
  // The user touched the mouse or keyboard now.
  void user_input();
  // The user clicked the first button into the focused window (the caret may have moved there).
  void user_clicks();
  void lock_session();
  void unlock_session();
  // The next get_message on any thread reports an error (-1) this many times.
  void fail_get_message(int times);
  // The next send_input call delivers at most `n` events (then the limit is gone).
  void limit_next_send_input(std::uint32_t n);
  // Every send_input call so far, with its events.
  std::vector<std::vector<KeyInput>> input_calls() const;
  // Whether Ctrl is currently down by synthetic input.
  bool ctrl_down() const;
  std::size_t message_windows() const;
  // Runs `action` on the thread of the message window of class `class_name` when that thread
  // dispatches the message posted for it (as a window procedure runs). False when there is no such
  // window.
  bool run_on_window_thread(std::string_view class_name, std::function<void()> action);
  std::size_t timers() const;
  std::size_t session_registrations() const;

  // ---- scripting: clipboard
  // Another program holds the clipboard for the next `attempts` opens (-1: for ever).
  void hold_clipboard(int attempts);
  int clipboard_open_attempts() const;
  void user_copies(std::string text);             // the user copies text
  void user_copies_image();                       // the clipboard holds no text
  std::optional<std::string> clipboard() const;   // UTF-8 of the clipboard's text
  void fail_clipboard_write(ClipboardWrite how);  // every write fails this way until reset (ok)
  void fail_empty_clipboard(bool fail);
  bool clipboard_is_open() const;

  // ---- scripting: scheduling
  void refuse_priority(bool refuse);
  void refuse_throttling(bool refuse);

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
  std::optional<std::string> text_before_caret(WindowHandle window) override;  // the whole text, where exposed
  std::uint32_t window_ex_style(WindowHandle window) override;
  void set_window_ex_style(WindowHandle window, std::uint32_t style) override;
  bool set_window_pos_topmost(WindowHandle window, std::int32_t x, std::int32_t y, std::uint32_t flags) override;
  void hide_window(WindowHandle window) override;
  bool raise_thread_priority() override;
  bool disable_power_throttling() override;

 private:
  struct Hook {
    HookHandle handle;
    KeyboardHookProc proc;
    void* context;
    bool live;
  };
  struct Timer {
    WindowHandle window;
    std::uintptr_t id;
    Clock::duration period;
    Clock::time_point next;
    ThreadId thread;
  };
  struct Win {
    SimWindow spec;
    std::u16string text;
    bool visible = false;
    bool topmost = false;
    bool message_only = false;
    ThreadId thread = 0;
    bool session_registered = false;
  };
  struct Process {
    std::string image_path;
    std::uint32_t parent;
    bool readable;
  };
  struct Scheduled {
    Clock::time_point at;
    std::uint64_t seq;
    std::function<void()> action;
  };

  // Everything the scripted desktop holds, behind one lock. Threads in get_message and settle() wait on
  // it: every change wakes them.
  struct State {
    std::map<ThreadId, bool> waiting;  // thread -> blocked in get_message with an empty queue
    std::map<ThreadId, std::deque<Message>> queues;
    std::vector<Hook> hooks;
    std::uintptr_t next_handle = 0x1000;
    std::map<WindowHandle, Win> windows;
    std::map<std::uint32_t, Process> processes;
    std::vector<std::pair<MonitorHandle, SimMonitor>> monitors;
    std::vector<Timer> timers;
    std::vector<Scheduled> scheduled;
    std::map<std::uintptr_t, std::function<void()>> window_actions;  // by the message's wparam
    std::uintptr_t next_window_action = 1;
    std::uint64_t seq = 0;
    std::vector<Clock::duration> sleeps;
    WindowHandle foreground = 0;
    bool refuse_hooks = false, fail_module = false, fail_msg_window = false;
    bool refuse_sessions = false, fail_last_input = false, set_pos_fails = false;
    bool refuse_priority = false, refuse_throttling = false, fail_empty = false;
    int get_message_failures = 0;
    std::optional<std::uint32_t> send_limit;
    std::vector<std::vector<KeyInput>> input_calls;
    bool ctrl_down = false;
    Clock::time_point last_input;
    UserPresses user_presses;
    std::map<WindowHandle, UserPresses> presses_in;  // by the window in front at the press
    std::size_t hooks_total = 0;
    // clipboard
    std::optional<std::u16string> clip;
    int clip_hold = 0;
    int clip_attempts = 0;
    bool clip_open = false;
    ClipboardWrite clip_fail = ClipboardWrite::ok;
    std::optional<std::u16string> clip_prepared;
  };

  void advance_to(Clock::time_point target);
  static void post(State& s, ThreadId thread, Message msg);
  static void apply_to_focus(State& s, const KeyInput& in);
  // A press of the user's into the window in front.
  static void count_press(State& s, UserPress kind, bool select);
  bool dispatch_to_hooks(const LowLevelKeyEvent& ev, std::uint32_t message);
  void set_error(std::string text) const;

  ManualClock* manual_ = nullptr;
  const Clock* clock_;
  Guarded<State> state_;
};

}  // namespace kivo::platform

namespace kivo::platform {

// The process's desktop on this machine: a simulated desktop over the machine's clock (its timers
// fire in real time), created on first use and never destroyed.
SimDesktop& default_desktop();

}  // namespace kivo::platform
