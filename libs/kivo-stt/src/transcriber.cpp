/*
 * Turns gated audio into partial transcripts and one final text. Each chunk goes through the gate
 * first; what it lets through is fed to the recognizer stream and decoded, and the tracker decides
 * whether the resulting text is worth handing out. A recognizer error latches the failed state,
 * after which chunks are ignored and finishing returns the last tracked text. Finishing empties
 * the tracked text, so it is the last call for a dictation.
 */
#include "kivo/stt/transcriber.hpp"

#include "kivo/core/log.hpp"

#include "text.hpp"

namespace kivo::stt {

namespace {
PartialUpdate hand_out(PartialTracker& t, bool settled) {
  t.emitted = t.current;
  ++t.partials_emitted;
  return {t.current, settled};
}
}  // namespace

// Nonblank text replaces the tracked text instead of extending it, so the stream's text is taken
// as the whole transcript so far. For "the", "the", "the cat" without a pause, the first and third
// are handed out and the second is suppressed.
std::optional<PartialUpdate> update_partial(PartialTracker& t, std::string_view stream_text, bool settled) {
  const auto text = trim_ascii_space(stream_text);
  if (!text.empty() && text == t.current) {
    if (settled) {
      ++t.pauses;
      return hand_out(t, true);
    }
    ++t.partials_suppressed;
    return std::nullopt;
  }
  if (!text.empty()) {
    t.current = std::string(text);
    if (settled) {
      ++t.pauses;
      return hand_out(t, true);
    }
    if (t.current == t.emitted) {
      ++t.partials_suppressed;
      return std::nullopt;
    }
    return hand_out(t, false);
  }
  if (settled) {
    ++t.pauses;
    // At a pause the stream may report nothing; the last known text is then handed out again, now
    // marked settled.
    if (!t.current.empty()) return hand_out(t, true);
    return std::nullopt;
  }
  ++t.partials_suppressed;
  return std::nullopt;
}

std::string take_tracker_text(PartialTracker& t, std::string_view stream_text) {
  const auto text = trim_ascii_space(stream_text);
  if (!text.empty()) t.current = std::string(text);
  std::string out = std::move(t.current);
  t.current.clear();
  t.emitted.clear();
  return out;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that start a character: C3 A9 counts once, because A9 is a continuation byte.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

DictationTranscriber::DictationTranscriber(VadGate gate, std::unique_ptr<RecognizerStream> stream)
    : gate_(std::move(gate)), stream_(std::move(stream)) {}

std::expected<std::optional<PartialUpdate>, SpeechError> DictationTranscriber::run(std::span<const float> samples,
                                                                                   bool settled) {
  // A settled decision carries no samples, so the stream is told to settle instead of being fed.
  if (settled) {
    KIVO_TRY(stream_->settle());
  } else {
    KIVO_TRY(stream_->accept_waveform(kSampleRate, samples));
  }
  KIVO_TRY(stream_->decode());
  auto text = KIVO_TRY(stream_->partial_text());
  return update_partial(tracker_, text, settled);
}

std::expected<std::optional<PartialUpdate>, std::string> DictationTranscriber::push_audio(
    std::span<const float> chunk) {
  // After the first failure later chunks yield nothing, so the error is reported once.
  if (failed_) return std::nullopt;
  const auto d = gate_.gate_audio(chunk);
  if (d.kind == GateKind::withhold) return std::nullopt;
  auto r = run(d.samples, d.kind == GateKind::settled);
  if (!r) {
    failed_ = true;
    const auto msg = r.error().message();
    log::error("the streaming recognizer failed; this dictation will return what it had decoded so far",
               {{"error", msg}});
    return std::unexpected(msg);
  }
  return *r;
}

std::string DictationTranscriber::finish() {
  if (failed_) {
    std::string out = take_tracker_text(tracker_, {});
    log::warn("returning the transcript decoded before the recognizer failed", {{"chars", count_chars(out)}});
    return out;
  }
  std::string final_text;
  // The lambda gives the fallible steps a function that can return an error; finish itself returns
  // a plain string and must go on after a failure.
  auto r = [&]() -> SpeechResult<std::string> {
    KIVO_TRY(stream_->finish());
    KIVO_TRY(stream_->decode());
    return stream_->partial_text();
  }();
  if (r) {
    final_text = std::move(*r);
  } else {
    failed_ = true;
    log::error("could not flush the recognizer; the tail of this dictation is lost", {{"error", r.error().message()}});
  }
  // After a failed flush final_text is empty, which makes the tracker fall back to its last
  // partial text.
  std::string out = take_tracker_text(tracker_, final_text);
  log::debug("dictation transcribed", {{"engine", "sherpa-onnx"},
                                       {"chars", count_chars(out)},
                                       {"partials_emitted", tracker_.partials_emitted},
                                       {"partials_suppressed", tracker_.partials_suppressed},
                                       {"pauses", tracker_.pauses},
                                       {"heard_speech", gate_.heard_speech()},
                                       {"withheld_samples", gate_.withheld_samples()}});
  return out;
}

SpeechResult<DictationTranscriber> create_dictation_transcriber(const LoadedSpeechModel& model) {
  if (!model.engine) return std::unexpected(SpeechError::init("no speech engine is loaded"));
  auto stream = KIVO_TRY(model.engine->open_stream());
  RuntimePtr runtime = model.runtime;
  // Failing to get a runtime is not an error here: it stays null and create_vad_gate below ends in
  // an ungated gate if it can't get one either.
  if (!runtime && model.vad_model) {
    if (auto rt = default_sherpa_runtime()) runtime = *rt;
  }
  auto gate = runtime ? create_pooled_vad_gate(model.vad_pool, runtime, model.vad_model, model.vad_settings)
                      : create_vad_gate(model.vad_model, model.vad_settings);
  return DictationTranscriber(std::move(gate), std::move(stream));
}

}  // namespace kivo::stt
