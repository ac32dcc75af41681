#include "kivo/platform/x11_desktop.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kivo/core/guarded.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/platform/hook.hpp"

#include "accessible_text.hpp"

namespace kivo::platform {

namespace {

constexpr std::string_view kTarget = "kivo_platform::x11";

thread_local std::string t_last_error;
void set_error(std::string text) { t_last_error = std::move(text); }

// ---- X errors
// Xlib reports protocol errors through one process-wide handler. Ours is installed while a call of
// this desktop runs (counted, so threads may overlap) and records errors of our own connections;
// errors of any other connection (the toolkit's) go to the handler that was there before.
//
// The handler takes the locks of both values below. Xlib calls it with the display's own lock let
// go (it holds only that display's user lock, XLockDisplay's), and nothing done under these locks
// waits for a display: a trap only sets the handler, which takes Xlib's global lock for the moment
// of the swap, and the handler is never called while that lock is held.
struct ErrorTraps {
  int depth = 0;                     // traps alive
  XErrorHandler previous = nullptr;  // the handler ours replaced, while depth > 0
};
Guarded<ErrorTraps>& error_traps() {
  static Guarded<ErrorTraps> traps;
  return traps;
}
// The connections of every X11 desktop of the process. Made on first use.
Guarded<std::vector<Display*>>& our_connections() {
  static Guarded<std::vector<Display*>> ours;
  return ours;
}
thread_local int t_error_code = 0;

int on_x_error(Display* d, XErrorEvent* e) {
  const bool ours =
      our_connections().with([&](const std::vector<Display*>& all) { return std::ranges::find(all, d) != all.end(); });
  if (!ours) {
    // Read under the lock the trap sets it under: an error of another connection that comes while a
    // trap is put in place waits for the previous handler to be recorded.
    const XErrorHandler previous = std::as_const(error_traps()).with([](const ErrorTraps& t) { return t.previous; });
    return previous ? previous(d, e) : 0;
  }
  t_error_code = e->error_code;
  char text[256] = {};
  XGetErrorText(d, e->error_code, text, sizeof text);
  set_error(text);
  return 0;
}

class Trap {
 public:
  explicit Trap(Display* d) : d_(d) {
    // The handler is swapped under the lock, as it always was (the swap waits for no display).
    error_traps().with([](ErrorTraps& t) {
      if (t.depth++ == 0) t.previous = XSetErrorHandler(on_x_error);
    });
    t_error_code = 0;
  }
  ~Trap() {
    XSync(d_, False);
    error_traps().with([](ErrorTraps& t) {
      if (--t.depth == 0) XSetErrorHandler(t.previous);
    });
  }
  // Whether a request so far failed (waits for the server's answers).
  bool failed() {
    XSync(d_, False);
    return t_error_code != 0;
  }

 private:
  Display* d_;
};

ThreadId os_thread_id() { return static_cast<ThreadId>(::syscall(SYS_gettid)); }

std::u16string to_u16(std::string_view s) { return utf8_to_utf16(s); }

// Reads a property of 32-bit items (CARDINAL, WINDOW, ATOM); empty when absent.
std::vector<unsigned long> read_longs(Display* d, Window w, Atom prop, Atom type, long max = 1024) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, prop, 0, max, False, type, &actual, &format, &n, &after, &data) == Success && data) {
    if (format == 32) out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    XFree(data);
  }
  return out;
}

// The virtual key and extended flag of a keysym, as the low-level hook reports them.
std::pair<std::uint32_t, bool> vk_of_keysym(KeySym ks) {
  if (ks >= XK_a && ks <= XK_z) return {static_cast<std::uint32_t>(0x41 + (ks - XK_a)), false};
  if (ks >= XK_A && ks <= XK_Z) return {static_cast<std::uint32_t>(0x41 + (ks - XK_A)), false};
  if (ks >= XK_0 && ks <= XK_9) return {static_cast<std::uint32_t>(0x30 + (ks - XK_0)), false};
  if (ks >= XK_F1 && ks <= XK_F24) return {static_cast<std::uint32_t>(0x70 + (ks - XK_F1)), false};
  switch (ks) {
    case XK_Control_L:
      return {kVkLControl, false};
    case XK_Control_R:
      return {kVkRControl, true};
    case XK_Shift_L:
      return {kVkLShift, false};
    case XK_Shift_R:
      return {kVkRShift, false};
    case XK_Alt_L:
    case XK_Meta_L:
      return {kVkLMenu, false};
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:
      return {kVkRMenu, true};
    case XK_Super_L:
      return {0x5B, true};
    case XK_Super_R:
      return {0x5C, true};
    case XK_BackSpace:
      return {kVkBack, false};
    case XK_Tab:
      return {0x09, false};
    case XK_Return:
      return {kVkReturn, false};
    case XK_KP_Enter:
      return {kVkReturn, true};
    case XK_Escape:
      return {0x1B, false};
    case XK_space:
      return {0x20, false};
    case XK_Prior:
      return {0x21, true};
    case XK_Next:
      return {0x22, true};
    case XK_End:
      return {0x23, true};
    case XK_Home:
      return {0x24, true};
    case XK_Left:
      return {0x25, true};
    case XK_Up:
      return {0x26, true};
    case XK_Right:
      return {0x27, true};
    case XK_Down:
      return {0x28, true};
    case XK_Insert:
      return {0x2D, true};
    case XK_Delete:
      return {0x2E, true};
    default:
      return {0, false};
  }
}

// The keysym a synthetic virtual-key input stands for; NoSymbol when there is none.
KeySym keysym_of_vk(std::uint16_t vk) {
  if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
  if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  switch (vk) {
    case kVkBack:
      return XK_BackSpace;
    case 0x09:
      return XK_Tab;
    case kVkReturn:
      return XK_Return;
    case 0x10:
    case kVkLShift:
      return XK_Shift_L;
    case kVkRShift:
      return XK_Shift_R;
    case kVkControl:
    case kVkLControl:
      return XK_Control_L;
    case kVkRControl:
      return XK_Control_R;
    case 0x12:
    case kVkLMenu:
      return XK_Alt_L;
    case kVkRMenu:
      return XK_Alt_R;
    case 0x1B:
      return XK_Escape;
    case 0x20:
      return XK_space;
    case 0x25:
      return XK_Left;
    case 0x26:
      return XK_Up;
    case 0x27:
      return XK_Right;
    case 0x28:
      return XK_Down;
    case 0x2E:
      return XK_Delete;
    default:
      return NoSymbol;
  }
}

// The keysym of a Unicode scalar value.
KeySym keysym_of_char(char32_t c) {
  if (c == U'\t') return XK_Tab;
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == 0x08) return XK_BackSpace;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000 | c);
}

