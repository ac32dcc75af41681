// The engine's rules over the fake runtime: decode-step cap, tail padding, one-shot ceiling, the
// recognizer lock, destruction order, null results and exceptions raised through the C interface.
#include <thread>

#include "kivo/stt/engine.hpp"

#include "test_support.hpp"

using namespace kivo::stt;
using namespace kivo::stt::testing;

namespace {

// The fake runtime is one shared object, so its script and records are cleared before each test.
// The checks in TearDown make every test of this fixture also a test of call serialisation and
// destruction order, whatever its own subject.
class FakeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { fake().reset_script_and_records(); }
  void TearDown() override {
    // TearDown runs after the test body has returned, when its local streams and engines are
    // already destroyed, so the order of their destruction is part of what is judged here.
    EXPECT_EQ(fake().overlaps.load(), 0u);
    EXPECT_EQ(fake().order_violations, 0u);
  }

  // A model folder with every file the family needs.
  fs::path model_dir(ModelFamily f, const std::string& name = "model") {
    auto d = fresh_dir(name);
    // These four files are created for every family, including Qwen3, which needs neither a joiner
    // nor a tokens file.
    touch(d / "encoder.int8.onnx");
    touch(d / "decoder.int8.onnx");
    touch(d / "joiner.int8.onnx");
    touch(d / "tokens.txt");
    if (f == ModelFamily::cohere_transcribe) touch(d / "encoder.int8.onnx.data");
    if (f == ModelFamily::qwen3_asr) {
      touch(d / "conv_frontend.onnx");
      fs::create_directories(d / "tokenizer");
    }
    return d;
  }

  // Loads with default settings apart from family and language, and without a voice activity
  // model. EXPECT is used because a fatal assertion cannot return from a function with a result.
  LoadedSpeechModel load(ModelFamily f, std::string language = "") {
    RecognizerSettings s;
    s.family = f;
    s.language = std::move(language);
    auto m = create_speech_engine(fake_runtime(), model_dir(f), std::nullopt, s, kDictationVadSettings);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message());
    return std::move(*m);
  }
};

// The default value is not zero, which keeps test audio distinct from the silent tail that finish
// adds.
std::vector<float> samples(std::size_t n, float v = 0.1f) { return std::vector<float>(n, v); }

}  // namespace

TEST_F(FakeEngineTest, OnlineConfigurationCarriesTheFixedValuesAndSettings) {
  RecognizerSettings s;
  s.family = ModelFamily::online_transducer;
  s.language = "de";
  s.num_threads = 3;
  // Three different values, so that two rules swapped on their way to the runtime would show up.
  s.rule1_min_trailing_silence = 600.0f;
  s.rule2_min_trailing_silence = 601.0f;
  s.rule3_min_utterance_length = 602.0f;
  const auto dir = model_dir(s.family, "streaming-model");
  auto m = create_speech_engine(fake_runtime(), dir, std::nullopt, s, kDictationVadSettings);
  ASSERT_TRUE(m) << m.error().message();
  // The fake keeps the configuration it was handed, so these checks see what crossed the C
  // interface rather than the settings passed in.
  const auto& c = fake().online;
  EXPECT_EQ(c.sample_rate, 16000);
  EXPECT_EQ(c.feature_dim, 128);
  EXPECT_EQ(c.encoder, (dir / "encoder.int8.onnx").string());
  EXPECT_EQ(c.decoder, (dir / "decoder.int8.onnx").string());
  EXPECT_EQ(c.joiner, (dir / "joiner.int8.onnx").string());
  EXPECT_EQ(c.tokens, (dir / "tokens.txt").string());
  EXPECT_EQ(c.num_threads, 3);
  EXPECT_EQ(c.provider, "cpu");
  EXPECT_EQ(c.decoding_method, "greedy_search");
  EXPECT_EQ(c.enable_endpoint, 1);
  EXPECT_EQ(c.debug, 0);
  EXPECT_TRUE(c.model_type_null);
  EXPECT_EQ(c.rule1, 600.0f);
  EXPECT_EQ(c.rule2, 601.0f);
  EXPECT_EQ(c.rule3, 602.0f);
  // The model's name is the last component of its folder path.
  EXPECT_EQ(m->model_name, "streaming-model");
  EXPECT_EQ(m->runtime, fake_runtime());

  // Each stream gets the language option.
  auto st = m->engine->open_stream();
  ASSERT_TRUE(st);
  // For a streaming model the language travels as an option on each stream, set when the stream is
  // opened.
  ASSERT_EQ(fake().options.size(), 1u);
  EXPECT_EQ(fake().options[0], (std::pair<std::string, std::string>{"language", "de"}));
}

