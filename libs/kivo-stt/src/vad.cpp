/*
 * Decides, chunk by chunk, whether audio reaches the decoder, is held back, or marks the end of an
 * utterance. A closed gate keeps the latest audio in a ring buffer and, once the detector reports
 * speech, releases it ahead of the current chunk so that the start of a word isn't cut. An open
 * gate passes audio until silence has lasted long enough to settle, then closes. Detectors can be
 * borrowed from a small pool that takes them back when the gate is destroyed. Detector trouble
 * leads to audio passing through, not to lost speech.
 */
#include "kivo/stt/vad.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "kivo/core/guarded.hpp"
#include "kivo/core/log.hpp"

#include "sherpa_api.hpp"
#include "text.hpp"

namespace kivo::stt {

namespace fs = std::filesystem;
using detail::guarded;

namespace {

constexpr int kMaxPopsPerFeed = 64;

// The runtime's Silero detector and the samples that do not yet fill a window.
class SileroDetector final : public VoiceDetector {
 public:
  SileroDetector(RuntimePtr rt, const SherpaOnnxVoiceActivityDetector* d) : rt_(std::move(rt)), d_(d) {
    buffer_.reserve(kVadWindowSamples * 4);
  }
  // Destructors are noexcept, so an exception escaping from the runtime here would end the
  // process; it is caught and logged instead. The runtime handle is a member and still alive while
  // this body runs.
  ~SileroDetector() override {
    auto r = guarded(SpeechErrorKind::init, [&] { rt_->api().DestroyVoiceActivityDetector(d_); });
    if (!r) log::warn("could not destroy the voice activity detector", {{"error", r.error().message()}});
  }

  // Only whole windows go to the runtime and the rest waits for the next call: one and a half
  // windows of input run one window and leave half a window buffered.
  SpeechResult<bool> feed(std::span<const float> samples) override {
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    const auto& api = rt_->api();
    std::size_t at = 0;
    auto r = guarded(SpeechErrorKind::decode, [&] {
      while (buffer_.size() - at >= kVadWindowSamples) {
        api.VoiceActivityDetectorAcceptWaveform(d_, buffer_.data() + at, static_cast<int32_t>(kVadWindowSamples));
        at += kVadWindowSamples;
      }
    });
    // Runs even after an error, so windows already accepted aren't fed twice. The position moves
    // only after a window is accepted, so one that threw stays in the buffer.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    if (!r) return std::unexpected(r.error());
    return guarded(SpeechErrorKind::decode, [&] {
      int pops = 0;
      // The segments themselves aren't used, only the live speech flag below; they are popped so
      // the queue doesn't grow through a long dictation.
      while (api.VoiceActivityDetectorEmpty(d_) == 0) {
        api.VoiceActivityDetectorPop(d_);
        // Bounds the time one call can spend here; whatever is left is popped by later calls.
        if (++pops == kMaxPopsPerFeed) {
          log::warn("the VAD segment queue did not drain inside its cap; yielding so the audio path keeps moving",
                    {{"pops", pops}});
          break;
        }
      }
      // This is the state after the last window, not whether speech occurred anywhere in the
      // chunk. A chunk too small to complete a window gets the state left by earlier audio.
      return api.VoiceActivityDetectorDetected(d_) != 0;
    });
  }

  void reset() override {
    // Drops the partial window too, or the end of one stream would be joined to the start of the
    // next.
    buffer_.clear();
    auto r = guarded(SpeechErrorKind::decode, [&] { rt_->api().VoiceActivityDetectorReset(d_); });
    if (!r) log::warn("could not reset the voice activity detector", {{"error", r.error().message()}});
  }

