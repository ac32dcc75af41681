#pragma once
// The pieces of system-audio capture below the thread: opening an endpoint, the pending buffer of
// 16 kHz samples with its synthetic runs, and one run of the polling loop, pass by pass.
#include <chrono>
#include <deque>

#include "kivo/audio/loopback.hpp"
#include "kivo/audio/resampler.hpp"

namespace kivo::audio {

inline constexpr std::size_t kBlockSamples = 320;

enum class LoopbackSampleType : std::uint8_t { f32, i16, i32 };

struct OpenedLoopback {
  std::shared_ptr<DeviceLayer> layer;  // the enumerator that found the endpoint
  EndpointPtr endpoint;
  std::unique_ptr<LoopbackStream> stream;
  LoopbackSampleType type = LoopbackSampleType::f32;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t buffer_frames = 0;
  std::chrono::milliseconds poll{5};
  std::optional<Resampler16k> resampler;
  LoopbackEndpoint info;
};

AudioResult<OpenedLoopback> open_loopback_stream(const std::shared_ptr<DeviceLayer>& layer,
                                                 const std::optional<std::string>& target, LoopbackRole role);
std::chrono::milliseconds loopback_poll_interval(std::uint32_t buffer_frames, std::uint32_t rate);
// The failure text of a device call as the loop searches it.
std::string loopback_failure_text(const DeviceError& e);

struct PendingBuffer {
  std::vector<float> samples;
  std::deque<std::pair<std::uint64_t, bool>> runs;  // (count, synthetic) in order
  std::uint64_t emitted = 0;
  CaptureTime origin;  // when the first sample ever emitted was captured
};
void push_loopback_samples(PendingBuffer& p, std::span<const float> samples, bool synthetic);
// Takes the next whole chunk of 320 samples (none when fewer are pending).
std::optional<LoopbackChunk> take_loopback_chunk(PendingBuffer& p);

struct LoopbackOutcome {
  enum class Kind : std::uint8_t { stop, moved, pinned, follow_again, lost };
  Kind kind = Kind::stop;
  std::string id;
  std::string name;
};

std::optional<std::pair<std::string, std::string>> resolve_call_output(DeviceLayer& layer,
                                                                       const std::string& captured_id,
                                                                       const std::string& id);

// One run of the loop over one opened endpoint; pass() does one pass and gives the outcome when the
// run ends. run() repeats passes with the stream's poll interval between them.
class LoopbackRun {
 public:
  LoopbackRun(OpenedLoopback& stream, PendingBuffer& pending, const chan::Sender<LoopbackChunk>& chunks,
              const chan::Sender<LoopbackEvent>& events, const chan::Receiver<std::optional<std::string>>& control,
              StopFlag stop, std::optional<CallOutputQuery> call_output, bool may_follow, const Clock& clock);
  std::optional<LoopbackOutcome> pass();
  LoopbackOutcome run();
  // A lost output or sound server ends the run with the outcome lost instead of Failed.
  void reopen_when_lost(bool on) { reopen_ = on; }

 private:
  void level_and_silence(std::span<const float> mono, Clock::time_point now);
  void resample_and_push(std::span<const float> mono, bool synthetic);
  // Keeps the frames read in step with their capture times: a packet whose frames the count has
  // already passed (filler stood in for them while the device was late) loses that much of its
  // start; one the count has not reached yet (the device lost audio) is preceded by filler.
  void follow_capture_time(const CaptureTime& captured);
  bool send_chunks();
  std::optional<LoopbackOutcome> check_endpoint(Clock::time_point now);

  OpenedLoopback& s_;
  PendingBuffer& pending_;
  const chan::Sender<LoopbackChunk>& chunks_;
  const chan::Sender<LoopbackEvent>& events_;
  const chan::Receiver<std::optional<std::string>>& control_;
  StopFlag stop_;
  std::optional<CallOutputQuery> call_output_;
  bool may_follow_;
  bool reopen_ = false;
  const Clock& clock_;

  std::vector<std::byte> bytes_;
  std::vector<float> mono_, out_;
  std::uint64_t produced_ = 0;  // frames at the device's rate, filler included
  std::uint64_t pushed_ = 0;    // 16 kHz samples this run has added to the pending buffer
  CaptureTime origin_;          // when frame 0 of this run was captured, by the first timed packet
  Clock::time_point start_, last_arrival_;
  std::optional<Clock::time_point> first_failure_;
  float hold_rms_ = 0, hold_peak_ = 0;
  bool hold_clipped_ = false;
  // Every frame read since the last level reading: whether all were exactly zero, and their power.
  bool hold_all_zero_ = true;
  double hold_sum_ = 0;
  std::uint64_t hold_frames_ = 0;
  std::optional<Clock::time_point> last_level_;
  Clock::time_point next_check_;
  std::uint32_t streak_ = 0;
  bool data_seen_ = false, check_done_ = false;
};

}  // namespace kivo::audio