// Each block drops its model before the next one loads, and the fake's offline record then
// describes the latest recognizer. A family fills in its own paths and leaves those of the other
// families empty.
TEST_F(FakeEngineTest, OfflineConfigurationPerFamily) {
  {
    auto m = load(ModelFamily::offline_transducer, "de");
    const auto& c = fake().offline;
    EXPECT_EQ(c.feature_dim, 80);
    EXPECT_EQ(c.sample_rate, 16000);
    EXPECT_EQ(c.num_threads, 2);
    EXPECT_EQ(c.provider, "cpu");
    EXPECT_EQ(c.decoding_method, "greedy_search");
    EXPECT_EQ(c.model_type, "nemo_transducer");
    // load does not hand out its folder, so the paths are searched for the file name instead of
    // compared whole.
    EXPECT_NE(c.transducer_encoder.find("encoder.int8.onnx"), std::string::npos);
    EXPECT_NE(c.transducer_joiner.find("joiner.int8.onnx"), std::string::npos);
    EXPECT_FALSE(c.tokens_null);
    EXPECT_TRUE(c.cohere_encoder.empty());
  }
  {
    auto m = load(ModelFamily::cohere_transcribe, "fr");
    const auto& c = fake().offline;
    EXPECT_TRUE(c.model_type_null);
    EXPECT_NE(c.cohere_encoder.find("encoder.int8.onnx"), std::string::npos);
    EXPECT_NE(c.cohere_decoder.find("decoder.int8.onnx"), std::string::npos);
    EXPECT_EQ(c.cohere_language, "fr");
    EXPECT_EQ(c.cohere_use_punct, 1);
    EXPECT_EQ(c.cohere_use_itn, 1);
    EXPECT_TRUE(c.transducer_encoder.empty());
  }
  {
    auto m = load(ModelFamily::cohere_transcribe, "");
    // An empty language reaches the runtime as a null pointer, not as an empty string.
    EXPECT_TRUE(fake().offline.cohere_language_null);
  }
  {
    auto m = load(ModelFamily::qwen3_asr);
    const auto& c = fake().offline;
    EXPECT_NE(c.qwen_conv.find("conv_frontend.onnx"), std::string::npos);
    EXPECT_NE(c.qwen_encoder.find("encoder.int8.onnx"), std::string::npos);
    EXPECT_NE(c.qwen_decoder.find("decoder.int8.onnx"), std::string::npos);
    EXPECT_NE(c.qwen_tokenizer.find("tokenizer"), std::string::npos);
    // Qwen3 reads its vocabulary from the tokenizer folder, so no tokens path is passed.
    EXPECT_TRUE(c.tokens_null);
    EXPECT_TRUE(c.model_type_null);
  }
}

