/*
 * Loads speech models into sherpa-onnx and puts streaming and one-shot recognizers behind the same
 * stream interface. create_speech_engine resolves the model files, checks the runtime's version,
 * and has build_recognizer check the tokens file and create the native recognizer. The resulting
 * engine and the streams it opens share one handle, whose mutex covers the native calls on that
 * recognizer. A streaming stream decodes as audio arrives, while a one-shot stream buffers audio
 * and decodes it at settle or finish. Callers can therefore drive both with the same sequence of
 * accept, decode, settle, read and reset, and end with finish.
 */
#include "kivo/stt/engine.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "kivo/core/log.hpp"
#include "kivo/core/sizes.hpp"

#include "sherpa_api.hpp"
#include "text.hpp"

namespace kivo::stt {

namespace fs = std::filesystem;
using detail::guarded;

namespace {

// One native recognizer and the lock that serialises every runtime call on it and its streams.
// Shared by the engine and each stream; the last reference destroys the recognizer (without the
// lock: nothing else can hold it then).
struct OnlineHandle {
  RuntimePtr rt;
  const SherpaOnnxOnlineRecognizer* recognizer = nullptr;
  std::mutex mu;  // serialises the runtime calls on the recognizer and its streams; guards no value
  // rt is still held while this body runs, as members are destroyed after it, so the function
  // table remains usable. A destructor has no caller to report to, hence the log line.
  ~OnlineHandle() {
    auto r = guarded(SpeechErrorKind::init, [&] { rt->api().DestroyOnlineRecognizer(recognizer); });
    if (!r) log::warn("could not destroy the online recognizer", {{"error", r.error().message()}});
  }
};

// Counterpart of OnlineHandle for one-shot models. Its native streams live only inside one locked
// call of decode_buffered_segment, so what the engine and its streams share is the recognizer
// alone.
struct OfflineHandle {
  RuntimePtr rt;
  const SherpaOnnxOfflineRecognizer* recognizer = nullptr;
  std::mutex mu;  // serialises the runtime calls on the recognizer and its streams; guards no value
  ~OfflineHandle() {
    auto r = guarded(SpeechErrorKind::init, [&] { rt->api().DestroyOfflineRecognizer(recognizer); });
    if (!r) log::warn("could not destroy the offline recognizer", {{"error", r.error().message()}});
  }
};

// Owns one native stream of a shared recognizer. Public calls that reach the runtime take the
// handle's mutex themselves; it is not recursive, so none of them may be called with it held.
class OnlineStream final : public RecognizerStream {
 public:
  OnlineStream(std::shared_ptr<OnlineHandle> h, const SherpaOnnxOnlineStream* s) : h_(std::move(h)), s_(s) {}
  // h_ is released after this body and its lock have ended, so the recognizer outlives the stream
  // and the mutex is not destroyed while locked.
  ~OnlineStream() override {
    std::lock_guard lk(h_->mu);
    auto r = guarded(SpeechErrorKind::decode, [&] { api().DestroyOnlineStream(s_); });
    if (!r) log::warn("could not destroy an online stream", {{"error", r.error().message()}});
  }

  SpeechResult<void> accept_waveform(std::uint32_t rate, std::span<const float> samples) override {
    if (samples.empty()) return {};
    if (finished_) return std::unexpected(SpeechError::decode("audio arrived after the stream had been finished"));
    // Checked before the casts below: 2147483648 samples would not fit an int32, whose largest
    // value is 2147483647.
    if (samples.size() > static_cast<std::size_t>(INT32_MAX))
      return std::unexpected(SpeechError::decode(
          fmt::format("a chunk of {} samples does not fit the C API's int32 length", samples.size())));
    if (rate > static_cast<std::uint32_t>(INT32_MAX))
      return std::unexpected(SpeechError::decode(fmt::format("sample rate {} does not fit the C API's int32", rate)));
    std::lock_guard lk(h_->mu);
    return guarded(SpeechErrorKind::decode, [&] {
      api().OnlineStreamAcceptWaveform(s_, static_cast<int32_t>(rate), samples.data(),
                                       static_cast<int32_t>(samples.size()));
    });
  }

