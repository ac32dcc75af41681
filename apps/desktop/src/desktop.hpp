#pragma once
// The application shell and start-up: `run`, the setup hook, the event-loop hooks and the orderly
// quit, the tray, the overlay and badge windows, the main window's remembered place, the
// notification inbox, the setup checklist and the foreground target.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/core/clock.hpp"
#include "kivo/core/fields.hpp"
#include "kivo/shell/shell.hpp"
#include "kivo/store/error.hpp"

#include "app_error.hpp"
#include "app_state.hpp"
#include "command_interface.hpp"
#include "notification_records.hpp"

namespace kivo::desktop {

namespace fs = std::filesystem;

inline constexpr std::string_view kVersion = "0.1.0";

// ---- Start-up
// Writes "kivo: {message}: {error}" to standard error and ends the process with code 1 at once.
[[noreturn]] void exit_fatal(std::string_view message, std::string_view error);
// KIVO_DATA_DIR when set and not empty (unchanged), else $XDG_DATA_HOME/Kivo, else ~/.local/share/Kivo.
fs::path resolve_data_dir();
// A generation-model file that a browser test serves on the loopback interface, pinned in place of the
// catalogue row's deployment values (its digest, size and address) so the program downloads,
// verifies and installs it as it would a released model.
struct TestLanguageModel {
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t bytes = 0;
  std::string url;  // http://127.0.0.1:PORT/...
};
// What the command line asks of a launch.
struct LaunchOptions {
  bool headless = false;           // --headless: no windows on the display even when there is one
  bool page_console = false;       // --page-console: the pages' console messages go to standard output
  bool test_transport = false;     // --test-transport[=PORT]: serve the pages to a browser on 127.0.0.1
  bool simulated_devices = false;  // --simulated-devices: simulated keyboard, windows and audio even with real ones
  bool automation = false;         // --automation (test build only): a WebDriver session may drive the pages
  bool help = false;               // --help: print the usage and exit
  bool version = false;            // --version: print the version and exit
  std::uint16_t test_transport_port = 0;
  // --test-language-model=SHA256,BYTES,URL: honoured only together with the test transport.
  std::optional<TestLanguageModel> test_language_model;
};
// The options, or the text saying which argument is wrong.
AppResult<LaunchOptions> parse_launch_options(const std::vector<std::string>& args);
// What `kivo --help` prints: the usage line and one line per argument of the shipped program.
std::string launch_usage();
// What `kivo --version` prints: "kivo " and the version.
std::string version_text();
// Makes --automation an argument of this program: called before `main` by the test build of the
// browser tests only, so the shipped program never lets a WebDriver session drive its pages.
void allow_page_automation();
// The name of the file in the data folder that holds the test transport's port and tokens.
inline constexpr std::string_view kTestTransportFile = "test-transport.json";
// The whole start-up; returns the exit code when the event loop ends.
int run(const LaunchOptions& options = {});
// The window shell of this launch: real windows when a display is there (and not refused), else
// the headless shell. The pages keep their own storage (the theme, say) in the data folder's
// "webview" folder, so it goes with the data folder; without one, in WebKit's default place.
void choose_window_shell(shell::Builder& builder, const LaunchOptions& options,
                         const std::filesystem::path& data_dir = {});

// The exclusive lock that keeps a second Kivo off the same data folder. Held while it lives.
class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(InstanceLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  // Takes the lock on `kivo.lock` in the data folder without waiting. The error text says why not.
  static AppResult<InstanceLock> acquire(const fs::path& data_dir);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The launch-at-login entry: an XDG autostart file "kivo.desktop" in $XDG_CONFIG_HOME/autostart
// (else ~/.config/autostart) whose Exec line starts `exe`.
AppResult<void> set_launch_at_login(bool enabled, const fs::path& exe);
fs::path autostart_entry_path();
// Launch at login as the system options and start-up apply it: the entry for the running executable
// written, or removed (no entry to remove is no failure), logged "launch at login applied"; else
// "Kivo cannot find its own executable to register: {}" or "the startup entry could not be changed: {}".
AppResult<void> apply_launch_at_login_entry(bool enabled);

// ---- Links to the outside
// Why a link may not be opened ("only https links can be opened", "that link is too long to open",
// "that link cannot be opened as written"); nothing when it may.
std::optional<std::string> check_external_link(std::string_view url);
// Starts a program found on PATH with these arguments (no shell), without waiting for it.
AppResult<void> spawn_detached(const std::vector<std::string>& argv);
// Opens a link in the user's browser: `xdg-open URL`; replaceable by tests.
using BrowserLauncher = std::function<AppResult<void>(const std::string& url)>;
BrowserLauncher& browser_launcher();
// `exe` quoted for the Exec key of a desktop entry.
std::string desktop_exec_quote(std::string_view exe);

// ---- Event-loop hooks and orderly quit
void on_window_event(const shell::Window& window, const shell::WindowEvent& event);
void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event);
// The orderly quit; `clock` times its waits.
void quit_app(const shell::AppHandle& app, std::string_view source, const Clock& clock = system_clock());

// ---- Setup hook
AppResult<void> setup_app(shell::App& app, SetupCaptures captures);
// The theme initialisation script of the main window.
extern const std::string_view kThemeInitScript;
shell::WindowConfig overlay_window_config();
shell::WindowConfig badge_window_config();
// The overlay: its native handle once it has its styles, or the os-refused error of what failed.
[[nodiscard]] CoreResult<shell::NativeHandle> create_overlay_window(const shell::AppHandle& app);
// The badge: its native handle (styles failing only log), or the shell's error text.
AppResult<shell::NativeHandle> create_badge_window(const shell::AppHandle& app);

// ---- Tray
shell::Result<void> setup_tray(const shell::AppHandle& app);
void on_tray_event(const shell::AppHandle& app, const shell::MenuEvent& event);
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);
void show_main_window(const shell::AppHandle& app);