// Each failure is scripted, checked and then undone, since the next step needs a runtime that
// works except for its own fault. Together the steps also fix the order: files, then version, then
// construction.
TEST_F(FakeEngineTest, ConstructionFailures) {
  LogCapture logs;
  RecognizerSettings s;
  s.family = ModelFamily::online_transducer;
  const auto dir = model_dir(s.family);

  fake().null_online_recognizer = true;
  auto r = create_speech_engine(fake_runtime(), dir, std::nullopt, s, kDictationVadSettings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), SpeechErrorKind::init);
  EXPECT_NE(r.error().detail().find("could not create an online recognizer"), std::string::npos);
  EXPECT_EQ(logs.count("sherpa-onnx returned no recognizer for this model directory"), 1u);
  fake().null_online_recognizer = false;

  // A damaged model makes the runtime throw through its C interface: reported, never a crash.
  fake().throw_on_create = true;
  r = create_speech_engine(fake_runtime(), dir, std::nullopt, s, kDictationVadSettings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), SpeechErrorKind::init);
  EXPECT_NE(r.error().detail().find("Load model from encoder.int8.onnx failed"), std::string::npos);
  fake().throw_on_create = false;

  // A path that is not UTF-8 is refused before any recognizer is made.
  const auto bad = fresh_dir("bad") / std::string("mod\xff\xfe");
  // The files really exist under the odd folder name, so the layout check passes and the refusal
  // can only come from the path's encoding. The bytes 0xff and 0xfe cannot occur in valid UTF-8.
  for (auto f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) touch(bad / f);
  // Emptied first, so that the empty list below proves no recognizer was created or destroyed by
  // this attempt.
  fake().events.clear();
  r = create_speech_engine(fake_runtime(), bad, std::nullopt, s, kDictationVadSettings);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().detail().find("model path is not valid UTF-8"), std::string::npos);
  EXPECT_TRUE(fake().events.empty());

  // A NUL inside the language.
  s.language = std::string("e\0n", 3);
  // The explicit length of 3 keeps the NUL inside the string; built from the literal alone, it
  // would end after "e". A C string would be cut the same way, hence the refusal.
  r = create_speech_engine(fake_runtime(), dir, std::nullopt, s, kDictationVadSettings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), "a recognizer config value contains a NUL byte");

  // The version is checked before construction.
  s.language.clear();
  fake().version = "1.13.3";
  r = create_speech_engine(fake_runtime(), dir, std::nullopt, s, kDictationVadSettings);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().detail().find("is version 1.13.3"), std::string::npos);
  fake().version = "1.13.6";

  // Files are checked before the version.
  fs::remove(dir / "tokens.txt");
  // A null version would fail the version check by itself, so getting the message about tokens.txt
  // proves that the files are looked at first.
  fake().version = nullptr;
  r = create_speech_engine(fake_runtime(), dir, std::nullopt, s, kDictationVadSettings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "speech model file is missing from the model directory: tokens.txt");
}

// Calls build_recognizer with a layout filled in by hand, because resolve_model_files would
// already reject a folder lacking these entries. The paths need not exist, as each case is refused
// before a model is loaded.
TEST_F(FakeEngineTest, LayoutAndFamilyDisagreementsAreInitErrors) {
  SpeechModelLayout l;
  l.model_dir = "/m";
  l.encoder = "/m/encoder.int8.onnx";
  l.decoder = "/m/decoder.int8.onnx";
  RecognizerSettings s;
  struct Case {
    ModelFamily family;
    // In the order the cases list them; an empty optional is the entry the family needs but was
    // not given, or one it does not use.
    std::optional<fs::path> joiner, tokens, conv, tokenizer;
    std::string message;
  };
  const Case cases[] = {
      {ModelFamily::online_transducer,
       std::nullopt,
       "/m/tokens.txt",
       {},
       {},
       "a transducer recognizer needs a joiner graph, which this model directory was not opened with; the spec's "
       "family and the loader disagree"},
      {ModelFamily::online_transducer,
       "/m/joiner.int8.onnx",
       std::nullopt,
       {},
       {},
       "a transducer recognizer needs a tokens file, which this model directory was not opened with; the spec's "
       "family and the loader disagree"},
      {ModelFamily::offline_transducer,
       std::nullopt,
       "/m/tokens.txt",
       {},
       {},
       "an offline transducer needs a joiner graph, which this model directory was not opened with"},
      {ModelFamily::qwen3_asr,
       {},
       {},
       std::nullopt,
       "/m/tokenizer",
       "Qwen3-ASR needs a conv frontend graph, which this model directory was not opened with"},
      {ModelFamily::qwen3_asr,
       {},
       {},
       "/m/conv_frontend.onnx",
       std::nullopt,
       "Qwen3-ASR needs a tokenizer directory, which this model directory was not opened with"},
  };
  for (const auto& c : cases) {
    l.joiner = c.joiner;
    l.tokens = c.tokens;
    l.conv_frontend = c.conv;
    l.tokenizer_dir = c.tokenizer;
    l.family = c.family;
    s.family = c.family;
    auto r = build_recognizer(fake_runtime(), l, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SpeechError::init(c.message));
  }
  // No refused case may leave a recognizer behind.
  EXPECT_EQ(fake().live_recognizers, 0);
}

