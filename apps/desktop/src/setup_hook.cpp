// The setup hook: the tray, the main window, the overlay, the recording badge and every long-lived
// background thread, in a fixed order, once, on the main thread when the event loop is ready.
#include <fmt/format.h>

#include "kivo/core/log.hpp"
#include "kivo/shell/headless.hpp"
#include "kivo/store/paths.hpp"

#include "desktop.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

// Applies the stored theme to the root element. Only "dark" and "light" are accepted; anything
// else, or storage that throws, leaves "system", which removes the attribute. The script may run
// before the root element exists: apply then returns false, and an observer on the document tries
// again at each change of its children until it succeeds, then disconnects.
const std::string_view kThemeInitScript = R"JS((function () {
  var theme = "system";
  try {
    var stored = window.localStorage.getItem("kivo.theme");
    if (stored === "dark" || stored === "light") theme = stored;
  } catch (e) {}
  function apply() {
    var root = document.documentElement;
    if (!root) return false;
    if (theme === "system") root.removeAttribute("data-theme");
    else root.setAttribute("data-theme", theme);
    return true;
  }
  if (apply()) return;
  var watch = new MutationObserver(function () {
    if (apply()) watch.disconnect();
  });
  watch.observe(document, { childList: true });
})();
)JS";

namespace {

// The common shape of the overlay and the badge: fixed in size, without frame or shadow,
// transparent, on top, and out of the taskbar. Both start hidden and unfocused; the callers add
// only what differs.
shell::WindowConfig floating_window(std::string label, std::string url, std::string title, double height) {
  shell::WindowConfig c;
  c.label = std::move(label);
  c.url = std::move(url);
  c.title = std::move(title);
  c.width = 420;
  c.height = height;
  c.resizable = false;
  c.decorations = false;
  c.shadow = false;
  c.transparent = true;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.focused = false;
  c.visible = false;
  c.create = false;
  return c;
}

// The two values differ only in the bit 0x20, the click-through one: 0xA0 is 0x80 plus 0x20. The
// overlay lets the mouse pass, while the badge still receives clicks.
constexpr std::uint32_t kOverlayStyle = 0x080000A0;  // no-activate, tool window, click-through
constexpr std::uint32_t kBadgeStyle = 0x08000080;    // no-activate, tool window

// A thread started in its owner's group, or the sentence of its refusal at `level`.
void started_or_log(CoreResult<void> started, std::string_view level, std::string_view message, std::string_view target,
                    std::string_view started_message = {}, log::Fields started_fields = {}) {
  // A refusal ends here as a log entry and is not passed back, so setup goes on without that
  // thread. A level other than "error" is logged as a warning.
  if (!started) {
    if (level == "error")
      log::error(message, {{"error", started.error().message()}}, target);
    else
      log::warn(message, {{"error", started.error().message()}}, target);
    return;
  }
  if (!started_message.empty()) log::info(started_message, started_fields, target);
}

}  // namespace

// What the overlay's and the badge's pages may call is in the configuration's page table.
shell::WindowConfig overlay_window_config() {
  auto c = floating_window("hud", "hud.html", "Kivo HUD", 96);
  c.focusable = false;
  c.click_through = true;
  return c;
}
// Cannot take the focus, like the overlay, but click_through is left alone so that the badge can
// be used with the mouse.
shell::WindowConfig badge_window_config() {
  auto c = floating_window("recorder", "recorder.html", "Kivo recording", 72);
  c.focusable = false;
  return c;
}

// Returns the native handle, which the HUD thread and the shared state need, and not the window
// object. The error texts name the step that failed, and setup_app logs them and carries on
// without an overlay.
CoreResult<shell::NativeHandle> create_overlay_window(const shell::AppHandle& app) {
  auto w = app.build_window(overlay_window_config());
  if (!w) return std::unexpected(CoreError::os_refused("cannot create the hud window: " + w.error().text));
  auto h = w->native_handle();
  if (!h) return std::unexpected(CoreError::os_refused("the hud window has no HWND: " + h.error().text));
  KIVO_TRY(platform_link().apply_overlay_window_styles(*h, kOverlayStyle, "overlay"));
  return *h;
}