// ---- Main window state
struct Rect32 {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Rect32&, const Rect32&) = default;
};
// left = x, top = y, right = x + width, bottom = y + height; sizes capped and sums saturating at
// 2,147,483,647.
Rect32 rect_from(std::int32_t x, std::int32_t y, std::uint64_t width, std::uint64_t height);

struct WindowStateContext {
  shell::AppHandle app;
  shell::Window window;
  SharedSettings settings;
  fs::path config_path;
  chan::Receiver<std::monostate> notifications;
  WindowState last_saved;
  const Clock* clock = &system_clock();
};
// Applies the saved rectangle (before: the copy taken under the settings lock), starts
// kivo-window-state and registers the main window's handler.
void restore_main_window(const shell::AppHandle& app, const shell::Window& window, const WindowState& saved,
                         const Clock& clock = system_clock());
void check_maximised_work_area(const shell::Window& window);
// Saves the window's place after each move or resize until the window goes or `stop` is asked.
void run_window_state_thread(WindowStateContext ctx, std::stop_token stop);

// ---- Notification inbox
struct NewNotification {
  std::string title;
  std::optional<std::string> body;
  NotificationKind kind = NotificationKind::info;
  std::optional<std::int64_t> meeting_id;  // the meeting it is about, which opening it shows
};
struct InboxItem {
  std::int64_t id = 0;
  std::string kind;
  std::string title;
  std::optional<std::string> body;
  std::string created_at;
  bool read = false;
  std::optional<std::int64_t> meeting_id;
};
template <class F>
void describe(F& f, InboxItem& i) {
  f.record("InboxItem");
  f("id", i.id);
  f("kind", i.kind);
  f("title", i.title);
  f("body", i.body);
  f("created_at", i.created_at);
  f("read", i.read);
  f("meeting_id", i.meeting_id);
}
struct NotificationInbox {
  std::vector<InboxItem> items;
  std::int64_t unread = 0;
  std::int64_t total = 0;
};
template <class F>
void describe(F& f, NotificationInbox& n) {
  f.record("NotificationInbox");
  f("items", n.items);
  f("unread", n.unread);
  f("total", n.total);
}
// The inbox after a notification was posted.
inline constexpr TypedEvent<NotificationInbox> kNotificationEvent{"kivo://notification"};
void post_notification(const shell::AppHandle& app, const NewNotification& notification);
[[nodiscard]] store::StoreResult<NotificationInbox> notification_inbox(store::Connection& db, std::uint32_t limit);
std::string serialize_notification_inbox(const NotificationInbox& inbox);

