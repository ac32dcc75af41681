// The calls into the subsystems built elsewhere (meetings, notes, chat, graph jobs, speech, devices),
// one section per subsystem, each a thin call into the library or folder that does the work. The
// hosts through which the subsystems reach the application live beside them (meeting_host.cpp,
// notes_host.cpp, graph_host.cpp, speech_model_host.cpp).
#include "subsystems.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <unistd.h>

#include "kivo/audio/microphone.hpp"
#include "kivo/audio/sim.hpp"
#include "kivo/core/lock_order.hpp"
#include "kivo/core/log.hpp"
#include "kivo/meeting/recovery.hpp"
#include "kivo/meeting/retention.hpp"
#include "kivo/platform/foreground.hpp"
#include "kivo/platform/sim_desktop.hpp"
#if KIVO_HAVE_X11
#include "kivo/platform/x11_desktop.hpp"
#endif
#if KIVO_HAVE_PULSE
#include "kivo/audio/pulse.hpp"
#include "kivo/platform/pulse_sessions.hpp"
#endif
#include "kivo/platform/window.hpp"
#include "kivo/store/audio_retention.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/graph/sources.hpp"
#include "kivo/store/meeting_jobs.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/stt/engine.hpp"
#include "kivo/stt/install.hpp"
#include "kivo/stt/manager.hpp"
#include "kivo/text/text_store.hpp"

#include "command_support.hpp"
#include "desktop.hpp"
#include "dictation/hud.hpp"
#include "graph/model_install.hpp"
#include "graph/sources.hpp"
#include "notes/hub.hpp"
#include "window_placement.hpp"

