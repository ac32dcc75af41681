#pragma once
// The pieces of a microphone capture below the session: format negotiation, the input stream with its
// sample conversion, and the capture worker.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "kivo/audio/microphone.hpp"
#include "kivo/audio/wav.hpp"
#include "kivo/core/error.hpp"

namespace kivo::audio {

// ---- threads ----
// Starts a named capture thread owned by the library's capture threads: `stop` is the capture's
// flag, which the body ends on; the end of the process raises it and joins the thread.
CoreResult<void> start_capture_thread(std::string name, const StopFlag& stop, std::function<void()> body);

// ---- negotiation ----
AudioResult<NegotiatedFormat> negotiate_format(Endpoint& device);

// ---- input stream ----
using ConvertFn = float (*)(const std::byte*);
// The converter of one of the five converted formats; none for every other format.
std::optional<ConvertFn> converter_for(SampleFormat f);
// The AudioError of a device layer build failure.
AudioError map_build_error(const DeviceError& e);
// Builds (does not start) the input stream; the senders and the counter are cloned into the callbacks.
// The first timed packet sets `origin` (when it is given): the capture time of the stream's first
// frame, less `lead` (the delay the samples gain on their way to 16 kHz).
AudioResult<std::unique_ptr<InputStream>> build_input_stream(
    Endpoint& device, std::uint32_t rate, std::uint16_t channels, std::uint16_t average_channels, SampleFormat format,
    const chan::Sender<SampleBuffer>& samples, const chan::Sender<CaptureEvent>& events, const DroppedCounter& dropped,
    const CaptureOrigin& origin = nullptr, std::chrono::nanoseconds lead = {});

// ---- worker ----
inline constexpr std::size_t kBlockSize = 320;
inline constexpr float kNoiseFloor = 0.003162f;

struct WorkerState {
  chan::Sender<SampleBuffer> chunks;
  chan::Sender<CaptureEvent> events;
  chan::Receiver<SampleBuffer> samples;
  std::optional<std::filesystem::path> debug_wav;
  NegotiatedFormat format;
  DroppedCounter dropped;
  const Clock* clock = nullptr;
  // Closed when the capture's stop flag is raised: the worker takes the packets already queued and ends,
  // without waiting for the stream thread to close the sample channel.
  std::optional<chan::Receiver<bool>> halt;
};

void run_audio_worker(WorkerState state);
void finish_utterance(std::optional<DebugWav> wav, const chan::Sender<CaptureEvent>& events, bool heard, bool all_zero,
                      std::uint64_t total_samples);

// Square root of the mean of squares, summed in double precision, as f32 (0 for an empty run).
float packet_rms(std::span<const float> s);

}  // namespace kivo::audio
