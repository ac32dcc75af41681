#pragma once
// The voice activity gate: keeps silence away from the recognizer, releases up to 1 s of pre-roll at
// an onset, and reports when a pause has settled the utterance. Without a detector it is "ungated".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kivo/stt/error.hpp"
#include "kivo/stt/runtime.hpp"

namespace kivo::stt {

struct VadSettings {
  float threshold = 0.5f;
  float min_silence_duration = 0.25f;
  float min_speech_duration = 0.25f;
  float settle_duration = 0.65f;
};
inline constexpr VadSettings kDictationVadSettings{0.5f, 0.25f, 0.25f, 0.65f};
inline constexpr VadSettings kMeetingVadSettings{0.5f, 0.25f, 0.25f, 2.0f};

inline constexpr std::size_t kVadWindowSamples = 512;
inline constexpr std::size_t kPreRollCapacity = 16000;

// The runtime's detector fed in windows of 512 samples. Used by one thread.
class VoiceDetector {
 public:
  virtual ~VoiceDetector() = default;
  // Whether speech is detected after these samples.
  virtual SpeechResult<bool> feed(std::span<const float> samples) = 0;
  virtual void reset() = 0;
};

SpeechResult<bool> feed_voice_detector(VoiceDetector& d, std::span<const float> samples);
void reset_voice_detector(VoiceDetector& d);

enum class GateKind : std::uint8_t { withhold, pass, settled };

struct GateDecision {
  GateKind kind = GateKind::withhold;
  // For Pass: the samples to hand to the stream, valid until the next call on the gate.
  std::span<const float> samples;
};

class VadGate {
 public:
  VadGate(VadGate&&) noexcept = default;
  VadGate& operator=(VadGate&&) noexcept = default;
  ~VadGate();

  GateDecision gate_audio(std::span<const float> chunk);
  // Forgets the samples held back and the speech state, so that the next chunk starts a fresh
  // decision (the detector itself is kept, its state cleared).
  void reset();

  bool ungated() const { return detector_ == nullptr; }
  bool is_open() const { return open_; }
  bool heard_speech() const { return heard_speech_; }
  std::uint64_t withheld_samples() const { return withheld_samples_; }
  std::uint64_t pauses() const { return pauses_; }
  std::uint64_t silence_run() const { return silence_run_; }
  std::uint64_t settle_threshold() const { return settle_threshold_; }
  std::size_t preroll_samples() const { return preroll_len_; }

  // A gate over any detector (the runtime's one comes from create_vad_gate); null = ungated.
  static VadGate with_detector(std::unique_ptr<VoiceDetector> detector, VadSettings settings);

 private:
  VadGate() = default;
  void push_preroll(std::span<const float> chunk);
  GateDecision open_gate(std::span<const float> chunk);

  std::vector<float> preroll_;  // circular, capacity kPreRollCapacity
  std::size_t preroll_start_ = 0;
  std::size_t preroll_len_ = 0;
  std::vector<float> release_;
  std::unique_ptr<VoiceDetector> detector_;
  std::uint64_t withheld_samples_ = 0;
  std::uint64_t silence_run_ = 0;
  std::uint64_t settle_threshold_ = UINT64_MAX;
  std::uint64_t pauses_ = 0;
  bool open_ = true;
  bool heard_speech_ = false;
};

// The settle threshold in samples for these settings (6399 for dictation, 28000 for meetings).
std::uint64_t settle_threshold_samples(const VadSettings& s);

// A gate over the runtime's Silero detector for `model`; never fails (problems leave it ungated).
VadGate create_vad_gate(const RuntimePtr& runtime, const std::optional<std::filesystem::path>& model,
                        VadSettings settings);
// The same over the default runtime.
VadGate create_vad_gate(const std::optional<std::filesystem::path>& model, VadSettings settings);

// Detectors kept between dictations: opening the runtime's detector costs tens of milliseconds and closing it
// a few, both on the path of a dictation. A pooled gate takes an idle detector opened for the same runtime,
// file and settings (or opens one) and gives it back, cleared, when the gate goes; a detector that failed is
// closed instead. Safe to share between threads.
class VoiceDetectorPool;
std::shared_ptr<VoiceDetectorPool> new_voice_detector_pool();
// Idle detectors the pool holds now.
std::size_t idle_voice_detectors(const VoiceDetectorPool& pool);
VadGate create_pooled_vad_gate(const std::shared_ptr<VoiceDetectorPool>& pool, const RuntimePtr& runtime,
                               const std::optional<std::filesystem::path>& model, VadSettings settings);

inline GateDecision gate_audio(VadGate& gate, std::span<const float> chunk) { return gate.gate_audio(chunk); }

}  // namespace kivo::stt