  SpeechResult<void> decode() override {
    std::uint64_t steps = 0;
    auto r = [&] {
      std::lock_guard lk(h_->mu);
      return guarded(SpeechErrorKind::decode, [&] {
        // Each step consumes one batch of buffered frames until too few are left. The lock is held
        // throughout, so the cap also bounds how long other streams of this recognizer wait; the
        // rest stays queued for the next decode call.
        while (api().IsOnlineStreamReady(h_->recognizer, s_) != 0) {
          api().DecodeOnlineStream(h_->recognizer, s_);
          ++steps;
          if (steps == kMaxDecodeStepsPerCall) {
            log::warn(
                "the online stream still reports ready after the per-call decode cap; yielding so the audio "
                "path keeps moving",
                {{"steps", steps}});
            break;
          }
        }
      });
    }();
    decode_steps_ = saturating_add(decode_steps_, steps);
    return r;
  }

  SpeechResult<std::string> partial_text() override {
    std::lock_guard lk(h_->mu);
    return guarded(SpeechErrorKind::decode, [&]() -> SpeechResult<std::string> {
      const auto* res = api().GetOnlineStreamResult(h_->recognizer, s_);
      if (!res) return std::unexpected(SpeechError::decode("sherpa-onnx returned no result object for a live stream"));
      auto text = detail::runtime_text(res->text);
      api().DestroyOnlineRecognizerResult(res);
      return text;
    });
  }

  // Nothing to do here: the audio is decoded by decode as it arrives.
  // ChannelStream::commit_segment calls settle without knowing which kind of stream it has.
  SpeechResult<void> settle() override { return {}; }

  SpeechResult<void> reset() override {
    if (finished_)
      return std::unexpected(SpeechError::decode("reset was called on a stream that had already been finished"));
    {
      std::lock_guard lk(h_->mu);
      KIVO_TRY(guarded(SpeechErrorKind::decode, [&] { api().OnlineStreamReset(h_->recognizer, s_); }));
    }
    resets_ = saturating_add(resets_, 1);
    log::debug("online stream reset at a boundary", {{"resets", resets_}});
    return {};
  }

  // Ends the input; a decode call must follow to turn the last audio into text, as
  // ChannelStream::flush does. A second call does nothing.
  SpeechResult<void> finish() override {
    if (finished_) return {};
    // Silence added after the last audio gives the streaming model the following context it needs
    // to emit the final words. It must go in before InputFinished, which closes the stream to
    // audio. The vector is built once and shared by the streams.
    static const std::vector<float> padding(kOnlineTailPaddingSamples, 0.0f);
    {
      std::lock_guard lk(h_->mu);
      KIVO_TRY(guarded(SpeechErrorKind::decode, [&] {
        api().OnlineStreamAcceptWaveform(s_, static_cast<int32_t>(kSampleRate), padding.data(),
                                         static_cast<int32_t>(padding.size()));
      }));
    }
    {
      std::lock_guard lk(h_->mu);
      KIVO_TRY(guarded(SpeechErrorKind::decode, [&] { api().OnlineStreamInputFinished(s_); }));
    }
    finished_ = true;
    log::debug("online stream input finished",
               {{"decode_steps", decode_steps_}, {"tail_padding_samples", kOnlineTailPaddingSamples}});
    return {};
  }

 private:
  const detail::SherpaApi& api() const { return h_->rt->api(); }
  std::shared_ptr<OnlineHandle> h_;
  const SherpaOnnxOnlineStream* s_;
  std::uint64_t decode_steps_ = 0;
  std::uint64_t resets_ = 0;
  bool finished_ = false;
};

class OnlineEngine final : public SpeechEngine {
 public:
  OnlineEngine(std::shared_ptr<OnlineHandle> h, std::string language)
      : h_(std::move(h)), language_(std::move(language)) {}