 private:
  RuntimePtr rt_;
  const SherpaOnnxVoiceActivityDetector* d_;
  std::vector<float> buffer_;
};

SpeechResult<std::unique_ptr<VoiceDetector>> open_detector(const RuntimePtr& rt, const fs::path& model,
                                                           const VadSettings& s) {
  const std::string& native = model.native();
  // The C interface takes a NUL-terminated string, so a path with a NUL inside would be cut short
  // and name another file.
  if (native.find('\0') != std::string::npos)
    return std::unexpected(SpeechError::init("model path contains an interior NUL byte: " + to_valid_utf8(native)));
  if (!is_valid_utf8(native))
    return std::unexpected(SpeechError::init(
        "model path is not valid UTF-8, which the sherpa-onnx C API cannot express: " + to_valid_utf8(native)));
  const std::string provider = "cpu";
  SherpaOnnxVadModelConfig c;
  // Clears the Ten VAD section as well, leaving its model path null, so Silero is the one model
  // configured.
  std::memset(&c, 0, sizeof c);
  // The record only borrows this pointer and the provider's; the strings behind both must stay
  // alive through the create call.
  c.silero_vad.model = native.c_str();
  c.silero_vad.threshold = s.threshold;
  c.silero_vad.min_silence_duration = s.min_silence_duration;
  c.silero_vad.min_speech_duration = s.min_speech_duration;
  c.silero_vad.window_size = static_cast<int32_t>(kVadWindowSamples);
  c.silero_vad.max_speech_duration = 20.0f;
  c.sample_rate = 16000;
  c.num_threads = 1;
  c.provider = provider.c_str();
  auto created = guarded(SpeechErrorKind::init, [&] { return rt->api().CreateVoiceActivityDetector(&c, 30.0f); });
  // Two failures meet here: the runtime threw, or it returned a null handle. The first keeps its
  // own error, the second gets the message below.
  if (!created || !*created) {
    log::error("sherpa-onnx returned no voice activity detector for this model file", {{"model", model}});
    if (!created) return std::unexpected(created.error());
    return std::unexpected(SpeechError::init(
        "sherpa-onnx could not create a voice activity detector from the model file on disk; the file may be "
        "truncated or not a Silero VAD export"));
  }
  return std::unique_ptr<VoiceDetector>(std::make_unique<SileroDetector>(rt, *created));
}

void log_detector_created(const fs::path& model, const VadSettings& settings) {
  log::debug("silero vad detector created", {{"model", model},
                                             {"threshold", settings.threshold},
                                             {"min_silence_secs", settings.min_silence_duration},
                                             {"min_speech_secs", settings.min_speech_duration},
                                             {"window_samples", kVadWindowSamples}});
}

}  // namespace

SpeechResult<bool> feed_voice_detector(VoiceDetector& d, std::span<const float> samples) { return d.feed(samples); }
void reset_voice_detector(VoiceDetector& d) { d.reset(); }

// The detector reports silence only after min_silence_duration has gone by, so the gate waits just
// for the remainder. A settle time of 1.0 s with a minimum silence of 0.25 s gives 0.75 s, or
// 12000 samples. The 0.1 s floor keeps the result at 1600 or more when the settle time is the
// shorter one.
std::uint64_t settle_threshold_samples(const VadSettings& s) {
  const float secs = std::max(s.settle_duration - s.min_silence_duration, 0.1f);
  return static_cast<std::uint64_t>(secs * 16000.0f);
}

VadGate::~VadGate() = default;

VadGate VadGate::with_detector(std::unique_ptr<VoiceDetector> detector, VadSettings settings) {
  VadGate g;
  if (!detector) return g;  // ungated: open, never settles
  g.detector_ = std::move(detector);
  g.open_ = false;
  g.settle_threshold_ = settle_threshold_samples(settings);
  // Sized in full at once, because push_preroll writes by index and never grows the buffer.
  g.preroll_.assign(kPreRollCapacity, 0.0f);
  return g;
}

void VadGate::push_preroll(std::span<const float> chunk) {
  // A chunk that fills the ring alone replaces its contents: only its newest samples are kept, and
  // the start returns to 0.
  if (chunk.size() >= kPreRollCapacity) {
    chunk = chunk.subspan(chunk.size() - kPreRollCapacity);
    std::copy(chunk.begin(), chunk.end(), preroll_.begin());
    preroll_start_ = 0;
    preroll_len_ = kPreRollCapacity;
    return;
  }
  for (float s : chunk) {
    // The write position is derived from start and length. With a capacity of 4, start 0 and
    // length 4, the new sample overwrites slot 0, the oldest, and start moves to 1.
    const auto end = (preroll_start_ + preroll_len_) % kPreRollCapacity;
    preroll_[end] = s;
    if (preroll_len_ < kPreRollCapacity) {
      ++preroll_len_;
    } else {
      preroll_start_ = (preroll_start_ + 1) % kPreRollCapacity;
    }
  }
}

GateDecision VadGate::open_gate(std::span<const float> chunk) {
  open_ = true;
  heard_speech_ = true;
  silence_run_ = 0;
  withheld_samples_ += preroll_len_;
  release_.clear();
  release_.reserve(preroll_len_ + chunk.size());
  // Unrolls the ring from its oldest sample, so the audio comes out in the order it was spoken.
  for (std::size_t i = 0; i < preroll_len_; ++i) release_.push_back(preroll_[(preroll_start_ + i) % kPreRollCapacity]);
  preroll_start_ = 0;
  preroll_len_ = 0;
  release_.insert(release_.end(), chunk.begin(), chunk.end());
  log::debug("voice activity detected; the gate is open", {{"released_samples", release_.size()}});
  // The decision points into release_ and doesn't own the samples. They must be used before the
  // next call that changes the gate.
  return {GateKind::pass, release_};
}

void VadGate::reset() {
  preroll_start_ = 0;
  preroll_len_ = 0;
  release_.clear();
  silence_run_ = 0;
  // Without a detector nothing could reopen the gate, so an ungated one stays open.
  if (!detector_) return;
  open_ = false;
  detector_->reset();
}

// Checks the detector first, then acts on the open or closed state. The samples in a passing
// decision view either the caller's chunk or release_, so neither may change while the decision is
// in use.
GateDecision VadGate::gate_audio(std::span<const float> chunk) {
  if (!detector_) {
    silence_run_ = 0;
    return {GateKind::pass, chunk};
  }
  auto fed = detector_->feed(chunk);
  if (!fed) {
    log::warn("the voice activity detector failed; treating everything as speech", {{"error", fed.error().message()}});
    // A failed detector can't tell speech from silence, so the gate opens and passes audio. If it
    // was closed, the held audio is released first.
    if (open_) {
      silence_run_ = 0;
      return {GateKind::pass, chunk};
    }
    return open_gate(chunk);
  }
  const bool speech = *fed;
  if (open_) {
    if (speech) {
      silence_run_ = 0;
      return {GateKind::pass, chunk};
    }
    // Silence counts in whole chunks and still passes until the threshold. With 12000 samples and
    // chunks of 1600, seven chunks pass (11200) and the eighth (12800) settles; that eighth chunk
    // isn't handed on.
    silence_run_ += chunk.size();
    if (silence_run_ < settle_threshold_) return {GateKind::pass, chunk};
    open_ = false;
    silence_run_ = 0;
    ++pauses_;
    preroll_start_ = 0;
    preroll_len_ = 0;
    release_ = {};
    log::debug("the speaker paused; the utterance is settled and the decoder can reset", {{"pauses", pauses_}});
    return {GateKind::settled, {}};
  }
  if (!speech) {
    push_preroll(chunk);
    return {GateKind::withhold, {}};
  }
  return open_gate(chunk);
}

// Never fails: with no model, or one that can't be opened, the caller gets an ungated gate that
// passes all audio.
VadGate create_vad_gate(const RuntimePtr& runtime, const std::optional<fs::path>& model, VadSettings settings) {
  if (!model) return VadGate::with_detector(nullptr, settings);
  auto d = open_detector(runtime, *model, settings);
  if (!d) {
    log::warn("could not open the voice activity detector; this stream is ungated", {{"error", d.error().message()}});
    return VadGate::with_detector(nullptr, settings);
  }
  log_detector_created(*model, settings);
  return VadGate::with_detector(std::move(*d), settings);
}

namespace {

constexpr std::size_t kIdleDetectorsKept = 2;

struct DetectorKey {
  // Used only for identity, never dereferenced: detectors made by different runtimes must not be
  // exchanged.
  const void* runtime = nullptr;
  fs::path model;
  VadSettings settings;
  // settle_duration is left out because it shapes the gate and not the native detector, so gates
  // that differ only in it can share a detector.
  bool operator==(const DetectorKey& o) const {
    return runtime == o.runtime && model == o.model && settings.threshold == o.settings.threshold &&
           settings.min_silence_duration == o.settings.min_silence_duration &&
           settings.min_speech_duration == o.settings.min_speech_duration;
  }
};

}  // namespace

class VoiceDetectorPool {
 public:
  using Idle = std::vector<std::pair<DetectorKey, std::unique_ptr<VoiceDetector>>>;
  // Removes the detector from the list while handing it over, so two gates can't hold the same
  // one. Null means no idle detector matches and the caller must open one.
  std::unique_ptr<VoiceDetector> take(const DetectorKey& key) {
    return idle_.with([&](Idle& idle) -> std::unique_ptr<VoiceDetector> {
      for (auto it = idle.begin(); it != idle.end(); ++it) {
        if (!(it->first == key)) continue;
        auto d = std::move(it->second);
        idle.erase(it);
        return d;
      }
      return nullptr;
    });
  }
  void give(DetectorKey key, std::unique_ptr<VoiceDetector> d) {
    // The detector pushed out is closed here, outside the lock.
    const std::unique_ptr<VoiceDetector> closing = idle_.with([&](Idle& idle) {
      std::unique_ptr<VoiceDetector> out;
      // The front entry has been idle longest. With two kept, A and then B, giving back C closes A
      // and leaves B and C.
      if (idle.size() >= kIdleDetectorsKept) {
        out = std::move(idle.front().second);
        idle.erase(idle.begin());
      }
      idle.emplace_back(std::move(key), std::move(d));
      return out;
    });
  }
  std::size_t idle() const {
    return idle_.with([](const Idle& idle) { return idle.size(); });
  }

