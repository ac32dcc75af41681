#pragma once
// Desktop: the narrow window-system interface the platform library is written against. It names what
// the hook, typing, clipboard, foreground, placement and thread-priority code needs of the operating
// system, in that code's own terms (low-level key events with their flags, a message-only window with
// timers, the clipboard's Unicode text, windows with extended styles, monitors with work areas and DPI).
// On this machine the implementation is the simulated desktop (sim_desktop.hpp).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/clock.hpp"
#include "kivo/core/error.hpp"

namespace kivo::platform {

using WindowHandle = std::uintptr_t;   // 0 = no window
using MonitorHandle = std::uintptr_t;  // 0 = no monitor
using HookHandle = std::uintptr_t;     // 0 = no hook
using ThreadId = std::uint32_t;        // 0 = no thread

// Virtual keys.
inline constexpr std::uint16_t kVkBack = 0x08;
inline constexpr std::uint16_t kVkReturn = 0x0D;
inline constexpr std::uint16_t kVkShift = 0x10;
inline constexpr std::uint16_t kVkControl = 0x11;
inline constexpr std::uint16_t kVkV = 0x56;
inline constexpr std::uint16_t kVkF13 = 0x7C;
inline constexpr std::uint16_t kVkLShift = 0xA0;
inline constexpr std::uint16_t kVkRShift = 0xA1;
inline constexpr std::uint16_t kVkLControl = 0xA2;
inline constexpr std::uint16_t kVkRControl = 0xA3;
inline constexpr std::uint16_t kVkLMenu = 0xA4;
inline constexpr std::uint16_t kVkRMenu = 0xA5;

// Flags of a low-level key event.
inline constexpr std::uint32_t kLlkhfExtended = 0x01;
inline constexpr std::uint32_t kLlkhfInjected = 0x10;

// Flags of a synthetic key input.
inline constexpr std::uint32_t kKeyeventfExtendedkey = 0x0001;
inline constexpr std::uint32_t kKeyeventfKeyup = 0x0002;
inline constexpr std::uint32_t kKeyeventfUnicode = 0x0004;

// Messages.
inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmKeydown = 0x0100;
inline constexpr std::uint32_t kWmKeyup = 0x0101;
inline constexpr std::uint32_t kWmSyskeydown = 0x0104;
inline constexpr std::uint32_t kWmSyskeyup = 0x0105;
inline constexpr std::uint32_t kWmTimer = 0x0113;
inline constexpr std::uint32_t kWmWtssessionChange = 0x02B1;
inline constexpr std::uintptr_t kWtsSessionLock = 7;
inline constexpr std::uintptr_t kWtsSessionUnlock = 8;

// Extended window styles.
inline constexpr std::uint32_t kWsExTransparent = 0x00000020;
inline constexpr std::uint32_t kWsExToolwindow = 0x00000080;
inline constexpr std::uint32_t kWsExAppwindow = 0x00040000;
inline constexpr std::uint32_t kWsExNoactivate = 0x08000000;

// Window placement flags.
inline constexpr std::uint32_t kSwpNosize = 0x0001;
inline constexpr std::uint32_t kSwpNoactivate = 0x0010;
inline constexpr std::uint32_t kSwpShowwindow = 0x0040;

// One key transition as the low-level keyboard hook sees it.
struct LowLevelKeyEvent {
  std::uint32_t vk = 0;
  std::uint32_t scan = 0;
  std::uint32_t flags = 0;  // kLlkhf*
  std::uint32_t time = 0;
  std::uint64_t extra_info = 0;
};

// The low-level keyboard hook procedure: code, message (wParam), the event (lParam); returns what the
// next hook returns. Called on the thread that installed the hook; `context` is the installer's.
using KeyboardHookProc = std::intptr_t (*)(void* context, int code, std::uintptr_t wparam,
                                           const LowLevelKeyEvent* event);

// One synthetic keyboard input.
struct KeyInput {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;  // kKeyeventf*
  std::uint64_t extra_info = 0;
};

struct Message {
  WindowHandle window = 0;
  std::uint32_t message = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
};

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct MonitorInfo {
  Rect monitor;
  Rect work;
};

// What the user's last press was, as far as the text at the caret goes.
enum class UserPress : std::uint8_t {
  none = 0,   // no press seen
  character,  // a key that types a character other than a blank
  blank,      // space, Tab, Enter
  other,      // a click, or a key that erases or moves the caret (the text left of the caret is unknown)
};
struct UserPresses {
  std::uint64_t count = 0;
  UserPress last = UserPress::none;
  // Of `count`: clicks of the first and third pointer buttons, which in a terminal select text
  // without moving its caret.
  std::uint64_t selects = 0;
  // The last press that was not one of those clicks.
  UserPress last_beside_selects = UserPress::none;
  // One press more, of `kind`; `select` for one of those clicks.
  void add(UserPress kind, bool select) {
    ++count;
    last = kind;
    if (select)
      ++selects;
    else
      last_beside_selects = kind;
  }
  friend bool operator==(const UserPresses&, const UserPresses&) = default;
};

// What writing the clipboard's Unicode text can run into.
enum class ClipboardWrite { ok, alloc_failed, lock_failed, set_failed };

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The clock every timer, pause and time stamp of the platform code goes through.
  virtual const Clock& clock() const = 0;
  // Blocks the calling thread for `d` on that clock.
  virtual void sleep_for(Clock::duration d) = 0;
  // The system's text for the calling thread's last failed call.
  virtual std::string last_error_text() const = 0;