bool is_modifier_keysym(KeySym ks) {
  switch (ks) {
    case XK_Shift_L:
    case XK_Shift_R:
    case XK_Control_L:
    case XK_Control_R:
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_Super_L:
    case XK_Super_R:
    case XK_ISO_Level3_Shift:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- state

struct X11Desktop::Impl {
  std::string name;
  Display* req = nullptr;  // requests from any thread, under req_mu
  Display* ev = nullptr;   // the event thread's connection: raw keys and the clipboard owner
  std::mutex req_mu;       // serialises the Xlib calls on `req` (set once, before any thread); guards no value
  std::mutex ev_mu;        // serialises the Xlib calls on `ev` (set once, before any thread); guards no value
  Window root = 0;
  Window clip_window = 0;
  int xi_opcode = 0;
  int wake[2] = {-1, -1};
  std::jthread events;
  std::atomic<bool> stopping{false};

  // atoms
  Atom a_clipboard = 0, a_utf8 = 0, a_targets = 0, a_text = 0, a_plain_utf8 = 0, a_timestamp = 0, a_incr = 0;
  Atom a_property = 0, a_active = 0, a_pid = 0, a_state = 0, a_skip_taskbar = 0, a_skip_pager = 0, a_above = 0;
  Atom a_workarea = 0, a_current_desktop = 0, a_wm_class = 0, a_sent_mark = 0;

  // messages, timers, hooks
  struct Item {
    bool key = false;
    Message msg;
    LowLevelKeyEvent event;
    std::uintptr_t wparam = 0;
  };
  struct Timer {
    WindowHandle window;
    std::uintptr_t id;
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point next;
    ThreadId thread;
  };
  struct Hook {
    HookHandle handle;
    KeyboardHookProc proc;
    void* context;
    ThreadId thread;
  };
  // The threads' message queues and what feeds them; a thread waiting in get_message wakes on every
  // change and looks again.
  struct Messages {
    std::map<ThreadId, std::deque<Item>> queues;
    std::map<WindowHandle, ThreadId> message_windows;
    std::vector<Timer> timers;
    std::vector<Hook> hooks;
    std::uintptr_t next_handle = 0x1000;
  };
  Guarded<Messages> messages;
  const std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  // The time of the user's last input, of its own: every raw event sets it, and a change of it is
  // nothing a waiting message loop looks for.
  Guarded<std::chrono::steady_clock::time_point> last_input{base};
  // The user's own presses seen so far (keys this desktop did not send, other than modifiers and
  // auto-repeat, and the three pointer buttons), and the user's keys held down; both under ev_mu.
  UserPresses user_presses;
  std::set<int> user_keys_down;
  // The same presses by the window they went to: a key to the window with the focus, as the focus
  // events of the top-level windows tell it in order with the keys, a click to the window under the
  // pointer. The windows pressed into longest ago are forgotten first. Under ev_mu.
  struct WindowPresses {
    UserPresses presses;
    std::uint64_t order = 0;
  };
  std::map<Window, WindowPresses> presses_in;
  std::uint64_t presses_order = 0;
  Window focused = None;
  static constexpr std::size_t kPressWindows = 64;

  // Keys this desktop sent and has not yet seen come back as raw events. Each call that sends keys
  // ends with a mark (a property change of the clipboard window) that the server turns into an event
  // after the raw events of those keys: a key still listed when its mark comes back never will (the
  // server dropped it, as it drops the release of a key that is not down), and must not claim a
  // later key of the user's, however long the events took.
  struct Sent {
    int keycode;
    bool press;
    std::uint64_t extra;
    std::uint64_t mark;  // the mark that follows it
  };
  struct SentKeys {
    std::deque<Sent> keys;
    std::uint64_t marks_sent = 0, marks_seen = 0;
  };
  Guarded<SentKeys> sent;

  // the clipboard
  struct Clip {
    bool open = false;
    ThreadId opener = 0;
    std::optional<std::string> content;  // UTF-8 of what we serve while we own the selection
    std::optional<std::u16string> prepared;
  };
  Guarded<Clip> clip;

  // Spare keycodes for characters without a key: bound on demand and left bound (a toolkit that
  // handles the key late still finds its character); the one used longest ago is rebound when all
  // are taken. Cleared when the desktop closes.
  struct Spare {
    int code;
    KeySym bound = NoSymbol;
    std::chrono::steady_clock::time_point used{};
  };
  std::vector<Spare> spare;

  // The keyboard map as the server holds it, read again at every call that sends keys: another
  // program may have loaded a layout since (setxkbmap), and Xlib's own copy on `req` follows only the
  // change notices that connection reads, which it never does. Under req_mu.
  struct Keymap {
    int min = 8, max = 7, per = 0;
    std::vector<KeySym> syms;
    KeySym at(int code, int level) const {
      if (code < min || code > max || level < 0 || level >= per) return NoSymbol;
      return syms[static_cast<std::size_t>((code - min) * per + level)];
    }
    bool empty_at(int code) const {
      for (int i = 0; i < per; ++i)
        if (at(code, i) != NoSymbol) return false;
      return true;
    }
    // The keycode that types `ks` without Shift, else with it; code 0 when no key does.
    std::pair<int, bool> find(KeySym ks) const {
      for (int level = 0; level < 2; ++level)
        for (int code = min; code <= max; ++code)
          if (at(code, level) == ks) return {code, level == 1};
      return {0, false};
    }
    void bind(int code, KeySym ks) {
      for (int i = 0; i < per; ++i) syms[static_cast<std::size_t>((code - min) * per + i)] = i < 2 ? ks : NoSymbol;
    }
  };
  Keymap keymap;
  // Reads the server's map into `keymap` and brings the spare keycodes up to date with it: a binding
  // of ours the map no longer holds is gone, a code a new layout gave keys to is no longer spare, and
  // codes it left empty are. Under req_mu.
  void read_keymap();

  std::uint64_t ms_since_base(std::chrono::steady_clock::time_point t) const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t - base).count());
  }

  void run_events();
  // Handles every event already read from `ev`; called with ev_mu held, under a trap.
  void drain_events();
  void on_raw_key(const XIRawEvent* raw, bool press);
  void count_press(Window window, UserPress kind, bool select);
  // The presses counted so far, every one made before the call included: of all windows (None) or
  // of `window`.
  UserPresses counted_presses(Window window);
  void on_focus(const XFocusChangeEvent& e);
  // The application window the pointer is over; None over the root.
  Window window_under_pointer();
  // Focus changes of every top-level window, those made later included, and the focus as it is now.
  void watch_top_levels();
  void serve_selection(const XSelectionRequestEvent& req);
  bool claim_clipboard();
  Window toplevel_of(Window w);
  Window client_of(Window w);
  std::vector<XRRMonitorInfo> monitors();
  std::optional<Rect> rect_locked(Window w);
  void set_net_state(Window w, Atom a, Atom b, bool on);
  void wake_events() {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake[1], &c, 1);
  }
};

// ---------------------------------------------------------------- opening

bool x11_display_available() {
  const char* d = std::getenv("DISPLAY");
  if (d == nullptr || *d == '\0') return false;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  XCloseDisplay(dpy);
  return true;
}

