#pragma once
// System audio: loopback capture of an output endpoint as 16 kHz mono chunks of 320 samples with a
// start time and a synthetic flag (stretches in which nothing plays are filled with zeros), status
// events, following the output a call plays to, and the list of outputs.
//
//   StopFlag stop;
//   auto cap = start_system_audio_capture({.follow = true, .role = LoopbackRole::communications},
//                                         call_output_query, stop);
//   while (auto c = cap->chunks.recv()) record(c->start_ms, *c->samples, c->synthetic);
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivo/audio/microphone.hpp"

namespace kivo::audio {

enum class LoopbackRole : std::uint8_t { communications = 0, console = 1, multimedia = 2 };
// "communications", "console", "multimedia".
std::string_view loopback_role_text(LoopbackRole r);
// "call", "comms", "communication(s)" / "console", "default" / "media", "multimedia"; trimmed,
// ASCII case-insensitive; anything else gives none.
std::optional<LoopbackRole> parse_loopback_role(std::string_view text);
// The device layer's role for a loopback role (by table, never by value).
DeviceRole device_role(LoopbackRole r);

struct OutputDeviceInfo {
  std::string id;
  std::string name;                   // "unnamed output" when the endpoint gives none
  bool is_default = false;            // default output of the console role
  bool is_default_for_calls = false;  // default output of the communications role
  friend bool operator==(const OutputDeviceInfo&, const OutputDeviceInfo&) = default;
};
template <class F>
void describe(F& f, OutputDeviceInfo& o) {
  f.record("OutputDeviceInfo");
  f("id", o.id);
  f("name", o.name);
  f("is_default", o.is_default);
  f("is_default_for_calls", o.is_default_for_calls);
}
AudioResult<std::vector<OutputDeviceInfo>> enumerate_output_devices(const AudioContext& ctx = {});

struct LoopbackConfig {
  std::optional<std::string> device{};  // endpoint id of an output; absent: the role's default
  bool follow = false;                  // may move to another output that is playing
  LoopbackRole role = LoopbackRole::communications;
  // When the output or the sound server goes away: Interrupted, silence marked as filler, a new open
  // every second, and Restored once one works (instead of Failed and the end).
  bool reopen = false;
};

struct LoopbackEndpoint {
  std::string id;    // empty when the endpoint gives none
  std::string name;  // "unnamed" when the endpoint gives none
  LoopbackRole role = LoopbackRole::communications;
  bool pinned = false;  // found by id rather than as a role default
  friend bool operator==(const LoopbackEndpoint&, const LoopbackEndpoint&) = default;
};

struct LoopbackChunk {
  SampleBuffer samples;        // 320 samples at 16 kHz, clamped to [-1, 1]
  std::uint64_t start_ms = 0;  // samples sent before this chunk / 16, from the thread's start
  bool synthetic = false;      // every sample was synthesized
  bool lost = false;           // filler while the output or the sound server was gone (reopen only)
  CaptureTime first_sample_at{};  // when its first sample was captured, once the device has timed a packet
};

struct LoopbackEvent {
  struct Level {
    float rms = 0, peak = 0;
    bool clipped = false;
  };
  struct Silence {
    SilenceKind kind = SilenceKind::below_noise_floor;
  };
  struct OutputNotCaptured {
    std::string capturing, rendering;
  };
  struct Switched {
    std::string name;
  };
  struct Failed {
    std::string message;
  };
  struct Interrupted {
    std::string message;
  };
  struct Restored {
    std::string name;
  };
  std::variant<Level, Silence, OutputNotCaptured, Switched, Failed, Interrupted, Restored> value;
};

// Returns the endpoint id of the output the detected call plays to, or none. Called on the loopback thread.
using CallOutputQuery = std::function<std::optional<std::string>()>;

struct SystemAudioCapture {
  // An id pins the capture to that output; a message without an id returns to following the call.
  chan::Sender<std::optional<std::string>> control;
  chan::Receiver<LoopbackChunk> chunks;
  chan::Receiver<LoopbackEvent> events;
  LoopbackEndpoint endpoint;
  std::uint32_t source_rate = 0;
  bool timed = false;  // the first output's packets carry their capture time (chunks get `first_sample_at`)
};

// Starts the thread "kivo-loopback" and waits at most 3 s for its first open.
AudioResult<SystemAudioCapture> start_system_audio_capture(const LoopbackConfig& config,
                                                           std::optional<CallOutputQuery> call_output,
                                                           const StopFlag& stop, const AudioContext& ctx = {});

}  // namespace kivo::audio
