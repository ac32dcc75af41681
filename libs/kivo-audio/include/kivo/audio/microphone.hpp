#pragma once
// Microphones: listing and selection, and the capture session that turns one microphone into 16 kHz
// mono float blocks of 320 samples (20 ms) plus status events.
//
//   kivo::audio::StopFlag stop;
//   auto cap = kivo::audio::start_microphone_capture({.input_device = settings.input_device}, stop);
//   while (auto block = cap->chunks->recv()) feed(**block);   // after stop.cancel() it drains, then closes
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kivo/audio/device.hpp"
#include "kivo/audio/error.hpp"
#include "kivo/core/cancel.hpp"
#include "kivo/core/chan.hpp"
#include "kivo/core/clock.hpp"
#include "kivo/core/fields.hpp"

namespace kivo::audio {

// Samples between capture and recognition: a shared, immutable buffer of mono float samples.
using SampleBuffer = std::shared_ptr<const std::vector<float>>;

// The caller's stop flag of a capture: set it (cancel()) to end the capture; it never resets.
using StopFlag = kivo::CancelFlag;

// Where capture finds its devices and its clock. Defaults: the process-wide device layer and the
// system clock.
struct AudioContext {
  std::shared_ptr<DeviceLayer> devices;  // null: default_device_layer()
  const Clock* clock = nullptr;          // null: system_clock()
};

struct MicrophoneInfo {
  std::string id;  // "<api>:<endpoint id>", e.g. "wasapi:{0.0.1.00000000}.{...}"
  std::string name;
  bool is_default = false;
  friend bool operator==(const MicrophoneInfo&, const MicrophoneInfo&) = default;
};
template <class F>
void describe(F& f, MicrophoneInfo& m) {
  f.record("MicrophoneInfo");
  f("id", m.id);
  f("name", m.name);
  f("is_default", m.is_default);
}

// The stable id of a device ("<api>:<endpoint id>"); none when its endpoint id cannot be read.
std::optional<std::string> microphone_id(const DeviceLayer& layer, const Endpoint& device);
// The display name of a device, or "unnamed microphone".
std::string microphone_name(const Endpoint& device);

// Active capture endpoints in the system's order.
AudioResult<std::vector<MicrophoneInfo>> enumerate_microphones(const AudioContext& ctx = {});

struct SelectedMicrophone {
  EndpointPtr device;
  MicrophoneInfo info;
  bool found = true;  // false when a requested id was not found and the default was opened instead
};
AudioResult<SelectedMicrophone> find_selected_microphone(const std::optional<std::string>& requested,
                                                         const AudioContext& ctx = {});

struct NegotiatedFormat {
  std::uint32_t source_rate = 16000;
  std::uint16_t channels = 1;
  SampleFormat sample_format = SampleFormat::F32;
  bool resampling = false;
  friend bool operator==(const NegotiatedFormat&, const NegotiatedFormat&) = default;
};
// "48000 Hz, 2 ch, F32 (resampling to 16 kHz)", "16000 Hz, 1 ch, F32".
std::string format_text(const NegotiatedFormat& f);

// Why a whole utterance or stretch of audio counted as silent.
enum class SilenceKind : std::uint8_t { below_noise_floor, all_zero };

struct CaptureEvent {
  struct Level {
    float rms = 0, peak = 0;
    bool clipped = false;
  };
  struct Silence {
    SilenceKind kind = SilenceKind::below_noise_floor;
  };
  struct StreamError {
    std::string text;
  };
  struct Dropped {
    std::uint64_t total = 0;
  };
  std::variant<Level, Silence, StreamError, Dropped> value;
};

using DroppedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
// When the first 16 kHz sample of a capture was captured, as steady-clock nanoseconds since the
// clock's epoch; 0 until the device has timed a packet.
using CaptureOrigin = std::shared_ptr<std::atomic<std::int64_t>>;

struct MicrophoneCapture {
  std::shared_ptr<chan::Receiver<SampleBuffer>> chunks;  // 320 samples at 16 kHz; only the last may be shorter
  std::shared_ptr<chan::Receiver<CaptureEvent>> events;
  MicrophoneInfo microphone;
  NegotiatedFormat format;
  DroppedCounter dropped;
  CaptureOrigin origin = std::make_shared<std::atomic<std::int64_t>>(0);
  bool timed = false;  // the device times its packets: `origin` is set soon after the first one
  // When the chunk that follows `samples_before` samples of this capture began; none while untimed.
  CaptureTime chunk_time(std::uint64_t samples_before) const;
};

struct MicrophoneSource {
  std::optional<MicrophoneCapture> capture{};        // filled by start_capture_for_session
  std::optional<std::string> input_device{};         // absent: the system default
  std::optional<std::filesystem::path> debug_wav{};  // write the utterance here
};

// Opens one microphone and starts its stream and worker threads; waits at most 3 s for the stream.
AudioResult<MicrophoneCapture> start_microphone_capture(const MicrophoneSource& source, const StopFlag& stop,
                                                        const AudioContext& ctx = {});

// The dictation session's failure to start its capture.
struct CaptureStartFailure {
  enum class Kind : std::uint8_t { other = 0, no_device = 1, blocked = 2, unusable_format = 3, no_sound_server = 4 };
  Kind kind = Kind::other;
  std::string message;  // the display text of the AudioError
  friend bool operator==(const CaptureStartFailure&, const CaptureStartFailure&) = default;
};
CaptureStartFailure start_failure_from_audio_error(const AudioError& e);

// Starts a capture, keeps it in the source's capture slot (releasing any previous one) and returns
// another handle on its chunk receiver.
std::expected<std::shared_ptr<chan::Receiver<SampleBuffer>>, CaptureStartFailure> start_capture_for_session(
    MicrophoneSource& source, const StopFlag& stop, const AudioContext& ctx = {});

}  // namespace kivo::audio
