#pragma once
// The capture-and-transcribe core of one meeting: two threads, `kivo-meeting` (the recording worker:
// timeline, channel WAV files, voice gates, gaps and problems) and `kivo-meeting-decode` (one
// recognizer stream per channel), feeding one pump channel.
//
//   auto flags = new_session_flags();
//   auto pump_rx = start_meeting_session(std::move(inputs), {.audio_dir = dir, ..., .flags = flags}, threads);
//   while (auto m = pump_rx->recv()) store_and_publish(*m);   // closed once both threads are done
//
// The session has no stop: it ends when every input channel has been closed by its senders. Its two
// threads are kept by the caller's ThreadGroup.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kivo/core/cancel.hpp"
#include "kivo/core/chan.hpp"
#include "kivo/core/clock.hpp"
#include "kivo/core/thread_group.hpp"
#include "kivo/stt/channel.hpp"
#include "kivo/stt/engine.hpp"
#include "kivo/stt/vad.hpp"

namespace kivo::meeting {

// 0 the microphone ("mic", "you"), 1 the system audio output ("system", "them"), 2 none.
enum class MeetingChannel : std::uint8_t { mic = 0, system = 1, none = 2 };
std::string_view channel_text(MeetingChannel c);  // "mic", "system"; "" for none
std::string_view speaker_text(MeetingChannel c);  // "you" for the microphone, "them" otherwise
// A time on the meeting timeline as the page shows it: "mm:ss", "h:mm:ss" from an hour on.
std::string meeting_clock_text(std::uint64_t ms);

enum class MeetingIssueKind : std::uint8_t {
  synthetic_audio = 0,
  dropped_samples = 1,
  device_changed = 2,
  silent_channel = 3,
  transcription_unavailable = 4,
  transcription_overloaded = 5,
  paused = 6,
  video_source_lost = 7,
  video_resized = 8,
  video_behind = 9,
  video_disk_full = 10,
  channel_lost = 11,  // the channel's device or the sound server went away; filler until it is back
};
std::string_view issue_text(MeetingIssueKind k);    // "synthetic-audio", ...
bool issue_audio_missing(MeetingIssueKind k);       // the stretch lacks recorded audio
bool issue_dropped_when_short(MeetingIssueKind k);  // gaps under 200 ms are not kept

using Samples = std::shared_ptr<const std::vector<float>>;

struct MeetingAudioChunk {
  Samples samples;                  // mono, 16 kHz
  std::uint64_t dropped_total = 0;  // samples the capture failed to deliver since it started
  bool synthetic = false;           // filler made up by the capture layer
  // When the device thread took the chunk from the capture (its last sample is about that old). None:
  // when the session reads it.
  std::optional<std::chrono::steady_clock::time_point> received_at{};
  bool lost = false;  // synthetic filler for a stretch the channel's device or sound server was gone
  // When the chunk's first sample was captured, where the device timed it. The first chunk of a
  // channel is placed on the meeting's clock by it, else by `received_at`.
  std::optional<std::chrono::steady_clock::time_point> captured_at{};
};

struct ChannelEvent {
  struct DeviceChanged {
    std::string device;
  };
  struct WrongOutput {
    std::string playing_on;
  };
  struct Lost {
    std::string reason;
  };
  struct Silent {};
  // The capture stopped (its device or the sound server went away); the device thread records
  // filler and opens the capture again when it can.
  struct Interrupted {
    std::string reason;
  };
  // The capture of an interrupted channel runs again, on `device`.
  struct Restored {
    std::string device;
  };
  std::variant<DeviceChanged, WrongOutput, Lost, Silent, Interrupted, Restored> value;
};

struct VideoEvent {
  struct SourceLost {
    std::string detail;
  };
  struct Resized {
    std::uint32_t width = 0, height = 0;
  };
  struct Behind {
    std::uint64_t ms = 0;
  };
  struct DiskFull {};
  std::variant<SourceLost, Resized, Behind, DiskFull> value;
};

struct DecodeCommand {
  enum class Kind : std::uint8_t { audio, end_utterance, replace_stream, close };
  Kind kind = Kind::audio;
  MeetingChannel channel = MeetingChannel::mic;
  std::uint64_t at_ms = 0;  // audio only
  Samples samples;          // audio only
};

struct FinalSegment {
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  MeetingChannel channel = MeetingChannel::mic;
  MeetingChannel speaker = MeetingChannel::mic;  // always the channel
  friend bool operator==(const FinalSegment&, const FinalSegment&) = default;
};

struct SessionGap {
  std::optional<std::string> detail;  // only the closing summary carries one
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  MeetingChannel channel = MeetingChannel::none;
  MeetingIssueKind kind = MeetingIssueKind::paused;
  friend bool operator==(const SessionGap&, const SessionGap&) = default;
};

struct PumpMessage {
  struct Partial {
    std::string text;
    MeetingChannel channel;
  };
  struct Segment {
    FinalSegment segment;
  };
  struct Gap {
    SessionGap gap;
  };
  struct Progress {
    std::uint64_t ms = 0;
  };
  struct Problem {
    std::string message;
    std::optional<std::string> detail;
    std::string kind;
  };
  std::variant<Partial, Segment, Gap, Progress, Problem> value;
};

inline constexpr std::size_t kChannelAudioCapacity = 512;
inline constexpr std::size_t kChannelEventCapacity = 64;
inline constexpr std::size_t kScreenEventCapacity = 64;
inline constexpr std::size_t kDecodeCommandCapacity = 256;
inline constexpr std::size_t kPumpCapacity = 256;
inline constexpr std::uint64_t kMaxGapsPerSession = 1000;
inline constexpr std::uint64_t kShortGapMs = 200;
inline constexpr std::uint64_t kUtteranceCapMs = 45000;
inline constexpr std::uint64_t kSilenceProblemMs = 30000;

// Shared between the application and the recording worker.
struct SessionFlags {
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;  // chunks and events handled
};
SessionFlags new_session_flags();

// What the session needs of the loaded speech engine: a transcriber per channel and a voice gate per
// channel (with the meeting's gate settings).
struct MeetingEngine {
  std::function<stt::SpeechResult<stt::ChannelStream>()> open_transcriber;
  std::function<stt::VadGate()> make_gate;
};
// Over a loaded model: its engine's streams and Silero gates of its runtime with kMeetingVadSettings.
MeetingEngine meeting_engine_for(std::shared_ptr<const stt::LoadedSpeechModel> model);

// The setup run first on the decode thread; returns {priority raised, throttling disabled}.
using DecodeThreadSetup = std::function<std::pair<bool, bool>()>;

struct MeetingSessionInputs {
  chan::Receiver<MeetingAudioChunk> mic_audio;
  chan::Receiver<ChannelEvent> mic_events;
  std::optional<chan::Receiver<MeetingAudioChunk>> system_audio;
  std::optional<chan::Receiver<ChannelEvent>> system_events;
  std::optional<chan::Receiver<VideoEvent>> screen_events;
};

struct MeetingSessionConfig {
  std::filesystem::path audio_dir;
  std::string correlation_id;
  SharedStartClock clock{std::chrono::steady_clock::time_point{}};
  const Clock* time = nullptr;  // the clock screen events are timed on; null: the system's
  MeetingEngine engine;
  DecodeThreadSetup decode_thread_setup;
  SessionFlags flags;
  // The largest data size a channel file may reach (the WAV header's 32-bit limit); lower in tests.
  std::uint64_t max_channel_data_bytes = 0;  // 0: the WAV limit
  // Both channels on the one clock of `clock`: a channel whose first audio comes late starts with
  // silence for the time before it, and audio captured before the start is left out, so sample k of
  // either file is k / 16000 s after the meeting's start.
  bool align_channel_starts = false;
};

// How far a channel's first audio may be from the meeting's start before it is aligned (10 ms).
inline constexpr std::uint64_t kChannelAlignSlackSamples = 160;

class MeetingSessionError {
 public:
  enum class Kind : std::uint8_t { storage, engine };
  static MeetingSessionError storage(std::string t) { return {Kind::storage, std::move(t)}; }
  static MeetingSessionError engine(std::string t) { return {Kind::engine, std::move(t)}; }
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "the meeting could not be written to disk: ..." / "the speech engine could not start: ...".
  std::string message() const;

 private:
  MeetingSessionError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

std::expected<chan::Receiver<PumpMessage>, MeetingSessionError> start_meeting_session(MeetingSessionInputs inputs,
                                                                                      MeetingSessionConfig config,
                                                                                      ThreadGroup& threads);

// The decode worker's body (run by the session on `kivo-meeting-decode`); public for tests.
struct DecodeWorkerInputs {
  chan::Sender<PumpMessage> pump;
  chan::Receiver<DecodeCommand> commands;
  std::vector<std::pair<MeetingChannel, stt::ChannelStream>> transcribers;  // microphone first
  std::string correlation_id;
  DecodeThreadSetup setup;
};
void meeting_decode_worker(DecodeWorkerInputs in);

}  // namespace kivo::meeting