 private:
  Guarded<Idle> idle_;
};

namespace {

// A pool's detector lent to one gate: back to the pool, cleared, when the gate goes, unless it failed.
class PooledDetector final : public VoiceDetector {
 public:
  PooledDetector(std::unique_ptr<VoiceDetector> inner, std::weak_ptr<VoiceDetectorPool> pool, DetectorKey key)
      : inner_(std::move(inner)), pool_(std::move(pool)), key_(std::move(key)) {}
  ~PooledDetector() override {
    // A detector that failed is not reused; it is destroyed along with inner_.
    if (failed_) return;
    // The weak reference lets a gate outlive its pool; the detector is then simply destroyed with
    // this object.
    auto pool = pool_.lock();
    if (!pool) return;
    // Has to come before give, since another gate may take the detector as soon as it is in the
    // pool.
    inner_->reset();
    pool->give(std::move(key_), std::move(inner_));
  }
  SpeechResult<bool> feed(std::span<const float> samples) override {
    auto r = inner_->feed(samples);
    if (!r) failed_ = true;
    return r;
  }
  void reset() override { inner_->reset(); }

 private:
  std::unique_ptr<VoiceDetector> inner_;
  std::weak_ptr<VoiceDetectorPool> pool_;
  DetectorKey key_;
  bool failed_ = false;
};

}  // namespace

std::shared_ptr<VoiceDetectorPool> new_voice_detector_pool() { return std::make_shared<VoiceDetectorPool>(); }

std::size_t idle_voice_detectors(const VoiceDetectorPool& pool) { return pool.idle(); }

VadGate create_pooled_vad_gate(const std::shared_ptr<VoiceDetectorPool>& pool, const RuntimePtr& runtime,
                               const std::optional<fs::path>& model, VadSettings settings) {
  // Without a pool the gate owns its detector outright and closes it when destroyed.
  if (!pool || !model) return create_vad_gate(runtime, model, settings);
  DetectorKey key{runtime.get(), *model, settings};
  auto detector = pool->take(key);
  if (!detector) {
    auto opened = open_detector(runtime, *model, settings);
    if (!opened) {
      log::warn("could not open the voice activity detector; this stream is ungated",
                {{"error", opened.error().message()}});
      return VadGate::with_detector(nullptr, settings);
    }
    log_detector_created(*model, settings);
    detector = std::move(*opened);
  }
  // The wrapper needs the key again to file the detector under the same settings when it goes
  // back.
  return VadGate::with_detector(std::make_unique<PooledDetector>(std::move(detector), pool, std::move(key)), settings);
}

// Fetches the default runtime only when there is a model to open, so an ungated gate needs no
// library.
VadGate create_vad_gate(const std::optional<fs::path>& model, VadSettings settings) {
  if (!model) return VadGate::with_detector(nullptr, settings);
  auto rt = default_sherpa_runtime();
  if (!rt) {
    log::warn("could not open the voice activity detector; this stream is ungated", {{"error", rt.error().message()}});
    return VadGate::with_detector(nullptr, settings);
  }
  return create_vad_gate(*rt, model, settings);
}

}  // namespace kivo::stt
