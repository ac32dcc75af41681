#pragma once
// The webview application shell: windows by label with their pages, the tray icon and menu, named
// commands with JSON arguments, named events, managed state by type, window and run-event hooks,
// custom URI schemes, running closures on the main thread and exiting with a code.
//
// This build carries the headless implementation: windows, tray and monitors are records that tests
// drive and inspect through `Headless` (headless.hpp), while the event loop is real and runs on the
// thread that calls `App::run`, normally the process's main thread.
//
//   auto app = Builder(context).setup(setup_fn).on_window_event(hook).build();
//   return app->run(on_run_event);   // returns the exit code
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/core/event.hpp"
#include "kivo/core/json_read.hpp"
#include "kivo/core/result.hpp"
#include "kivo/core/thread.hpp"

namespace kivo::shell {

// The shell's error; its text is what callers log in `error` fields.
struct Error {
  std::string text;
  const std::string& message() const { return text; }
};
template <class T>
using Result = kivo::Result<T, Error>;

// An opaque native window handle (a pointer-sized value; never 0 for a live window).
using NativeHandle = std::uintptr_t;

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;  // the monitor minus the taskbar and docked bars
  PhysicalSize work_size;
  double scale_factor = 1.0;
};

// An RGBA8 image, width x height pixels.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What a window is built from: a declaration of the configuration or one made in code.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // a page of the application's own assets
  std::string title;
  double width = 800;  // inner size in logical pixels
  double height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;  // logical position; absent: the shell centres the window
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focused = true;         // takes the focus when shown
  bool focusable = true;       // can take the focus at all
  bool click_through = false;  // the pointer goes through to whatever lies under the window
  bool visible = true;
  bool create = true;  // built by the shell on its own when the loop is ready
  bool zoom_hotkeys = false;
  bool drag_drop_handler = false;         // the shell's own handling of dropped files (off: the page gets them)
  std::vector<std::string> init_scripts;  // run in the top frame before the page's scripts
};

// The program's identity as the shell shows it.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nothing for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string product_name;
  std::string executable_name;
  std::string package_name;
  std::string version;
  SemVer semver;
  std::string authors;
  std::string description;
  std::string identifier;
};

// One grant of a built-in shell operation ("window"/"minimize", "event"/"listen", ...) to the pages
// of the windows whose labels match one of the glob patterns.
struct PermissionGrant {
  std::string group;
  std::string operation;
  std::vector<std::string> windows;
  bool local_only = true;
};

// The bounds of one envelope a page sends: room for arguments at the argument reader's own limits
// and the envelope around them. A longer message is refused before it is read, a deeper one or one
// of more values as soon as the reader passes the bound.
inline constexpr JsonLimits kPageMessageLimits{.max_bytes = JsonLimits{}.max_bytes + (std::size_t(64) << 10),
                                               .max_depth = JsonLimits{}.max_depth + 2,
                                               .max_values = std::size_t(1) << 20};
// The bounds of a window whose page makes only small calls (a name, a flag, an id).
inline constexpr JsonLimits kSmallCallMessageLimits{
    .max_bytes = std::size_t(64) << 10, .max_depth = 16, .max_values = 1024};

// What the pages of one window may reach through the envelope: the named commands they may call and
// the events they may listen to (absent: every one), and the bounds of each message they send. A
// page whose window has no entry reaches nothing, and its messages are not read.
struct PageAccess {
  std::string label;
  std::optional<std::vector<std::string>> commands;
  std::optional<std::vector<std::string>> events;
  JsonLimits message_limits = kPageMessageLimits;
};

struct SecurityConfig {
  std::string csp;      // applies to pages of the packaged assets
  std::string dev_csp;  // applies to pages of the development server
  bool freeze_prototype = false;
  bool append_script_hashes = true;  // the shell appends the page's script hashes to script-src
  std::vector<PermissionGrant> grants;
  std::vector<PageAccess> pages;
};

// The packaged front end the shell serves under the application origin. `find` answers the whole
// file for an exact key ("/index.html"); `script_hashes` the hash expressions ("'sha256-...'") that
// the shell appends to the script-src directive of the page with that key.
struct AssetSource {
  std::function<std::optional<std::string>(std::string_view key)> find;
  std::function<std::vector<std::string>(std::string_view page_key)> script_hashes;
  // A source over an in-memory map, without hashes.
  static AssetSource from_map(std::map<std::string, std::string> files);
};

