// Against the real sherpa-onnx 1.13.6 library of our install and the real Silero VAD model.
#include <cmath>
#include <cstdlib>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sndfile.h>
#include <unistd.h>

#include "kivo/core/console.hpp"
#include "kivo/stt/engine.hpp"
#include "kivo/stt/vad.hpp"

#include "test_support.hpp"

using namespace kivo::stt;
using namespace kivo::stt::testing;

namespace {

// A failed load is recorded as a test failure but does not stop the caller, which gets a null
// pointer; a test that goes on to use the runtime needs its own ASSERT on the result.
RuntimePtr real_runtime() {
  auto r = load_sherpa_runtime(KIVO_SHERPA_LIB);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? *r : nullptr;
}

// What the runtime writes to stderr while `f` runs.
template <class F>
std::string stderr_of(F&& f) {
  // The capture works on file descriptor 2 and not on a C++ stream, because a native library
  // writes to the descriptor directly. The descriptor belongs to the whole process, so output from
  // other threads during `f` lands in the file too.
  const auto file = fresh_dir("stderr") / "err.txt";
  // Text still buffered from before the call must go to the real standard error, not into the
  // capture.
  fflush(stderr);
  // A second descriptor for the real standard error, kept so that it can be put back after `f`.
  const int saved = ::dup(2);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  // `f` has to return normally, since the lines after it restore standard error. An ASSERT inside
  // a lambda only returns from that lambda, so it does not skip them.
  f();
  // Flushed while descriptor 2 still points at the file; otherwise buffered text would come out on
  // the restored standard error and be absent from the result.
  fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A bare library name would leave the choice of file to the dynamic loader's search path, so it
// has to be refused before anything is opened. The two failures are told apart by their detail
// text: one asks for an absolute path, the other names the path that could not be loaded.
TEST(RealRuntime, LoadsOnlyByAbsolutePath) {
  auto rel = load_sherpa_runtime("libsherpa-onnx-c-api.so");
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().kind(), SpeechErrorKind::init);
  EXPECT_NE(rel.error().detail().find("absolute path"), std::string::npos);
  auto missing = load_sherpa_runtime("/nonexistent/libsherpa-onnx-c-api.so");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().detail().find("/nonexistent/libsherpa-onnx-c-api.so"), std::string::npos);
  auto a = real_runtime();
  auto b = real_runtime();
  ASSERT_TRUE(a && b);
  // Loading the same path twice gives the same runtime object, not a second one.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->path(), fs::path(KIVO_SHERPA_LIB));
  // The build's default is the same install path.
  EXPECT_EQ(sherpa_runtime_path(), fs::path(KIVO_SHERPA_LIB));
}

TEST(RealRuntime, AnInstalledProgramFindsTheRuntimeBesideItself) {
  // <prefix>/bin/kivo and <prefix>/lib/kivo/ with the runtime's two libraries, copied from the cache.
  const auto prefix = fresh_dir("prefix");
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib" / "kivo");
  const fs::path cache = fs::path(KIVO_SHERPA_LIB).parent_path();
  // No file is ever created here: the lookup needs only the program's path, from which it reaches
  // ../lib/kivo.
  const fs::path exe = prefix / "bin" / "kivo";
  // This path is only compared with the result and never loaded, so it need not exist.
  const fs::path fallback = "/cache/libsherpa-onnx-c-api.so";
  EXPECT_EQ(resolve_sherpa_runtime_path(exe, fallback), fallback);  // nothing installed: the cache
  // A program name without a folder gives no prefix to search from, so the answer is the fallback
  // again.
  EXPECT_EQ(resolve_sherpa_runtime_path("kivo", fallback), fallback);
  fs::create_directories(prefix / "lib" / "kivo" / "libsherpa-onnx-c-api.so");  // a folder is no library
  EXPECT_EQ(resolve_sherpa_runtime_path(exe, fallback), fallback);
  // The folder has to go before the copy below, which cannot write a file over a directory of the
  // same name.
  fs::remove(prefix / "lib" / "kivo" / "libsherpa-onnx-c-api.so");
  for (const char* lib : {"libsherpa-onnx-c-api.so", "libonnxruntime.so"})
    fs::copy_file(cache / lib, prefix / "lib" / "kivo" / lib);
  const auto found = resolve_sherpa_runtime_path(exe, fallback);
  EXPECT_EQ(found, prefix / "lib" / "kivo" / "libsherpa-onnx-c-api.so");
  // The copy loads (finding its onnxruntime beside it) and is the pinned version.
  auto rt = load_sherpa_runtime(found);
  ASSERT_TRUE(rt) << rt.error().message();
  EXPECT_TRUE(check_sherpa_onnx_version(*rt));
  // The path shows that this is the copy under the prefix and not the cached library that other
  // tests load in the same process.
  EXPECT_EQ((*rt)->path(), found);
}

