// Partial updates, the dictation transcriber and the meeting channel streams on scripted recognizer
// output (the fake runtime).
#include "kivo/stt/transcriber.hpp"

#include "kivo/stt/channel.hpp"

#include "test_support.hpp"

using namespace kivo::stt;
using namespace kivo::stt::testing;

namespace {

// The fake's script and records outlive a single test, so they are cleared before each one. The
// checks in TearDown run after the test body's locals are gone, so they also cover the destruction
// of transcribers, channels and models.
class ScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override { fake().reset_script_and_records(); }
  void TearDown() override {
    EXPECT_EQ(fake().overlaps.load(), 0u);
    EXPECT_EQ(fake().order_violations, 0u);
  }
  // Files of one byte are enough, since the fake runtime supplies the text. Leaving the detector
  // path empty is what makes the model ungated; the detector settings are passed either way.
  LoadedSpeechModel load(ModelFamily f, bool gated) {
    auto d = fresh_dir("tmodel");
    for (auto n : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) touch(d / n);
    std::optional<fs::path> vad;
    if (gated) {
      vad = d / "vad.onnx";
      touch(*vad);
    }
    RecognizerSettings s;
    s.family = f;
    auto m = create_speech_engine(fake_runtime(), d, vad, s, kDictationVadSettings);
    EXPECT_TRUE(m) << m.error().message();
    return std::move(*m);
  }
};

// With a gated model 0.9 counts as speech and 0.0 as silence; an ungated one passes both on to the
// recognizer.
std::vector<float> loud(std::size_t n) { return std::vector<float>(n, 0.9f); }
std::vector<float> quiet(std::size_t n) { return std::vector<float>(n, 0.0f); }

}  // namespace

// One tracker runs through the whole table, so a row's expectation depends on the rows before it.
// A settled update repeats text that was already emitted; an unsettled one needs trimmed text that
// differs from the last emitted.
TEST(PartialTrackerTest, UpdatesAndCounters) {
  struct Step {
    const char* text;
    bool settled;
    std::optional<PartialUpdate> expect;
  };
  const Step steps[] = {
      {"", true, std::nullopt},  // a pause before anything was recognised
      {"hel", false, PartialUpdate{"hel", false}},
      {"hel ", false, std::nullopt},  // the same text once trimmed
      {"hello", false, PartialUpdate{"hello", false}},
      {"hello", true, PartialUpdate{"hello", true}},  // settled: handed out again
      {"", false, std::nullopt},                      // an empty text never erases current
      {"", true, PartialUpdate{"hello", true}},
      {"  hello world ", false, PartialUpdate{"hello world", false}},
  };
  PartialTracker t;
  for (const auto& s : steps) EXPECT_EQ(update_partial(t, s.text, s.settled), s.expect) << s.text << s.settled;
  EXPECT_EQ(t.current, "hello world");
  // Settled rows count as pauses even when they bring no text: rows 1, 5 and 7.
  EXPECT_EQ(t.pauses, 3u);
  EXPECT_EQ(t.partials_emitted, 5u);
  // Rows 3 and 6. The empty settled first row is neither emitted nor suppressed, so 5 + 2 is one
  // short of the 8 rows.
  EXPECT_EQ(t.partials_suppressed, 2u);
  // A different text that equals what was last emitted is suppressed.
  PartialTracker u;
  u.current = "a";
  u.emitted = "b";
  EXPECT_EQ(update_partial(u, "b", false), std::nullopt);
  // The current text moves on even when no update is handed out.
  EXPECT_EQ(u.current, "b");
  // Characters are counted, not UTF-8 bytes: these 10 bytes hold five letters, a space and a euro
  // sign, which makes 7.
  EXPECT_EQ(count_chars("h\xc3\xa9llo \xe2\x82\xac"), 7u);
}

TEST_F(ScriptedTest, StreamingDictationGivesFewPartialsAndTheFinalText) {
  LogCapture logs;
  auto m = load(ModelFamily::online_transducer, /*gated=*/true);
  auto tr = create_dictation_transcriber(m);
  ASSERT_TRUE(tr);
  // Silence is withheld: nothing reaches the recognizer.
  auto r = tr->push_audio(quiet(512));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(fake().accept_sizes.empty());
  std::vector<PartialUpdate> updates;
  for (const char* text : {"hel", "hel ", "hello"}) {
    // The script must be set before the push, because the push itself decodes. The second text
    // trims to what was already emitted, so three pushes give two updates.
    fake().online_text = text;
    auto u = tr->push_audio(loud(512));
    ASSERT_TRUE(u);
    if (*u) updates.push_back(**u);
  }
  EXPECT_EQ(updates, (std::vector<PartialUpdate>{{"hel", false}, {"hello", false}}));
  EXPECT_EQ(fake().accept_sizes.front(), 512 + 512);  // the pre-roll came with the onset
  // The final text is collected after the tail padding.
  fake().online_text = "hello there";
  EXPECT_EQ(tr->finish(), "hello there");
  EXPECT_EQ(fake().zero_tail_accepts, 1u);
  auto done = logs.with("dictation transcribed");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["chars"], 11);
  // The final text is not counted as a partial, so this stays at the two updates collected above.
  EXPECT_EQ(done[0]["partials_emitted"], 2);
  EXPECT_EQ(done[0]["partials_suppressed"], 1);
  EXPECT_EQ(done[0]["heard_speech"], true);
  // The silent push stays counted as withheld although it later reached the recognizer as
  // pre-roll.
  EXPECT_EQ(done[0]["withheld_samples"], 512);
  EXPECT_EQ(done[0]["engine"], "sherpa-onnx");
}