// The embedded configuration and assets the application is built from.
struct Context {
  PackageInfo package;
  std::string frontend_dist;  // where the packaged assets were built from, relative to the configuration
  std::string dev_url;        // the development server
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::optional<Image> default_window_icon;
  std::vector<std::string> bundle_icons;
  AssetSource assets;
};

// The content-security policy of a served page: the policy with the page's script hashes appended
// to its script-src directive (when the configuration allows it).
std::string page_policy(const Context& context, std::string_view page_key, bool dev = false);
// Whether the pages of the window `label` may call the built-in operation group.operation.
bool operation_allowed(const Context& context, std::string_view group, std::string_view operation,
                       std::string_view label);
// What the pages of the window `label` may reach; null for a window the configuration does not know.
const PageAccess* page_access(const Context& context, std::string_view label);
// Whether the pages of the window `label` may call the named command / listen to the named event.
bool command_allowed(const Context& context, std::string_view label, std::string_view command);
bool event_allowed(const Context& context, std::string_view label, std::string_view event);
// The MIME type the shell serves a packaged file under.
std::string_view mime_type_for(std::string_view key);

enum class WindowEventKind { moved, resized, close_requested, focused, destroyed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::moved;
  PhysicalPosition position;  // moved
  PhysicalSize size;          // resized
  bool focused = false;       // focused
  // For a close request: keeps the window alive.
  void prevent_close() const {
    if (prevented_) *prevented_ = true;
  }
  std::shared_ptr<bool> prevented_;
};

enum class RunEventKind { ready, exit_requested, exit };

struct RunEvent {
  RunEventKind kind = RunEventKind::ready;
  std::optional<int> code;  // exit_requested: the code asked for (absent: the shell's own request)
  void prevent_exit() const {
    if (prevented_) *prevented_ = true;
  }
  std::shared_ptr<bool> prevented_;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
enum class TrayIconEventKind { click, double_click, enter, move, leave };
struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};
struct MenuEvent {
  std::string id;
};

// Custom URI schemes.
struct UriRequest {
  std::string method = "GET";
  std::string uri;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};
// A body handed over piece by piece: each call puts the next bytes into `piece` and answers true, or
// answers false at the end (a read failure also ends the body). Called from one thread at a time,
// never on the event loop.
using UriBodyReader = std::function<bool(std::string& piece)>;
struct UriResponse {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
  UriBodyReader stream;                        // set: the body comes from it and `body` is unused
  std::optional<std::uint64_t> stream_length;  // the streamed body's length, when known
};
// Collects a response's whole body (`body`, or every piece of `stream`); for tests and small bodies.
std::string read_uri_body(const UriResponse& response);
// The one answer of an asynchronous scheme request; may be called from any thread.
using UriResponder = std::function<void(UriResponse)>;

// A command's answer: a JSON value, or an error sent to the caller as a JSON string.
struct CommandReply {
  bool ok = true;
  nlohmann::ordered_json value;
  std::string text;  // the value as compact JSON text, when the dispatcher wrote it as text
  static CommandReply success(nlohmann::ordered_json v) { return {true, std::move(v), {}}; }
  static CommandReply failure(std::string text) { return {false, nlohmann::ordered_json(std::move(text)), {}}; }
  // A success whose value is already JSON text (valid UTF-8, as the command writer makes it).
  static CommandReply success_json(std::string json);
  // The value as compact JSON text, what a transport hands to the page.
  std::string json_text() const;
};

// One command call as a page sends it: the name, the arguments as the page wrote them (JSON text,
// or a raw byte body), the calling window, and the answer channel, which takes the one answer from
// any thread (the shell hands it to the caller on the main thread).
struct CommandCall {
  std::string command;
  std::string args = "{}";
  bool bytes = false;
  std::string window;
  std::function<void(CommandReply)> respond;
};

// The same value with every text (and key) that is not valid UTF-8 written with U+FFFD in place of each
// ill-formed sequence, so serialising an answer or an event can never fail.
nlohmann::ordered_json with_valid_utf8(const nlohmann::ordered_json& value);