std::expected<std::unique_ptr<X11Desktop>, std::string> X11Desktop::open(const std::string& display) {
  auto impl = std::make_unique<Impl>();
  const char* name = display.empty() ? nullptr : display.c_str();
  impl->req = XOpenDisplay(name);
  if (impl->req == nullptr)
    return std::unexpected("cannot open the display " + std::string(name ? name : (std::getenv("DISPLAY") ?: "")));
  impl->name = DisplayString(impl->req);
  impl->ev = XOpenDisplay(impl->name.c_str());
  if (impl->ev == nullptr) {
    XCloseDisplay(impl->req);
    return std::unexpected("cannot open a second connection to the display " + impl->name);
  }
  our_connections().with([&](std::vector<Display*>& all) {
    all.push_back(impl->req);
    all.push_back(impl->ev);
  });
  auto fail = [&](std::string why) -> std::expected<std::unique_ptr<X11Desktop>, std::string> {
    our_connections().with([&](std::vector<Display*>& all) {
      std::erase(all, impl->req);
      std::erase(all, impl->ev);
    });
    XCloseDisplay(impl->ev);
    XCloseDisplay(impl->req);
    return std::unexpected(std::move(why));
  };
  int event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(impl->ev, "XInputExtension", &impl->xi_opcode, &event, &error))
    return fail("the display has no XInput extension");
  if (XIQueryVersion(impl->ev, &major, &minor) != Success || (major * 10 + minor) < 20)
    return fail("the display's XInput is older than 2.0");
  int xt_event = 0, xt_error = 0, xt_major = 0, xt_minor = 0;
  if (!XTestQueryExtension(impl->req, &xt_event, &xt_error, &xt_major, &xt_minor))
    return fail("the display has no XTest extension");

  Display* d = impl->req;
  impl->root = DefaultRootWindow(d);
  auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
  impl->a_clipboard = atom("CLIPBOARD");
  impl->a_utf8 = atom("UTF8_STRING");
  impl->a_targets = atom("TARGETS");
  impl->a_text = atom("TEXT");
  impl->a_plain_utf8 = atom("text/plain;charset=utf-8");
  impl->a_timestamp = atom("TIMESTAMP");
  impl->a_incr = atom("INCR");
  impl->a_property = atom("KIVO_SELECTION");
  impl->a_active = atom("_NET_ACTIVE_WINDOW");
  impl->a_pid = atom("_NET_WM_PID");
  impl->a_state = atom("_NET_WM_STATE");
  impl->a_skip_taskbar = atom("_NET_WM_STATE_SKIP_TASKBAR");
  impl->a_skip_pager = atom("_NET_WM_STATE_SKIP_PAGER");
  impl->a_above = atom("_NET_WM_STATE_ABOVE");
  impl->a_workarea = atom("_NET_WORKAREA");
  impl->a_current_desktop = atom("_NET_CURRENT_DESKTOP");
  impl->a_wm_class = XA_WM_CLASS;
  impl->a_sent_mark = atom("KIVO_SENT_MARK");

  // Raw keys, buttons and motion on the root window: the keys for the hooks, all of them for the
  // time of the user's last input.
  Window ev_root = DefaultRootWindow(impl->ev);
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> mask{};
  XISetMask(mask.data(), XI_RawKeyPress);
  XISetMask(mask.data(), XI_RawKeyRelease);
  XISetMask(mask.data(), XI_RawButtonPress);
  XISetMask(mask.data(), XI_RawMotion);
  XIEventMask em{XIAllMasterDevices, static_cast<int>(mask.size()), mask.data()};
  XISelectEvents(impl->ev, ev_root, &em, 1);
  // The clipboard's owner: an unmapped window of the event connection.
  impl->clip_window = XCreateSimpleWindow(impl->ev, ev_root, -10, -10, 1, 1, 0, 0, 0);
  XStoreName(impl->ev, impl->clip_window, "kivo-clipboard");
  XSelectInput(impl->ev, impl->clip_window, PropertyChangeMask);  // the marks after sent keys
  impl->watch_top_levels();
  // A round trip, not a flush: the server has taken the selection before the desktop is handed out,
  // so a key sent through the other connection right away is never missed (its entry among the sent
  // keys would otherwise wait to mark a later key of the user as ours).
  XSync(impl->ev, False);

  // Spare keycodes: codes of the keyboard's range with no keysym at all.
  impl->read_keymap();
  if (::pipe(impl->wake) != 0) return fail("cannot create the event thread's wake-up pipe");
  Impl* raw = impl.get();
  auto thread = spawn("kivo-x11-events", [raw] { raw->run_events(); });
  if (!thread) {
    ::close(impl->wake[0]);
    ::close(impl->wake[1]);
    XDestroyWindow(impl->ev, impl->clip_window);
    return fail("cannot start the X event thread: " + thread.error().message());
  }
  impl->events = std::move(*thread);
  log::info("connected to the X display", {{"display", impl->name}, {"spare_keycodes", impl->spare.size()}}, kTarget);
  return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(impl)));
}

void X11Desktop::Impl::read_keymap() {
  int min_code = 8, max_code = 255, per = 0;
  XDisplayKeycodes(req, &min_code, &max_code);
  KeySym* map = XGetKeyboardMapping(req, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
  if (map == nullptr) return;  // the last map read stands
  keymap.min = min_code;
  keymap.max = max_code;
  keymap.per = per;
  keymap.syms.assign(map, map + static_cast<std::ptrdiff_t>(max_code - min_code + 1) * per);
  XFree(map);
  std::erase_if(spare, [&](Spare& sp) {
    if (sp.bound != NoSymbol && (keymap.at(sp.code, 0) != sp.bound || keymap.at(sp.code, 1) != sp.bound)) {
      log::debug("a spare keycode lost its binding to a new keyboard map", {{"keycode", sp.code}}, kTarget);
      sp.bound = NoSymbol;
    }
    return sp.bound == NoSymbol && !keymap.empty_at(sp.code);
  });
  for (int code = max_code; code > min_code && spare.size() < 32; --code)
    if (keymap.empty_at(code) &&
        std::none_of(spare.begin(), spare.end(), [&](const Spare& sp) { return sp.code == code; }))
      spare.push_back({code});
}

X11Desktop::X11Desktop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Desktop::~X11Desktop() {
  {
    std::lock_guard lk(impl_->req_mu);
    // Only the codes still bound by us: a layout loaded since may have keys of its own there.
    impl_->read_keymap();
    for (auto& sp : impl_->spare)
      if (sp.bound != NoSymbol) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(impl_->req, sp.code, 2, none, 1);
      }
    XSync(impl_->req, False);
  }
  impl_->stopping = true;
  impl_->wake_events();
  if (impl_->events.joinable()) impl_->events.join();
  our_connections().with([&](std::vector<Display*>& all) {
    std::erase(all, impl_->req);
    std::erase(all, impl_->ev);
  });
  XDestroyWindow(impl_->ev, impl_->clip_window);
  XCloseDisplay(impl_->ev);
  XCloseDisplay(impl_->req);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

const std::string& X11Desktop::display_name() const { return impl_->name; }

// ---------------------------------------------------------------- the event thread

void X11Desktop::Impl::run_events() {
  const int fd = ConnectionNumber(ev);
  while (!stopping) {
    int queued = 0;
    {
      std::lock_guard lk(ev_mu);
      {
        Trap trap(ev);
        drain_events();
      }
      // The trap's round trip (or another thread's call on this connection) may have read events
      // into the queue that the socket no longer signals.
      queued = XEventsQueued(ev, QueuedAlready);
    }
    if (queued > 0) continue;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char buf[64];
      [[maybe_unused]] auto n = ::read(wake[0], buf, sizeof buf);
    }
  }
}

