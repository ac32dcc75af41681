#pragma once
// What the push-to-talk dictation works with: the context the loop, the actions and the finish
// borrow, the turn of the dictation in progress, and the messages of its session and overlay.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kivo/audio/microphone.hpp"
#include "kivo/core/chan.hpp"
#include "kivo/core/clock.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/hold_policy.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/core/thread_group.hpp"
#include "kivo/platform/desktop.hpp"
#include "kivo/platform/hook.hpp"
#include "kivo/platform/injector.hpp"
#include "kivo/shell/shell.hpp"
#include "kivo/store/audio_retention.hpp"
#include "kivo/store/database.hpp"
#include "kivo/stt/engine.hpp"
#include "kivo/stt/transcriber.hpp"
#include "kivo/text/pipeline.hpp"
#include "kivo/text/text_pipeline.hpp"

namespace kivo::dictation {

namespace fs = std::filesystem;

using SharedSettings = std::shared_ptr<Guarded<Settings>>;
using SharedPolicy = std::shared_ptr<Guarded<PushToTalkPolicy>>;

// One byte to the overlay thread: a DictationState (0..5) or 6, the problem notice.
using HudMessage = std::uint8_t;
inline constexpr HudMessage kHudProblem = 6;
inline constexpr std::size_t kHudQueueCapacity = 64;
inline constexpr std::size_t kSessionQueueCapacity = 64;

// What the dictation needs of the speech-model manager: the loaded model (null when none) and the
// status phase ("loading", "downloading", "missing", ...).
struct SpeechModels {
  std::function<std::shared_ptr<const stt::LoadedSpeechModel>()> loaded;
  std::function<std::string()> phase;
};

using SharedPipeline = std::shared_ptr<text::TextPipelineState>;

// The process-wide schedule of the hourly history sweep.
struct HistorySweepClock {
  std::optional<Clock::time_point> reference;
  std::uint64_t last = 0;
};

struct DictationContext {
  std::optional<fs::path> debug_audio_dir;
  shell::AppHandle app;
  SharedPolicy policy;
  platform::HotkeyEvents hotkeys;
  SharedSettings settings;
  SpeechModels speech;
  SharedPipeline pipeline;
  store::StoreHandle store;
  fs::path data_dir;
  std::optional<chan::Sender<HudMessage>> hud;
  // Whether the desktop shows Kivo's tray icon: the texts that send the person to the tray send them
  // to the window instead when it does not.
  bool tray_shown = true;

  // The platform underneath: the desktop the text goes to, the microphones, the clock.
  std::shared_ptr<platform::Desktop> desktop;
  audio::AudioContext audio;
  const Clock* clock = nullptr;  // null: the system clock

  // Kivo's own native windows (never typed into), and the foreground application's image name as
  // Kivo sees it (lower-cased; absent when it cannot be read).
  std::function<std::vector<platform::WindowHandle>()> own_windows;
  std::function<std::optional<std::string>()> foreground_target;
  // Hands a new history row to the knowledge graph; absent: the graph does not read dictations.
  std::function<void(std::int64_t)> queue_graph_source;

  std::shared_ptr<HistorySweepClock> sweep = std::make_shared<HistorySweepClock>();
  // What the last dictation left at the caret, so the next one into the same window is kept apart.
  std::shared_ptr<platform::DeliveryTrail> trail = std::make_shared<platform::DeliveryTrail>();

  const Clock& time() const { return clock ? *clock : system_clock(); }
};

// The message of a session (and of a refused start) to the dictation loop.
struct SessionEvent {
  struct Opened {
    std::string device, format;
  };
  struct Failed {
    std::string message, kind;
  };
  struct Level {
    float rms = 0, peak = 0;
    bool clipped = false;
  };
  struct Warning {
    std::string message, kind;
  };
  struct Lost {
    std::string message, kind;
  };
  struct CaptureFinished {
    std::uint64_t chunks = 0, samples = 0;
  };
  struct Partial {
    std::string text;
    bool settled = false;
  };
  struct TranscriptReady {
    std::string text;
    bool truncated = false;
  };
  using Value = std::variant<Opened, Failed, Level, Warning, Lost, CaptureFinished, Partial, TranscriptReady>;

  // Which session sent it: 0 for a refused start, else the number of the session's start.
  std::uint64_t session = 0;
  Value value;
};

// The stop flag of a capture session, shared by the turn and the session.
using StopFlag = audio::StopFlag;

// The dictation in progress; owned by the loop, lent to the actions and the finish.
struct DictationTurn {
  std::optional<std::string> target_app;
  std::optional<platform::StreamState> stream;
  std::optional<Clock::time_point> started_at;
  std::optional<Clock::duration> duration;
  std::optional<StopFlag> stop;
  std::uint8_t app_class = 4;
  bool resolved = false;  // target_app and app_class were read for this dictation
  // Keeps the dictation's audio file out of the orphan sweep until its row names it.
  std::shared_ptr<store::AudioInProgress> audio_hold;
  // The number of the latest session started for this turn (0: none); events of earlier sessions
  // are dropped. A discard keeps it, so a discarded session still reports its end.
  std::uint64_t session = 0;

  // Raises the running session's stop flag, then empties the turn.
  void reset();
  ~DictationTurn() {
    if (stop) stop->cancel();
  }