TEST(RealRuntime, VersionCheckPasses) {
  // The capture must exist before the check runs, or its log line would be missed.
  LogCapture logs;
  auto rt = real_runtime();
  ASSERT_TRUE(rt);
  EXPECT_TRUE(check_sherpa_onnx_version(rt));
  auto ok = logs.with("sherpa-onnx native library linked and version-checked");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0]["sherpa_onnx"], "1.13.6");
  EXPECT_EQ(ok[0]["pinned_tag"], "v1.13.6");
  // By its own text this warning goes with a library that differs from the pinned one but may
  // still run, so a passing check alone would not prove an exact match. The zero count does.
  EXPECT_EQ(logs.count("the loaded sherpa-onnx is not the version this build pinned; it is new enough to run, but it "
                       "is not the library that was verified by SHA-256"),
            0u);
}

// Each case builds a complete layout with one file left out and expects the runtime's own
// complaint to name exactly that path. A path that was never handed over, or was put into the
// wrong field, would give a different complaint or none.
TEST(RealRuntime, EveryModelPathReachesTheRuntime) {
  auto rt = real_runtime();
  ASSERT_TRUE(rt);
  auto dir = fresh_dir("paths");
  struct Field {
    ModelFamily family;
    std::string missing;  // the file left out; every other one exists
  };
  // The rows follow what each family uses: both transducers have a joiner, cohere_transcribe has
  // none, and qwen3_asr has a convolution front end and a tokenizer folder in place of the tokens
  // file. A path added to a layout needs a row here to be covered.
  const Field fields[] = {
      {ModelFamily::online_transducer, "encoder.int8.onnx"},
      {ModelFamily::online_transducer, "decoder.int8.onnx"},
      {ModelFamily::online_transducer, "joiner.int8.onnx"},
      {ModelFamily::online_transducer, "tokens.txt"},
      {ModelFamily::offline_transducer, "encoder.int8.onnx"},
      {ModelFamily::offline_transducer, "decoder.int8.onnx"},
      {ModelFamily::offline_transducer, "joiner.int8.onnx"},
      {ModelFamily::offline_transducer, "tokens.txt"},
      {ModelFamily::cohere_transcribe, "encoder.int8.onnx"},
      {ModelFamily::cohere_transcribe, "decoder.int8.onnx"},
      {ModelFamily::cohere_transcribe, "tokens.txt"},
      {ModelFamily::qwen3_asr, "conv_frontend.onnx"},
      {ModelFamily::qwen3_asr, "encoder.int8.onnx"},
      {ModelFamily::qwen3_asr, "decoder.int8.onnx"},
      {ModelFamily::qwen3_asr, "tokenizer"},
  };
  int n = 0;
  for (const auto& f : fields) {
    // Distinct names per case, so the complaint can only come from this field.
    const auto d = dir / (std::string(family_name(f.family)) + "-" + std::to_string(n++));
    SpeechModelLayout l;
    l.model_dir = d;
    l.family = f.family;
    l.encoder = d / "encoder.int8.onnx";
    l.decoder = d / "decoder.int8.onnx";
    // Paths a family does not use stay empty, and the loop that creates the files passes over
    // them.
    if (f.family == ModelFamily::online_transducer || f.family == ModelFamily::offline_transducer)
      l.joiner = d / "joiner.int8.onnx";
    if (f.family != ModelFamily::qwen3_asr) l.tokens = d / "tokens.txt";
    if (f.family == ModelFamily::qwen3_asr) {
      l.conv_frontend = d / "conv_frontend.onnx";
      l.tokenizer_dir = d / "tokenizer";
    }
    // The tokenizer is absent from this list because it is a folder, created separately below.
    for (auto p : {std::optional<fs::path>(l.encoder), std::optional<fs::path>(l.decoder), l.joiner, l.tokens,
                   l.conv_frontend}) {
      // The tokens file gets a line that can be parsed, since the runtime may end the whole
      // process on one it cannot read. The other files only need to exist: the test expects the
      // build to fail in any case.
      if (p && p->filename() != f.missing) touch(*p, p->filename() == "tokens.txt" ? "<blk> 0\n" : "not a model");
    }
    if (l.tokenizer_dir && f.missing != "tokenizer") fs::create_directories(*l.tokenizer_dir);
    RecognizerSettings s;
    s.family = f.family;
    // Only a placeholder, because the result is assigned inside the lambda and must outlive it.
    SpeechResult<std::shared_ptr<SpeechEngine>> r = std::unexpected(SpeechError::init(""));
    const auto err = stderr_of([&] { r = build_recognizer(rt, l, s); });
    ASSERT_FALSE(r) << f.missing;
    EXPECT_EQ(r.error().kind(), SpeechErrorKind::init);
    // The full path is searched for, not just the file name, so the numbered folder ties the
    // complaint to this case.
    EXPECT_NE(err.find((d / f.missing).string()), std::string::npos)
        << family_name(f.family) << " " << f.missing << ": " << err;
  }
}

