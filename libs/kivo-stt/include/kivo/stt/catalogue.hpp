#pragma once
// The fixed list of speech models, looked up by id, and the language handed to a model's recognizer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivo::stt {

enum class ModelFamily : std::uint8_t {
  online_transducer = 0,
  offline_transducer = 1,
  cohere_transcribe = 2,
  qwen3_asr = 3,
};
// "OnlineTransducer", "OfflineTransducer", "CohereTranscribe", "Qwen3Asr".
std::string_view family_name(ModelFamily f);

enum class DecodeMode : std::uint8_t { streaming = 0, one_shot = 1 };
// "streaming" or "one_shot".
std::string_view decode_mode_name(DecodeMode m);

struct SpeechModelSpec {
  std::string_view id;
  std::string_view url;
  std::string_view sha256;  // 64 lower-case hex digits; empty when no digest is pinned (never downloaded)
  std::span<const std::string_view> languages;
  std::string_view default_language;
  std::uint64_t archive_bytes = 0;
  std::uint64_t unpacked_bytes = 0;
  ModelFamily family = ModelFamily::online_transducer;
  DecodeMode mode = DecodeMode::streaming;
};

// A SHA-256 digest this build pins for one model id (a catalogue row or the voice-activity file),
// read from the digests file when the build was configured.
struct PinnedDigest {
  std::string_view id;
  std::string_view sha256;  // 64 lower-case hex digits
};
std::span<const PinnedDigest> pinned_model_digests();

// The seven models, in listing order, each with its pinned digest; row 0 is the default model.
std::span<const SpeechModelSpec> speech_model_catalogue();
const SpeechModelSpec& default_speech_model();
// The record of the voice-activity model file (not a catalogue row).
const SpeechModelSpec& vad_model_spec();

// The row whose id equals `id` byte for byte, or none.
std::optional<SpeechModelSpec> find_speech_model(std::string_view id);

// The language code handed to the recognizer for this model (empty: no language prompt).
std::string resolve_model_language(const SpeechModelSpec& spec, std::optional<std::string_view> requested);

}  // namespace kivo::stt
