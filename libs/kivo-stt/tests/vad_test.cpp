// The gate's rules over the fake runtime's detector (speech = a window louder than the threshold).
#include "kivo/stt/vad.hpp"

#include "test_support.hpp"

using namespace kivo::stt;
using namespace kivo::stt::testing;

namespace {
std::vector<float> loud(std::size_t n) { return std::vector<float>(n, 0.9f); }
std::vector<float> quiet(std::size_t n) {
  std::vector<float> v(n);
  // The values cycle through 0.00 to 0.06, far under the 0.9 of loud(), so a window made only of
  // these stays silence.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 7) * 0.01f;  // distinguishable silence
  return v;
}

class GateTest : public ::testing::Test {
 protected:
  // The fake runtime is shared by the tests, so its script flags and records are cleared first;
  // otherwise counts such as vad_windows would carry over from one test to the next.
  void SetUp() override {
    fake().reset_script_and_records();
    model_ = fresh_dir("vad") / "silero_vad_v5.onnx";
    touch(model_);
  }
  fs::path model_;
};
}  // namespace

TEST(VadSettingsTest, SettleThresholds) {
  EXPECT_EQ(settle_threshold_samples(kDictationVadSettings), 6399u);
  // At 16 kHz 28000 samples are 1.75 s, while the 6399 above is one sample short of 0.4 s.
  // PauseSettlesAtTheThreshold counts up to exactly that sample, so both tests change together.
  EXPECT_EQ(settle_threshold_samples(kMeetingVadSettings), 28000u);
  EXPECT_EQ(settle_threshold_samples({0.5f, 0.5f, 0.25f, 0.3f}), 1600u);  // at least 0.1 s
}

TEST_F(GateTest, DetectorConfiguration) {
  LogCapture logs;
  auto g = create_vad_gate(fake_runtime(), model_, kMeetingVadSettings);
  EXPECT_FALSE(g.ungated());
  EXPECT_FALSE(g.is_open());
  EXPECT_EQ(g.settle_threshold(), 28000u);
  // The fake records the configuration it was handed, so these checks read what the gate really
  // asked of the runtime.
  const auto& c = fake().vad;
  EXPECT_EQ(c.model, model_.string());
  EXPECT_EQ(c.threshold, 0.5f);
  EXPECT_EQ(c.min_silence, 0.25f);
  EXPECT_EQ(c.min_speech, 0.25f);
  EXPECT_EQ(c.window_size, 512);
  EXPECT_EQ(c.max_speech, 20.0f);
  EXPECT_EQ(c.sample_rate, 16000);
  EXPECT_EQ(c.num_threads, 1);
  EXPECT_EQ(c.provider, "cpu");
  EXPECT_EQ(c.buffer_seconds, 30.0f);
  EXPECT_EQ(logs.count("silero vad detector created"), 1u);
}

TEST_F(GateTest, CreationProblemsLeaveTheGateUngated) {
  LogCapture logs;
  fake().null_vad = true;
  auto a = create_vad_gate(fake_runtime(), model_, kDictationVadSettings);
  EXPECT_TRUE(a.ungated());
  EXPECT_EQ(logs.count("sherpa-onnx returned no voice activity detector for this model file"), 1u);
  fake().null_vad = false;
  fake().throw_on_create = true;
  auto b = create_vad_gate(fake_runtime(), model_, kDictationVadSettings);
  EXPECT_TRUE(b.ungated());
  // Both failure flags must be off here, so that only the path, whose 0xFF byte is not valid
  // UTF-8, can make the next creation fail.
  fake().throw_on_create = false;
  auto c = create_vad_gate(fake_runtime(), fs::path(std::string("/tmp/v\xff.onnx")), kDictationVadSettings);
  EXPECT_TRUE(c.ungated());
  // One line each for a, b and c. The count is taken before the gate without a model is made.
  EXPECT_EQ(logs.count("could not open the voice activity detector; this stream is ungated"), 3u);
  auto none = create_vad_gate(fake_runtime(), std::nullopt, kDictationVadSettings);
  EXPECT_TRUE(none.ungated());
}

