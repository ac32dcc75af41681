#pragma once
// The speech engine of a loaded model and the recognizer streams opened on it. Streaming models
// decode while audio arrives; one-shot models decode a settled segment in one call. Every runtime
// call on one recognizer or its streams is made under that recognizer's one lock.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kivo/stt/catalogue.hpp"
#include "kivo/stt/error.hpp"
#include "kivo/stt/layout.hpp"
#include "kivo/stt/runtime.hpp"
#include "kivo/stt/vad.hpp"

namespace kivo::stt {

inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr std::size_t kOnlineTailPaddingSamples = 13440;
inline constexpr std::uint64_t kMaxDecodeStepsPerCall = 1024;
inline constexpr std::size_t kOneShotMaxSamples = 9'600'000;

// Owned by exactly one caller, used by one thread at a time.
class RecognizerStream {
 public:
  virtual ~RecognizerStream() = default;
  virtual SpeechResult<void> accept_waveform(std::uint32_t sample_rate, std::span<const float> samples) = 0;
  virtual SpeechResult<void> decode() = 0;
  virtual SpeechResult<std::string> partial_text() = 0;
  virtual SpeechResult<void> settle() = 0;
  virtual SpeechResult<void> reset() = 0;
  virtual SpeechResult<void> finish() = 0;
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  virtual SpeechResult<std::unique_ptr<RecognizerStream>> open_stream() = 0;
};

struct RecognizerSettings {
  std::string language;
  float rule1_min_trailing_silence = 600.0f;
  float rule2_min_trailing_silence = 600.0f;
  float rule3_min_utterance_length = 600.0f;
  std::uint32_t num_threads = 2;
  ModelFamily family = ModelFamily::online_transducer;
};

struct LoadedSpeechModel {
  SpeechModelLayout layout;
  std::string model_name;  // the folder's last component, "<unknown>" when it has none
  std::optional<std::filesystem::path> vad_model;
  RecognizerSettings settings;
  std::shared_ptr<SpeechEngine> engine;
  VadSettings vad_settings;
  RuntimePtr runtime;  // the library the recognizer lives in; gates for this model use it too
  // The dictation's detectors over `vad_model`, kept while the model is loaded.
  std::shared_ptr<VoiceDetectorPool> vad_pool = new_voice_detector_pool();
};

// The runtime's version against the pinned 1.13.6 (minimum 1.13.4).
SpeechResult<void> check_sherpa_onnx_version(const RuntimePtr& runtime);
SpeechResult<void> check_sherpa_onnx_version();  // the default runtime

// An installed model folder as a loaded recognizer of the settings' family.
SpeechResult<LoadedSpeechModel> create_speech_engine(const RuntimePtr& runtime, const std::filesystem::path& model_dir,
                                                     const std::optional<std::filesystem::path>& vad_model,
                                                     const RecognizerSettings& settings,
                                                     const VadSettings& vad_settings);
SpeechResult<LoadedSpeechModel> create_speech_engine(const std::filesystem::path& model_dir,
                                                     const std::optional<std::filesystem::path>& vad_model,
                                                     const RecognizerSettings& settings,
                                                     const VadSettings& vad_settings);

// The recognizer of an already checked layout (no file checks, no version check): the step of
// create_speech_engine that builds the runtime's configuration and recognizer.
SpeechResult<std::shared_ptr<SpeechEngine>> build_recognizer(const RuntimePtr& runtime, const SpeechModelLayout& layout,
                                                             const RecognizerSettings& settings);

}  // namespace kivo::stt