TEST_F(FakeEngineTest, VoiceActivityFileThatIsNotAFileLoadsUngated) {
  LogCapture logs;
  RecognizerSettings s;
  s.family = ModelFamily::offline_transducer;
  const auto dir = model_dir(s.family);
  // Voice activity detection is optional: a path that is not a regular file leaves vad_model empty
  // and logs a line, but the engine still loads.
  auto m = create_speech_engine(fake_runtime(), dir, dir /* a folder */, s, kDictationVadSettings);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->vad_model.has_value());
  EXPECT_EQ(logs.count("the voice activity model is not installed; dictations will feed the recognizer from the first "
                       "sample"),
            1u);
  touch(dir / "vad.onnx");
  m = create_speech_engine(fake_runtime(), dir, dir / "vad.onnx", s, kDictationVadSettings);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->vad_model, dir / "vad.onnx");
}

TEST_F(FakeEngineTest, StreamingDecodeIsCappedPerCall) {
  LogCapture logs;
  auto m = load(ModelFamily::online_transducer);
  // Moves the owning pointer out of the temporary result; the stream then lives on its own.
  auto st = std::move(*m.engine->open_stream());
  // The fake now reports ready forever, so only the cap can end this decode call.
  fake().always_ready = true;
  ASSERT_TRUE(st->decode());
  // Reaching the cap counts as success: 1024 steps are run and the caller regains control, free to
  // feed more audio before decoding again.
  EXPECT_EQ(fake().decode_steps, 1024u);
  EXPECT_EQ(logs.count("the online stream still reports ready after the per-call decode cap; yielding so the audio "
                       "path keeps moving"),
            1u);
  // The script and the step count are put back first, so that the 3 steps below are those of the
  // second decode alone.
  fake().always_ready = false;
  fake().decode_steps = 0;
  fake().ready_steps_per_accept = 3;
  ASSERT_TRUE(st->accept_waveform(16000, samples(320)));
  ASSERT_TRUE(st->decode());
  // Three steps are ready after one accept, and decoding stops there, well below the cap.
  EXPECT_EQ(fake().decode_steps, 3u);
}

TEST_F(FakeEngineTest, StreamingFinishPadsOnceAndRefusesLateAudio) {
  auto m = load(ModelFamily::online_transducer);
  auto st = std::move(*m.engine->open_stream());
  ASSERT_TRUE(st->accept_waveform(16000, samples(320)));
  EXPECT_EQ(fake().accept_rates.back(), 16000);
  ASSERT_TRUE(st->finish());
  // A second finish succeeds without reaching the runtime, which is why the tail and the
  // end-of-input mark are each counted once below.
  ASSERT_TRUE(st->finish());
  EXPECT_EQ(fake().zero_tail_accepts, 1u);
  EXPECT_EQ(fake().input_finished, 1u);
  EXPECT_TRUE(st->accept_waveform(16000, {}));  // an empty chunk is fine even now
  auto late = st->accept_waveform(16000, samples(10));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), SpeechError::decode("audio arrived after the stream had been finished"));
  auto reset = st->reset();
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().detail(), "reset was called on a stream that had already been finished");
  fake().online_text = "tail";
  // Finishing closes the stream for audio and reset only; reading the text, decoding and settling
  // still work, so a caller can collect the last words.
  auto text = st->partial_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "tail");
  EXPECT_TRUE(st->decode());
  EXPECT_TRUE(st->settle());
}

