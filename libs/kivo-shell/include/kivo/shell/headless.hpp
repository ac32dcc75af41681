#pragma once
// Driving and inspecting the headless shell: what a user or the window system would do (close a
// window, drag it, click the tray, choose a menu item, plug monitors), what the screen shows, and
// faults to inject into the shell's operations.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kivo/core/thread_group.hpp"
#include "kivo/shell/shell.hpp"

namespace kivo::shell {

// Operations that can be made to fail; each names the label or id it applies to.
struct Faults {
  std::set<std::string> build_window;   // window labels whose build fails
  std::set<std::string> native_handle;  // window labels without a native handle
  std::set<std::string> menu_item;      // menu item ids whose creation fails
  bool menu = false;
  bool tray_icon = false;
  bool emit = false;
  bool monitors = false;  // listing the monitors fails
  bool primary_monitor = false;
  bool set_position = false;
  bool set_size = false;
  bool maximize = false;
  bool hide = false;
  bool run_on_main = false;  // run_on_main_thread refuses
  // Threads whose start the application's own spawning helper should refuse (read by callers that
  // start threads through `spawn_thread` below).
  std::set<std::string> spawn;
};

struct WindowSnapshot {
  std::string label;
  std::string url;
  std::string title;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool destroyed = false;
  PhysicalPosition position;
  PhysicalSize size;
  NativeHandle handle = 0;
  WindowConfig config;
};

struct MenuItemSnapshot {
  std::string id;
  std::string text;
  bool enabled = false;
};

struct TraySnapshot {
  std::string id;
  std::optional<std::string> tooltip;
  Image icon;
  bool menu_on_left_click = true;
  std::vector<MenuItemSnapshot> items;
};

class Headless {
 public:
  explicit Headless(AppHandle app) : app_(std::move(app)) {}

  // The user's and the window system's actions; each is queued to the main thread as a real shell
  // would deliver it.
  void close_request(std::string_view label) const;
  void move_window(std::string_view label, PhysicalPosition p) const;
  void resize_window(std::string_view label, PhysicalSize s) const;
  void minimize_window(std::string_view label) const;
  void unmaximize_window(std::string_view label) const;
  void click_tray(std::string_view id, TrayIconEvent event) const;
  void choose_menu_item(std::string_view tray_id, std::string_view item_id) const;
  // A right click opens the tray menu; answers whether a menu opened.
  bool open_tray_menu(std::string_view tray_id, MouseButton button) const;

  // The monitors the window system reports; the primary is the one at `primary` (none when absent).
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) const;
  // Pixels by which a maximised window's client area reaches past the work area on every side.
  void set_maximize_overshoot(std::int32_t pixels) const;

  // Changes the faults, under the lock the shell reads them under: change_faults([](Faults& f) { f.emit = true; }).
  void change_faults(const std::function<void(Faults&)>& change) const;

  // A page of the window `label` connected to the backend as a web view's page is: what it sends
  // goes through the same envelope handling (bounds, the window's allow-list, the calling window
  // handed to the dispatcher), and every envelope sent back to it (its replies and the events it
  // listens to) reaches `receive`, from any thread. Connected while the returned page lives.
  class Page {
   public:
    void send(std::string_view envelope) const;
    struct State;
    explicit Page(std::shared_ptr<State> s) : s_(std::move(s)) {}

   private:
    std::shared_ptr<State> s_;
  };
  Page connect_page(std::string label, std::function<void(std::string envelope)> receive) const;

  std::optional<WindowSnapshot> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;  // in the order they were built
  std::optional<TraySnapshot> tray(std::string_view id) const;
  std::optional<std::string> focused_window() const;

 private:
  AppHandle app_;
};

// Starts a named thread through kivo::spawn unless the shell's faults refuse that name.
CoreResult<std::jthread> spawn_thread(const AppHandle& app, std::string name, std::function<void()> body);
// The same, the thread started in and owned by `threads`.
CoreResult<void> spawn_thread(const AppHandle& app, ThreadGroup& threads, std::string name,
                              std::function<void(std::stop_token)> body);

}  // namespace kivo::shell
