#pragma once
// The calls that start-up, the setup hook, the tray and the quit make into the subsystems built
// elsewhere. Each subsystem has one section here and one in subsystems.cpp.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivo/core/error.hpp"
#include "kivo/core/injection.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/platform/calls.hpp"
#include "kivo/platform/desktop.hpp"
#include "kivo/shell/shell.hpp"
#include "kivo/store/database.hpp"
#include "kivo/stt/catalogue.hpp"

#include "app_error.hpp"
#include "app_state.hpp"
#include "assets/packaged_assets.hpp"
#include "dictation/context.hpp"

namespace kivo::desktop {

namespace fs = std::filesystem;

// ---- Window configuration and embedded front end (embedded_config.cpp).
// The embedded configuration, built once from the packaged asset table: the package identity, the
// declaration of the main window (not created by the shell on its own), the two content-security
// policies, the permission grants of the shell's built-in operations, the window icon and the
// packaged assets.
shell::Context generate_context(PackagedAssetTable table = PackagedAssetTable::packaged());
// The production and development policies.
std::string production_policy();
std::string development_policy();
// What the page of each window ("main", "hud", "recorder") may call and hear.
std::vector<shell::PageAccess> page_access_table();

// ---- Meeting recording.
// Meetings a killed process left open, closed from their files; how many were closed.
[[nodiscard]] store::StoreResult<std::int64_t> recover_unfinished_meetings(store::Connection& db,
                                                                           const fs::path& data_dir, bool keep_audio);
void prune_old_meetings(store::Connection& db, const fs::path& data_dir, const MeetingOptions& options);
bool meeting_is_live(MeetingRecorder& recorder);
void request_meeting_stop(const shell::AppHandle& app, MeetingRecorder& recorder);
void pause_meeting_recording(const shell::AppHandle& app, MeetingRecorder& recorder);
void resume_meeting_recording(const shell::AppHandle& app, MeetingRecorder& recorder);
// Prunes old meetings every hour until `stop` is asked.
void run_meeting_retention(fs::path data_dir, store::StoreHandle store, SharedSettings settings, std::stop_token stop);
// The `kivo-media` scheme: answered on the media responders, a whole file streamed in pieces.
void handle_media_request(const shell::AppHandle& app, const shell::UriRequest& request, shell::UriResponder respond);
// What the meeting code reaches the application through: events, the indicator, notifications
// (meeting_host.cpp).
std::shared_ptr<meeting::MeetingHost> make_meeting_host(const shell::AppHandle& app);
// The services a meeting start needs, from the application state.
meeting::MeetingServices meeting_services(const shell::AppHandle& app, AppState& state);

// ---- Meeting notes and insights.
[[nodiscard]] store::StoreResult<std::int64_t> sweep_unfinished_notes_jobs(store::Connection& db);
[[nodiscard]] store::StoreResult<std::int64_t> sweep_unfinished_polish_jobs(store::Connection& db);
[[nodiscard]] store::StoreResult<void> cancel_meeting_notes_job(store::Connection& db, std::int64_t meeting_id);
[[nodiscard]] store::StoreResult<void> cancel_meeting_polish_job(store::Connection& db, std::int64_t meeting_id);
// The language-model catalogue row chosen by the `language_model` setting.
std::string language_model_row(const std::optional<std::string>& setting);
std::shared_ptr<LanguageModelHub> new_language_model_hub(fs::path models_dir, std::string row_id);
// What the hub, the meeting jobs and the chat reach the rest of the program through: events,
// notifications, the store, the recorder, the chat model, the graph and the settings (notes_host.cpp).
std::shared_ptr<notes::NotesHost> make_notes_host(const shell::AppHandle& app);

// ---- Chat.
void unload_chat_model(ChatState& chat);
void chat_janitor_loop(std::shared_ptr<ChatState> chat);

// ---- Graph.
struct OntologySeedCounts {
  std::int64_t classes_added = 0, classes_updated = 0, relations_added = 0, relations_updated = 0, skipped_retired = 0,
               links_added = 0;
};
[[nodiscard]] store::StoreResult<OntologySeedCounts> seed_builtin_ontology(store::Connection& db);
[[nodiscard]] store::StoreResult<std::int64_t> requeue_graph_sources(store::Connection& db,
                                                                     const std::vector<std::string>& states,
                                                                     bool clear_marks);
std::shared_ptr<GraphEngine> new_graph_engine(fs::path models_dir);
// What the graph engine reaches the application through: events, the store, the settings, the
// language-model hub, the recorder, the chat model and the reasoning steps (graph_host.cpp).
std::shared_ptr<graphjobs::GraphHost> make_graph_host(const shell::AppHandle& app);
// Records a source for extraction when the graph reads that kind; otherwise only logs.
// Hands stored material to the knowledge graph (on the caller's thread; never fails the caller).
// (the engine is the application's, shared; the reference names which one).
void queue_graph_source(const shell::AppHandle& app, GraphEngine& graph, notes::GraphSourceKind kind, std::int64_t id);
store::graph::SourceKind graph_source_kind(notes::GraphSourceKind kind);
void graph_timer_thread(shell::AppHandle app, std::shared_ptr<GraphEngine> graph);

// ---- Calendar and call detection.
std::shared_ptr<DetectorState> new_work_queue();
void run_detect_thread(shell::AppHandle app, store::StoreHandle store, std::shared_ptr<MeetingRecorder> recorder,
                       std::shared_ptr<SpeechModelManager> speech, SharedSettings settings, fs::path data_dir,
                       std::shared_ptr<DetectorState> detector, std::stop_token stop);

// ---- Speech recognition and speech models.
[[nodiscard]] CoreResult<void> check_sherpa_onnx_version();
// The catalogue row's id for the `speech_model` setting (the default row when absent or unknown).
std::string speech_model_row(const std::optional<std::string>& setting);
// The whole catalogue row of an id (the default row for an unknown one).
stt::SpeechModelSpec speech_model_spec(std::string_view row_id);
bool speech_model_marker_valid(const fs::path& models_dir, const std::string& row_id);
using stt::selected_speech_model_ready;
// What the speech-model manager reaches outside its library through: events, notifications, the
// settings file, free disk space (speech_model_host.cpp).
std::shared_ptr<stt::ModelHost> make_model_host(const shell::AppHandle& app);
void spawn_speech_model_load(const shell::AppHandle& app, std::shared_ptr<SpeechModelManager> speech);

// ---- Transcript formatting.
struct WorkspaceScan {
  std::vector<text::WorkspaceSymbol> names;
  std::uint64_t files = 0, skipped = 0, symbols = 0, millis = 0;
  bool truncated = false;
};
// The harvest of a workspace folder (workspace_scan.cpp); never fails: a folder that cannot be read
// gives an empty harvest.
// A stop asked for ends it where it is, with what it has.
WorkspaceScan scan_workspace_names(const fs::path& workspace, std::stop_token stop = {});
// Start-up's harvest of the workspace folder, when one is set and variable recognition is on: on a
// thread of its own, its names installed when it is done (startup.cpp).
void harvest_workspace_later(const std::shared_ptr<AppState>& state);
// For tests: `hook` runs at the start of every harvest, on the thread that harvests, with the
// folder; empty removes it.
void set_workspace_scan_hook(std::function<void(const fs::path&)> hook);
// Its two steps: one folder at its depth (the chosen folder is 0), adding to the identifier counts.
using WorkspaceCounts = std::unordered_map<std::string, std::uint32_t>;
struct HarvestCounters {
  std::uint64_t files = 0, skipped = 0;
  bool truncated = false;
  // The folders entered, by device and inode: none is read twice, however it is reached.
  std::set<std::pair<std::uint64_t, std::uint64_t>> entered;
  // Past this moment the harvest stops where it is, with what it has.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::stop_token stop;
};
void walk_workspace_folder(const fs::path& folder, unsigned depth, WorkspaceCounts& counts, HarvestCounters& c);
// Makes `symbols` the code stage's workspace symbols and rebuilds the pipeline.
void replace_workspace_symbols(TextPipeline& pipeline, std::vector<text::WorkspaceSymbol> symbols,
                               const Settings& settings, const store::StoreHandle& store);
std::shared_ptr<TextPipeline> build_text_pipeline_state(const Settings& settings,
                                                        std::vector<text::WorkspaceSymbol> symbols,
                                                        const store::StoreHandle& store);
void rebuild_text_pipeline(TextPipeline& pipeline, const Settings& settings, AppClass app_class,
                           const store::StoreHandle& store);

// ---- Dictation.
using HudMessage = dictation::HudMessage;
void run_hud_thread(shell::AppHandle app, chan::Receiver<HudMessage> queue, std::uint64_t show_delay_ms,
                    SharedSettings settings, shell::NativeHandle overlay, std::stop_token stop);
// Runs the dictation loop until the hotkey events end or `stop` is asked.
void run_dictation_thread(shell::AppHandle app, HotkeyEvents events, std::optional<chan::Sender<HudMessage>> hud,
                          fs::path data_dir, std::optional<fs::path> debug_audio_dir, const SetupCaptures& shared,
                          std::stop_token stop);
// The recording indicator (indicator.cpp): the tray icon, its tooltip and recording items, the
// recording badge and the "Recording started" / "Recording completed" notifications follow the
// meeting recorder's state.
void register_tray_recording_items(shell::MenuItem pause, shell::MenuItem stop, shell::MenuItem show_badge);
void set_recording_badge_visible(const shell::AppHandle& app, bool hidden);
void apply_indicator_state(const shell::AppHandle& app, const MeetingState& snapshot);
std::optional<std::string> recording_notification_text(const MeetingState& snapshot);
struct IndicatorFlags {
  bool recording = false, paused = false, screen = false, hidden = false;
};
void update_tray_indicator(const shell::AppHandle& app, const IndicatorFlags& flags);
// Moves the badge by (dx, dy) and remembers where it ended; the error text otherwise.
AppResult<void> nudge_meeting_badge(const shell::AppHandle& app, std::int32_t dx, std::int32_t dy);

// ---- Windows input and system integration, and audio devices. Held as replaceable functions so
// tests can put faults into the window system.
using kivo::ForegroundApp;
struct HookInit {
  std::unique_ptr<HotkeySource> source;
  HotkeyEvents events;
};
struct PlatformLink {
  // The native window a shell window lives in (0 refuses it).
  std::function<shell::NativeHandle(const shell::WindowConfig&)> native_window;
  std::function<CoreResult<void>(shell::NativeHandle, std::uint32_t style, std::string_view role)>
      apply_overlay_window_styles;
  std::function<ForegroundApp(const std::vector<shell::NativeHandle>& own)> foreground_app_info;
  std::function<CoreResult<std::vector<std::string>>()> enumerate_microphone_ids;
  std::function<CoreResult<HookInit>(PushToTalkKey)> init_hotkey_hook;
  std::function<CoreResult<void>(HookInit&)> start_hook_thread;
};
PlatformLink& platform_link();
// The window system of this machine, in which the shell's windows live: the X11 desktop when
// choose_device_backends found a display, else the simulated desktop.
platform::Desktop& machine_desktop();
// The desktop the overlay and the badge are placed on: on the real window system, the machine's
// desktop with the program's own windows shown, moved and hidden through the shell
// (window_placement.hpp); on the simulated one, the machine's desktop itself.
std::shared_ptr<platform::Desktop> placement_desktop(const shell::AppHandle& app);
// Which programs play sound on which output: PulseAudio's streams when choose_device_backends found
// a sound server, else simulated sessions with nothing playing.
platform::AudioSessionSystem& machine_audio_sessions();
// Picks the real backends where they can run: the X11 desktop when windows go on a display
// (`windows_on_display`) and one opens, PulseAudio when a server answers; the simulated ones
// otherwise, and always with `simulated`. Called once at start-up, before the hook and the windows.
struct DeviceBackends {
  bool x11 = false;
  bool pulse = false;
};
DeviceBackends choose_device_backends(bool simulated, bool windows_on_display);
// Puts the machine's own implementations back.
void reset_platform_link();

}  // namespace kivo::desktop