  SpeechResult<std::unique_ptr<RecognizerStream>> open_stream() override {
    const SherpaOnnxOnlineStream* s = nullptr;
    {
      std::lock_guard lk(h_->mu);
      s = KIVO_TRY(guarded(SpeechErrorKind::init, [&] { return h_->rt->api().CreateOnlineStream(h_->recognizer); }));
    }
    if (!s) return std::unexpected(SpeechError::init("sherpa-onnx created a recognizer but no stream for it"));
    // From here on the stream object owns the runtime stream and destroys it on any failure.
    auto stream = std::make_unique<OnlineStream>(h_, s);
    // The language is set per stream, not in the recognizer's config; an empty one leaves the
    // option unset.
    if (!language_.empty()) {
      auto key = detail::c_text("language");
      auto value = detail::c_text(language_);
      if (!key || !value) return std::unexpected(SpeechError::init("a recognizer config value contains a NUL byte"));
      {
        // The lock is confined to this block, so on a failure it is released before the stream's
        // destructor runs, which locks the same mutex and would otherwise deadlock.
        std::lock_guard lk(h_->mu);
        KIVO_TRY(guarded(SpeechErrorKind::init,
                         [&] { h_->rt->api().OnlineStreamSetOption(s, key->c_str(), value->c_str()); }));
      }
      log::debug("online stream option set", {{"key", "language"}, {"value", language_}});
    }
    return std::unique_ptr<RecognizerStream>(std::move(stream));
  }

 private:
  std::shared_ptr<OnlineHandle> h_;
  std::string language_;
};

// Buffers a segment's audio and transcribes it in one go, since an offline model needs the whole
// segment. text_ stays empty until settle or finish, so partial updates show nothing while the
// speaker talks.
class OneShotStream final : public RecognizerStream {
 public:
  explicit OneShotStream(std::shared_ptr<OfflineHandle> h) : h_(std::move(h)) {}