void X11Desktop::Impl::drain_events() {
  while (XPending(ev) > 0) {
    XEvent e;
    XNextEvent(ev, &e);
    if (e.type == GenericEvent && e.xcookie.extension == xi_opcode && XGetEventData(ev, &e.xcookie)) {
      const int type = e.xcookie.evtype;
      last_input.with([](auto& t) { t = std::chrono::steady_clock::now(); });
      if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
        on_raw_key(static_cast<const XIRawEvent*>(e.xcookie.data), type == XI_RawKeyPress);
      } else if (type == XI_RawButtonPress) {
        // Buttons 1 to 3 click, select and paste; the wheel (4 to 7) only scrolls.
        const int button = static_cast<const XIRawEvent*>(e.xcookie.data)->detail;
        if (button >= 1 && button <= 3) count_press(window_under_pointer(), UserPress::other, button != 2);
      }
      XFreeEventData(ev, &e.xcookie);
    } else if (e.type == MappingNotify && e.xmapping.request == MappingKeyboard) {
      // A new layout or a binding of ours: the user's keys are read with the map as it is now.
      std::lock_guard lk(req_mu);
      read_keymap();
    } else if (e.type == CreateNotify && e.xcreatewindow.parent == root && e.xcreatewindow.window != clip_window) {
      XSelectInput(ev, e.xcreatewindow.window, FocusChangeMask);
    } else if (e.type == FocusIn || e.type == FocusOut) {
      on_focus(e.xfocus);
    } else if (e.type == SelectionRequest) {
      serve_selection(e.xselectionrequest);
    } else if (e.type == SelectionClear) {
      clip.with([](Clip& c) { c.content.reset(); });  // another program owns the clipboard now
    } else if (e.type == PropertyNotify && e.xproperty.window == clip_window && e.xproperty.atom == a_sent_mark) {
      // Every key sent before this mark that has not come back by now never will.
      sent.with([](SentKeys& s) {
        const std::uint64_t seen = ++s.marks_seen;
        std::erase_if(s.keys, [&](const Sent& k) { return k.mark <= seen; });
      });
    }
  }
}

void X11Desktop::Impl::on_raw_key(const XIRawEvent* raw, bool press) {
  const int keycode = raw->detail;
  LowLevelKeyEvent ev_out;
  bool modifier = false;
  UserPress press_kind = UserPress::other;
  {
    std::lock_guard lk(req_mu);
    const KeySym ks = keymap.at(keycode, 0);
    modifier = is_modifier_keysym(ks);
    press_kind = ks == XK_space || ks == XK_Tab || ks == XK_Return || ks == XK_KP_Enter ? UserPress::blank
                 : (ks >= 0x21 && ks <= 0x7E) || (ks >= 0xA1 && ks <= 0xFF) || (ks & 0xFF000000) == 0x01000000
                     ? UserPress::character
                     : UserPress::other;
    auto [vk, extended] = vk_of_keysym(ks);
    ev_out.vk = vk;
    ev_out.flags = extended ? kLlkhfExtended : 0;
  }
  ev_out.scan = static_cast<std::uint32_t>(keycode > 8 ? keycode - 8 : 0);
  sent.with([&](SentKeys& s) {
    for (auto it = s.keys.begin(); it != s.keys.end(); ++it)
      if (it->keycode == keycode && it->press == press) {
        ev_out.flags |= kLlkhfInjected;
        ev_out.extra_info = it->extra;
        s.keys.erase(it);
        break;
      }
  });
  if ((ev_out.flags & kLlkhfInjected) == 0) {
    if (!press) {
      user_keys_down.erase(keycode);
    } else if (user_keys_down.insert(keycode).second && !modifier) {
      // A key of the user's, not its auto-repeat.
      count_press(focused, press_kind, false);
    }
  }
  const bool alt = ev_out.vk == kVkLMenu || ev_out.vk == kVkRMenu;
  const std::uintptr_t wparam = press ? (alt ? kWmSyskeydown : kWmKeydown) : (alt ? kWmSyskeyup : kWmKeyup);
  messages.with([&](Messages& m) {
    ev_out.time = static_cast<std::uint32_t>(ms_since_base(std::chrono::steady_clock::now()));
    for (auto& h : m.hooks) {
      Item item;
      item.key = true;
      item.event = ev_out;
      item.wparam = wparam;
      m.queues[h.thread].push_back(item);
    }
  });
}

void X11Desktop::Impl::count_press(Window window, UserPress kind, bool select) {
  user_presses.add(kind, select);
  if (window == None) return;
  WindowPresses& w = presses_in[window];
  w.presses.add(kind, select);
  w.order = ++presses_order;
  if (presses_in.size() <= kPressWindows) return;
  auto oldest = presses_in.begin();
  for (auto it = presses_in.begin(); it != presses_in.end(); ++it)
    if (it->second.order < oldest->second.order) oldest = it;
  presses_in.erase(oldest);
}

// The focus entering a top-level window or one inside it makes that window's application window
// the one keys go to; leaving it for another makes none, until the next one is entered. Moves
// within the window, and the pointer's own focus, change nothing.
void X11Desktop::Impl::on_focus(const XFocusChangeEvent& e) {
  if (e.detail == NotifyPointer || e.detail == NotifyPointerRoot || e.detail == NotifyDetailNone) return;
  if (e.type == FocusOut) {
    if (e.detail != NotifyInferior) focused = None;
    return;
  }
  std::lock_guard lk(req_mu);
  Trap trap(req);
  const Window top = toplevel_of(e.window);
  focused = top == None ? None : client_of(top);
  if (trap.failed()) focused = None;  // the window went away meanwhile
}

Window X11Desktop::Impl::window_under_pointer() {
  std::lock_guard lk(req_mu);
  Trap trap(req);
  Window root_return = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(req, root, &root_return, &child, &rx, &ry, &wx, &wy, &mask) || child == None) return None;
  const Window client = client_of(child);
  return trap.failed() ? None : client;
}

void X11Desktop::Impl::watch_top_levels() {
  Trap trap(ev);
  const Window ev_root = DefaultRootWindow(ev);
  XSelectInput(ev, ev_root, SubstructureNotifyMask);  // the windows made from now on
  Window r = None, parent = None, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(ev, ev_root, &r, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i)
      if (children[i] != clip_window) XSelectInput(ev, children[i], FocusChangeMask);
    if (children) XFree(children);
  }
  Window focus = None;
  int revert = 0;
  XGetInputFocus(ev, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == ev_root) return;
  std::lock_guard lk(req_mu);
  Trap req_trap(req);
  const Window top = toplevel_of(focus);
  if (top != None) focused = client_of(top);
}

// ---------------------------------------------------------------- time, errors

const Clock& X11Desktop::clock() const { return system_clock(); }
void X11Desktop::sleep_for(Clock::duration d) { std::this_thread::sleep_for(d); }
std::string X11Desktop::last_error_text() const { return t_last_error; }

// ---------------------------------------------------------------- hooks, message windows, timers

std::optional<std::uintptr_t> X11Desktop::module_handle() { return std::uintptr_t{1}; }

HookHandle X11Desktop::set_keyboard_hook(KeyboardHookProc proc, void* context) {
  if (proc == nullptr) {
    set_error("no hook procedure");
    return 0;
  }
  const ThreadId me = current_thread_id();
  return impl_->messages.with([&](Impl::Messages& m) {
    const HookHandle h = m.next_handle++;
    m.hooks.push_back({h, proc, context, me});
    m.queues[me];
    return h;
  });
}

bool X11Desktop::unhook(HookHandle hook) {
  const auto n = impl_->messages.with(
      [&](Impl::Messages& m) { return std::erase_if(m.hooks, [&](auto& h) { return h.handle == hook; }); });
  if (n == 0) set_error("Invalid hook handle.");
  return n != 0;
}

std::intptr_t X11Desktop::call_next_hook(int, std::uintptr_t, const LowLevelKeyEvent*) { return 0; }