TEST_F(FakeEngineTest, StreamingArgumentLimitsAndResults) {
  auto m = load(ModelFamily::online_transducer);
  auto st = std::move(*m.engine->open_stream());
  // 3,000,000,000 is above the int32 maximum of 2,147,483,647 and would turn negative if narrowed,
  // so it is refused before the runtime sees it.
  auto rate = st->accept_waveform(3'000'000'000u, samples(4));
  ASSERT_FALSE(rate);
  EXPECT_EQ(rate.error().detail(), "sample rate 3000000000 does not fit the C API's int32");

  // A result whose text is null means nothing recognised and gives an empty string, while a null
  // result object, scripted further down, is an error.
  fake().online_text_null = true;
  EXPECT_EQ(*st->partial_text(), "");
  fake().online_text_null = false;
  fake().online_text = "caf\xc3\xa9 \xff!";
  // The lone byte 0xff is replaced by U+FFFD, encoded as ef bf bd, while the valid two-byte
  // character before it stays as it is.
  EXPECT_EQ(*st->partial_text(), "caf\xc3\xa9 \xef\xbf\xbd!");
  fake().null_online_result = true;
  auto r = st->partial_text();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), "sherpa-onnx returned no result object for a live stream");
  fake().null_online_result = false;

  ASSERT_TRUE(st->reset());
  EXPECT_EQ(fake().resets, 1u);

  fake().throw_on_decode = true;
  ASSERT_TRUE(st->accept_waveform(16000, samples(4)));
  auto d = st->decode();
  ASSERT_FALSE(d);
  // An exception raised while decoding gets the decode kind; the same thing during construction is
  // reported as init.
  EXPECT_EQ(d.error().kind(), SpeechErrorKind::decode);
  fake().throw_on_decode = false;
}

TEST_F(FakeEngineTest, OpenStreamFailures) {
  // The language gives open_stream an option to set, which is the call that is made to throw
  // further down.
  auto m = load(ModelFamily::online_transducer, "en");
  fake().null_online_stream = true;
  auto r = m.engine->open_stream();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SpeechError::init("sherpa-onnx created a recognizer but no stream for it"));
  fake().null_online_stream = false;
  // A failure after the stream was made destroys it before returning.
  fake().throw_on_set_option = true;
  r = m.engine->open_stream();
  ASSERT_FALSE(r);
  // The runtime's stream already existed when setting the option threw, so a count of 0 shows that
  // it was released on the error path.
  EXPECT_EQ(fake().live_online_streams, 0);
}

TEST_F(FakeEngineTest, OneShotSegmentsJoinWithOneSpace) {
  auto m = load(ModelFamily::offline_transducer);
  auto st = std::move(*m.engine->open_stream());
  // One scripted text for each decoded segment, in order. The second is trimmed before it is
  // joined, giving "hello world", and the blank third adds neither text nor a trailing space.
  fake().offline_texts = {"hello", "  world  ", "   "};
  ASSERT_TRUE(st->accept_waveform(16000, samples(1600)));
  // On a one-shot stream decode succeeds without doing any work; settle and finish are what turn
  // buffered audio into text.
  ASSERT_TRUE(st->decode());
  EXPECT_EQ(*st->partial_text(), "");  // nothing decodes before a settle
  ASSERT_TRUE(st->settle());
  ASSERT_TRUE(st->accept_waveform(16000, samples(800)));
  ASSERT_TRUE(st->settle());
  EXPECT_EQ(*st->partial_text(), "hello world");
  ASSERT_TRUE(st->accept_waveform(16000, samples(10)));
  ASSERT_TRUE(st->settle());
  EXPECT_EQ(*st->partial_text(), "hello world");
  ASSERT_TRUE(st->settle());  // nothing buffered: no runtime call
  // Three segments for four settles: each one holds exactly the samples accepted since the settle
  // before it.
  EXPECT_EQ(fake().offline_segments, (std::vector<int32_t>{1600, 800, 10}));
  EXPECT_EQ(fake().live_offline_streams, 0);

  // reset empties the text but keeps what was buffered since the last settle.
  ASSERT_TRUE(st->accept_waveform(16000, samples(5)));
  ASSERT_TRUE(st->reset());
  EXPECT_EQ(*st->partial_text(), "");
  fake().offline_texts = {"again"};
  // finish decodes what is still buffered, here the 5 samples that survived the reset.
  ASSERT_TRUE(st->finish());
  EXPECT_EQ(fake().offline_segments.back(), 5);
  EXPECT_EQ(*st->partial_text(), "again");
  ASSERT_TRUE(st->settle());
  ASSERT_TRUE(st->finish());
  // Still the three earlier segments plus the one from finish: settling or finishing again with an
  // empty buffer decodes nothing.
  EXPECT_EQ(fake().offline_segments.size(), 4u);
  auto late = st->accept_waveform(16000, samples(1));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().detail(), "audio was pushed to a one-shot stream that has already finished");
  EXPECT_EQ(st->reset().error().detail(), "reset was called on a one-shot stream that had already finished");
}

