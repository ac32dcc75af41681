/*
 * Pairs one recognizer stream with one partial tracker: pushed audio can give a partial update,
 * while a commit, a flush or a replacement can give text. The open functions start from a loaded
 * model or its engine, and the inline functions only forward to the members.
 */
#pragma once
// One meeting channel's recognition: its own stream on the shared engine, a partial tracker, segment
// commits, the end-of-channel flush and replacement by a fresh stream (also after a failure).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kivo/stt/engine.hpp"
#include "kivo/stt/transcriber.hpp"

namespace kivo::stt {

class ChannelStream {
 public:
  ChannelStream(std::shared_ptr<SpeechEngine> engine, std::unique_ptr<RecognizerStream> stream);

  // The outer result carries an error; the inner optional is empty when the call succeeded with
  // nothing to report.
  SpeechResult<std::optional<PartialUpdate>> push_audio(std::span<const float> samples);
  SpeechResult<std::optional<std::string>> commit_segment();
  SpeechResult<std::optional<std::string>> flush();
  SpeechResult<std::optional<std::string>> replace();

  const PartialTracker& tracker() const { return tracker_; }
  std::uint64_t segments() const { return segments_; }
  bool failed() const { return failed_; }
  void set_failed(bool f) { failed_ = f; }

 private:
  PartialTracker tracker_;
  std::shared_ptr<SpeechEngine> engine_;
  // Owned by this object alone, so a ChannelStream cannot be copied. Declared after engine_, it is
  // destroyed first, while the engine is still held.
  std::unique_ptr<RecognizerStream> stream_;
  std::uint64_t segments_ = 0;
  bool failed_ = false;
};

SpeechResult<ChannelStream> open_channel_stream(const LoadedSpeechModel& model);
SpeechResult<ChannelStream> open_channel_stream(const std::shared_ptr<SpeechEngine>& engine);
inline SpeechResult<std::optional<PartialUpdate>> push_channel_audio(ChannelStream& s, std::span<const float> samples) {
  return s.push_audio(samples);
}
inline SpeechResult<std::optional<std::string>> commit_channel_segment(ChannelStream& s) { return s.commit_segment(); }
inline SpeechResult<std::optional<std::string>> flush_channel_stream(ChannelStream& s) { return s.flush(); }
inline SpeechResult<std::optional<std::string>> replace_channel_stream(ChannelStream& s) { return s.replace(); }

}  // namespace kivo::stt