class AppHandle;
class Window;
struct Core;

using WindowEventHandler = std::function<void(const Window&, const WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;
using InvokeHandler =
    std::function<CommandReply(const AppHandle&, std::string_view command, const nlohmann::ordered_json& args)>;
// Takes a call: true when the name is a command (the call is then answered exactly once, now or
// later); false when it is not, and the shell answers "Command {name} not found". Runs on the main
// thread, so it only matches the name and hands the call on.
using CallHandler = std::function<bool(const AppHandle&, CommandCall call)>;
using UriHandler = std::function<UriResponse(const AppHandle&, const UriRequest&)>;
// Takes a request on the loop's thread and answers it later, exactly once, through the responder.
using AsyncUriHandler = std::function<void(const AppHandle&, const UriRequest&, UriResponder)>;
using EventListener = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// A window of the application, found by its label. Copies refer to the same window. Queries and
// commands work in physical pixels and may be called from any thread.
class Window {
 public:
  const std::string& label() const;
  Result<NativeHandle> native_handle() const;
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalPosition> inner_position() const;
  Result<PhysicalSize> inner_size() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;
  Result<bool> is_visible() const;
  Result<std::optional<Monitor>> current_monitor() const;
  Result<std::optional<Monitor>> primary_monitor() const;
  Result<std::vector<Monitor>> available_monitors() const;
  Result<void> set_position(PhysicalPosition p) const;
  Result<void> set_size(PhysicalSize s) const;
  Result<void> maximize() const;
  Result<void> unminimize() const;
  Result<void> show() const;
  Result<void> hide() const;
  Result<void> set_focus() const;
  // Adds a handler for this window's events (run on the main thread).
  void on_window_event(WindowEventHandler handler) const;
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) const;
  AppHandle app_handle() const;

  struct State;
  explicit Window(std::shared_ptr<State> s) : s_(std::move(s)) {}
  const std::shared_ptr<State>& state_ptr() const { return s_; }

 private:
  std::shared_ptr<State> s_;
};

// A menu item of the tray menu. Copies refer to the same item; labels and enabled states can be
// changed from any thread.
class MenuItem {
 public:
  const std::string& id() const;
  std::string text() const;
  bool is_enabled() const;
  Result<void> set_text(std::string text) const;
  Result<void> set_enabled(bool enabled) const;

  struct State;
  explicit MenuItem(std::shared_ptr<State> s) : s_(std::move(s)) {}
  const std::shared_ptr<State>& state_ptr() const { return s_; }

 private:
  std::shared_ptr<State> s_;
};

struct Menu {
  std::vector<MenuItem> items;
};

class TrayIcon {
 public:
  const std::string& id() const;
  Result<void> set_tooltip(std::optional<std::string> tooltip) const;
  Result<void> set_icon(Image image) const;
  std::optional<std::string> tooltip() const;

  struct State;
  explicit TrayIcon(std::shared_ptr<State> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<State> s_;
};

struct TrayIconConfig {
  std::string id;
  Image icon;
  std::optional<std::string> tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  std::function<void(const AppHandle&, const MenuEvent&)> on_menu_event;
  std::function<void(const AppHandle&, const TrayIconEvent&)> on_tray_icon_event;
};

class Headless;

// The handle through which threads, commands and closures reach the application. Cheap to copy.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  // Windows.
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;
  Result<Window> build_window(const WindowConfig& config) const;
  const Context& config() const;

  // Tray.
  Result<MenuItem> new_menu_item(std::string id, std::string text, bool enabled) const;
  Result<Menu> new_menu(std::vector<MenuItem> items) const;
  Result<TrayIcon> build_tray_icon(TrayIconConfig config) const;
  std::optional<TrayIcon> tray_by_id(std::string_view id) const;

