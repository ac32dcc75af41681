#pragma once
// The shell on a real display: GTK 3 windows with WebKitGTK pages, the tray on Ayatana
// AppIndicator. Pages come from the packaged assets through the `kivo:` scheme
// (kivo://localhost/<key>), each served with its content-security policy as a response header;
// they reach the backend through a script message handler and hear answers and events through
// script evaluation. The loop is GLib's, run on the thread that calls `App::run`.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/shell/shell.hpp"

namespace kivo::shell::gtk {

struct Options {
  // Writes the pages' console messages to standard error (for tests and diagnosis).
  bool page_console = false;
  // Lets a WebDriver session (WebKitWebDriver, through WEBKIT_INSPECTOR_SERVER) drive the windows'
  // pages: every web view is controlled by automation, and a session's new browsing context is the
  // main window's view. For test builds only.
  bool automation = false;
  // Where the pages' own storage (local storage, caches) lives: the application's data folder, so
  // that what a page keeps goes with the data it belongs to. Empty: WebKit's per-program default.
  std::filesystem::path web_data_dir;
  // The orderly quit, for the question a window asks when its page keeps ending (its web process
  // ends again and again): the window may be the only way left to quit. Absent: the loop ends
  // with code 0.
  std::function<void(const AppHandle&)> quit;
};

// Whether this build carries the GTK shell and a display can be opened.
bool display_available();

// Whether the desktop shows tray icons: a StatusNotifierWatcher on the session bus, or an XEmbed
// system tray owning the display's _NET_SYSTEM_TRAY_S<screen> selection. Without one, a program
// that lives in the tray cannot be reached from there.
bool tray_host_available();

// A small modal error dialog with `title` and `text` and one Close button, on the display; returns
// once the person has closed it (at once when no display can be opened). For a start that fails
// before any window exists, so that a program started from the desktop entry does not just vanish.
void show_error_dialog(std::string_view title, std::string_view text);

// Makes the application built by `builder` live on the display. Fails when GTK cannot start.
Result<void> use_display(Builder& builder, Options options = {});

// A page policy with `origin` added to its media and its image sources (to the default sources,
// copied into a media-src or img-src directive, when it has none); a directive that allows nothing
// stays as it is. The display shell serves the application's other schemes to the pages' media
// elements, and the posters they show, from a server on 127.0.0.1 (WebKit's media player loads no
// custom scheme), whose origin it adds this way.
std::string with_media_origin(std::string_view policy, std::string_view origin);

// The tray writes its icons into "kivo-tray-<pid>" in the user's runtime folder and removes it when
// the loop ends. This removes the folders such a process left when it ended otherwise (the process
// of that id is gone); the number of folders removed.
std::size_t remove_stale_tray_folders(const std::filesystem::path& runtime_dir);

// The application origin of the packaged pages and the address of one page.
inline constexpr std::string_view kScheme = "kivo";
std::string page_address(std::string_view page);

}  // namespace kivo::shell::gtk