  // ---- keyboard hook and its thread
  virtual std::optional<std::uintptr_t> module_handle() = 0;                       // nullopt: the call failed
  virtual HookHandle set_keyboard_hook(KeyboardHookProc proc, void* context) = 0;  // 0: refused
  virtual bool unhook(HookHandle hook) = 0;
  virtual std::intptr_t call_next_hook(int code, std::uintptr_t wparam, const LowLevelKeyEvent* event) = 0;
  // A message-only window of the given class (registering the class is part of it).
  virtual WindowHandle create_message_window(std::u16string_view class_name) = 0;  // 0: failed
  virtual bool destroy_window(WindowHandle window) = 0;
  virtual bool set_timer(WindowHandle window, std::uintptr_t id, std::uint32_t period_ms) = 0;
  virtual bool kill_timer(WindowHandle window, std::uintptr_t id) = 0;
  virtual bool register_session_notification(WindowHandle window) = 0;
  virtual bool unregister_session_notification(WindowHandle window) = 0;
  // 1 with a message, 0 on quit, -1 on an error. Blocks until one of them.
  virtual int get_message(Message& out) = 0;
  virtual void dispatch_message(const Message& msg) = 0;  // translate and dispatch
  virtual bool post_thread_message(ThreadId thread, std::uint32_t message) = 0;
  virtual ThreadId current_thread_id() = 0;
  virtual std::optional<std::uint32_t> last_input_tick() = 0;  // nullopt: the call failed
  // The presses of the user's own (keys other than modifiers and the desktop's own synthetic input,
  // pointer buttons that click) the desktop has counted, every press made before the call included.
  // A press may have moved the caret or changed the text around it.
  virtual UserPresses user_presses() = 0;
  // Of those, the presses into `window`: keys while it had the focus, clicks over it.
  virtual UserPresses user_presses_in(WindowHandle window) = 0;
  virtual std::uint64_t tick_count64() = 0;

  // ---- synthetic input and the clipboard
  virtual std::uint32_t send_input(std::span<const KeyInput> inputs) = 0;  // events delivered
  virtual bool open_clipboard() = 0;
  virtual void close_clipboard() = 0;
  virtual bool empty_clipboard() = 0;
  // The clipboard's Unicode text units (without the terminating NUL); nullopt when it holds none.
  virtual std::optional<std::u16string> clipboard_text() = 0;
  // Allocates and locks a buffer holding `units` (terminating NUL included), ready to be handed to the
  // clipboard: alloc_failed or lock_failed leave nothing prepared. Done before the clipboard is emptied,
  // so a failure loses none of the user's content.
  virtual ClipboardWrite prepare_clipboard_text(std::u16string_view units) = 0;
  // Hands the prepared buffer to the open clipboard as its Unicode text (set_failed when nothing is
  // prepared or the system refuses); the buffer is the system's or freed afterwards either way.
  virtual ClipboardWrite set_clipboard_text() = 0;
  // Frees a prepared buffer that was never handed over.
  virtual void discard_clipboard_text() = 0;

  // ---- windows, processes, monitors
  virtual WindowHandle foreground_window() = 0;
  // (thread id, process id) of the window; zeros when unknown.
  virtual std::pair<ThreadId, std::uint32_t> window_thread_process_id(WindowHandle window) = 0;
  // The full image path of a process; nullopt when it cannot be opened or read.
  virtual std::optional<std::u16string> process_image_path(std::uint32_t pid) = 0;
  virtual std::optional<std::u16string> window_class_name(WindowHandle window) = 0;
  virtual MonitorHandle monitor_from_window(WindowHandle window) = 0;  // nearest; 0 when none
  virtual std::optional<MonitorInfo> monitor_info(MonitorHandle monitor) = 0;
  virtual std::optional<std::uint32_t> monitor_dpi(MonitorHandle monitor) = 0;
  virtual std::optional<Rect> window_rect(WindowHandle window) = 0;
  // The last characters before the caret of the text field that has the focus in `window`, where
  // its program lets other programs read it (empty at the start of a field); nullopt where it cannot
  // be read.
  virtual std::optional<std::string> text_before_caret(WindowHandle /*window*/) { return std::nullopt; }
  virtual std::uint32_t window_ex_style(WindowHandle window) = 0;
  virtual void set_window_ex_style(WindowHandle window, std::uint32_t style) = 0;
  // Topmost placement at (x, y) with the kSwp* flags; false on failure.
  virtual bool set_window_pos_topmost(WindowHandle window, std::int32_t x, std::int32_t y, std::uint32_t flags) = 0;
  virtual void hide_window(WindowHandle window) = 0;

  // ---- the calling thread's scheduling
  virtual bool raise_thread_priority() = 0;     // above normal
  virtual bool disable_power_throttling() = 0;  // execution-speed throttling off
};

// The UTF-16 helpers the platform code shares.
std::u16string utf8_to_utf16(std::string_view text);
// Decodes UTF-16, replacing every unpaired surrogate by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);
// Strict decoding: nullopt on an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units);
// Unicode scalar values of a UTF-8 text (invalid bytes count one each).
std::size_t count_chars(std::string_view text);
// Lower-cases the ASCII letters only.
std::string ascii_lower(std::string_view text);

}  // namespace kivo::platform
