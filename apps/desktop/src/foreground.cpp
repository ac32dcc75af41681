// Where dictated text may go: the program's own windows that must not receive it, and the
// application that has the foreground.
#include "desktop.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

std::vector<shell::NativeHandle> own_window_handles(const shell::AppHandle& app) {
  const AppState* state = app.try_state<AppState>();
  const bool note_focused = state && state->note_focused.load(std::memory_order_relaxed);
  std::vector<shell::NativeHandle> out;
  for (std::string_view label : {"main", "hud"}) {
    if (label == "main" && note_focused) continue;
    auto w = app.get_window(label);
    if (!w) continue;
    auto h = w->native_handle();
    if (!h) continue;
    out.push_back(*h);
  }
  return out;
}

std::optional<std::string> foreground_target(const shell::AppHandle& app) {
  return app_table_name(platform_link().foreground_app_info(own_window_handles(app)));
}

}  // namespace kivo::desktop