TEST_F(ScriptedTest, DictationsOfOneLoadedModelShareItsVoiceDetector) {
  LogCapture logs;
  auto m = load(ModelFamily::online_transducer, /*gated=*/true);
  // Taken after the load, because the detector is created by the first transcriber and not by
  // loading the model.
  const int before = fake().live_vads;
  // The transcriber is destroyed at the end of each pass and its detector goes back to the pool
  // for the next one. The gate's state must still start over, or speech heard in one dictation
  // would carry into the next.
  for (int i = 0; i < 3; ++i) {
    auto tr = create_dictation_transcriber(m);
    ASSERT_TRUE(tr);
    EXPECT_FALSE(tr->gate().ungated());
    EXPECT_FALSE(tr->gate().heard_speech()) << "every dictation starts with a fresh gate";
    auto r = tr->push_audio(loud(512));
    ASSERT_TRUE(r);
    EXPECT_TRUE(tr->gate().heard_speech());
  }
  EXPECT_EQ(logs.count("silero vad detector created"), 1u);
  EXPECT_EQ(fake().live_vads, before + 1);
  EXPECT_EQ(idle_voice_detectors(*m.vad_pool), 1u);
}

TEST_F(ScriptedTest, EmptyFinalTextKeepsTheLastPartial) {
  auto m = load(ModelFamily::online_transducer, false);
  auto tr = std::move(*create_dictation_transcriber(m));
  fake().online_text = "almost";
  ASSERT_TRUE(tr.push_audio(loud(320)));
  // The recognizer answers normally here, only with no text, and that must not erase words already
  // handed out.
  fake().online_text = "";
  EXPECT_EQ(tr.finish(), "almost");
}

TEST_F(ScriptedTest, StreamErrorIsReportedOnceAndTextSurvives) {
  LogCapture logs;
  auto m = load(ModelFamily::online_transducer, false);
  auto tr = std::move(*create_dictation_transcriber(m));
  fake().online_text = "kept words";
  ASSERT_TRUE(tr.push_audio(loud(320)));
  // The fault stays on through the later push and finish. Only the first push reports it; after
  // that pushes succeed with no update, so a caller can keep sending audio and still collect the
  // text.
  fake().null_online_result = true;
  auto e = tr.push_audio(loud(320));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "speech engine failed while decoding: sherpa-onnx returned no result object for a live stream");
  EXPECT_TRUE(tr.failed());
  auto later = tr.push_audio(loud(320));
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->has_value());
  EXPECT_EQ(tr.finish(), "kept words");
  EXPECT_EQ(logs.count("returning the transcript decoded before the recognizer failed"), 1u);
  EXPECT_EQ(logs.count("the streaming recognizer failed; this dictation will return what it had decoded so far"), 1u);
}

TEST_F(ScriptedTest, FailedFlushReturnsWhatWasRecognised) {
  LogCapture logs;
  auto m = load(ModelFamily::online_transducer, false);
  auto tr = std::move(*create_dictation_transcriber(m));
  fake().online_text = "so far";
  ASSERT_TRUE(tr.push_audio(loud(320)));
  // The fault first appears inside finish, which returns plain text, so the lost tail shows only
  // in the log.
  fake().null_online_result = true;
  EXPECT_EQ(tr.finish(), "so far");
  EXPECT_EQ(logs.count("could not flush the recognizer; the tail of this dictation is lost"), 1u);
}

TEST_F(ScriptedTest, OneShotTextChangesOnlyAtPausesAndFinish) {
  auto m = load(ModelFamily::offline_transducer, true);
  auto tr = std::move(*create_dictation_transcriber(m));
  fake().offline_texts = {"first part", "second part"};
  std::vector<PartialUpdate> updates;
  // A fatal assertion in here leaves the lambda, not the test.
  auto push = [&](std::vector<float> v) {
    auto u = tr.push_audio(v);
    ASSERT_TRUE(u);
    if (*u) updates.push_back(**u);
  };
  push(loud(1024));
  push(loud(1024));
  EXPECT_TRUE(updates.empty());                   // a one-shot stream has no text before a pause
  for (int i = 0; i < 14; ++i) push(quiet(512));  // 7168 silent samples: settles
  // The pause settles once within the 14 pushes; the silence after it hands out nothing more.
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0], (PartialUpdate{"first part", true}));
  EXPECT_EQ(tr.gate().pauses(), 1u);
  push(loud(1024));
  EXPECT_EQ(updates.size(), 1u);
  // The second segment never reached a pause, so finish decodes it and joins it to the first with
  // a space.
  EXPECT_EQ(tr.finish(), "first part second part");
  EXPECT_EQ(fake().offline_segments.size(), 2u);
}

