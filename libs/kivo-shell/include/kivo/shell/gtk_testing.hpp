#pragma once
// What tests of the display shell reach into a window's web view with (main thread only).
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "kivo/shell/shell.hpp"

namespace kivo::shell::gtk {

// Evaluates a script in the window's page; `done` gets the value as JSON text, or the error.
void evaluate(const Window& window, std::string script,
              std::function<void(std::expected<std::string, std::string>)> done);
// Loads a page from a string as if it came from `base_uri`.
void load_html(const Window& window, const std::string& html, const std::string& base_uri);
std::optional<std::string> current_uri(const Window& window);
bool page_loading(const Window& window);
// Ends the web process of the window's page, as the system may end it.
void end_web_process(const Window& window);
// What the tray of that id hands its indicator: the icon it names (a file, or a name in the icon
// folder) and that folder, as a status icon or a tray host resolves them.
struct TrayIconNamed {
  std::string icon;
  std::string folder;
};
std::optional<TrayIconNamed> tray_icon_named(const AppHandle& app, std::string_view id);
// Runs `fn` on the loop's thread (any thread may call it): at once from inside the loop, else at the
// loop's next turn.
void run_on_loop(std::function<void()> fn);

}  // namespace kivo::shell::gtk