AppResult<shell::NativeHandle> create_badge_window(const shell::AppHandle& app) {
  auto w = app.build_window(badge_window_config());
  if (!w) return std::unexpected(w.error());
  auto h = w->native_handle();
  if (!h) return std::unexpected(h.error());
  // Refused styles are logged and the handle is returned all the same: the badge is kept even
  // though it may then take the focus.
  if (auto r = platform_link().apply_overlay_window_styles(*h, kBadgeStyle, "badge"); !r)
    log::error("the recording badge may steal focus", {{"error", r.error().message()}}, "kivo_desktop_lib::indicator");
  return *h;
}

// Only two failures make this return an error: the tray and the dictation thread. A missing main
// window, overlay, badge or other background thread is logged, and the steps after it still run.
AppResult<void> setup_app(shell::App& application, SetupCaptures caps) {
  const shell::AppHandle app = application.handle();
  AppState& state = app.state<AppState>();

  // Tray, before any window.
  if (auto r = setup_tray(app); !r) return std::unexpected(r.error());
  log::info("tray icon installed");

  // Main window.
  {
    const WindowState saved = state.settings->with([](const Settings& s) { return s.window; });
    std::optional<std::string> failure;
    const shell::WindowConfig* decl = nullptr;
    for (const auto& w : app.config().windows)
      if (w.label == "main") decl = &w;
    if (!decl) {
      log::error("the window configuration declares no window with this label", {{"label", "main"}},
                 "kivo_desktop_lib::window");
      failure = "the configuration declares no window main";
    } else {
      shell::WindowConfig cfg = *decl;
      // Built hidden whatever the configuration says, so the saved position and size can be
      // restored before show_main_window is called. Without open_hub_at_start that call is
      // skipped.
      cfg.visible = false;
      cfg.init_scripts.emplace_back(kThemeInitScript);
      auto w = app.build_window(cfg);
      if (!w) {
        failure = w.error().text;
      } else {
        restore_main_window(app, *w, saved);
        if (caps.open_hub_at_start) {
          log::info("opening the hub rather than starting in the tray", {}, "kivo_desktop_lib::window");
          show_main_window(app);
        }
      }
    }
    // Both ways of failing, no declaration and a refused build, meet here. Neither stops setup.
    if (failure) log::error("no hub window; the tray menu will have nothing to open", {{"error", *failure}});
  }

  // Overlay "hud" and its thread.
  std::optional<chan::Sender<HudMessage>> hud_tx;
  if (auto hud = create_overlay_window(app); !hud) {
    log::error("no hud; dictation will have no overlay", {{"error", hud.error().message()}});
  } else {
    log::info("hud created", {{"label", "hud"}}, "kivo_desktop_lib::hud");
    // The handle is published in the shared state before the HUD thread starts, so it is already
    // there once that thread runs.
    state.hud_window.with([&](std::optional<shell::NativeHandle>& slot) { slot = *hud; });
    auto [tx, rx] = chan::bounded<HudMessage>(64);
    // The closure holds the receiver through a shared pointer, so a copy of the closure shares the
    // one receiver. The thread body moves it out of the box, which means the body can run only
    // once.
    auto rx_box = std::make_shared<chan::Receiver<HudMessage>>(std::move(rx));
    const shell::NativeHandle overlay = *hud;
    started_or_log(shell::spawn_thread(app, state.threads, "kivo-hud",
                                       [app, rx_box, delay = caps.hud_show_delay_ms, settings = state.settings,
                                        overlay](std::stop_token stop) {
                                         run_hud_thread(app, std::move(*rx_box), delay, settings, overlay, stop);
                                       }),
                   "error", "cannot spawn the hud thread; the overlay will not appear", "kivo_desktop_lib::hud");
    // Left empty when the overlay could not be created. The dictation thread receives the optional
    // as it is and has to cope with there being no overlay.
    hud_tx = std::move(tx);
  }

  // Recording badge "recorder".
  if (auto badge = create_badge_window(app); !badge) {
    log::error("no recording badge; the tray and the notification centre still show a recording",
               {{"error", badge.error().message()}});
  } else {
    // Set only when the badge was created, so the slot stays unset after a failure.
    BADGE_WINDOW.set(*badge);
    log::info("recording badge created", {{"label", "recorder"}}, "kivo_desktop_lib::indicator");
  }

  // Meeting retention.
  started_or_log(shell::spawn_thread(app, state.threads, "kivo-meeting-retention",
                                     [dir = state.data_dir, store = state.store, settings = state.settings](
                                         std::stop_token stop) { run_meeting_retention(dir, store, settings, stop); }),
                 "warn", "no meeting retention timer; pruning only at launch", "kivo_desktop_lib::meeting",
                 "meeting retention timer started", {{"every_secs", 3600}});

  // Calendar poll and call detection.
  started_or_log(shell::spawn_thread(app, state.threads, "kivo-detect",
                                     [app, store = state.store, rec = state.meeting_recorder, speech = state.speech,
                                      settings = state.settings, dir = state.data_dir,
                                      det = state.call_detection](std::stop_token stop) {
                                       // The stop token is handed down here, as for the HUD,
                                       // retention and dictation threads. The chat janitor and the
                                       // graph timer below ignore theirs; they are started in the
                                       // thread groups of the chat and the graph engine instead of
                                       // the application's.
                                       run_detect_thread(app, store, rec, speech, settings, dir, det, stop);
                                     }),
                 "warn", "no call detection thread", "kivo_desktop_lib::detect", "call detection started");

  // Chat janitor, the chat's own thread.
  started_or_log(shell::spawn_thread(app, state.chat->threads, "kivo-chat-janitor",
                                     [chat = state.chat](std::stop_token) { chat_janitor_loop(chat); }),
                 "warn", "no chat janitor; the model stays loaded until quit", "kivo_desktop_lib::chat");

  // Graph timer, the engine's own thread.
  started_or_log(shell::spawn_thread(app, state.graph->threads, "kivo-graph-timer",
                                     [app, graph = state.graph](std::stop_token) { graph_timer_thread(app, graph); }),
                 "warn", "no graph timer; reasoning runs only by hand", "kivo_desktop_lib::graph_engine");

  // Speech model load in the background.
  spawn_speech_model_load(app, caps.speech);

  // Dictation, the only consumer of hotkey events, last.
  if (caps.hotkey_events) {
    // The events are taken out and the field cleared before caps is moved into the shared copy, so
    // that copy does not keep a second hold on them. Code that reads caps directly, such as the
    // overlay delay or the speech load, must stay above the move. Without hotkey events no
    // dictation thread is started, and setup still succeeds.
    auto events = *caps.hotkey_events;
    caps.hotkey_events.reset();
    auto shared = std::make_shared<SetupCaptures>(std::move(caps));
    auto t =
        shell::spawn_thread(app, state.threads, "kivo-dictation",
                            [app, events, hud_tx, dir = state.data_dir, shared](std::stop_token stop) {
                              run_dictation_thread(app, events, hud_tx, dir, shared->debug_audio_dir, *shared, stop);
                            });
    // Unlike the other threads, a refusal here is returned to the caller, and "ready" is not
    // logged.
    if (!t) return std::unexpected(t.error().message());
  }

  // Every step has run.
  log::info("ready");
  // Reaching this point means each step was tried, not that each one worked; the log entries above
  // tell which parts are missing.
  return {};
}

}  // namespace kivo::desktop