TEST_F(GateTest, UngatedPassesEverythingAndNeverSettles) {
  auto g = create_vad_gate(fake_runtime(), std::nullopt, kDictationVadSettings);
  // 100 blocks of 320 samples are 32000 silent samples, five times the dictation threshold, so a
  // gate that could settle would have done so.
  for (int i = 0; i < 100; ++i) {
    auto chunk = quiet(320);
    auto d = g.gate_audio(chunk);
    ASSERT_EQ(d.kind, GateKind::pass);
    // The same address means the decision views the caller's buffer rather than a copy, so the
    // chunk must outlive the decision.
    EXPECT_EQ(d.samples.data(), chunk.data());
  }
  // Passing audio through without a detector does not count as having heard speech.
  EXPECT_FALSE(g.heard_speech());
  EXPECT_EQ(g.pauses(), 0u);
  EXPECT_EQ(fake().vad_windows, 0u);
}

TEST_F(GateTest, OnsetReleasesAtMostOneSecondOfPreRoll) {
  auto g = create_vad_gate(fake_runtime(), model_, kDictationVadSettings);
  // 1.5 s of silence in 320-sample blocks is withheld; the pre-roll keeps the newest 16000 samples.
  std::vector<float> all;
  for (int i = 0; i < 75; ++i) {
    auto q = quiet(320);
    // The largest offset is 74 * 1e-4 = 0.0074, which keeps every sample below 0.07 and the block
    // silent.
    for (auto& s : q) s += static_cast<float>(i) * 1e-4f;  // each block recognisable
    all.insert(all.end(), q.begin(), q.end());
    EXPECT_EQ(g.gate_audio(q).kind, GateKind::withhold);
    EXPECT_LE(g.preroll_samples(), 16000u);
  }
  EXPECT_EQ(g.preroll_samples(), 16000u);
  // 24000 samples make 46 whole windows (23552 samples); the remaining 448 wait for the next
  // block.
  EXPECT_EQ(fake().vad_windows, 75u * 320u / 512u);
  // A loud block opens the gate once the detector has seen a loud window.
  auto speech = loud(512);
  // The first 64 loud samples fill up the window begun by the 448 waiting ones. That single mixed
  // window is what opens the gate; the other 448 loud samples complete none.
  auto d = g.gate_audio(speech);
  ASSERT_EQ(d.kind, GateKind::pass);
  ASSERT_EQ(d.samples.size(), 16000u + 512u);
  // Of the 24000 silent samples the oldest 8000 are gone, and the rest comes out in order ahead of
  // the new block.
  EXPECT_TRUE(std::equal(d.samples.begin(), d.samples.begin() + 16000, all.end() - 16000));
  EXPECT_EQ(d.samples.back(), 0.9f);
  EXPECT_TRUE(g.is_open());
  EXPECT_TRUE(g.heard_speech());
  // This is the length of the pre-roll released on opening, not the 24000 samples held back in
  // all.
  EXPECT_EQ(g.withheld_samples(), 16000u);
  EXPECT_EQ(g.preroll_samples(), 0u);
  // Blocks of 320 and 512 samples went in, yet the detector is handed exact windows only.
  for (auto n : fake().vad_accept_sizes) EXPECT_EQ(n, 512);
}