// Command bodies: the inbox after the change, or the error.
using InboxResult = AppResult<NotificationInbox>;
[[nodiscard]] InboxResult list_notifications_command(AppState& state, std::uint32_t limit);
[[nodiscard]] InboxResult mark_notification_read_command(AppState& state, std::int64_t id, std::uint32_t limit);
[[nodiscard]] InboxResult mark_all_notifications_read_command(AppState& state, std::uint32_t limit);
[[nodiscard]] InboxResult prune_notifications_command(AppState& state, std::uint32_t days, std::uint32_t limit);
[[nodiscard]] AppResult<std::int64_t> unread_notifications_command(AppState& state);

// ---- Setup checklist
enum class SetupSeverity : std::uint8_t { blocking = 0, degraded = 1 };
std::string_view enum_text(SetupSeverity s);                  // "blocking", "degraded"
std::span<const std::string_view> enum_texts(SetupSeverity);  // every text, in the order of the values
struct SetupItem {
  std::string id;
  std::string message;
  std::string pane;
  SetupSeverity severity = SetupSeverity::blocking;
  friend bool operator==(const SetupItem&, const SetupItem&) = default;
};
template <class F>
void describe(F& f, SetupItem& i) {
  f.record("SetupItem");
  f("id", i.id);
  f("message", i.message);
  f("pane", i.pane);
  f("severity", i.severity);
}
struct SetupState {
  std::optional<std::vector<std::string>> microphone_ids;
  std::optional<std::string> chosen_microphone;
  std::optional<std::string> key_advice;
  bool speech_model_ready = false;
  bool speech_install_running = false;
  bool hotkey_installed = false;
  bool sound_server_missing = false;  // the machine's sound server cannot be reached
  // Typing as the user pauses: the setting, whether text is pasted instead of typed, and whether the
  // voice-activity model that hears the pauses is pinned by this build and installed.
  bool inject_on_pause = false;
  bool paste_mode = false;
  bool pause_model_pinned = true;
  bool pause_model_installed = true;
};
std::optional<std::string> key_advice(PushToTalkKey key);
std::vector<SetupItem> build_setup_items(const SetupState& state);
std::vector<SetupItem> gather_setup_state(AppState& state);
std::string setup_items_json(const std::vector<SetupItem>& items);

// ---- Foreground target and own windows
std::vector<shell::NativeHandle> own_window_handles(const shell::AppHandle& app);
std::optional<std::string> foreground_target(const shell::AppHandle& app);

// ---- Commands of the application itself
struct AppInfo {
  std::string name;
  std::string version;
  std::string state;  // the dictation state
  bool debug = false;
  bool hotkey_installed = false;
  std::string display_name;
  bool tray_shown = true;        // the desktop shows tray icons
  bool wayland_session = false;  // a Wayland session (see wayland_session())
};
template <class F>
void describe(F& f, AppInfo& a) {
  f.record("AppInfo");
  f("name", a.name);
  f("version", a.version);
  f("state", a.state);
  f("debug", a.debug);
  f("hotkey_installed", a.hotkey_installed);
  f("display_name", a.display_name);
  f("tray_shown", a.tray_shown);
  f("wayland_session", a.wayland_session);
}
AppInfo app_info(AppState& state);

// Whether the desktop session is a Wayland one (XDG_SESSION_TYPE is "wayland", or WAYLAND_DISPLAY is
// set): the X input Kivo listens to and types with reaches only the windows that run under XWayland.
bool wayland_session();

}  // namespace kivo::desktop
