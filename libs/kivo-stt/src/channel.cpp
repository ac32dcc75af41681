/*
 * Runs one audio channel through a recognizer stream and turns its text into partial updates and
 * finished segments. Audio goes in through push_audio, commit_segment cuts a segment and rewinds
 * the stream, and replace flushes the tail and swaps in a new stream from the same engine. An
 * error in the first two sets failed_, after which they return nothing until replace clears it.
 */
#include "kivo/stt/channel.hpp"

#include "kivo/core/log.hpp"

namespace kivo::stt {

namespace {
// Stays at the largest value instead of wrapping to 0.
std::uint64_t saturating_inc(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }
std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}
}  // namespace

ChannelStream::ChannelStream(std::shared_ptr<SpeechEngine> engine, std::unique_ptr<RecognizerStream> stream)
    : engine_(std::move(engine)), stream_(std::move(stream)) {}

SpeechResult<std::optional<PartialUpdate>> ChannelStream::push_audio(std::span<const float> samples) {
  if (samples.empty() || failed_) return std::nullopt;
  auto r = [&]() -> SpeechResult<std::string> {
    KIVO_TRY(stream_->accept_waveform(kSampleRate, samples));
    KIVO_TRY(stream_->decode());
    return stream_->partial_text();
  }();
  if (!r) {
    failed_ = true;
    return std::unexpected(r.error());
  }
  return update_partial(tracker_, *r, false);
}

SpeechResult<std::optional<std::string>> ChannelStream::commit_segment() {
  if (failed_) return std::nullopt;
  auto r = [&]() -> SpeechResult<std::string> {
    // The order matters: settle makes a one-shot stream transcribe its buffer, the text is read
    // next, and reset comes last because it discards that text.
    KIVO_TRY(stream_->settle());
    KIVO_TRY(stream_->decode());
    auto text = KIVO_TRY(stream_->partial_text());
    auto taken = take_tracker_text(tracker_, text);
    KIVO_TRY(stream_->reset());
    return taken;
  }();
  if (!r) {
    failed_ = true;
    return std::unexpected(r.error());
  }
  segments_ = saturating_inc(segments_);
  return non_empty(std::move(*r));
}

// finish ends the stream's input, so further audio needs a new stream; replace calls this just
// before it opens one.
SpeechResult<std::optional<std::string>> ChannelStream::flush() {
  KIVO_TRY(stream_->finish());
  KIVO_TRY(stream_->decode());
  auto text = KIVO_TRY(stream_->partial_text());
  return non_empty(take_tracker_text(tracker_, text));
}

SpeechResult<std::optional<std::string>> ChannelStream::replace() {
  std::optional<std::string> tail;
  if (!failed_) {
    auto f = flush();
    if (f) {
      tail = std::move(*f);
    } else {
      log::warn(
          "could not flush the tail before replacing the stream; at most one segment of text is lost and the "
          "channel continues",
          {{"error", f.error().message()}});
    }
  }
  // The old stream stays in place when opening fails, since the early return comes before the
  // assignment.
  auto fresh = KIVO_TRY(engine_->open_stream());
  stream_ = std::move(fresh);
  failed_ = false;
  if (tail) segments_ = saturating_inc(segments_);
  log::debug("channel stream replaced", {{"segments", segments_}});
  return tail;
}

SpeechResult<ChannelStream> open_channel_stream(const std::shared_ptr<SpeechEngine>& engine) {
  if (!engine) return std::unexpected(SpeechError::init("no speech engine is loaded"));
  auto stream = KIVO_TRY(engine->open_stream());
  return ChannelStream(engine, std::move(stream));
}

SpeechResult<ChannelStream> open_channel_stream(const LoadedSpeechModel& model) {
  return open_channel_stream(model.engine);
}

}  // namespace kivo::stt