TEST_F(ScriptedTest, UngatedOneShotDecodesEverythingAtFinish) {
  auto m = load(ModelFamily::offline_transducer, false);
  auto tr = std::move(*create_dictation_transcriber(m));
  fake().offline_texts = {"the whole dictation"};
  for (int i = 0; i < 50; ++i) {
    auto u = tr.push_audio(i % 2 ? loud(320) : quiet(320));
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->has_value());
  }
  EXPECT_TRUE(fake().offline_segments.empty());
  EXPECT_EQ(tr.finish(), "the whole dictation");
  // With no gate there is no pause to cut at, so loud and quiet pushes alike end up in one segment
  // of 16000 samples.
  EXPECT_EQ(fake().offline_segments, (std::vector<int32_t>{50 * 320}));
  // Without a detector nothing is judged to be speech, so false here does not mean the audio was
  // silent.
  EXPECT_FALSE(tr.gate().heard_speech());
}

// Results have two layers: the outer one fails on an engine error, the inner one is empty when
// there is no text. All steps share one channel, so the segment count runs on from step to step.
TEST_F(ScriptedTest, ChannelCommitsFlushesAndReplacements) {
  auto m = load(ModelFamily::online_transducer, false);
  auto ch = std::move(*open_channel_stream(m));
  // Nothing recognised: no text, still a segment.
  auto c = ch.commit_segment();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->has_value());
  EXPECT_EQ(ch.segments(), 1u);
  EXPECT_EQ(fake().resets, 1u);
  // Zero samples: nothing, no runtime call.
  const auto accepts = fake().accept_sizes.size();
  auto p = ch.push_audio({});
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->has_value());
  EXPECT_EQ(fake().accept_sizes.size(), accepts);
  fake().online_text = "good morning";
  auto up = ch.push_audio(loud(320));
  ASSERT_TRUE(up && up->has_value());
  EXPECT_EQ(**up, (PartialUpdate{"good morning", false}));
  c = ch.commit_segment();
  ASSERT_TRUE(c && c->has_value());
  EXPECT_EQ(**c, "good morning");
  EXPECT_EQ(ch.segments(), 2u);
  // A commit clears the tracker, so the next segment does not begin with the text of the last.
  EXPECT_TRUE(ch.tracker().current.empty());

  // Replacing a healthy channel whose flush yields text returns it and counts a segment.
  fake().online_text = "tail words";
  auto rep = ch.replace();
  ASSERT_TRUE(rep && rep->has_value());
  EXPECT_EQ(**rep, "tail words");
  EXPECT_EQ(ch.segments(), 3u);
  // The old stream is released once the new one has taken its place.
  EXPECT_EQ(fake().live_online_streams, 1);

  // A stream error marks the channel failed; pushes and commits are then silent.
  fake().null_online_result = true;
  auto bad = ch.push_audio(loud(320));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(ch.failed());
  fake().null_online_result = false;
  // The fault is already cleared, yet the channel stays silent: the failed mark holds until a
  // replacement succeeds or set_failed clears it.
  EXPECT_FALSE(ch.push_audio(loud(320))->has_value());
  EXPECT_FALSE(ch.commit_segment()->has_value());
  // Replacing a failed channel skips the flush, clears failed, leaves segments alone.
  const auto finished_before = fake().input_finished;
  rep = ch.replace();
  ASSERT_TRUE(rep);
  EXPECT_FALSE(rep->has_value());
  EXPECT_FALSE(ch.failed());
  // Still 3, so neither the commit on the failed channel nor this replacement was counted.
  EXPECT_EQ(ch.segments(), 3u);
  EXPECT_EQ(fake().input_finished, finished_before);
  // A failed replacement leaves the channel as it was.
  ch.set_failed(true);
  fake().null_online_stream = true;
  auto fr = ch.replace();
  ASSERT_FALSE(fr);
  EXPECT_TRUE(ch.failed());
  fake().null_online_stream = false;
  ch.set_failed(false);
  // The end of the channel.
  fake().online_text = "the end";
  // This runs on the stream from the last successful replacement, which the failed attempt left
  // usable.
  auto fl = ch.flush();
  ASSERT_TRUE(fl && fl->has_value());
  EXPECT_EQ(**fl, "the end");
}

TEST_F(ScriptedTest, ResetErrorOnCommitLosesTheTextAndFailsTheChannel) {
  auto m = load(ModelFamily::online_transducer, false);
  auto ch = std::move(*open_channel_stream(m));
  ASSERT_TRUE(ch.flush());  // the stream is finished: a later reset fails
  fake().online_text = "lost";
  auto c = ch.commit_segment();
  ASSERT_FALSE(c);
  EXPECT_TRUE(ch.failed());
  // A segment counts only once the reset has succeeded, and the earlier flush does not count as
  // one either.
  EXPECT_EQ(ch.segments(), 0u);
}