  // The capture sessions the turns have started, joined when the turn goes (after its stop flag is
  // raised above); the last member, so they end before the rest of the turn does.
  ThreadGroup sessions;
};

// The texts users see in a problem report.
namespace problem {
inline constexpr const char* kModelRequired =
    "Kivo needs to download its speech model before it can transcribe. Open Kivo from the tray to start the download.";
// The same on a desktop that shows no tray icons.
inline constexpr const char* kModelRequiredNoTray =
    "Kivo needs to download its speech model before it can transcribe. Open Kivo's window to start the download.";
inline constexpr const char* kModelInstalling =
    "The speech model is still downloading. Kivo will be ready when it finishes.";
inline constexpr const char* kModelLoading = "The speech model is still loading. Try again in a moment.";
inline constexpr const char* kEnginePrefix = "The speech engine could not start. ";
inline constexpr const char* kNoDevice =
    "No microphone is available. Check that one is connected and selected in the system's sound settings.";
inline constexpr const char* kNoSoundServer =
    "No sound server is running, so Kivo has no microphone to record from. Start PulseAudio (or PipeWire with its "
    "PulseAudio service) and try again.";
inline constexpr const char* kBlocked =
    "The microphone sends only silence. Check that it is not muted in the system's sound settings, or by a switch "
    "on the microphone itself.";
inline constexpr const char* kFailedPrefix = "The microphone could not be opened. ";
inline constexpr const char* kFailedNoState = "The microphone opened but reported no state.";
inline constexpr const char* kQuiet =
    "Nothing was loud enough to hear. Check the input volume for your microphone, or move closer to it.";
inline constexpr const char* kMicLost = "The microphone was disconnected while you were speaking.";
inline constexpr const char* kTruncated =
    "Transcription stopped part-way. What was recognised before that is being typed; the rest was lost.";
inline constexpr const char* kElevated =
    "The system will not let Kivo type into that app. Your words are on the clipboard \u2014 press Ctrl+V.";
inline constexpr const char* kNotTyped =
    "Kivo could not type into that app. Your words are on the clipboard \u2014 press Ctrl+V.";
inline constexpr const char* kDeliveryLostPrefix =
    "Kivo could not type that, and could not reach the clipboard either. The text is gone. ";
inline constexpr const char* kAudioNotKeptDiskFull = "The disk is full: the dictation was saved without its audio.";
inline constexpr const char* kAudioNotKept =
    "The audio of this dictation could not be written completely, so it was not kept. The text was saved.";
inline constexpr const char* kAudioNotStored =
    "The audio of this dictation could not be stored with it, so it was not kept. The text was saved.";
}  // namespace problem

// "editor", "ai-chat", "terminal", "prose"; 4 (none) and anything else: "unknown".
std::string_view app_class_name(std::uint8_t c);

// The sentence of a delivery that ended on the clipboard for a reason other than an elevated window,
// telling how to paste in the application in front (`keys`: its paste keys).
std::string not_typed_message(PasteKeys keys);

// What the user reads while still holding the key, once streaming stopped because another window
// took the focus or the user pressed a key or clicked; empty for any other stop.
std::string stream_stopped_hint(platform::StreamStop why);
// What the user reads after a streamed dictation stopped because another window took the focus or the
// user pressed a key or clicked (the stream's `stop`), with the release's outcome, what the stream
// left behind and where the rest went, and the paste keys of the application in front. Empty when
// nothing needs saying (nothing was left behind and the text was typed).
std::string interrupted_stream_message(const platform::StreamState& stream, platform::DeliveryOutcome outcome,
                                       PasteKeys keys);

// Sends kivo://problem {kind, message} and raises the overlay; never fails.
void report_dictation_problem(const shell::AppHandle& app, const std::optional<chan::Sender<HudMessage>>& hud,
                              std::string_view kind, std::string_view message);

// One DictationAction; every failure is logged, reported or sent as a session event.
void handle_dictation_action(DictationContext& ctx, const DictationAction& action,
                             const std::optional<std::string>& correlation_id,
                             const chan::Sender<SessionEvent>& session_tx, DictationTurn& turn);

// Reads the application in front into the turn's target app and code class (and tells the overlay
// the class): at the key press, and again where the text's target is fixed (the first streamed
// partial, or the release when nothing was streamed), since the user may have switched windows.
void resolve_target_app(DictationContext& ctx, DictationTurn& turn, const std::optional<std::string>& cid);

// Everything after the final transcript: format, deliver, record, learn, report.
void finish_dictation(DictationContext& ctx, std::string_view transcript,
                      const std::optional<std::string>& correlation_id, const chan::Sender<SessionEvent>& session_tx,
                      DictationTurn& turn);

// What a new capture session receives.
struct SessionRequest {
  chan::Sender<SessionEvent> events;
  std::uint64_t session = 0;
  std::optional<std::string> correlation_id;
  std::optional<std::string> microphone;  // absent: the system default
  std::optional<fs::path> audio_path;     // where the capture writes the dictation's audio
  std::shared_ptr<store::AudioInProgress> audio_hold;
  StopFlag stop;
  std::shared_ptr<stt::DictationTranscriber> stream;
  audio::AudioContext audio;
};

// The body of `kivo-session`: capture, gate and recognise one dictation, then send its transcript.
void run_capture_session(SessionRequest request);

// The loop on `kivo-dictation`; returns when the hotkey channel closes.
void run_dictation_loop(DictationContext& ctx);

// Unicode scalar values in UTF-8 text (bytes that are not continuation bytes).
using stt::count_chars;

}  // namespace kivo::dictation