WindowHandle X11Desktop::create_message_window(std::u16string_view) {
  const ThreadId me = current_thread_id();
  return impl_->messages.with([&](Impl::Messages& m) {
    const WindowHandle w = m.next_handle++;
    m.message_windows[w] = me;
    m.queues[me];
    return w;
  });
}

bool X11Desktop::destroy_window(WindowHandle window) {
  const bool known = impl_->messages.with([&](Impl::Messages& m) {
    std::erase_if(m.timers, [&](auto& t) { return t.window == window; });
    return m.message_windows.erase(window) != 0;
  });
  if (!known) set_error("Invalid window handle.");
  return known;
}

bool X11Desktop::set_timer(WindowHandle window, std::uintptr_t id, std::uint32_t period_ms) {
  const bool known = impl_->messages.with([&](Impl::Messages& m) {
    auto w = m.message_windows.find(window);
    if (w == m.message_windows.end()) return false;
    std::erase_if(m.timers, [&](auto& t) { return t.window == window && t.id == id; });
    const auto period = std::chrono::milliseconds(std::max<std::uint32_t>(period_ms, 10));
    m.timers.push_back({window, id, period, std::chrono::steady_clock::now() + period, w->second});
    return true;
  });
  if (!known) set_error("Invalid window handle.");
  return known;
}

bool X11Desktop::kill_timer(WindowHandle window, std::uintptr_t id) {
  return impl_->messages.with([&](Impl::Messages& m) {
    return std::erase_if(m.timers, [&](auto& t) { return t.window == window && t.id == id; }) != 0;
  });
}

bool X11Desktop::register_session_notification(WindowHandle) {
  set_error("session lock notifications are not available on an X11 desktop");
  return false;
}
bool X11Desktop::unregister_session_notification(WindowHandle) { return true; }

int X11Desktop::get_message(Message& out) {
  const ThreadId me = current_thread_id();
  using SteadyClock = std::chrono::steady_clock;
  // One look under the lock: the next item of this thread's queue (its due timers queued first when
  // the queue is empty), with the hooks that see it when it is a key; or, with nothing to take, the
  // time of its next timer (none: it has none).
  struct Look {
    std::optional<Impl::Item> item;
    std::vector<Impl::Hook> hooks;
    std::optional<SteadyClock::time_point> next;
  };
  const auto look = [&](Impl::Messages& m) {
    Look l;
    auto& q = m.queues[me];
    if (q.empty()) {
      const auto now = SteadyClock::now();
      for (auto& t : m.timers) {
        if (t.thread != me) continue;
        if (t.next <= now) {
          q.push_back({false, Message{t.window, kWmTimer, t.id, 0}, {}, 0});
          t.next = now + t.period;
        }
        if (!l.next || t.next < *l.next) l.next = t.next;
      }
    }
    if (q.empty()) return l;
    l.item = q.front();
    q.pop_front();
    if (l.item->key) {
      for (auto& h : m.hooks)
        if (h.thread == me) l.hooks.push_back(h);
    } else if (l.item->msg.message == kWmQuit) {
      m.queues.erase(me);
    }
    return l;
  };
  Look l = impl_->messages.with(look);
  for (;;) {
    if (l.item && !l.item->key) {
      out = l.item->msg;
      return out.message == kWmQuit ? 0 : 1;
    }
    if (l.item) {
      // A low-level key event: every hook of this thread sees it, outside the lock.
      for (auto& h : l.hooks) h.proc(h.context, 0, l.item->wparam, &l.item->event);
      l = impl_->messages.with(look);
      continue;
    }
    // Nothing for this thread: it waits for an item, or a timer earlier than the one it waits for,
    // and looks again under the lock the wait ended with.
    const auto next = l.next;
    const auto woken = [&](const Impl::Messages& m) {
      if (auto q = m.queues.find(me); q != m.queues.end() && !q->second.empty()) return true;
      return std::ranges::any_of(m.timers,
                                 [&](const Impl::Timer& t) { return t.thread == me && (!next || t.next < *next); });
    };
    if (next)
      l = impl_->messages.wait_until(system_clock(), *next, woken, look);
    else
      l = impl_->messages.wait(woken, look);
  }
}

void X11Desktop::dispatch_message(const Message&) {}

bool X11Desktop::post_thread_message(ThreadId thread, std::uint32_t message) {
  const bool known = impl_->messages.with([&](Impl::Messages& m) {
    auto q = m.queues.find(thread);
    if (q == m.queues.end()) return false;
    q->second.push_back({false, Message{0, message, 0, 0}, {}, 0});
    return true;
  });
  if (!known) set_error("Invalid thread identifier.");
  return known;
}

ThreadId X11Desktop::current_thread_id() { return os_thread_id(); }

std::optional<std::uint32_t> X11Desktop::last_input_tick() {
  return static_cast<std::uint32_t>(impl_->ms_since_base(impl_->last_input.copy()));
}

UserPresses X11Desktop::user_presses() { return impl_->counted_presses(None); }

UserPresses X11Desktop::user_presses_in(WindowHandle window) {
  return window == 0 ? UserPresses{} : impl_->counted_presses(static_cast<Window>(window));
}

UserPresses X11Desktop::Impl::counted_presses(Window window) {
  UserPresses n;
  {
    std::lock_guard lk(ev_mu);
    // A round trip first: every event the server made before this call is then read and counted.
    Trap trap(ev);
    XSync(ev, False);
    drain_events();
    if (window == None) {
      n = user_presses;
    } else if (auto it = presses_in.find(window); it != presses_in.end()) {
      n = it->second.presses;
    }
  }
  // The trap's own round trip may have read events the socket no longer signals: the event thread
  // looks at the queue again.
  wake_events();
  return n;
}

std::uint64_t X11Desktop::tick_count64() { return impl_->ms_since_base(std::chrono::steady_clock::now()); }

// ---------------------------------------------------------------- typing