TEST_F(GateTest, PauseSettlesAtTheThreshold) {
  LogCapture logs;
  auto g = create_vad_gate(fake_runtime(), model_, kDictationVadSettings);
  auto speech = loud(512);
  ASSERT_EQ(g.gate_audio(speech).kind, GateKind::pass);  // opens (no pre-roll)
  EXPECT_EQ(g.withheld_samples(), 0u);
  // The first silent window turns the detector's flag off: the run starts.
  auto first = quiet(512);
  ASSERT_EQ(g.gate_audio(first).kind, GateKind::pass);
  EXPECT_EQ(g.silence_run(), 512u);
  // 6398 silent samples in all still pass...
  std::size_t run = 512;
  // Eighteen blocks fit: 512 + 18 * 320 = 6272, which leaves 126 samples for the last step.
  while (run + 320 <= 6398) {
    auto q = quiet(320);
    ASSERT_EQ(g.gate_audio(q).kind, GateKind::pass);
    run += 320;
  }
  auto rest = quiet(6398 - run);
  ASSERT_EQ(g.gate_audio(rest).kind, GateKind::pass);
  EXPECT_EQ(g.silence_run(), 6398u);
  // ...and the sample that makes it 6399 settles the utterance.
  auto one = quiet(1);
  auto d = g.gate_audio(one);
  EXPECT_EQ(d.kind, GateKind::settled);
  EXPECT_TRUE(d.samples.empty());
  EXPECT_FALSE(g.is_open());
  EXPECT_EQ(g.pauses(), 1u);
  EXPECT_EQ(g.silence_run(), 0u);
  EXPECT_EQ(logs.count("the speaker paused; the utterance is settled and the decoder can reset"), 1u);
  // Closed again: silence is withheld, the next speech re-opens with the pre-roll seen since.
  auto q = quiet(1000);
  EXPECT_EQ(g.gate_audio(q).kind, GateKind::withhold);
  auto again = loud(600);
  auto open = g.gate_audio(again);
  ASSERT_EQ(open.kind, GateKind::pass);
  // 1000 samples of pre-roll plus the 600 new ones; the sample that settled the utterance is not
  // among them.
  EXPECT_EQ(open.samples.size(), 1600u);
  EXPECT_EQ(g.withheld_samples(), 1000u);
}

TEST_F(GateTest, ShortChunksFeedNothingAndKeepThePreviousState) {
  auto g = create_vad_gate(fake_runtime(), model_, kDictationVadSettings);
  auto speech = loud(511);
  EXPECT_EQ(g.gate_audio(speech).kind, GateKind::withhold);  // no window yet: previous state (silence)
  EXPECT_EQ(fake().vad_windows, 0u);
  auto more = loud(1);
  EXPECT_EQ(g.gate_audio(more).kind, GateKind::pass);  // the window completes
  EXPECT_EQ(fake().vad_windows, 1u);
  // The 511 loud samples withheld while the window was filling are released with the one that
  // completes it, so the start of the speech is not lost.
  EXPECT_EQ(g.withheld_samples(), 511u);
}

TEST_F(GateTest, SegmentQueueDrainIsCapped) {
  LogCapture logs;
  auto g = create_vad_gate(fake_runtime(), model_, kDictationVadSettings);
  fake().vad_queued_segments_per_window = 100;
  auto q = quiet(512);
  g.gate_audio(q);
  // One window queues 100 segments, and the drain stops after 64 pops instead of emptying the
  // queue.
  EXPECT_EQ(fake().vad_pops, 64u);
  EXPECT_EQ(logs.count("the VAD segment queue did not drain inside its cap; yielding so the audio path keeps moving"),
            1u);
}

TEST_F(GateTest, DetectorFailureOpensTheGate) {
  LogCapture logs;
  auto g = create_vad_gate(fake_runtime(), model_, kDictationVadSettings);
  auto pre = quiet(300);
  EXPECT_EQ(g.gate_audio(pre).kind, GateKind::withhold);
  // Set only now, since the 300 samples before it complete no window; the next chunk brings 900 in
  // all and so reaches the failing detector.
  fake().throw_on_decode = true;
  auto q = quiet(600);
  auto d = g.gate_audio(q);
  ASSERT_EQ(d.kind, GateKind::pass);
  // The withheld 300 samples come out ahead of the 600 new ones, so a failure loses no audio. The
  // second call then returns its own 600 only.
  EXPECT_EQ(d.samples.size(), 900u);
  EXPECT_TRUE(g.is_open());
  auto d2 = g.gate_audio(q);
  ASSERT_EQ(d2.kind, GateKind::pass);
  EXPECT_EQ(d2.samples.size(), 600u);
  EXPECT_EQ(logs.count("the voice activity detector failed; treating everything as speech"), 2u);
  fake().throw_on_decode = false;
}

