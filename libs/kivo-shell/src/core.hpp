#pragma once
// The shell's shared records: windows, tray and monitors behind one lock, the managed state, the
// event listeners, the pages connected to the backend, and the queue of work served by the loop.
// A window-system backend (GTK) mirrors the records into real windows; without one the shell is
// headless and the records are all there is.
#include <atomic>
#include <deque>
#include <set>
#include <thread>
#include <unordered_map>

#include "kivo/core/guarded.hpp"
#include "kivo/shell/headless.hpp"
#include "kivo/shell/shell.hpp"

namespace kivo::shell {

struct Window::State {
  std::weak_ptr<Core> core;
  std::string label;
  WindowConfig config;
  NativeHandle handle = 0;
  // Read and written only inside the core's records' with() (Core::records).
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool destroyed = false;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition restore_position;
  PhysicalSize restore_size;
  std::vector<WindowEventHandler> handlers;
  // The backend's own record of the window (main thread only).
  std::shared_ptr<void> native;
};

struct MenuItem::State {
  std::string id;
  std::weak_ptr<Core> core;
  struct Look {
    std::string text;
    bool enabled = true;
  };
  Guarded<Look> look;
};

struct TrayIcon::State {
  std::string id;
  std::weak_ptr<Core> core;
  struct Look {
    std::optional<std::string> tooltip;
    Image icon;
    Menu menu;
    bool menu_on_left_click = true;
  };
  Guarded<Look> look;
  std::function<void(const AppHandle&, const MenuEvent&)> on_menu_event;
  std::function<void(const AppHandle&, const TrayIconEvent&)> on_tray_icon_event;
  std::shared_ptr<void> native;
};

// One page connected to the backend: a web view of a window, or a socket of the test transport.
struct PageSink {
  std::string label;                      // the window the page belongs to
  Guarded<std::set<std::string>> events;  // the events the page listens to
  // Delivers one envelope (JSON text) to the page; callable from any thread.
  std::function<void(std::string text)> send;
  // The page's messages being read off the loop; while there are any, the next ones go the same
  // way, so the page's messages are served in the order it sent them.
  std::atomic<std::size_t> read_off_loop{0};
};

// What a window system does for the shell; every call runs on the main thread.
class Backend {
 public:
  virtual ~Backend() = default;
  // Makes the real window of a record; answers its native handle (0 when the backend has none).
  virtual Result<NativeHandle> create_window(const std::shared_ptr<Window::State>& w) = 0;
  virtual void destroy_window(const std::shared_ptr<Window::State>& w) = 0;
  virtual void show(const std::shared_ptr<Window::State>& w) = 0;
  virtual void hide(const std::shared_ptr<Window::State>& w) = 0;
  virtual void set_focus(const std::shared_ptr<Window::State>& w) = 0;
  virtual void move(const std::shared_ptr<Window::State>& w, PhysicalPosition p) = 0;
  virtual void resize(const std::shared_ptr<Window::State>& w, PhysicalSize s) = 0;
  virtual void maximize(const std::shared_ptr<Window::State>& w) = 0;
  virtual void unminimize(const std::shared_ptr<Window::State>& w) = 0;
  virtual Result<void> create_tray(const std::shared_ptr<TrayIcon::State>& t) = 0;
  virtual void update_tray(const std::shared_ptr<TrayIcon::State>& t) = 0;
  virtual void update_menu_item(const std::shared_ptr<MenuItem::State>& m) = 0;
  // The loop: `wake` (any thread) makes a blocked `iterate` return; `iterate` serves the window
  // system's own events once, blocking until there are some.
  virtual void wake() = 0;
  virtual void iterate() = 0;
  // The loop has ended: what the backend wrote outside the process (the tray's icons) goes.
  virtual void end() {}
};

struct Core {
  // The window, tray and monitor records, the faults scripted on them and the URI schemes. The
  // windows' own fields that say so are reached only inside records' with() too.
  struct Records {
    std::vector<std::shared_ptr<Window::State>> windows;
    std::vector<std::shared_ptr<TrayIcon::State>> trays;
    std::vector<Monitor> monitors;
    std::optional<std::size_t> primary;
    std::int32_t overshoot = 0;
    Faults faults;
    NativeHandle next_handle = 0x10010;
    std::map<std::string, AsyncUriHandler> schemes;  // synchronous handlers are wrapped
  };
  Guarded<Records> records;
  Context context;

  Guarded<std::unordered_map<std::type_index, std::shared_ptr<void>>> states;
  using Listeners = std::vector<std::pair<std::string, EventListener>>;
  Guarded<Listeners> listeners;
  Guarded<std::vector<std::weak_ptr<PageSink>>> pages;

  Builder::SetupHook setup;
  WindowEventHandler window_hook;
  InvokeHandler invoke;
  CallHandler call;
  std::function<NativeHandle(const WindowConfig&)> native_factory;
  std::shared_ptr<Backend> backend;

  // The work the loop serves, and its end.
  struct Queue {
    std::deque<std::function<void()>> tasks;
    bool ended = false;
    std::optional<int> exit_code;
  };
  Guarded<Queue> queue;
  bool started = false;
  RunEventHandler run_hook;
  App* app = nullptr;
  std::thread::id loop_thread;  // the thread that runs the loop (set when it starts)

  bool post(std::function<void()> fn) {
    const bool queued = queue.with([&](Queue& q) {
      if (q.ended) return false;
      q.tasks.push_back(std::move(fn));
      return true;
    });
    if (!queued) return false;
    if (backend) backend->wake();
    return true;
  }
};

// Shared with the backends and the transport.
void deliver_window_event(const std::shared_ptr<Core>& core, const std::shared_ptr<Window::State>& w, WindowEvent ev);
std::shared_ptr<Window::State> find_window(const Core::Records& r, std::string_view label);

// Pages.
void attach_page(Core& core, const std::shared_ptr<PageSink>& page);
// Handles one envelope a page sent, on the loop's thread. `window_op` serves the built-in window
// operations of the page's window (answers the value or the error text; it is called on the loop's
// thread, possibly after the window is gone); the reply goes back through the page's `send`. The
// window's entry is looked up first and its message bounds held while the text is read; a message
// longer than `kReadOnLoopBytes` is read on a thread of its own and served when it has been read.
using WindowOpHandler = std::function<std::expected<nlohmann::ordered_json, std::string>(std::string_view op)>;
void handle_page_message(const AppHandle& app, const std::shared_ptr<PageSink>& page, std::string_view text,
                         WindowOpHandler window_op);
// A message this long is read within a few milliseconds, however dense its values.
inline constexpr std::size_t kReadOnLoopBytes = std::size_t(64) << 10;
// The bound in bytes on the messages of the window `label`; none for a window the configuration
// does not know. A transport that can measure a message before copying it refuses a longer one on
// its opening alone.
std::optional<std::size_t> page_message_bound(const AppHandle& app, std::string_view label);
// A message refused on what the transport saw of it before it was read, answered (with the id its
// `opening` gives) as if read: too long for its window, or not a text (a lone surrogate, which the
// conversion to UTF-8 would have cut it at).
enum class UnreadMessage : std::uint8_t { too_long, not_text };
void refuse_page_message(const AppHandle& app, const std::shared_ptr<PageSink>& page, std::string_view opening,
                         UnreadMessage why);
// The envelope of one event, as every page receives it.
std::string event_envelope(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace kivo::shell