namespace kivo::desktop {

namespace {
// Runs `each` once every `period` until `stop` is asked; the wait between runs ends at the stop.
void every_period_until_stopped(std::chrono::seconds period, std::stop_token stop, const std::function<void()>& each) {
  Guarded<bool> stopped{false};
  const std::stop_callback on_stop(stop, [&stopped] { stopped.with([](bool& s) { s = true; }); });
  const Clock& clock = system_clock();
  while (!stopped.wait_until(clock, clock.now() + period, [](bool s) { return s; })) each();
}
}  // namespace

// ---- Meeting recording ---------------------------------------------------------------------------

store::StoreResult<std::int64_t> recover_unfinished_meetings(store::Connection& db, const fs::path& data_dir,
                                                             bool keep_audio) {
  const auto r = KIVO_TRY(meeting::recover_unfinished_meetings(db, data_dir, keep_audio));
  return r.finished + r.interrupted;
}

// At launch nothing else uses the connection yet: the windows, then their folders.
void prune_old_meetings(store::Connection& db, const fs::path& data_dir, const MeetingOptions& options) {
  meeting::prune_meeting_windows([&db](const std::function<void(const store::Connection&)>& step) { step(db); },
                                 data_dir, options);
}

void run_meeting_retention(fs::path data_dir, store::StoreHandle store, SharedSettings settings, std::stop_token stop) {
  every_period_until_stopped(std::chrono::seconds(3600), std::move(stop), [&] {
    const MeetingOptions options = settings->with([](const Settings& s) { return s.meeting; });
    // The folders go after the store lock is released.
    meeting::prune_old_meetings(store, data_dir, options);
  });
}

// ---- Meeting notes and insights ------------------------------------------------------------------

store::StoreResult<std::int64_t> sweep_unfinished_notes_jobs(store::Connection& db) {
  return store::sweep_unfinished_notes_jobs(db);
}
store::StoreResult<std::int64_t> sweep_unfinished_polish_jobs(store::Connection& db) {
  return store::sweep_unfinished_polish_jobs(db);
}
store::StoreResult<void> cancel_meeting_notes_job(store::Connection& db, std::int64_t meeting_id) {
  return store::cancel_meeting_notes_job(db, meeting_id);
}
store::StoreResult<void> cancel_meeting_polish_job(store::Connection& db, std::int64_t meeting_id) {
  return store::cancel_meeting_polish_job(db, meeting_id);
}

std::string language_model_row(const std::optional<std::string>& setting) {
  return notes::language_model_for_setting(setting).id;
}

std::shared_ptr<LanguageModelHub> new_language_model_hub(fs::path models_dir, std::string row_id) {
  auto spec = notes::language_model_for_setting(row_id);
  return notes::new_language_model_hub(std::move(models_dir), std::move(spec));
}

// ---- Chat ----------------------------------------------------------------------------------------

void unload_chat_model(ChatState& chat) { (void)chat::unload_chat_model(chat); }

void chat_janitor_loop(std::shared_ptr<ChatState> chat) { chat::chat_janitor_loop(std::move(chat), system_clock()); }

// ---- Graph ---------------------------------------------------------------------------------------

store::StoreResult<OntologySeedCounts> seed_builtin_ontology(store::Connection& db) {
  const auto r = KIVO_TRY(store::graph::seed_builtin_ontology(db));
  return OntologySeedCounts{
      static_cast<std::int64_t>(r.classes_added),   static_cast<std::int64_t>(r.classes_updated),
      static_cast<std::int64_t>(r.relations_added), static_cast<std::int64_t>(r.relations_updated),
      static_cast<std::int64_t>(r.skipped_retired), static_cast<std::int64_t>(r.links_added)};
}

store::StoreResult<std::int64_t> requeue_graph_sources(store::Connection& db, const std::vector<std::string>& states,
                                                       bool clear_marks) {
  auto n = KIVO_TRY(store::graph::requeue_graph_sources(db, states, clear_marks));
  return static_cast<std::int64_t>(n);
}

std::shared_ptr<GraphEngine> new_graph_engine(fs::path models_dir) {
  return graphjobs::new_graph_engine(std::move(models_dir), llm::embedding_model_spec(),
                                     graphjobs::builtin_model_kind());
}

void queue_graph_source(const shell::AppHandle& app, GraphEngine&, notes::GraphSourceKind kind, std::int64_t id) {
  auto* state = app.valid() ? app.try_state<AppState>() : nullptr;
  if (!state || !state->graph) return;
  graphjobs::queue_graph_source(make_graph_host(app), state->graph, graph_source_kind(kind), id);
}

store::graph::SourceKind graph_source_kind(notes::GraphSourceKind kind) {
  switch (kind) {
    case notes::GraphSourceKind::dictation:
      return store::graph::SourceKind::dictation;
    case notes::GraphSourceKind::meeting_transcript:
      return store::graph::SourceKind::meeting;
    case notes::GraphSourceKind::note:
      return store::graph::SourceKind::note;
    case notes::GraphSourceKind::meeting_outline:
      return store::graph::SourceKind::meeting_notes;
  }
  return store::graph::SourceKind::note;
}

void graph_timer_thread(shell::AppHandle app, std::shared_ptr<GraphEngine> graph) {
  graphjobs::graph_timer_thread(make_graph_host(app), std::move(graph));
}

// ---- Calendar and call detection -----------------------------------------------------------------

std::shared_ptr<DetectorState> new_work_queue() { return std::make_shared<DetectorState>(); }

// ---- Speech recognition and speech models --------------------------------------------------------

CoreResult<void> check_sherpa_onnx_version() {
  if (auto r = stt::check_sherpa_onnx_version(); !r)
    return std::unexpected(CoreError::device_gone(r.error().message()));
  return {};
}

stt::SpeechModelSpec speech_model_spec(std::string_view row_id) {
  if (auto row = stt::find_speech_model(row_id)) return *row;
  return stt::default_speech_model();
}

std::string speech_model_row(const std::optional<std::string>& setting) {
  if (setting)
    if (auto row = stt::find_speech_model(*setting)) return std::string(row->id);
  return std::string(stt::default_speech_model().id);
}

bool speech_model_marker_valid(const fs::path& models_dir, const std::string& row_id) {
  return stt::speech_model_marker_valid(models_dir, speech_model_spec(row_id));
}

void spawn_speech_model_load(const shell::AppHandle& app, std::shared_ptr<SpeechModelManager> speech) {
  stt::spawn_speech_model_load(make_model_host(app), speech);
}

// ---- Transcript formatting -----------------------------------------------------------------------

std::shared_ptr<TextPipeline> build_text_pipeline_state(const Settings& settings,
                                                        std::vector<text::WorkspaceSymbol> symbols,
                                                        const store::StoreHandle& store) {
  text::StorePipelineSource source(store);
  return text::build_text_pipeline_state(settings, std::move(symbols), source);
}

void rebuild_text_pipeline(TextPipeline& pipeline, const Settings& settings, AppClass app_class,
                           const store::StoreHandle& store) {
  text::StorePipelineSource source(store);
  text::rebuild_text_pipeline(pipeline, settings, app_class, source);
}

void replace_workspace_symbols(TextPipeline& pipeline, std::vector<text::WorkspaceSymbol> symbols,
                               const Settings& settings, const store::StoreHandle& store) {
  text::StorePipelineSource source(store);
  text::replace_workspace_symbols(pipeline, std::move(symbols), settings, source);
}

// ---- Dictation -----------------------------------------------------------------------------------

namespace {
// The desktop the program's windows live in, shared without ownership (it lives for the process).
std::shared_ptr<platform::Desktop> shared_desktop() {
  return std::shared_ptr<platform::Desktop>(std::shared_ptr<void>{}, &machine_desktop());
}
}  // namespace

void run_hud_thread(shell::AppHandle app, chan::Receiver<HudMessage> queue, std::uint64_t show_delay_ms,
                    SharedSettings settings, shell::NativeHandle overlay, std::stop_token stop) {
  dictation::HudContext ctx{std::move(queue),
                            std::chrono::milliseconds(show_delay_ms),
                            std::move(settings),
                            placement_desktop(app),
                            overlay,
                            nullptr,
                            std::move(stop)};
  dictation::run_hud(std::move(ctx));
}

void run_dictation_thread(shell::AppHandle app, HotkeyEvents events, std::optional<chan::Sender<HudMessage>> hud,
                          fs::path data_dir, std::optional<fs::path> debug_audio_dir, const SetupCaptures& shared,
                          std::stop_token stop) {
  dictation::DictationContext ctx;
  ctx.debug_audio_dir = std::move(debug_audio_dir);
  ctx.app = app;
  ctx.policy = shared.hold_policy;
  ctx.hotkeys = std::move(events);
  ctx.settings = shared.settings;
  ctx.speech.loaded = [speech = shared.speech] {
    return std::shared_ptr<const stt::LoadedSpeechModel>(speech->loaded());
  };
  ctx.speech.phase = [speech = shared.speech] { return speech->status().phase; };
  ctx.pipeline = shared.pipeline;
  ctx.store = shared.store;
  ctx.data_dir = std::move(data_dir);
  ctx.hud = std::move(hud);
  if (auto* state = app.try_state<AppState>()) ctx.tray_shown = state->tray_shown.load();
  ctx.desktop = shared_desktop();
  ctx.own_windows = [app] {
    auto own = own_window_handles(app);
    return std::vector<platform::WindowHandle>(own.begin(), own.end());
  };
  ctx.foreground_target = [app] { return foreground_target(app); };
  ctx.queue_graph_source = [app](std::int64_t id) {
    if (auto* state = app.try_state<AppState>(); state && state->graph)
      queue_graph_source(app, *state->graph, notes::GraphSourceKind::dictation, id);
  };
  // A stop closes the hotkey events, which ends the loop as the hook's end does.
  const std::stop_callback close_hotkeys(stop, [&ctx] { ctx.hotkeys.close(); });
  dictation::run_dictation_loop(ctx);
}

// ---- Windows input and system integration, audio devices -----------------------------------------

namespace {
platform::Desktop* g_real_desktop = nullptr;              // chosen once, never destroyed
platform::AudioSessionSystem* g_real_sessions = nullptr;  // likewise
}  // namespace

platform::Desktop& machine_desktop() { return g_real_desktop ? *g_real_desktop : platform::default_desktop(); }

std::shared_ptr<platform::Desktop> placement_desktop(const shell::AppHandle& app) {
  if (g_real_desktop) return shell_placed_desktop(app, *g_real_desktop);
  return shared_desktop();
}

platform::AudioSessionSystem& machine_audio_sessions() {
  static auto* simulated = new platform::SimAudioSessions();
  return g_real_sessions ? *g_real_sessions : *simulated;
}

DeviceBackends choose_device_backends(bool simulated, bool windows_on_display) {
  DeviceBackends chosen;
  if (simulated) {
    log::info("simulated keyboard, windows and audio devices, as asked");
    // The simulated microphone and output, made on first use; a simulated layer set up before start-up
    // (the browser tests' build plays a sound file through one) stays.
    if (!std::dynamic_pointer_cast<audio::sim::SimDeviceLayer>(audio::sim::installed_device_layer()))
      audio::set_default_device_layer(nullptr);
    return chosen;
  }
#if KIVO_HAVE_X11
  if (windows_on_display && !g_real_desktop && platform::x11_display_available()) {
    if (auto d = platform::X11Desktop::open()) {
      g_real_desktop = d->release();
      chosen.x11 = true;
    } else {
      log::warn("the X display cannot be used for keys and typing; simulated desktop", {{"error", d.error()}});
    }
  }
#endif
#if KIVO_HAVE_PULSE
  if (!g_real_sessions) {
    if (auto layer = audio::pulse::PulseDeviceLayer::connect()) {
      audio::set_default_device_layer(*layer);
      g_real_sessions = new platform::PulseAudioSessions(*layer);
      chosen.pulse = true;
    } else if (std::dynamic_pointer_cast<audio::sim::SimDeviceLayer>(audio::sim::installed_device_layer())) {
      // A simulated layer set up before start-up (the browser tests' build plays a sound file
      // through one) is what the program records from.
      log::info("no sound server; the simulated audio devices set up before start-up", {{"error", layer.error()}});
    } else {
      // No microphone and no system audio rather than a simulated one that records noise: the
      // setup checklist and every recording start say why, until a server starts; the layer
      // connects to it then.
      auto waiting = audio::pulse::PulseDeviceLayer::waiting(
          "Kivo", "no sound server is running (PulseAudio, or PipeWire with its PulseAudio service)");
      audio::set_default_device_layer(waiting);
      g_real_sessions = new platform::PulseAudioSessions(waiting);
      log::warn(
          "no sound server; there is no microphone or system audio until one runs (--simulated-devices "
          "records from simulated ones)",
          {{"error", layer.error()}});
    }
  }
#endif
  (void)windows_on_display;
  log::info("device backends chosen",
            {{"desktop", chosen.x11 ? "x11" : "simulated"}, {"audio", chosen.pulse ? "pulseaudio" : "simulated"}});
  reset_platform_link();
  return chosen;
}

namespace {

platform::SimDesktop& sim() { return static_cast<platform::SimDesktop&>(machine_desktop()); }

PlatformLink machine_platform() {
  PlatformLink p;
  // On a real desktop the windows' handles are the window system's own (the shell gives them).
  if (!g_real_desktop)
    p.native_window = [](const shell::WindowConfig& cfg) -> shell::NativeHandle {
      static const bool known = [] {
        std::error_code ec;
        auto exe = fs::read_symlink("/proc/self/exe", ec);
        sim().add_process(static_cast<std::uint32_t>(::getpid()), ec ? std::string("kivo") : exe.string());
        return true;
      }();
      (void)known;
      platform::SimWindow w;
      w.class_name = "Chrome_WidgetWin_1";
      w.pid = static_cast<std::uint32_t>(::getpid());
      w.rect = platform::Rect{0, 0, static_cast<std::int32_t>(cfg.width), static_cast<std::int32_t>(cfg.height)};
      return sim().add_window(std::move(w));
    };
  p.apply_overlay_window_styles = [](shell::NativeHandle h, std::uint32_t style, std::string_view role) {
    return platform::apply_overlay_window_styles(machine_desktop(), h, style, role);
  };
  p.foreground_app_info = [](const std::vector<shell::NativeHandle>& own) {
    std::vector<platform::WindowHandle> handles(own.begin(), own.end());
    return platform::foreground_app_info(machine_desktop(), handles);
  };
  p.enumerate_microphone_ids = []() -> CoreResult<std::vector<std::string>> {
    auto mics = audio::enumerate_microphones();
    if (!mics) return std::unexpected(CoreError::device_gone(mics.error().message()));
    std::vector<std::string> ids;
    for (auto& m : *mics) ids.push_back(m.id);
    return ids;
  };
  p.init_hotkey_hook = [](PushToTalkKey key) -> CoreResult<HookInit> {
    auto events = KIVO_TRY(platform::init_hotkey_hook(machine_desktop(), key));
    HookInit init;
    init.source = std::make_unique<platform::HookController>(machine_desktop(), events);
    init.events = events;
    return init;
  };
  p.start_hook_thread = [](HookInit& init) -> CoreResult<void> {
    auto r = init.source->start();
    if (!r)
      init.source.reset();  // releasing the hook stops its thread
    else
      init.events = init.source->events();
    return r;
  };
  return p;
}

}  // namespace

PlatformLink& platform_link() {
  static PlatformLink link = machine_platform();
  return link;
}

void reset_platform_link() { platform_link() = machine_platform(); }

}  // namespace kivo::desktop