TEST(RealRuntimeDeathTest, WhatTheRuntimeWritesToStandardErrorGoesIntoTheLog) {
  // In this style the child starts the test program again and runs this test from its beginning,
  // so local variables of the parent do not reach it. The folder name travels in the environment
  // instead: the parent sets it, and the child finds it set and keeps it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process re-runs this test: it must write where the parent reads.
  if (!std::getenv("KIVO_RUNTIME_LOG_DIR")) ::setenv("KIVO_RUNTIME_LOG_DIR", fresh_dir("runtime-stderr").c_str(), 1);
  const fs::path dir = std::getenv("KIVO_RUNTIME_LOG_DIR");
  const fs::path model = dir / "model";
  // The child reports through its exit code: 0 means the recognizer was refused, as it should be
  // with the encoder missing. The last argument checks the child's real standard error, where the
  // encoder's name must not appear; this shows the text was diverted into the log and not merely
  // copied there.
  EXPECT_EXIT(
      {
        kivo::log::Options options;
        options.filter = kivo::log::Filter::parse("warn");
        auto guard = kivo::log::init_logging(dir / "logs", options);
        kivo::console::route_stderr_into_log();
        // Every file but the encoder: the runtime names the missing one on standard error.
        for (auto f : {"decoder.int8.onnx", "joiner.int8.onnx"}) touch(model / f, "not a model");
        touch(model / "tokens.txt", "<blk> 0\n");
        SpeechModelLayout l;
        l.model_dir = model;
        l.family = ModelFamily::online_transducer;
        l.encoder = model / "encoder.int8.onnx";
        l.decoder = model / "decoder.int8.onnx";
        l.joiner = model / "joiner.int8.onnx";
        l.tokens = model / "tokens.txt";
        RecognizerSettings s;
        s.family = l.family;
        const bool refused = !build_recognizer(real_runtime(), l, s);
        kivo::console::exit_process(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("encoder.int8.onnx")));
  // Back in the parent, the log the child left behind is read. Each line of it is one JSON object,
  // and only the records made from standard error are collected.
  std::string routed;
  std::ifstream in(dir / "logs" / kivo::log::file_name_for(std::chrono::system_clock::now()));
  for (std::string text; std::getline(in, text);) {
    const auto line = nlohmann::json::parse(text);
    if (line["message"] == "a library wrote to standard error") routed += line["line"].get<std::string>() + "\n";
  }
  // The complaint has to arrive with the full path intact, so that the log alone tells which file
  // was missing.
  EXPECT_NE(routed.find((model / "encoder.int8.onnx").string()), std::string::npos) << routed;
  fs::remove_all(dir);
}

TEST(RealRuntime, DamagedModelIsAnErrorNotACrash) {
  auto rt = real_runtime();
  ASSERT_TRUE(rt);
  for (auto family : {ModelFamily::online_transducer, ModelFamily::offline_transducer}) {
    auto d = fresh_dir(std::string("damaged-") + std::string(family_name(family)));
    // The files exist but are empty, so a check for missing files is not enough to refuse them.
    for (auto f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"}) touch(d / f, "");
    // Well-formed tokens keep the tokens check from refusing the folder before the model files
    // matter.
    touch(d / "tokens.txt", "<blk> 0\na 1\n");
    RecognizerSettings s;
    s.family = family;
    SpeechResult<LoadedSpeechModel> r = std::unexpected(SpeechError::init(""));
    // The captured text is dropped; the wrapper only keeps the runtime's complaints out of the
    // test output.
    stderr_of([&] { r = create_speech_engine(rt, d, std::nullopt, s, kDictationVadSettings); });
    ASSERT_FALSE(r) << family_name(family);
    EXPECT_EQ(r.error().kind(), SpeechErrorKind::init);
  }
}

TEST(RealRuntime, DamagedTokensFileIsAnErrorNotAnExit) {
  // The runtime ends the process on a tokens line it cannot read; the engine refuses it first.
  auto rt = real_runtime();
  ASSERT_TRUE(rt);
  auto d = fresh_dir("bad-tokens");
  for (auto f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"}) touch(d / f, "not a model");
  // Three ways for a line to be unreadable: a last field that is not a number, a number with
  // letters after it, and an id of 99999999999, which is beyond the 2147483647 a 32-bit int can
  // hold.
  for (const char* tokens : {"<blk> 0\na b c\n", "<blk> 0\nx 12abc\n", "<blk> 99999999999\n"}) {
    touch(d / "tokens.txt", tokens);
    RecognizerSettings s;
    s.family = ModelFamily::offline_transducer;
    SpeechResult<LoadedSpeechModel> r = std::unexpected(SpeechError::init(""));
    stderr_of([&] { r = create_speech_engine(rt, d, std::nullopt, s, kDictationVadSettings); });
    ASSERT_FALSE(r) << tokens;
    // The model files are bad as well, so a refusal alone proves little; the detail must blame the
    // tokens file.
    EXPECT_NE(r.error().detail().find("tokens file"), std::string::npos) << r.error().detail();
  }
  // Single symbols (the space token) and blank lines are fine for the runtime and for us.
  touch(d / "tokens.txt", "<blk> 0\n5\n\n a 1 \r\n");
  RecognizerSettings s;
  s.family = ModelFamily::offline_transducer;
  SpeechResult<LoadedSpeechModel> r = std::unexpected(SpeechError::init(""));
  stderr_of([&] { r = create_speech_engine(rt, d, std::nullopt, s, kDictationVadSettings); });
  ASSERT_FALSE(r);  // the model files themselves are not models
  // The build still fails, but no longer over the tokens: the lone "5", the empty line and the
  // line ending in a carriage return were all accepted.
  EXPECT_EQ(r.error().detail().find("tokens file"), std::string::npos) << r.error().detail();
}

TEST(RealRuntime, BrokenVoiceActivityFileLeavesTheGateUngated) {
  auto rt = real_runtime();
  ASSERT_TRUE(rt);
  LogCapture logs;
  auto d = fresh_dir("badvad");
  touch(d / "empty.onnx", "");
  // Creating a gate does not fail outright when its detector cannot be opened. The caller gets a
  // gate marked ungated, both for a file that is absent and for one that is there but empty.
  stderr_of([&] {
    auto missing = create_vad_gate(rt, d / "missing.onnx", kDictationVadSettings);
    EXPECT_TRUE(missing.ungated());
    auto empty = create_vad_gate(rt, d / "empty.onnx", kDictationVadSettings);
    EXPECT_TRUE(empty.ungated());
  });
  // One warning for each of the two gates, so the loss of gating can be seen in the log.
  EXPECT_EQ(logs.count("could not open the voice activity detector; this stream is ungated"), 2u);
}

namespace {

// One spoken phrase at 16 kHz, made with espeak-ng and sox.
std::vector<float> speak(const std::string& words, const fs::path& dir, const std::string& name) {
  // The synthesiser's own output is kept in a separate file, and sox converts it to 16 kHz mono
  // with 16 bits.
  const auto raw = dir / (name + "-22k.wav");
  const auto out = dir / (name + ".wav");
  // The words and paths stand between single quotes in a shell command, so none of them may
  // contain an apostrophe.
  const std::string cmd = "espeak-ng -w '" + raw.string() + "' '" + words + "' && sox '" + raw.string() +
                          "' -r 16000 -c 1 -b 16 '" + out.string() + "'";
  // Every failure here gives an empty vector, which callers must check for before using the audio.
  if (std::system(cmd.c_str()) != 0) return {};
  SF_INFO info{};
  SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
  if (!f) return {};
  // One float per frame is enough because the file is mono. libsndfile scales 16-bit samples to
  // the range -1 to 1, which the 0.02 threshold in voiced_span relies on.
  std::vector<float> v(static_cast<std::size_t>(info.frames));
  sf_read_float(f, v.data(), info.frames);
  sf_close(f);
  EXPECT_EQ(info.samplerate, 16000);
  return v;
}

// Finds the first sample and one past the last sample whose level reaches 0.02. For {0, 0.01, 0.5,
// -0.3, 0} the result is {2, 4}. Audio that is quiet throughout gives an empty span with both ends
// at its size.
std::pair<std::size_t, std::size_t> voiced_span(const std::vector<float>& v) {
  std::size_t b = 0, e = v.size();
  while (b < v.size() && std::fabs(v[b]) < 0.02f) ++b;
  while (e > b && std::fabs(v[e - 1]) < 0.02f) --e;
  return {b, e};
}

}  // namespace

TEST(RealRuntime, SileroGatesSpokenPhrases) {
  if (std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0)
    GTEST_SKIP() << "espeak-ng and sox make the test audio";
  auto rt = real_runtime();
  ASSERT_TRUE(rt);
  ASSERT_TRUE(fs::is_regular_file(KIVO_VAD_MODEL));
  const auto dir = fresh_dir("speech");
  const auto one = speak("The quick brown fox jumps over the lazy dog", dir, "one");
  const auto two = speak("Please send the report by Friday", dir, "two");
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());

  // 1.5 s silence, phrase, 1.5 s silence, phrase, 1.5 s silence.
  const std::size_t gap = 24000;
  // At 16 kHz, 24000 samples are the 1.5 s of silence.
  std::vector<float> audio(gap, 0.0f);
  const auto s1 = voiced_span(one);
  // Taken before the phrase is appended, while audio.size() is still the index at which it will
  // start. If the first voiced sample of the phrase is number 800, on1 is 24000 + 800 = 24800.
  const std::size_t on1 = audio.size() + s1.first, off1 = audio.size() + s1.second;
  audio.insert(audio.end(), one.begin(), one.end());
  audio.insert(audio.end(), gap, 0.0f);
  const auto s2 = voiced_span(two);
  // The same order matters here: the size now covers the first phrase and two gaps, but not yet
  // the second phrase.
  const std::size_t on2 = audio.size() + s2.first, off2 = audio.size() + s2.second;
  audio.insert(audio.end(), two.begin(), two.end());
  audio.insert(audio.end(), gap, 0.0f);

  auto gate = create_vad_gate(rt, fs::path(KIVO_VAD_MODEL), kDictationVadSettings);
  ASSERT_FALSE(gate.ungated());
  std::vector<std::size_t> onsets, settles, released;
  // Counts everything let through, pre-roll included. The last check therefore allows audio.size()
  // - 48000 + 32000, which means that more than 16000 samples must have been kept back.
  std::size_t passed = 0;
  // Blocks of 320 samples are 20 ms each. A shorter remainder at the end is left out; it lies in
  // the closing silence.
  for (std::size_t at = 0; at + 320 <= audio.size(); at += 320) {
    // Read before the call, since the call itself may open the gate. A block that passes while the
    // gate was closed beforehand is an onset.
    const bool was_open = gate.is_open();
    auto d = gate.gate_audio(std::span<const float>(audio).subspan(at, 320));
    if (d.kind == GateKind::pass) {
      passed += d.samples.size();
      if (!was_open) {
        onsets.push_back(at);
        released.push_back(d.samples.size());
      }
    }
    // A settle is noted at the end of its block, because the decision is known only once those
    // samples have been heard, whereas an onset is noted at the block's start.
    if (d.kind == GateKind::settled) settles.push_back(at + 320);
  }
  ASSERT_EQ(onsets.size(), 2u);
  ASSERT_EQ(settles.size(), 2u);
  // Onsets come soon after the first voiced sample (the detector needs min_speech_duration of speech
  // first) and carry a full second of pre-roll, which reaches back before the first word.
  EXPECT_GE(onsets[0], on1);
  // 12000 samples allow the detector at most 0.75 s to react.
  EXPECT_LE(onsets[0], on1 + 12000);
  EXPECT_GE(onsets[1], on2);
  EXPECT_LE(onsets[1], on2 + 12000);
  // The positions are unsigned, but the subtraction cannot wrap when the checks above hold: the
  // onset is then at or after on1, which is at least 24000.
  EXPECT_LE(onsets[0] - 16000, on1);
  EXPECT_LE(onsets[1] - 16000, on2);
  // The opening block brings the 16000 held samples along with its own 320.
  EXPECT_EQ(released[0], 16000u + 320u);
  EXPECT_EQ(released[1], 16000u + 320u);
  // 32000 is the pre-roll of both onsets together, 16000 each.
  EXPECT_EQ(gate.withheld_samples(), 32000u);
  // Each utterance settles after the pause: not before min_silence + the settle wait, within ~1.5 s.
  EXPECT_GE(settles[0], off1 + 6399);
  // The lower bound of 6399 is one sample short of 6400, or 0.4 s; the upper bound of 24000 is 1.5
  // s.
  EXPECT_LE(settles[0], off1 + 24000);
  // The first utterance must be over before the second starts, or the two would have run together
  // into one.
  EXPECT_GT(onsets[1], settles[0]);
  EXPECT_GE(settles[1], off2 + 6399);
  EXPECT_EQ(gate.pauses(), 2u);
  // Still true after both utterances have settled and the gate has closed.
  EXPECT_TRUE(gate.heard_speech());
  // Silence outside the utterances was withheld.
  EXPECT_LT(passed, audio.size() - 2 * gap + 2 * 16000);
}

// A detector keeps state between blocks, so one that goes back to the pool in mid-speech could
// affect its next user. The test leaves one in that state, takes it out again and compares its
// decisions, block by block, with those of a new detector.
TEST(RealRuntime, APooledSileroDetectorDecidesLikeAFreshOne) {
  if (std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0)
    GTEST_SKIP() << "espeak-ng and sox make the test audio";
  auto rt = real_runtime();
  ASSERT_TRUE(rt);
  const auto dir = fresh_dir("pooled-speech");
  auto phrase = speak("Please send the report by Friday", dir, "phrase");
  ASSERT_FALSE(phrase.empty());
  std::vector<float> audio(8000, 0.0f);
  audio.insert(audio.end(), phrase.begin(), phrase.end());
  audio.insert(audio.end(), 24000, 0.0f);

  // Every decision of a gate over the audio in 320-sample blocks.
  auto decisions = [&](VadGate& gate, std::size_t upto) {
    std::vector<std::pair<GateKind, std::size_t>> out;
    // `upto` limits how much is played, which lets the first pooled gate stop in the middle of the
    // phrase.
    for (std::size_t at = 0; at + 320 <= upto; at += 320) {
      auto d = gate.gate_audio(std::span<const float>(audio).subspan(at, 320));
      out.emplace_back(d.kind, d.samples.size());
    }
    return out;
  };
  auto fresh_gate = create_vad_gate(rt, fs::path(KIVO_VAD_MODEL), kDictationVadSettings);
  const auto fresh = decisions(fresh_gate, audio.size());
  // The reference run must contain one complete utterance; otherwise two equally silent runs would
  // also compare equal.
  ASSERT_EQ(fresh_gate.pauses(), 1u);

  auto pool = new_voice_detector_pool();
  {
    // Left in the middle of the phrase: the detector's state is speech.
    auto used = create_pooled_vad_gate(pool, rt, fs::path(KIVO_VAD_MODEL), kDictationVadSettings);
    (void)decisions(used, 8000 + phrase.size() / 2);
    // Without an open gate here the detector would go back in a quiet state and the comparison
    // would prove nothing.
    ASSERT_TRUE(used.is_open());
  }
  // The end of the block destroyed the gate, and that returned its detector to the pool.
  ASSERT_EQ(idle_voice_detectors(*pool), 1u);
  auto reused = create_pooled_vad_gate(pool, rt, fs::path(KIVO_VAD_MODEL), kDictationVadSettings);
  // The count falls from one to zero, so the new gate took the used detector and did not create
  // another.
  ASSERT_EQ(idle_voice_detectors(*pool), 0u);
  EXPECT_EQ(decisions(reused, audio.size()), fresh);
  EXPECT_EQ(reused.withheld_samples(), fresh_gate.withheld_samples());
  EXPECT_EQ(reused.pauses(), 1u);
}

namespace {

// Tones and pauses as (frequency in Hz, 0 for silence; seconds), written to a 16-bit 16 kHz WAV file
// and read back from it.
std::vector<float> tones_through_wav(const fs::path& file, const std::vector<std::pair<double, double>>& parts) {
  std::vector<short> pcm;
  // A part of 0.5 s becomes 8000 samples. The index starts again at 0 in each part, so each tone
  // begins at phase zero, and the peak of 8000 reads back as about 0.24.
  for (auto [hz, seconds] : parts)
    for (int i = 0; i < static_cast<int>(seconds * 16000); ++i)
      pcm.push_back(static_cast<short>(hz > 0 ? 8000.0 * std::sin(2 * M_PI * hz * i / 16000.0) : 0.0));
  // When writing, libsndfile takes the rate, channel count and format from this structure, so they
  // must be filled in before the open.
  SF_INFO out_info{};
  out_info.samplerate = 16000;
  out_info.channels = 1;
  out_info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &out_info);
  EXPECT_TRUE(out) << sf_strerror(nullptr);
  if (!out) return {};
  sf_write_short(out, pcm.data(), static_cast<sf_count_t>(pcm.size()));
  // Closing completes the file, so it has to happen before the same path is opened for reading.
  sf_close(out);
  SF_INFO in_info{};
  SNDFILE* in = sf_open(file.c_str(), SFM_READ, &in_info);
  EXPECT_TRUE(in);
  if (!in) return {};
  std::vector<float> samples(static_cast<std::size_t>(in_info.frames));
  sf_read_float(in, samples.data(), in_info.frames);
  sf_close(in);
  return samples;
}

// A tiny transducer written now by python3-onnx (installed by scripts/setup.sh) into a model
// folder: a low tone is "a", a high tone "b". None when it could not be written.
std::optional<fs::path> tone_model(bool streaming) {
  // Each variant gets its own folder, so the files of one cannot be taken for those of the other.
  const auto dir = fresh_dir(streaming ? "tone-model-streaming" : "tone-model");
  // The opening quote of the folder argument comes from either branch of the choice, and the
  // single closing quote at the end serves both.
  const std::string make = std::string("/usr/bin/python3 '") + KIVO_SOURCE_DIR +
                           "/libs/kivo-stt/tests/models/make_tone_transducer.py' " +
                           (streaming ? "--streaming '" : "'") + dir.string() + "'";
  EXPECT_EQ(std::system(make.c_str()), 0) << make;
  // A script failure is recorded above without stopping; whether the caller gets a folder depends
  // only on the tokens file being there.
  return fs::exists(dir / "tokens.txt") ? std::optional(dir) : std::nullopt;
}

struct ToneCase {
  const char* label;
  std::vector<std::pair<double, double>> parts;
  const char* text;
};

// The expected texts cover order, a token that returns after a different one ("bab"), a long tone
// that must not repeat its token, and silence that must yield no text.
const ToneCase kToneCases[] = {
    {"low then high", {{0, 0.3}, {300, 0.5}, {3000, 0.5}, {0, 0.3}}, "ab"},
    {"high, low, high", {{3000, 0.4}, {300, 0.4}, {3000, 0.4}, {0, 0.3}}, "bab"},
    {"a held tone is one token", {{300, 1.5}, {0, 0.3}}, "a"},
    {"silence", {{0, 1.0}}, ""},
};

// Every case through a fresh stream of the engine, the audio given `step` samples at a time (each
// followed by a decode), then finished.
void decode_tone_cases(SpeechEngine& engine, const fs::path& dir, std::size_t step) {
  // A new stream for each case keeps the text and state of one from running into the next, while
  // the engine is shared.
  for (const auto& c : kToneCases) {
    SCOPED_TRACE(c.label);
    const auto samples = tones_through_wav(dir / "tones.wav", c.parts);
    ASSERT_FALSE(samples.empty());
    auto stream = engine.open_stream();
    ASSERT_TRUE(stream) << stream.error().message();
    // A step of the largest size_t gives one pass over the whole file: the piece is cut to the
    // samples left, and adding the step to 0 reaches the maximum without wrapping and ends the
    // loop.
    for (std::size_t at = 0; at < samples.size(); at += step) {
      const auto piece = std::span<const float>(samples).subspan(at, std::min(step, samples.size() - at));
      ASSERT_TRUE((*stream)->accept_waveform(16000, piece));
      ASSERT_TRUE((*stream)->decode());
    }
    // Finishing tells the stream that no more audio will come. The decode after it handles what
    // was still waiting for input, so the text is read only after both.
    ASSERT_TRUE((*stream)->finish());
    ASSERT_TRUE((*stream)->decode());
    auto text = (*stream)->partial_text();
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.text);
  }
}

}  // namespace

TEST(RealRuntime, AGeneratedToneModelDecodesAWavFileOneShotAndStreaming) {
  auto rt = real_runtime();
  ASSERT_TRUE(rt);
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming" : "one-shot");
    const auto dir = tone_model(streaming);
    ASSERT_TRUE(dir);
    RecognizerSettings s;
    // The family has to agree with the variant just generated, because it decides how the runtime
    // opens the files.
    s.family = streaming ? ModelFamily::online_transducer : ModelFamily::offline_transducer;
    s.num_threads = 1;
    // No voice-activity file is given, as the cases feed the engine's streams directly and no gate
    // is involved.
    auto model = create_speech_engine(rt, *dir, std::nullopt, s, kDictationVadSettings);
    ASSERT_TRUE(model) << model.error().message();
    // One-shot: the whole file at once. Streaming: 100 ms at a time, decoded as it comes.
    decode_tone_cases(*model->engine, *dir, streaming ? 1600 : std::numeric_limits<std::size_t>::max());
  }
}