std::uint32_t X11Desktop::send_input(std::span<const KeyInput> inputs) {
  Impl& m = *impl_;
  std::lock_guard lk(m.req_mu);
  Display* d = m.req;
  Trap trap(d);
  std::uint32_t delivered = 0;

  bool any_key = false;
  auto key = [&](int code, bool press, std::uint64_t extra) {
    m.sent.with([&](Impl::SentKeys& s) { s.keys.push_back({code, press, extra, s.marks_sent + 1}); });
    any_key = true;
    XTestFakeKeyEvent(d, static_cast<unsigned>(code), press ? True : False, CurrentTime);
  };
  // The keycode and shift level that type `ks`: a key of the layout, else a spare keycode.
  auto code_for = [&](KeySym ks) -> std::pair<int, bool> {
    const auto now = std::chrono::steady_clock::now();
    for (auto& sp : m.spare)
      if (sp.bound == ks) {
        sp.used = now;
        return {sp.code, false};
      }
    if (auto found = m.keymap.find(ks); found.first != 0) return found;
    if (m.spare.empty()) return {0, false};
    auto lru = std::min_element(m.spare.begin(), m.spare.end(), [](auto& a, auto& b) { return a.used < b.used; });
    // A key typed a moment ago may not have been read by its window yet: let it be read before its
    // keycode changes meaning.
    constexpr auto kSettle = std::chrono::milliseconds(250);
    if (lru->bound != NoSymbol && now - lru->used < kSettle) {
      XSync(d, False);
      std::this_thread::sleep_for(kSettle - (now - lru->used));
    }
    KeySym both[2] = {ks, ks};
    XChangeKeyboardMapping(d, lru->code, 2, both, 1);
    XSync(d, False);
    m.keymap.bind(lru->code, ks);
    lru->bound = ks;
    lru->used = std::chrono::steady_clock::now();
    return {lru->code, false};
  };

  m.read_keymap();
  // Modifiers the user holds would turn typed characters into shortcuts: lift them for the call.
  std::vector<int> lifted;
  const bool has_chars = std::any_of(inputs.begin(), inputs.end(), [](auto& in) {
    return (in.flags & kKeyeventfUnicode) || keysym_of_vk(in.vk) == XK_BackSpace || keysym_of_vk(in.vk) == XK_Return;
  });
  if (has_chars) {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (int code = 8; code < 256; ++code)
      if (keys[code / 8] & (1 << (code % 8)))
        if (is_modifier_keysym(m.keymap.at(code, 0))) lifted.push_back(code);
    for (int code : lifted) key(code, false, kInjectionTag);
  }

  const int shift = m.keymap.find(XK_Shift_L).first;
  char16_t high = 0;                                   // the first half of a pending surrogate pair; 0: none
  std::map<std::uint32_t, std::pair<int, bool>> down;  // unit or vk -> the code pressed for it
  for (const KeyInput& in : inputs) {
    const bool up = in.flags & kKeyeventfKeyup;
    bool ok = true;
    if (in.flags & kKeyeventfUnicode) {
      const char16_t unit = static_cast<char16_t>(in.scan);
      char32_t c = unit;
      const std::uint32_t slot = 0x10000u | unit;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // The first half of a pair: the character is typed with the second half.
        if (!up) high = unit;
        ++delivered;
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (high == 0) {
          ++delivered;  // an unpaired half types nothing
          continue;
        }
        c = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00);
        if (up) high = 0;
      }
      if (!up) {
        auto [code, shifted] = code_for(keysym_of_char(c));
        if (code == 0) {
          ok = false;
        } else {
          if (shifted && shift) key(shift, true, in.extra_info);
          key(code, true, in.extra_info);
          down[slot] = {code, shifted};
        }
      } else if (auto it = down.find(slot); it != down.end()) {
        key(it->second.first, false, in.extra_info);
        if (it->second.second && shift) key(shift, false, in.extra_info);
        down.erase(it);
      }
    } else {
      const KeySym ks = keysym_of_vk(in.vk);
      const int kc = ks == NoSymbol ? 0 : m.keymap.find(ks).first;
      if (kc == 0)
        ok = false;
      else
        key(kc, !up, in.extra_info);
    }
    if (!ok) {
      set_error("no key can type this input on the current keyboard layout");
      break;
    }
    ++delivered;
  }
  for (auto& [slot, code] : down) key(code.first, false, kInjectionTag);
  for (int code : lifted) key(code, true, kInjectionTag);
  if (any_key) {
    long mark = m.sent.with([](Impl::SentKeys& s) { return static_cast<long>(++s.marks_sent); });
    XChangeProperty(d, m.clip_window, m.a_sent_mark, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&mark), 1);
  }
  XSync(d, False);
  if (trap.failed()) return 0;
  return delivered;
}

// ---------------------------------------------------------------- the clipboard

void X11Desktop::Impl::serve_selection(const XSelectionRequestEvent& r) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = r.display;
  reply.requestor = r.requestor;
  reply.selection = r.selection;
  reply.target = r.target;
  reply.time = r.time;
  reply.property = None;
  const Atom property = r.property == None ? r.target : r.property;
  const std::optional<std::string> content = clip.with([](const Clip& c) { return c.content; });
  if (r.selection == a_clipboard && content) {
    if (r.target == a_targets) {
      Atom targets[] = {a_targets, a_utf8, a_plain_utf8, a_text, XA_STRING, a_timestamp};
      XChangeProperty(ev, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(targets), std::size(targets));
      reply.property = property;
    } else if (r.target == a_utf8 || r.target == a_plain_utf8 || r.target == a_text || r.target == XA_STRING) {
      // Content larger than one request is refused rather than cut.
      const long max = XExtendedMaxRequestSize(ev) ? XExtendedMaxRequestSize(ev) : XMaxRequestSize(ev);
      if (static_cast<long>(content->size()) < max * 4 - 256) {
        XChangeProperty(ev, r.requestor, property, r.target == XA_STRING ? XA_STRING : a_utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(content->data()), static_cast<int>(content->size()));
        reply.property = property;
      }
    } else if (r.target == a_timestamp) {
      long t = CurrentTime;
      XChangeProperty(ev, r.requestor, property, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&t),
                      1);
      reply.property = property;
    }
  }
  XSendEvent(ev, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(ev);
}

bool X11Desktop::Impl::claim_clipboard() {
  std::lock_guard lk(ev_mu);
  Trap trap(ev);
  XSetSelectionOwner(ev, a_clipboard, clip_window, CurrentTime);
  const bool ours = XGetSelectionOwner(ev, a_clipboard) == clip_window;
  if (!ours) set_error("another program kept the clipboard");
  const bool ok = ours && !trap.failed();
  wake_events();  // the round trips may have queued events for the event thread
  return ok;
}

bool X11Desktop::open_clipboard() {
  const ThreadId me = current_thread_id();
  const bool opened = impl_->clip.with([&](Impl::Clip& c) {
    if (c.open && c.opener != me) return false;
    c.open = true;
    c.opener = me;
    return true;
  });
  if (!opened) set_error("Access is denied: the clipboard is open on another thread.");
  return opened;
}

void X11Desktop::close_clipboard() {
  impl_->clip.with([](Impl::Clip& c) {
    c.open = false;
    c.opener = 0;
  });
}

bool X11Desktop::empty_clipboard() {
  impl_->clip.with([](Impl::Clip& c) { c.content.reset(); });
  // Owning the selection with nothing to serve is the empty clipboard.
  return impl_->claim_clipboard();
}