  // Managed state, looked up by type. `try_state` answers null when the type is not managed;
  // `state` ends the caller with a panic naming the type.
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_state(std::type_index(typeid(T))));
  }
  template <class T>
  T& state() const {
    T* p = try_state<T>();
    if (!p) kivo::panic(std::string("state not managed for the type ") + typeid(T).name());
    return *p;
  }
  // Manages a value; a second value of the same type is refused with a panic.
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    put_state(std::type_index(typeid(T)), std::move(value), typeid(T).name());
  }

  // Events to every window and listener.
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) const;
  // A declared event with a payload of its type (kivo/core/event.hpp).
  template <class P>
  Result<void> emit(const TypedEvent<P>& event, const std::type_identity_t<P>& payload) const {
    return emit(event.name, event_payload(event, payload));
  }
  // Adds a listener for one event name ("*" for every event); listeners run on the emitting thread.
  void listen(std::string event, EventListener listener) const;

  // Runs `fn` on the main thread at the loop's next turn; fails when the loop has ended.
  Result<void> run_on_main_thread(std::function<void()> fn) const;
  // Asks the loop to end with `code`; the run-event hook sees an exit request carrying it.
  void exit(int code) const;
  // Asks the loop to end without a code (as when the last window goes); the hook may refuse.
  void request_exit() const;

  // Commands: queues a call of the command dispatcher on the main thread, made by the window
  // `window` (the program's own calls speak for the main window); the callback gets the reply
  // there. Without a dispatcher the reply is an error.
  Result<void> invoke(std::string command, nlohmann::ordered_json args,
                      std::function<void(const CommandReply&)> on_reply, std::string window = "main") const;
  // The same for a call as a transport receives it: arguments as JSON text, the calling window.
  Result<void> invoke_text(std::string command, std::string args_json, std::string window,
                           std::function<void(const CommandReply&)> on_reply) const;
  // Serves one request of a registered custom URI scheme (on the calling thread).
  // With an asynchronous handler it waits for the answer.
  std::optional<UriResponse> handle_uri_request(std::string_view scheme, const UriRequest& request) const;
  // Hands one request to the scheme's handler; false (and no answer) when the scheme is unknown.
  bool handle_uri_request_async(std::string_view scheme, const UriRequest& request, UriResponder respond) const;

  Headless headless() const;
  bool valid() const { return core_ != nullptr; }
  const std::shared_ptr<Core>& core() const { return core_; }

 private:
  void* find_state(std::type_index t) const;
  void put_state(std::type_index t, std::shared_ptr<void> v, const char* name) const;
  std::shared_ptr<Core> core_;
};

class App;

// Collects everything the application is built from.
class Builder {
 public:
  explicit Builder(Context context);
  using SetupHook = std::function<std::expected<void, std::string>(App&)>;

  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler hook);
  Builder& invoke_handler(InvokeHandler handler);
  // The command dispatcher that answers when it is ready (used in place of `invoke_handler`).
  Builder& call_handler(CallHandler handler);
  Builder& register_uri_scheme_protocol(std::string scheme, UriHandler handler);
  // A scheme whose requests are answered later, from any thread, possibly with a streamed body.
  Builder& register_async_uri_scheme_protocol(std::string scheme, AsyncUriHandler handler);
  // Where windows get their native handles: the window system the shell's windows live in (the
  // simulated desktop on this machine). Answering 0 refuses the window. Without a factory the
  // shell numbers its windows itself.
  Builder& native_windows(std::function<NativeHandle(const WindowConfig&)> factory);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    handle_.manage<T>(std::move(value));
    return *this;
  }
  // Builds the application; fails when the configuration cannot be used.
  Result<std::unique_ptr<App>> build();

  AppHandle handle() const { return handle_; }

 private:
  AppHandle handle_;
};

// The built application. `run` owns the calling thread until the loop ends.
class App {
 public:
  ~App();
  AppHandle handle() const { return handle_; }
  const Context& config() const { return handle_.config(); }
  // Runs the event loop: builds the auto-created windows, calls the setup hook (an error from it
  // panics), reports ready, then serves queued work until an exit request is not prevented.
  // Returns the exit code.
  int run(RunEventHandler on_run_event);

  // For tests: the steps of `run` taken one at a time on the calling thread. `start` builds the
  // windows, calls the setup hook and reports ready; `pump` serves queued work until none is left
  // and answers the exit code once the loop has ended.
  void start(RunEventHandler on_run_event);
  std::optional<int> pump();
  bool exited() const;

 private:
  friend class Builder;
  explicit App(AppHandle h) : handle_(std::move(h)) {}
  AppHandle handle_;
};

}  // namespace kivo::shell