  SpeechResult<void> accept_waveform(std::uint32_t rate, std::span<const float> samples) override {
    // The buffer keeps no rate of its own and is later handed over as kSampleRate, so audio at
    // another rate would be decoded wrongly.
    if (rate != kSampleRate)
      return std::unexpected(SpeechError::decode(
          fmt::format("the recognizer is configured for 16000 Hz and was handed {} Hz audio", rate)));
    if (finished_)
      return std::unexpected(SpeechError::decode("audio was pushed to a one-shot stream that has already finished"));
    // The test before the subtraction keeps room from wrapping below zero. If the limit were 1000
    // with 900 buffered, a push of 300 would keep 100 samples and count 200 as dropped. The call
    // still succeeds, so the channel is not marked as failed.
    const std::size_t room = samples_.size() >= kOneShotMaxSamples ? 0 : kOneShotMaxSamples - samples_.size();
    if (samples.size() > room) {
      if (dropped_ == 0)
        log::warn(
            "a one-shot dictation reached the buffered-audio ceiling; the rest of this segment will not be "
            "transcribed",
            {{"buffered", samples_.size()}, {"limit", kOneShotMaxSamples}});
      dropped_ = saturating_add(dropped_, samples.size() - room);
    }
    const auto take = std::min(samples.size(), room);
    samples_.insert(samples_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    return {};
  }

  // The work waits for settle or finish, since ChannelStream calls decode after each push and
  // would otherwise cut the segment into pieces.
  SpeechResult<void> decode() override { return {}; }
  SpeechResult<std::string> partial_text() override { return text_; }
  SpeechResult<void> settle() override { return decode_buffered_segment(); }

  SpeechResult<void> reset() override {
    if (finished_)
      return std::unexpected(SpeechError::decode("reset was called on a one-shot stream that had already finished"));
    text_.clear();
    return {};
  }

  SpeechResult<void> finish() override {
    if (finished_) return {};
    // Set before decoding, so a failed decode is not repeated by a second finish.
    finished_ = true;
    auto r = decode_buffered_segment();
    if (dropped_ > 0)
      log::warn("a one-shot dictation dropped audio past the buffered-audio ceiling",
                {{"dropped_samples", dropped_}, {"dropped_seconds", dropped_ / kSampleRate}});
    return r;
  }

  std::uint64_t dropped() const { return dropped_; }

 private:
  // Transcribes the buffered audio on a native stream made for this one call and adds the text to
  // text_. An empty buffer is a success with no native call.
  SpeechResult<void> decode_buffered_segment() {
    if (samples_.empty()) return {};
    // The buffer is emptied before anything can fail, so a segment that cannot be decoded is not
    // decoded again together with the next one. The assignment is needed because a moved-from
    // vector has no guaranteed content.
    std::vector<float> segment = std::move(samples_);
    samples_ = {};
    const auto& api = h_->rt->api();
    std::string decoded;
    {
      std::lock_guard lk(h_->mu);
      const SherpaOnnxOfflineStream* s =
          KIVO_TRY(guarded(SpeechErrorKind::decode, [&] { return api.CreateOfflineStream(h_->recognizer); }));
      if (!s) return std::unexpected(SpeechError::decode("sherpa-onnx returned no offline stream for a decode"));
      // The outcome is held in r instead of being returned at once, so the native stream is
      // destroyed on the error paths as well.
      auto r = guarded(SpeechErrorKind::decode, [&]() -> SpeechResult<std::string> {
        if (segment.size() > static_cast<std::size_t>(INT32_MAX))
          return std::unexpected(SpeechError::decode(
              fmt::format("a {} sample segment does not fit the C API's int32 length", segment.size())));
        api.AcceptWaveformOffline(s, static_cast<int32_t>(kSampleRate), segment.data(),
                                  static_cast<int32_t>(segment.size()));
        api.DecodeOfflineStream(h_->recognizer, s);
        const auto* res = api.GetOfflineStreamResult(s);
        if (!res) return std::unexpected(SpeechError::decode("sherpa-onnx returned no result for a decoded segment"));
        auto text = detail::runtime_text(res->text);
        api.DestroyOfflineRecognizerResult(res);
        return text;
      });
      auto destroyed = guarded(SpeechErrorKind::decode, [&] { api.DestroyOfflineStream(s); });
      if (!destroyed) log::warn("could not destroy an offline stream", {{"error", destroyed.error().message()}});
      if (!r) return std::unexpected(r.error());
      decoded = std::move(*r);
    }
    // t is a view into decoded. Pieces are joined by one space: "hello" followed by " world "
    // gives "hello world", and a blank result adds nothing.
    const auto t = trim_ascii_space(decoded);
    if (!t.empty()) {
      if (!text_.empty()) text_ += ' ';
      text_ += t;
    }
    return {};
  }

  std::vector<float> samples_;
  std::string text_;
  std::shared_ptr<OfflineHandle> h_;
  std::uint64_t dropped_ = 0;
  bool finished_ = false;
};

// Opening a stream makes no native call and needs no lock; the native stream is created at decode
// time.
class OneShotEngine final : public SpeechEngine {
 public:
  explicit OneShotEngine(std::shared_ptr<OfflineHandle> h) : h_(std::move(h)) {}
  SpeechResult<std::unique_ptr<RecognizerStream>> open_stream() override {
    return std::unique_ptr<RecognizerStream>(std::make_unique<OneShotStream>(h_));
  }

 private:
  std::shared_ptr<OfflineHandle> h_;
};

// Owns the texts handed to the runtime for the length of the create call.
class TextPool {
 public:
  // Checks a path before it becomes a C string: an interior NUL would cut it short at that byte.
  // The error texts go through to_valid_utf8 so that they remain printable.
  SpeechResult<const char*> path(const fs::path& p) {
    const std::string& s = p.native();
    if (s.find('\0') != std::string::npos)
      return std::unexpected(SpeechError::init("model path contains an interior NUL byte: " + to_valid_utf8(s)));
    if (!is_valid_utf8(s))
      return std::unexpected(SpeechError::init(
          "model path is not valid UTF-8, which the sherpa-onnx C API cannot express: " + to_valid_utf8(s)));
    return keep(s);
  }
  SpeechResult<const char*> value(std::string_view v) {
    auto t = detail::c_text(v);
    if (!t) return std::unexpected(SpeechError::init("a recognizer config value contains a NUL byte"));
    return keep(*t);
  }
  // An absent path becomes a null pointer, which the builders test for the parts a model family
  // must have.
  SpeechResult<const char*> path(const std::optional<fs::path>& p) {
    if (!p) return static_cast<const char*>(nullptr);
    return path(*p);
  }

