#pragma once
// The dictation transcriber: gate -> recognizer stream -> a few partial updates worth showing, then
// one final transcript. The partial tracker is shared with the meeting channel streams.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivo/stt/engine.hpp"
#include "kivo/stt/vad.hpp"

namespace kivo::stt {

struct PartialUpdate {
  std::string text;
  bool settled = false;
  friend bool operator==(const PartialUpdate&, const PartialUpdate&) = default;
};

struct PartialTracker {
  std::string current;
  std::string emitted;
  std::uint64_t pauses = 0;
  std::uint64_t partials_emitted = 0;
  std::uint64_t partials_suppressed = 0;
};

std::optional<PartialUpdate> update_partial(PartialTracker& tracker, std::string_view stream_text, bool settled);

// Takes the stream's final text into the tracker and hands out current (emptying current and emitted).
std::string take_tracker_text(PartialTracker& tracker, std::string_view stream_text);

// Unicode characters in a UTF-8 text.
std::size_t count_chars(std::string_view utf8);

class DictationTranscriber {
 public:
  DictationTranscriber(VadGate gate, std::unique_ptr<RecognizerStream> stream);

  // A partial update, nothing, or (at the first stream error only) the error's display text.
  std::expected<std::optional<PartialUpdate>, std::string> push_audio(std::span<const float> chunk);
  // The final transcript; never fails.
  std::string finish();

  const PartialTracker& tracker() const { return tracker_; }
  const VadGate& gate() const { return gate_; }
  bool failed() const { return failed_; }

 private:
  std::expected<std::optional<PartialUpdate>, SpeechError> run(std::span<const float> samples, bool settled);

  VadGate gate_;
  PartialTracker tracker_;
  std::unique_ptr<RecognizerStream> stream_;
  bool failed_ = false;
};

// Opens a stream on the model's engine and a gate with the model's voice-activity file and settings.
SpeechResult<DictationTranscriber> create_dictation_transcriber(const LoadedSpeechModel& model);

}  // namespace kivo::stt
