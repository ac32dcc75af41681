// The tray icon and its menu: open the main window, pause/resume and stop a meeting recording,
// bring back the recording badge, reload the formatting options, quit.
#include "kivo/core/log.hpp"
#include "kivo/core/settings_file.hpp"

#include "desktop.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

shell::Result<void> setup_tray(const shell::AppHandle& app) {
  struct ItemSpec {
    const char* id;
    const char* label;
    bool enabled;
  };
  // Menu order.
  static constexpr ItemSpec kItems[] = {
      {"open", "Open Kivo", true},
      {"pause-recording", "Pause recording", false},
      {"stop-recording", "Stop recording", false},
      {"show-badge", "Show recording badge", false},
      {"reload-text", "Reload formatting", true},
      {"quit", "Quit Kivo", true},
  };
  // The order here matters below: the vector keeps the table's order, and positions 1, 2 and 3 are
  // handed on as the recording items, so a new row placed above them shifts those indices.
  std::vector<shell::MenuItem> items;
  for (const auto& spec : kItems) {
    auto item = app.new_menu_item(spec.id, spec.label, spec.enabled);
    if (!item) return std::unexpected(item.error());
    items.push_back(*item);
  }
  auto menu = app.new_menu(items);
  if (!menu) return std::unexpected(menu.error());
  // These three start disabled in the table. They are registered before the icon is built, so a
  // failed build still leaves them registered.
  register_tray_recording_items(items[1], items[2], items[3]);

  const auto& icon = app.config().default_window_icon;
  if (!icon) kivo::panic("the application has no default window icon");
  shell::TrayIconConfig cfg;
  cfg.id = "main";
  cfg.icon = *icon;
  cfg.tooltip = "Kivo";
  cfg.menu = std::move(*menu);
  // The left click is left to on_tray_icon_event, which opens the main window; the menu must not
  // open on the same click.
  cfg.menu_on_left_click = false;
  cfg.on_menu_event = on_tray_event;
  cfg.on_tray_icon_event = on_tray_icon_event;
  if (auto t = app.build_tray_icon(std::move(cfg)); !t) return std::unexpected(t.error());
  return {};
}

void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event) {
  // Reacting to the release alone gives one call per click, since the press carries the other
  // button state.
  if (event.kind == shell::TrayIconEventKind::click && event.button == shell::MouseButton::left &&
      event.state == shell::ButtonState::up)
    show_main_window(app);
}

void show_main_window(const shell::AppHandle& app) {
  auto w = app.get_window("main");
  if (!w) {
    log::warn("no main window to show");
    return;
  }
  // a window that is going away cannot be shown; the shell answers for each step and nothing is left to do.
  (void)w->unminimize();
  (void)w->show();
  (void)w->set_focus();
  log::debug("main window shown");
}

namespace {

// If the file cannot be read, this returns before touching the settings or the pipeline, so the
// old formatting stays in use.
void reload_formatting(const shell::AppHandle& app, AppState& state) {
  auto loaded = load_settings(state.config_path);
  if (!loaded) {
    log::error("config.toml could not be re-read; formatting is unchanged", {{"error", loaded.error().message()}});
    return;
  }
  // Only the text section is taken from the file; other edits in it are not picked up here. The
  // full copy is made inside the callback, and the slower rebuild then works on that copy outside
  // it.
  const Settings copy = state.settings->with([&](Settings& s) {
    s.text = loaded->text;
    return s;
  });
  // The class in use is read first and passed back in, so the rebuild keeps it.
  const AppClass app_class = state.pipeline->app_class();
  rebuild_text_pipeline(*state.pipeline, copy, app_class, state.store);
  (void)app;
  log::info("formatting reloaded from config.toml");
}

}  // namespace

void on_tray_event(const shell::AppHandle& app, const shell::MenuEvent& event) {
  const std::string& id = event.id;
  if (id == "open") return show_main_window(app);
  if (id == "quit") return quit_app(app, "tray");
  // Open and quit are answered before this lookup and so work without the state. For the recording
  // and reload items a null state falls through to the warning at the end.
  AppState* state = app.try_state<AppState>();
  if (id == "show-badge") return set_recording_badge_visible(app, false);
  if (state && id == "stop-recording") return request_meeting_stop(app, *state->meeting_recorder);
  if (state && id == "pause-recording") {
    // One item serves both directions: a live recording in the paused phase is resumed, and
    // everything else, including no live recording, goes to the pause call.
    MeetingState snap = meeting_state_snapshot(*state->meeting_recorder);
    if (snap.live && snap.live->phase == MeetingPhase::paused)
      resume_meeting_recording(app, *state->meeting_recorder);
    else
      pause_meeting_recording(app, *state->meeting_recorder);
    return;
  }
  if (state && id == "reload-text") return reload_formatting(app, *state);
  log::warn("unknown tray menu item", {{"item", id}});
}

}  // namespace kivo::desktop