 private:
  // Each string gets its own heap object, because short strings store their characters inside the
  // object and pointers to them would break when the vector grows. The pointers last as long as
  // the pool.
  const char* keep(const std::string& s) {
    texts_.push_back(std::make_unique<std::string>(s));
    return texts_.back()->c_str();
  }
  std::vector<std::unique_ptr<std::string>> texts_;
};

// Clamps instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give a
// negative count.
int32_t thread_count(std::uint32_t n) {
  return n > static_cast<std::uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

std::string folder_name(const fs::path& dir) {
  // A trailing slash leaves an empty file name, so the loop steps up: "/models/abc/" becomes
  // "/models/abc" and gives "abc". The root is its own parent, which stops the loop and leads to
  // the placeholder name.
  fs::path p = dir;
  while (!p.empty() && p.filename().empty() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  const auto name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return "<unknown>";
  return name;
}

// Fills the streaming config and creates the recognizer from it. The pool must live until the
// create call returns, since the config holds bare pointers into it.
SpeechResult<std::shared_ptr<SpeechEngine>> build_online(const RuntimePtr& rt, const SpeechModelLayout& l,
                                                         const RecognizerSettings& s) {
  TextPool pool;
  SherpaOnnxOnlineRecognizerConfig c;
  // Zeroing gives unset fields the 0 or null that the C API reads as its default; leftover stack
  // bytes would be taken for settings.
  std::memset(&c, 0, sizeof c);
  c.feat_config.sample_rate = static_cast<int32_t>(kSampleRate);
  c.feat_config.feature_dim = 128;
  c.model_config.transducer.encoder = KIVO_TRY(pool.path(l.encoder));
  c.model_config.transducer.decoder = KIVO_TRY(pool.path(l.decoder));
  c.model_config.transducer.joiner = KIVO_TRY(pool.path(l.joiner));
  c.model_config.tokens = KIVO_TRY(pool.path(l.tokens));
  c.model_config.num_threads = thread_count(s.num_threads);
  c.model_config.provider = KIVO_TRY(pool.value("cpu"));
  c.decoding_method = KIVO_TRY(pool.value("greedy_search"));
  // Only the check counts here: a NUL in the language is refused before the costly load. The value
  // itself reaches the runtime per stream, in OnlineEngine::open_stream.
  KIVO_TRY(pool.value(s.language));
  c.enable_endpoint = 1;
  c.rule1_min_trailing_silence = s.rule1_min_trailing_silence;
  c.rule2_min_trailing_silence = s.rule2_min_trailing_silence;
  c.rule3_min_utterance_length = s.rule3_min_utterance_length;
  // Both were passed on as null if absent, so this has to come before the create call.
  if (!l.joiner || !l.tokens)
    return std::unexpected(SpeechError::init(fmt::format(
        "a transducer recognizer needs {}, which this model directory was not opened with; the spec's family and "
        "the loader disagree",
        !l.joiner ? "a joiner graph" : "a tokens file")));
  const auto model = folder_name(l.model_dir);
  auto created = guarded(SpeechErrorKind::init, [&] { return rt->api().CreateOnlineRecognizer(&c); });
  if (!created || !*created) {
    log::error("sherpa-onnx returned no recognizer for this model directory",
               {{"model", model}, {"encoder", l.encoder}, {"tokens", l.tokens}, {"num_threads", s.num_threads}});
    if (!created) return std::unexpected(created.error());
    return std::unexpected(SpeechError::init(
        "sherpa-onnx could not create an online recognizer from the model files on disk; the model may be truncated "
        "or not a streaming Nemotron transducer export"));
  }
  auto h = std::make_shared<OnlineHandle>();
  h->rt = rt;
  h->recognizer = *created;
  log::info("sherpa-onnx online recognizer created", {{"model", model},
                                                      {"provider", "cpu"},
                                                      {"decoding_method", "greedy_search"},
                                                      {"num_threads", s.num_threads},
                                                      {"feature_dim", 128},
                                                      {"sample_rate", kSampleRate},
                                                      {"language", s.language},
                                                      {"rule1_min_trailing_silence", s.rule1_min_trailing_silence},
                                                      {"rule2_min_trailing_silence", s.rule2_min_trailing_silence},
                                                      {"rule3_min_utterance_length", s.rule3_min_utterance_length}});
  return std::shared_ptr<SpeechEngine>(std::make_shared<OnlineEngine>(std::move(h), s.language));
}

// Builds a one-shot recognizer of the family in the settings. Paths are converted first, then the
// switch copies just those the family uses; the other model sections stay zero, so the runtime
// sees one model filled in.
SpeechResult<std::shared_ptr<SpeechEngine>> build_offline(const RuntimePtr& rt, const SpeechModelLayout& l,
                                                          const RecognizerSettings& s) {
  TextPool pool;
  SherpaOnnxOfflineRecognizerConfig c;
  std::memset(&c, 0, sizeof c);
  c.feat_config.sample_rate = static_cast<int32_t>(kSampleRate);
  c.feat_config.feature_dim = 80;
  auto& m = c.model_config;
  const char* encoder = KIVO_TRY(pool.path(l.encoder));
  const char* decoder = KIVO_TRY(pool.path(l.decoder));
  const char* joiner = KIVO_TRY(pool.path(l.joiner));
  m.tokens = KIVO_TRY(pool.path(l.tokens));
  const char* conv = KIVO_TRY(pool.path(l.conv_frontend));
  const char* tokenizer = KIVO_TRY(pool.path(l.tokenizer_dir));
  m.num_threads = thread_count(s.num_threads);
  m.provider = KIVO_TRY(pool.value("cpu"));
  c.decoding_method = KIVO_TRY(pool.value("greedy_search"));
  const char* language = KIVO_TRY(pool.value(s.language));
  switch (s.family) {
    case ModelFamily::offline_transducer:
      if (!joiner)
        return std::unexpected(SpeechError::init(
            "an offline transducer needs a joiner graph, which this model directory was not opened with"));
      m.transducer.encoder = encoder;
      m.transducer.decoder = decoder;
      m.transducer.joiner = joiner;
      m.model_type = KIVO_TRY(pool.value("nemo_transducer"));
      break;
    case ModelFamily::cohere_transcribe:
      m.cohere_transcribe.encoder = encoder;
      m.cohere_transcribe.decoder = decoder;
      m.cohere_transcribe.language = s.language.empty() ? nullptr : language;
      m.cohere_transcribe.use_punct = 1;
      m.cohere_transcribe.use_itn = 1;
      break;
    case ModelFamily::qwen3_asr:
      if (!conv)
        return std::unexpected(
            SpeechError::init("Qwen3-ASR needs a conv frontend graph, which this model directory was not opened with"));
      if (!tokenizer)
        return std::unexpected(
            SpeechError::init("Qwen3-ASR needs a tokenizer directory, which this model directory was not opened with"));
      m.qwen3_asr.conv_frontend = conv;
      m.qwen3_asr.encoder = encoder;
      m.qwen3_asr.decoder = decoder;
      m.qwen3_asr.tokenizer = tokenizer;
      break;
    // build_recognizer sends this family to build_online, so this case catches a direct call.
    // Naming each family and leaving out a default lets the compiler warn when one is added.
    case ModelFamily::online_transducer:
      return std::unexpected(SpeechError::init(
          "a streaming model was handed to the one-shot loader; the spec's family and the recognizer disagree"));
  }
  auto created = guarded(SpeechErrorKind::init, [&] { return rt->api().CreateOfflineRecognizer(&c); });
  if (!created || !*created) {
    log::error("sherpa-onnx returned no offline recognizer for this model directory",
               {{"family", family_name(s.family)},
                {"encoder", l.encoder},
                {"tokens", l.tokens},
                {"num_threads", s.num_threads}});
    if (!created) return std::unexpected(created.error());
    return std::unexpected(SpeechError::init(
        "sherpa-onnx could not create a one-shot recognizer from the model files on disk; the model may be "
        "truncated, or not an export of the family the spec claims"));
  }
  auto h = std::make_shared<OfflineHandle>();
  h->rt = rt;
  h->recognizer = *created;
  log::info("sherpa-onnx offline recognizer created", {{"family", family_name(s.family)},
                                                       {"provider", "cpu"},
                                                       {"decoding_method", "greedy_search"},
                                                       {"num_threads", s.num_threads},
                                                       {"feature_dim", 80},
                                                       {"sample_rate", kSampleRate},
                                                       {"language", s.language}});
  return std::shared_ptr<SpeechEngine>(std::make_shared<OneShotEngine>(std::move(h)));
}

// The runtime ends the whole process when a tokens file has a line it cannot read (more than a
// symbol and an id, or an id that is not a 32-bit integer), so a damaged file is refused here.
SpeechResult<void> check_tokens_file(const std::optional<fs::path>& tokens) {
  if (!tokens) return {};
  std::ifstream in(*tokens, std::ios::binary);
  if (!in) return {};  // the runtime reports a file it cannot open
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) {
    ++n;
    // Splits on white space: "hello 42" gives a symbol and an id, while "a b 3" gives three fields
    // and is refused. A blank line or a single field passes.
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string f; fields >> f;) parts.push_back(f);
    bool ok = parts.size() <= 1;
    if (parts.size() == 2) {
      std::string_view id = parts[1];
      // from_chars takes a minus but no plus, so a sign is stripped. Reading into 64 bits lets
      // 2147483648 parse and then fail the INT32_MAX test.
      if (!id.empty() && (id.front() == '+' || id.front() == '-')) id.remove_prefix(1);
      std::int64_t v = 0;
      auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), v);
      ok = !id.empty() && ec == std::errc() && end == id.data() + id.size() && v <= INT32_MAX;
    }
    if (!ok)
      return std::unexpected(SpeechError::init(fmt::format(
          "the tokens file {} is damaged at line {}; the model needs to be installed again", tokens->string(), n)));
  }
  return {};
}

// Reads a decimal 32-bit unsigned part ("+" allowed in front).
std::optional<std::uint32_t> version_part(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  return v;
}

}  // namespace