TEST_F(FakeEngineTest, OneShotRefusesOtherRatesAndNullResults) {
  auto m = load(ModelFamily::offline_transducer);
  auto st = std::move(*m.engine->open_stream());
  // A one-shot stream does not resample; audio at another rate is an error, and the message names
  // both rates.
  auto r = st->accept_waveform(22050, samples(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SpeechError::decode("the recognizer is configured for 16000 Hz and was handed 22050 Hz audio"));

  ASSERT_TRUE(st->accept_waveform(16000, samples(10)));
  fake().null_offline_result = true;
  auto s = st->settle();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().detail(), "sherpa-onnx returned no result for a decoded segment");
  // The runtime's stream is released even though the decode gave no result.
  EXPECT_EQ(fake().live_offline_streams, 0);
  fake().null_offline_result = false;
  // The failed segment's samples are gone.
  ASSERT_TRUE(st->settle());
  // The second settle succeeded without a decode, so the count stays at 1: a failed segment is
  // dropped, not retried.
  EXPECT_EQ(fake().offline_segments.size(), 1u);

  // New audio is needed before each scripted failure, because a settle with an empty buffer
  // returns success without calling the runtime.
  ASSERT_TRUE(st->accept_waveform(16000, samples(10)));
  fake().null_offline_stream = true;
  s = st->settle();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().detail(), "sherpa-onnx returned no offline stream for a decode");
  fake().null_offline_stream = false;

  ASSERT_TRUE(st->accept_waveform(16000, samples(10)));
  fake().throw_on_decode = true;
  s = st->settle();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), SpeechErrorKind::decode);
  EXPECT_EQ(fake().live_offline_streams, 0);
  fake().throw_on_decode = false;
}

TEST_F(FakeEngineTest, OneShotCeilingKeepsTheFirstSamplesAndCountsTheRest) {
  LogCapture logs;
  auto m = load(ModelFamily::offline_transducer);
  auto st = std::move(*m.engine->open_stream());
  // Fills the buffer exactly: 9,600,000 samples at 16000 Hz are 600 seconds, or ten minutes.
  ASSERT_TRUE(st->accept_waveform(16000, samples(9'600'000)));
  // One sample over the ceiling is dropped, yet the call still succeeds, so a long dictation keeps
  // what it has instead of failing.
  ASSERT_TRUE(st->accept_waveform(16000, samples(1)));
  EXPECT_TRUE(st->accept_waveform(16000, samples(0)));
  ASSERT_TRUE(st->finish());
  EXPECT_EQ(fake().offline_segments, (std::vector<int32_t>{9'600'000}));
  auto warn = logs.with(
      "a one-shot dictation reached the buffered-audio ceiling; the rest of this segment will not be transcribed");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["buffered"], 9'600'000);
  EXPECT_EQ(warn[0]["limit"], 9'600'000);
  auto dropped = logs.with("a one-shot dictation dropped audio past the buffered-audio ceiling");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["dropped_samples"], 1);
  // A single sample lasts 1/16000 of a second, which comes to 0 in whole seconds; the sample count
  // beside it is what shows the loss.
  EXPECT_EQ(dropped[0]["dropped_seconds"], 0);
}

// Three threads share one recognizer, but each opens its own streams: 3 × 15 = 45 streams per
// family with four chunks each. The fake counts calls that overlap, and a single one fails the
// test.
TEST_F(FakeEngineTest, EveryCallOnOneRecognizerIsSerialised) {
  for (auto family : {ModelFamily::online_transducer, ModelFamily::offline_transducer}) {
    auto m = load(family);
    fake().ready_steps_per_accept = 2;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        for (int round = 0; round < 15; ++round) {
          auto st = std::move(*m.engine->open_stream());
          for (int i = 0; i < 4; ++i) {
            // A fatal assertion here returns from the lambda only, so it ends this thread's work
            // and not the test.
            ASSERT_TRUE(st->accept_waveform(16000, samples(320)));
            ASSERT_TRUE(st->decode());
            ASSERT_TRUE(st->partial_text());
          }
          ASSERT_TRUE(st->settle());
          ASSERT_TRUE(st->reset());
          ASSERT_TRUE(st->finish());
        }
      });
    }
    // Clearing the vector destroys the jthreads, and that joins them. The overlap count is final
    // only after this.
    threads.clear();
    EXPECT_EQ(fake().overlaps.load(), 0u) << family_name(family);
  }
}

