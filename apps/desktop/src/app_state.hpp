#pragma once
// AppState: the one application state, managed by the shell and looked up by type. It is assembled
// once, by `assemble_app_state`, and never changes after it is managed; each member is locked on its
// own (there is no global lock).
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "kivo/core/chan.hpp"
#include "kivo/core/hold_policy.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/core/thread_group.hpp"
#include "kivo/meeting/media.hpp"
#include "kivo/shell/shell.hpp"
#include "kivo/store/database.hpp"

#include "dictation/mic_monitor.hpp"
#include "subsystem_state.hpp"

namespace kivo::desktop {

using SharedSettings = std::shared_ptr<Guarded<Settings>>;
using SharedPolicy = std::shared_ptr<Guarded<PushToTalkPolicy>>;

struct AppState {
  // Ends every thread the state's parts keep (see stop_app_threads), waiting as long as they take:
  // their device, pump, janitor, timer and job threads hold their owner, so its end never comes while
  // they run.
  ~AppState();

  std::filesystem::path config_path;
  std::filesystem::path data_dir;
  store::StoreHandle store;
  SharedPolicy hold_policy;
  SharedSettings settings;
  std::shared_ptr<SpeechModelManager> speech;
  std::shared_ptr<MeetingRecorder> meeting_recorder;
  // The media scheme's responders, started by the first media request.
  Guarded<std::shared_ptr<meeting::MediaServer>> media_server;
  std::shared_ptr<DetectorState> call_detection;
  std::shared_ptr<TextPipeline> pipeline;
  std::shared_ptr<LanguageModelHub> model_hub;
  std::shared_ptr<ChatState> chat;
  std::shared_ptr<GraphEngine> graph;
  Guarded<std::unique_ptr<HotkeySource>> hotkey;
  Guarded<std::optional<shell::NativeHandle>> hud_window;
  dictation::MicMonitorSlot mic_monitor;
  std::atomic<bool> note_focused{false};
  // Onboarding was marked finished but that could not be saved yet (guarded by the settings lock).
  std::atomic<bool> onboarding_unsaved{false};
  // Whether the desktop shows tray icons (a tray host was there at the start): without one, nothing
  // Kivo says sends the person to the tray.
  std::atomic<bool> tray_shown{true};
  // Whether the session is a Wayland one, read once at the start.
  std::atomic<bool> wayland_session{false};
  // The setup hook's long-lived threads (the overlay, meeting retention, call detection, dictation
  // and the window state).
  ThreadGroup threads;
};

// Asks every thread the state's parts keep to stop and joins each that ends by `deadline`: the setup
// hook's threads first (call detection may start a meeting), then the meeting's (its finish queues
// work on the hub and the graph), the microphone monitor's, the chat's, the graph engine's and the
// language-model hub's. Answers whether all had ended. Those threads hold the application handle,
// which keeps this state alive, so the end of the run and every test's teardown end them here; once
// they have, the state goes with the application.
bool stop_app_threads(AppState& state, const Clock& clock, Clock::time_point deadline);

// What start-up has prepared by the time the state is assembled; the rest of the state is built
// from it.
struct AppStateInputs {
  std::filesystem::path data_dir;
  store::StoreHandle store;
  Settings settings;
  SharedPolicy hold_policy;
  std::shared_ptr<SpeechModelManager> speech;
  std::shared_ptr<TextPipeline> pipeline;
  std::unique_ptr<HotkeySource> hotkey;  // none when the keyboard hook failed
};

// The one place AppState is put together: the settings become shared, then the meeting recorder,
// the call-detection state, the language-model hub, the chat state and the graph engine are built,
// the hub and the graph on the models folder of the settings.
std::shared_ptr<AppState> assemble_app_state(AppStateInputs inputs);

// The hold-policy state for the settings' hold times, no key held, dictation idle.
SharedPolicy new_shared_hold_policy(const Settings& settings);
// The speech-model manager for the settings, its status set from what is installed.
std::shared_ptr<SpeechModelManager> new_speech_model_manager(const Settings& settings,
                                                             const std::filesystem::path& data_dir);
// The models folder of the settings for this data folder (see resolve_models_folder).
std::filesystem::path models_folder(const Settings& settings, const std::filesystem::path& data_dir);

// A state built as start-up builds it, without workspace symbols or a keyboard hook, for code that
// needs one outside start-up (tests, tools).
std::shared_ptr<AppState> make_app_state(std::filesystem::path data_dir, store::StoreHandle store, Settings settings);

// What start-up moves into the setup hook.
struct SetupCaptures {
  std::optional<HotkeyEvents> hotkey_events;
  std::optional<std::filesystem::path> debug_audio_dir;
  std::shared_ptr<SpeechModelManager> speech;
  SharedPolicy hold_policy;
  SharedSettings settings;
  std::shared_ptr<TextPipeline> pipeline;
  store::StoreHandle store;
  std::uint64_t hud_show_delay_ms = 150;
  bool open_hub_at_start = false;
};

// The captures whose shared handles are those of `state`.
SetupCaptures captures_from(const AppState& state);

// The recording badge's native handle: set once by the setup hook, then only read.
class BadgeWindowCell {
 public:
  // Sets the handle unless one is set already; answers whether this call set it.
  bool set(shell::NativeHandle h);
  std::optional<shell::NativeHandle> get() const;
  void reset_for_tests();

 private:
  std::atomic<shell::NativeHandle> value_{0};
};
extern BadgeWindowCell BADGE_WINDOW;

}  // namespace kivo::desktop