// Refuses a runtime that is too old or whose version cannot be read, and merely warns about
// another version that is new enough, such as 1.14.0.
SpeechResult<void> check_sherpa_onnx_version(const RuntimePtr& rt) {
  constexpr std::string_view pinned = "1.13.6";
  const char* raw = KIVO_TRY(guarded(SpeechErrorKind::init, [&] { return rt->api().GetVersionStr(); }));
  // A null version becomes an empty string and is refused below. text is a view into reported,
  // which has to stay alive for the rest of the function.
  const std::string reported = raw ? to_valid_utf8(raw) : std::string();
  const auto text = trim_ascii_space(reported);
  if (text.empty())
    return std::unexpected(
        SpeechError::init("the sherpa-onnx native library reported no version string, so it is not usable"));
  auto v = text;
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  // Drops a suffix: "v1.13.6-dev" has lost its v by now and is cut at the dash to "1.13.6".
  // Without a suffix the whole text is kept.
  v = v.substr(0, v.find_first_of("-+ "));
  std::uint32_t parts[3] = {0, 0, 0};
  bool ok = true;
  // Each round after the first moves past the next dot, then reads up to the one after. "1.13.6"
  // gives 1, 13 and 6; "1.13" has no second dot and fails; a fourth part is ignored.
  for (int i = 0; i < 3 && ok; ++i) {
    if (i > 0) {
      const auto dot = v.find('.');
      if (dot == std::string_view::npos) {
        ok = false;
        break;
      }
      v.remove_prefix(dot + 1);
    }
    const auto n = version_part(v.substr(0, v.find('.')));
    if (!n)
      ok = false;
    else
      parts[i] = *n;
  }
  if (!ok)
    return std::unexpected(SpeechError::init(fmt::format(
        "the sherpa-onnx native library reported the version \"{}\", which cannot be compared against the 1.13.4 "
        "minimum that streaming Nemotron requires. Refusing to start rather than risk running a runtime too old for "
        "this model, which transcribes badly instead of failing.",
        text)));
  constexpr std::uint32_t minimum[3] = {1, 13, 4};
  // Compared number by number, so 1.9.9 counts as older than 1.13.4 because 9 is below 13, though
  // it would sort later as text. Exactly 1.13.4 passes.
  if (std::lexicographical_compare(parts, parts + 3, minimum, minimum + 3)) {
    log::error("the loaded sherpa-onnx is older than streaming Nemotron requires",
               {{"loaded", text}, {"pinned", pinned}, {"minimum", "1.13.4"}});
    return std::unexpected(SpeechError::init(fmt::format(
        "the loaded sherpa-onnx native library is version {}, but streaming Nemotron needs at least 1.13.4 (this "
        "build pinned and linked 1.13.6). A pre-1.13.4 runtime does not reject a Nemotron model — it transcribes "
        "badly — so this build refuses to start rather than produce a transcript nobody can tell is wrong. A stale "
        "sherpa-onnx-c-api.dll next to the executable or earlier on PATH is the usual cause.",
        text)));
  }
  if (text != pinned)
    log::warn(
        "the loaded sherpa-onnx is not the version this build pinned; it is new enough to run, but it is not "
        "the library that was verified by SHA-256",
        {{"loaded", text}, {"pinned", pinned}});
  log::info("sherpa-onnx native library linked and version-checked",
            {{"sherpa_onnx", text}, {"pinned", pinned}, {"pinned_tag", "v1.13.6"}});
  return {};
}