TEST_F(GateTest, DetectorIsDestroyedWithTheGate) {
  // Live detectors are compared with a starting count, so the test does not depend on there being
  // none.
  const int before = fake().live_vads;
  {
    auto g = create_vad_gate(fake_runtime(), model_, kDictationVadSettings);
    EXPECT_EQ(fake().live_vads, before + 1);
  }
  EXPECT_EQ(fake().live_vads, before);
}

TEST_F(GateTest, APooledDetectorIsClearedAndReusedUnlessItFailed) {
  LogCapture logs;
  auto pool = new_voice_detector_pool();
  const int before = fake().live_vads;
  {
    auto g = create_pooled_vad_gate(pool, fake_runtime(), model_, kDictationVadSettings);
    // Leaves the detector in its speech state, so the silence check on the next gate fails unless
    // it was cleared in between.
    auto speech = loud(512);
    ASSERT_EQ(g.gate_audio(speech).kind, GateKind::pass);
    EXPECT_EQ(fake().live_vads, before + 1);
  }
  // The detector outlived its gate, cleared, and the next gate of the same file and settings takes it.
  EXPECT_EQ(fake().live_vads, before + 1);
  EXPECT_EQ(idle_voice_detectors(*pool), 1u);
  EXPECT_EQ(fake().vad_resets, 1u);
  {
    auto g = create_pooled_vad_gate(pool, fake_runtime(), model_, kDictationVadSettings);
    EXPECT_EQ(idle_voice_detectors(*pool), 0u);
    // Still the one creation from the first gate: this gate took the idle detector.
    EXPECT_EQ(logs.count("silero vad detector created"), 1u);
    // A fresh gate: closed, nothing heard, silence withheld (the detector's speech flag was cleared).
    EXPECT_FALSE(g.is_open());
    EXPECT_FALSE(g.heard_speech());
    auto q = quiet(512);
    EXPECT_EQ(g.gate_audio(q).kind, GateKind::withhold);
    // Other settings need a detector of their own.
    auto other = create_pooled_vad_gate(pool, fake_runtime(), model_, kMeetingVadSettings);
    EXPECT_EQ(fake().live_vads, before + 2);
    EXPECT_EQ(logs.count("silero vad detector created"), 2u);
    // A detector that failed is closed with its gate, not pooled.
    fake().throw_on_decode = true;
    (void)g.gate_audio(q);
    fake().throw_on_decode = false;
  }
  EXPECT_EQ(fake().live_vads, before + 1);
  // The idle one is the detector with the meeting settings; the failed dictation detector is gone.
  EXPECT_EQ(idle_voice_detectors(*pool), 1u);
  // At most two idle detectors are kept; the pool's end closes them.
  {
    // All three are alive at once and need dictation settings, which the idle meeting detector
    // does not match, so none can borrow from another.
    auto a = create_pooled_vad_gate(pool, fake_runtime(), model_, kDictationVadSettings);
    auto b = create_pooled_vad_gate(pool, fake_runtime(), model_, kDictationVadSettings);
    auto c = create_pooled_vad_gate(pool, fake_runtime(), model_, kDictationVadSettings);
  }
  EXPECT_EQ(idle_voice_detectors(*pool), 2u);
  // The live count equals the idle count, so the detectors beyond the cap were destroyed and not
  // merely dropped from the pool.
  EXPECT_EQ(fake().live_vads, before + 2);
  pool.reset();
  EXPECT_EQ(fake().live_vads, before);
}