TEST_F(FakeEngineTest, StreamsKeepTheRecognizerAliveAndGoFirst) {
  std::unique_ptr<RecognizerStream> a, b;
  {
    auto m = load(ModelFamily::online_transducer);
    a = std::move(*m.engine->open_stream());
    b = std::move(*m.engine->open_stream());
  }  // the model and its engine are gone; the streams still work
  ASSERT_TRUE(a->accept_waveform(16000, samples(10)));
  ASSERT_TRUE(a->decode());
  // This is the unique_ptr's reset, which destroys the stream, not the stream's own reset method,
  // which only clears its text.
  a.reset();
  // The second stream still holds the recognizer; it is released with the last stream, not with
  // the engine that made it.
  EXPECT_EQ(fake().live_recognizers, 1);
  b.reset();
  EXPECT_EQ(fake().live_recognizers, 0);
  const auto& e = fake().events;
  ASSERT_GE(e.size(), 3u);
  // Both streams must go before the recognizer they were created from, so the last three events
  // are checked in order.
  EXPECT_EQ(e[e.size() - 3], "destroy-online-stream");
  EXPECT_EQ(e[e.size() - 2], "destroy-online-stream");
  EXPECT_EQ(e.back(), "destroy-online-recognizer");
}

// A plain TEST without the fixture, so it clears the fake itself and gets no TearDown checks.
TEST(VersionCheck, TableOfReportedVersions) {
  fake().reset_script_and_records();
  struct Case {
    const char* version;
    bool ok;
    bool warns;
    std::string error_part;
  };
  // Versions from 1.13.4 up are accepted, and those other than the pinned 1.13.6 add a warning.
  // Surrounding spaces are ignored, but "v1.13.6" and "1.13.6-rc1" run with a warning because they
  // do not match the pinned text. "1.13" lacks its third number and cannot be compared, and null,
  // empty and blank all count as no version.
  const Case cases[] = {
      {"1.13.6", true, false, ""},
      {"v1.13.6", true, true, ""},
      {"1.13.4", true, true, ""},
      {"1.13.5", true, true, ""},
      {"1.13.6-rc1", true, true, ""},
      {"2.0.0", true, true, ""},
      {" 1.13.6 ", true, false, ""},
      {"1.13.3", false, false, "is version 1.13.3, but streaming Nemotron needs at least 1.13.4"},
      {"0.99.0", false, false, "is version 0.99.0, but"},
      {"1.13", false, false, "reported the version \"1.13\", which cannot be compared"},
      {"abc", false, false, "reported the version \"abc\", which cannot be compared"},
      {"", false, false, "the sherpa-onnx native library reported no version string, so it is not usable"},
      {"   ", false, false, "the sherpa-onnx native library reported no version string, so it is not usable"},
      {nullptr, false, false, "the sherpa-onnx native library reported no version string, so it is not usable"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    fake().version = c.version;
    auto r = check_sherpa_onnx_version(fake_runtime());
    // Building a std::string from a null pointer is undefined, so the null case gets a label of
    // its own.
    const std::string label = c.version ? c.version : "(null)";
    ASSERT_EQ(r.has_value(), c.ok) << label;
    if (!c.ok) {
      EXPECT_EQ(r.error().kind(), SpeechErrorKind::init);
      EXPECT_NE(r.error().detail().find(c.error_part), std::string::npos) << label << ": " << r.error().detail();
    } else {
      EXPECT_EQ(logs.count("the loaded sherpa-onnx is not the version this build pinned; it is new enough to run, but "
                           "it is not the library that was verified by SHA-256"),
                c.warns ? 1u : 0u)
          << label;
      // Logged once for each accepted version, whether or not the warning comes with it.
      EXPECT_EQ(logs.count("sherpa-onnx native library linked and version-checked"), 1u);
    }
  }
  // The fake outlives this test, so the last case's null version must not stay in it.
  fake().version = "1.13.6";
}