SpeechResult<void> check_sherpa_onnx_version() {
  auto rt = KIVO_TRY(default_sherpa_runtime());
  return check_sherpa_onnx_version(rt);
}

SpeechResult<std::shared_ptr<SpeechEngine>> build_recognizer(const RuntimePtr& rt, const SpeechModelLayout& layout,
                                                             const RecognizerSettings& settings) {
  // Comes before both builders, as either one hands the file to the runtime. The version is not
  // checked here; create_speech_engine does that.
  KIVO_TRY(check_tokens_file(layout.tokens));
  if (settings.family == ModelFamily::online_transducer) return build_online(rt, layout, settings);
  return build_offline(rt, layout, settings);
}

// The version check comes before the recognizer is built, since an old runtime would load the
// model without an error and transcribe badly.
SpeechResult<LoadedSpeechModel> create_speech_engine(const RuntimePtr& rt, const fs::path& model_dir,
                                                     const std::optional<fs::path>& vad_model,
                                                     const RecognizerSettings& settings,
                                                     const VadSettings& vad_settings) {
  auto layout = KIVO_TRY(resolve_model_files(model_dir, settings.family));
  KIVO_TRY(check_sherpa_onnx_version(rt));
  auto engine = KIVO_TRY(build_recognizer(rt, layout, settings));
  std::optional<fs::path> vad;
  // A missing voice activity model is not an error: vad stays empty and loading goes on. Only the
  // path is recorded here; the error_code overload makes an unreadable path count as missing
  // instead of throwing.
  if (vad_model) {
    std::error_code ec;
    if (fs::is_regular_file(*vad_model, ec)) {
      vad = *vad_model;
    } else {
      log::warn("the voice activity model is not installed; dictations will feed the recognizer from the first sample",
                {{"path", *vad_model}});
    }
  }
  LoadedSpeechModel m;
  // Read before the move on the next line, which leaves layout's contents unspecified.
  m.model_name = folder_name(layout.model_dir);
  m.layout = std::move(layout);
  m.vad_model = std::move(vad);
  m.settings = settings;
  m.engine = std::move(engine);
  m.vad_settings = vad_settings;
  m.runtime = rt;
  return m;
}

SpeechResult<LoadedSpeechModel> create_speech_engine(const fs::path& model_dir,
                                                     const std::optional<fs::path>& vad_model,
                                                     const RecognizerSettings& settings,
                                                     const VadSettings& vad_settings) {
  auto rt = KIVO_TRY(default_sherpa_runtime());
  return create_speech_engine(rt, model_dir, vad_model, settings, vad_settings);
}

}  // namespace kivo::stt