namespace {

// Reads the CLIPBOARD selection's text through a connection of its own, waiting at most a second
// for the owner's answer.
std::optional<std::string> read_foreign_clipboard(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> out;
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom prop = XInternAtom(d, "KIVO_SELECTION", False), incr = XInternAtom(d, "INCR", False);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Waits for an event of `type` on our window; false at the deadline.
  auto wait_for = [&](int type, XEvent& e) {
    for (;;) {
      while (XPending(d) > 0) {
        XNextEvent(d, &e);
        if (e.type == type && e.xany.window == w) {
          if (type != PropertyNotify || (e.xproperty.atom == prop && e.xproperty.state == PropertyNewValue))
            return true;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    }
  };
  auto take = [&](std::string& into, Atom& type) {
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = XGetWindowProperty(d, w, prop, 0, 0x7fffffff, True, AnyPropertyType, &type, &format, &n, &after, &data) ==
              Success;
    if (ok && data && format == 8) into.append(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return ok;
  };
  for (Atom target : {utf8, static_cast<Atom>(XA_STRING)}) {
    XConvertSelection(d, clipboard, target, prop, w, CurrentTime);
    XEvent e;
    if (!wait_for(SelectionNotify, e)) break;
    if (e.xselection.property == None) continue;
    std::string text;
    Atom type = None;
    if (!take(text, type)) break;
    if (type == incr) {
      // The owner sends the content in parts, each announced by a new property value.
      text.clear();
      for (;;) {
        if (!wait_for(PropertyNotify, e)) return XDestroyWindow(d, w), XCloseDisplay(d), std::nullopt;
        std::string part;
        Atom t2 = None;
        if (!take(part, t2)) break;
        if (part.empty()) break;
        text += part;
      }
    }
    if (target == XA_STRING) {
      // Latin-1 to UTF-8.
      std::string u;
      for (unsigned char c : text) {
        if (c < 0x80) {
          u += static_cast<char>(c);
        } else {
          u += static_cast<char>(0xC0 | (c >> 6));
          u += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      text = std::move(u);
    }
    out = std::move(text);
    break;
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return out;
}

}  // namespace

std::optional<std::u16string> X11Desktop::clipboard_text() {
  Window owner = None;
  {
    std::lock_guard lk(impl_->req_mu);
    owner = XGetSelectionOwner(impl_->req, impl_->a_clipboard);
  }
  if (owner == None) return std::nullopt;
  if (owner == impl_->clip_window) {
    return impl_->clip.with([](const Impl::Clip& c) -> std::optional<std::u16string> {
      if (!c.content) return std::nullopt;
      return to_u16(*c.content);
    });
  }
  auto text = read_foreign_clipboard(impl_->name);
  if (!text) return std::nullopt;
  return to_u16(*text);
}

ClipboardWrite X11Desktop::prepare_clipboard_text(std::u16string_view units) {
  std::u16string u(units);
  while (!u.empty() && u.back() == u'\0') u.pop_back();
  impl_->clip.with([&](Impl::Clip& c) { c.prepared = std::move(u); });
  return ClipboardWrite::ok;
}

ClipboardWrite X11Desktop::set_clipboard_text() {
  const bool prepared = impl_->clip.with([](Impl::Clip& c) {
    if (!c.prepared) return false;
    c.content = utf16_to_utf8_lossy(*c.prepared);
    c.prepared.reset();
    return true;
  });
  if (!prepared) {
    set_error("nothing was prepared for the clipboard");
    return ClipboardWrite::set_failed;
  }
  if (!impl_->claim_clipboard()) {
    impl_->clip.with([](Impl::Clip& c) { c.content.reset(); });
    return ClipboardWrite::set_failed;
  }
  return ClipboardWrite::ok;
}

void X11Desktop::discard_clipboard_text() {
  impl_->clip.with([](Impl::Clip& c) { c.prepared.reset(); });
}

// ---------------------------------------------------------------- windows and processes

// The top-level window `w` lies in (its ancestor whose parent is the root).
Window X11Desktop::Impl::toplevel_of(Window w) {
  for (int depth = 0; depth < 64 && w != None && w != root; ++depth) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(req, w, &r, &parent, &children, &n)) return None;
    if (children) XFree(children);
    if (parent == root || parent == None) return w;
    w = parent;
  }
  return w;
}

// The application's own window at or below top-level `w` (the one with WM_CLASS; a window manager's
// frame holds the client inside it).
Window X11Desktop::Impl::client_of(Window w) {
  XClassHint hint{};
  if (XGetClassHint(req, w, &hint)) {
    XFree(hint.res_name);
    XFree(hint.res_class);
    return w;
  }
  Window r = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(req, w, &r, &parent, &children, &n)) return w;
  Window found = w;
  for (unsigned i = 0; i < n; ++i) {
    XClassHint h{};
    if (XGetClassHint(req, children[i], &h)) {
      XFree(h.res_name);
      XFree(h.res_class);
      found = children[i];
      break;
    }
  }
  if (children) XFree(children);
  return found;
}

WindowHandle X11Desktop::foreground_window() {
  std::lock_guard lk(impl_->req_mu);
  Display* d = impl_->req;
  Trap trap(d);
  auto active = read_longs(d, impl_->root, impl_->a_active, XA_WINDOW, 1);
  if (!active.empty() && active[0] != 0) return static_cast<WindowHandle>(active[0]);
  // No window manager says which window is active: the one with the input focus.
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == impl_->root) return 0;
  Window top = impl_->toplevel_of(focus);
  if (top == None || trap.failed()) return 0;
  return static_cast<WindowHandle>(impl_->client_of(top));
}

std::pair<ThreadId, std::uint32_t> X11Desktop::window_thread_process_id(WindowHandle window) {
  if (window == 0) return {0, 0};
  std::lock_guard lk(impl_->req_mu);
  Trap trap(impl_->req);
  auto pid = read_longs(impl_->req, static_cast<Window>(window), impl_->a_pid, XA_CARDINAL, 1);
  if (pid.empty() || pid[0] == 0) return {0, 0};
  // X has no owning thread; the process id stands for both.
  return {static_cast<ThreadId>(pid[0]), static_cast<std::uint32_t>(pid[0])};
}

std::optional<std::string> X11Desktop::text_before_caret(WindowHandle window) {
  const std::uint32_t pid = window_thread_process_id(window).second;
  if (pid == 0) return std::nullopt;
  // The accessibility bus names itself on the root window when it starts.
  std::string bus;
  {
    std::lock_guard lk(impl_->req_mu);
    Trap trap(impl_->req);
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(impl_->req, impl_->root, XInternAtom(impl_->req, "AT_SPI_BUS", False), 0, 1024, False,
                           AnyPropertyType, &actual, &format, &n, &after, &data) == Success &&
        data) {
      if (format == 8) bus.assign(reinterpret_cast<const char*>(data), n);
      XFree(data);
    }
  }
  return x11::text_before_caret_of(pid, bus, 8);
}

std::optional<std::u16string> X11Desktop::process_image_path(std::uint32_t pid) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) {
    set_error(ec.message());
    return std::nullopt;
  }
  return to_u16(exe.string());
}

std::optional<std::u16string> X11Desktop::window_class_name(WindowHandle window) {
  if (window == 0) return std::nullopt;
  std::lock_guard lk(impl_->req_mu);
  Trap trap(impl_->req);
  XClassHint hint{};
  if (!XGetClassHint(impl_->req, static_cast<Window>(window), &hint)) {
    set_error("the window has no WM_CLASS");
    return std::nullopt;
  }
  std::optional<std::u16string> out;
  if (hint.res_class) out = to_u16(hint.res_class);
  XFree(hint.res_name);
  XFree(hint.res_class);
  return out;
}

std::vector<XRRMonitorInfo> X11Desktop::Impl::monitors() {
  std::vector<XRRMonitorInfo> out;
  int n = 0;
  XRRMonitorInfo* info = XRRGetMonitors(req, root, True, &n);
  if (info) {
    out.assign(info, info + n);
    for (auto& m : out) m.outputs = nullptr;
    XRRFreeMonitors(info);
  }
  if (out.empty()) {
    XRRMonitorInfo whole{};
    Screen* s = DefaultScreenOfDisplay(req);
    whole.width = WidthOfScreen(s);
    whole.height = HeightOfScreen(s);
    whole.mwidth = WidthMMOfScreen(s);
    whole.mheight = HeightMMOfScreen(s);
    whole.primary = True;
    out.push_back(whole);
  }
  return out;
}

std::optional<Rect> X11Desktop::Impl::rect_locked(Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(req, w, &a)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(req, w, root, 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{x, y, x + a.width, y + a.height};
}

MonitorHandle X11Desktop::monitor_from_window(WindowHandle window) {
  std::lock_guard lk(impl_->req_mu);
  Trap trap(impl_->req);
  auto mons = impl_->monitors();
  std::optional<Rect> r;
  if (window != 0) r = impl_->rect_locked(static_cast<Window>(window));
  if (trap.failed()) r.reset();
  std::size_t best = 0;
  if (!r) {
    for (std::size_t i = 0; i < mons.size(); ++i)
      if (mons[i].primary) best = i;
    return best + 1;
  }
  // The monitor with the window's centre, else the nearest one.
  const long cx = (r->left + r->right) / 2, cy = (r->top + r->bottom) / 2;
  long best_dist = -1;
  for (std::size_t i = 0; i < mons.size(); ++i) {
    const auto& m = mons[i];
    const long dx = cx < m.x ? m.x - cx : (cx >= m.x + m.width ? cx - (m.x + m.width - 1) : 0);
    const long dy = cy < m.y ? m.y - cy : (cy >= m.y + m.height ? cy - (m.y + m.height - 1) : 0);
    const long dist = dx * dx + dy * dy;
    if (best_dist < 0 || dist < best_dist) {
      best_dist = dist;
      best = i;
    }
  }
  return best + 1;
}

std::optional<MonitorInfo> X11Desktop::monitor_info(MonitorHandle monitor) {
  std::lock_guard lk(impl_->req_mu);
  Trap trap(impl_->req);
  auto mons = impl_->monitors();
  if (monitor == 0 || monitor > mons.size()) {
    set_error("Invalid monitor handle.");
    return std::nullopt;
  }
  const auto& m = mons[monitor - 1];
  MonitorInfo info;
  info.monitor = Rect{m.x, m.y, m.x + m.width, m.y + m.height};
  info.work = info.monitor;
  // The window manager's work area (of the current desktop), cut to the monitor.
  auto areas = read_longs(impl_->req, impl_->root, impl_->a_workarea, XA_CARDINAL);
  auto current = read_longs(impl_->req, impl_->root, impl_->a_current_desktop, XA_CARDINAL, 1);
  const std::size_t at = (current.empty() ? 0 : current[0]) * 4;
  if (areas.size() >= at + 4) {
    Rect wa{static_cast<std::int32_t>(areas[at]), static_cast<std::int32_t>(areas[at + 1]),
            static_cast<std::int32_t>(areas[at] + areas[at + 2]),
            static_cast<std::int32_t>(areas[at + 1] + areas[at + 3])};
    Rect cut{std::max(wa.left, info.monitor.left), std::max(wa.top, info.monitor.top),
             std::min(wa.right, info.monitor.right), std::min(wa.bottom, info.monitor.bottom)};
    if (cut.left < cut.right && cut.top < cut.bottom) info.work = cut;
  }
  return info;
}

std::optional<std::uint32_t> X11Desktop::monitor_dpi(MonitorHandle monitor) {
  std::lock_guard lk(impl_->req_mu);
  auto mons = impl_->monitors();
  if (monitor == 0 || monitor > mons.size()) {
    set_error("Invalid monitor handle.");
    return std::nullopt;
  }
  const auto& m = mons[monitor - 1];
  if (m.mwidth <= 0) return 96;
  return static_cast<std::uint32_t>(static_cast<double>(m.width) * 25.4 / m.mwidth + 0.5);
}

std::optional<Rect> X11Desktop::window_rect(WindowHandle window) {
  std::lock_guard lk(impl_->req_mu);
  Trap trap(impl_->req);
  auto r = impl_->rect_locked(static_cast<Window>(window));
  if (trap.failed()) return std::nullopt;
  return r;
}

std::uint32_t X11Desktop::window_ex_style(WindowHandle window) {
  std::lock_guard lk(impl_->req_mu);
  Display* d = impl_->req;
  Trap trap(d);
  const Window w = static_cast<Window>(window);
  std::uint32_t style = 0;
  if (XWMHints* h = XGetWMHints(d, w)) {
    if ((h->flags & InputHint) && !h->input) style |= kWsExNoactivate;
    XFree(h);
  }
  auto state = read_longs(d, w, impl_->a_state, XA_ATOM);
  if (std::find(state.begin(), state.end(), impl_->a_skip_taskbar) != state.end()) style |= kWsExToolwindow;
  // An input shape with no rectangle at all lets every click through (an unset one is the window).
  int count = -1, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  if (count == 0) style |= kWsExTransparent;
  if (trap.failed()) return 0;
  return style;
}

void X11Desktop::Impl::set_net_state(Window w, Atom a, Atom b, bool on) {
  XWindowAttributes attr{};
  XGetWindowAttributes(req, w, &attr);
  if (attr.map_state != IsUnmapped) {
    // A mapped window's state belongs to the window manager: ask it.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = a_state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(a);
    e.xclient.data.l[2] = static_cast<long>(b);
    e.xclient.data.l[3] = 1;
    XSendEvent(req, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }
  // And the property itself, which is what a window without a manager (and the next map) goes by.
  auto state = read_longs(req, w, a_state, XA_ATOM);
  std::erase_if(state, [&](unsigned long x) { return x == a || (b != None && x == b); });
  if (on) {
    state.push_back(a);
    if (b != None) state.push_back(b);
  }
  XChangeProperty(req, w, a_state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state.data()),
                  static_cast<int>(state.size()));
}

void X11Desktop::set_window_ex_style(WindowHandle window, std::uint32_t style) {
  std::lock_guard lk(impl_->req_mu);
  Display* d = impl_->req;
  Trap trap(d);
  const Window w = static_cast<Window>(window);
  XWMHints hints{};
  if (XWMHints* h = XGetWMHints(d, w)) {
    hints = *h;
    XFree(h);
  }
  hints.flags |= InputHint;
  hints.input = (style & kWsExNoactivate) ? False : True;
  XSetWMHints(d, w, &hints);
  impl_->set_net_state(w, impl_->a_skip_taskbar, impl_->a_skip_pager, (style & kWsExToolwindow) != 0);
  if (style & kWsExTransparent)
    XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  else
    XShapeCombineMask(d, w, ShapeInput, 0, 0, None, ShapeSet);
  XFlush(d);
}

bool X11Desktop::set_window_pos_topmost(WindowHandle window, std::int32_t x, std::int32_t y, std::uint32_t flags) {
  std::lock_guard lk(impl_->req_mu);
  Display* d = impl_->req;
  Trap trap(d);
  const Window w = static_cast<Window>(window);
  impl_->set_net_state(w, impl_->a_above, None, true);
  XMoveWindow(d, w, x, y);
  if (flags & kSwpShowwindow) XMapRaised(d, w);
  XRaiseWindow(d, w);
  if (!(flags & kSwpNoactivate)) XSetInputFocus(d, w, RevertToParent, CurrentTime);
  return !trap.failed();
}

void X11Desktop::hide_window(WindowHandle window) {
  std::lock_guard lk(impl_->req_mu);
  Trap trap(impl_->req);
  XUnmapWindow(impl_->req, static_cast<Window>(window));
}

// ---------------------------------------------------------------- scheduling

bool X11Desktop::raise_thread_priority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (::setpriority(PRIO_PROCESS, tid, std::max(now - 2, -20)) != 0) {
    set_error(std::strerror(errno));
    return false;
  }
  return true;
}

// Linux has no per-thread execution-speed throttling to turn off.
bool X11Desktop::disable_power_throttling() { return true; }

}  // namespace kivo::platform
