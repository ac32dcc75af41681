// The recording worker on scripted chunks and events: timeline, gaps, pause, silence, device
// changes, lost channels, screen events, utterances, back-pressure, the channel files.
#include "kivo/meeting/recording.hpp"

#include "meeting_support.hpp"

using namespace kivo;
using namespace kivo::meeting;
using namespace kivo::meeting::testing;

namespace {

struct Session : ::testing::Test {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  fs::path dir = temp_dir("session");

  // 20 ms chunks.
  static void quiet(SessionRun& r, int n) {
    for (int i = 0; i < n; ++i) r.mic(chunk_of(320));
  }
};

std::vector<std::tuple<MeetingIssueKind, MeetingChannel, std::uint64_t, std::uint64_t>> shape(
    const std::vector<SessionGap>& gs) {
  std::vector<std::tuple<MeetingIssueKind, MeetingChannel, std::uint64_t, std::uint64_t>> out;
  for (auto& g : gs) out.emplace_back(g.kind, g.channel, g.start_ms, g.end_ms);
  return out;
}

using K = MeetingIssueKind;
using C = MeetingChannel;

// The first sample of a channel file that is not silence (its length when there is none).
std::size_t onset(const WavData& w) {
  for (std::size_t i = 0; i < w.samples.size(); ++i)
    if (w.samples[i] != 0) return i;
  return w.samples.size();
}

}  // namespace

TEST(IssueKinds, Table) {
  const struct {
    K kind;
    const char* text;
    bool missing, short_dropped;
  } rows[] = {{K::synthetic_audio, "synthetic-audio", true, true},
              {K::dropped_samples, "dropped-samples", true, true},
              {K::device_changed, "device-changed", true, false},
              {K::silent_channel, "silent-channel", true, true},
              {K::transcription_unavailable, "transcription-unavailable", false, true},
              {K::transcription_overloaded, "transcription-overloaded", false, true},
              {K::paused, "paused", true, true},
              {K::video_source_lost, "video-source-lost", false, false},
              {K::video_resized, "video-resized", false, false},
              {K::video_behind, "video-behind", false, false},
              {K::video_disk_full, "video-disk-full", false, false}};
  for (auto& r : rows) {
    EXPECT_EQ(issue_text(r.kind), r.text);
    EXPECT_EQ(issue_audio_missing(r.kind), r.missing) << r.text;
    EXPECT_EQ(issue_dropped_when_short(r.kind), r.short_dropped) << r.text;
  }
}

TEST_F(Session, DeviceChangesMergeAndStand) {
  auto run = start_session(dir, scripted_engine(script));
  quiet(run, 50);  // 1000 ms
  run.mic_event({ChannelEvent::DeviceChanged{"Headset"}});
  quiet(run, 25);
  run.mic_event({ChannelEvent::DeviceChanged{"Desk mic"}});  // stretches the pending one
  run.sys(chunk_of(320 * 10));
  run.sys_event({ChannelEvent::DeviceChanged{"Speakers"}});  // another channel: a gap of its own
  auto out = run.finish();
  EXPECT_EQ(shape(gaps_of(out)),
            (decltype(shape({})){{K::device_changed, C::mic, 1000, 1500}, {K::device_changed, C::system, 200, 200}}));
}

TEST_F(Session, PauseGapsAndTheTwoHundredMillisecondRule) {
  auto run = start_session(dir, scripted_engine(script));
  quiet(run, 10);
  ASSERT_TRUE(run.settle());
  run.flags.paused->store(true);
  quiet(run, 10);  // the pause takes effect at the first of these, at 200 ms
  ASSERT_TRUE(run.settle());
  run.flags.paused->store(false);
  run.mic(chunk_of(304));  // resumes at 400 ms: a paused gap of 200 ms, kept
  ASSERT_TRUE(run.settle());
  run.mic_event({ChannelEvent::DeviceChanged{"Desk mic"}});  // keeps the next pause from merging
  run.flags.paused->store(true);
  run.mic(chunk_of(3184));  // pause at 419 ms, the chunk ends at 618 ms
  ASSERT_TRUE(run.settle());
  run.flags.paused->store(false);
  run.sys(chunk_of(16));  // the system channel's own chunk resumes: 199 ms, dropped
  run.mic_event({ChannelEvent::DeviceChanged{"Headset"}});
  // Set and cleared between two chunks: no trace.
  run.flags.paused->store(true);
  run.flags.paused->store(false);
  quiet(run, 5);
  ASSERT_TRUE(run.settle());
  // A pause in force when the inputs close ends at the meeting's now.
  run.flags.paused->store(true);
  quiet(run, 15);
  auto out = run.finish();
  EXPECT_EQ(shape(gaps_of(out)), (decltype(shape({})){{K::paused, C::none, 200, 400},
                                                      {K::device_changed, C::mic, 419, 419},
                                                      {K::device_changed, C::mic, 618, 618},
                                                      {K::paused, C::none, 718, 1018}}));
  // Paused audio is written as zeros; the file stays on the timeline.
  auto mic = read_wav(dir / "mic.wav");
  ASSERT_EQ(mic.samples.size(), 320u * 10 + 320 * 10 + 304 + 3184 + 320 * 5 + 320 * 15);
}

TEST_F(Session, DroppedSamplesPadTheFile) {
  auto run = start_session(dir, scripted_engine(script), {.system = false});
  quiet(run, 10);
  run.mic(chunk_of(320, 0.5f), 1600);  // 100 ms dropped: padded, gap discarded when emitted
  quiet(run, 10);
  run.mic_event({ChannelEvent::DeviceChanged{"Desk mic"}});  // the 100 ms gap is emitted and discarded
  run.mic(chunk_of(320), 4800);                              // 200 ms more: kept
  run.mic(chunk_of(320), 4800);                              // a total that does not grow changes nothing
  auto out = run.finish();
  EXPECT_EQ(shape(gaps_of(out)),
            (decltype(shape({})){{K::device_changed, C::mic, 520, 520}, {K::dropped_samples, C::mic, 520, 720}}));
  auto mic = read_wav(dir / "mic.wav");
  ASSERT_EQ(mic.samples.size(), 320u * 23 + 1600 + 3200);
  EXPECT_EQ(mic.samples[3200 + 1599], 0);  // the padding sits before the chunk that reported it
  EXPECT_EQ(mic.samples[3200 + 1600], 16383);
  EXPECT_FALSE(fs::exists(dir / "system.wav"));
}

TEST_F(Session, SyntheticChunksAreNeverGated) {
  auto run = start_session(dir, scripted_engine(script));
  run.sys(chunk_of(320 * 5, 0.9f), 0, true);  // 100 ms, then 150 ms more: one merged 250 ms gap
  run.sys(chunk_of(320 * 7 + 160, 0.9f), 0, true);
  auto out = run.finish();
  EXPECT_EQ(shape(gaps_of(out)), (decltype(shape({})){{K::synthetic_audio, C::system, 0, 250}}));
  EXPECT_TRUE(segments_of(out).empty());
  EXPECT_EQ(script->accepted_samples, 0u);
}

TEST_F(Session, GapCapAndSummary) {
  auto run = start_session(dir, scripted_engine(script));
  // Alternating channels never merge: 1002 device-changed gaps.
  for (int i = 0; i < 501; ++i) {
    run.mic_event({ChannelEvent::DeviceChanged{"a"}});
    run.sys_event({ChannelEvent::DeviceChanged{"b"}});
  }
  auto out = run.finish();
  auto gaps = gaps_of(out);
  ASSERT_EQ(gaps.size(), 1001u);
  EXPECT_EQ(gaps[999].kind, K::device_changed);
  const auto& summary = gaps.back();
  EXPECT_EQ(summary.kind, K::transcription_unavailable);
  EXPECT_EQ(summary.channel, C::none);
  EXPECT_EQ(summary.start_ms, 0u);
  EXPECT_EQ(summary.end_ms, 0u);
  EXPECT_EQ(summary.detail, "2 further gaps were not recorded individually");
}

TEST_F(Session, DigitalSilenceRaisesOneProblem) {
  LogCapture logs;
  auto run = start_session(dir, scripted_engine(script));
  // Exact zeros with a Silent report every 500 ms: one stretch, one problem at 30 s.
  for (int s = 0; s < 64; ++s) {
    run.mic(chunk_of(8000));
    run.mic_event({ChannelEvent::Silent{}});
  }
  // The system side carried sound once: never reported, gaps all the same; reports 1.5 s apart
  // start new stretches.
  run.sys(chunk_of(320, 0.01f));
  for (int s = 0; s < 3; ++s) {
    run.sys(chunk_of(24000));
    run.sys_event({ChannelEvent::Silent{}});
  }
  auto out = run.finish();
  auto problems = only<PumpMessage::Problem>(out);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].message, "Your microphone is silent.");
  EXPECT_EQ(problems[0].detail, "mic");
  EXPECT_EQ(problems[0].kind, "silent-channel");
  auto line = logs.with_message("a meeting channel is producing exact digital silence");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0]["for_ms"], 30000);
  EXPECT_EQ(line[0]["correlation_id"], "m1-1");
  // Mic: 500..32000 in one gap; system: three separate zero-length reports, each under 200 ms.
  EXPECT_EQ(shape(gaps_of(out)), (decltype(shape({})){{K::silent_channel, C::mic, 500, 32000}}));
}

TEST_F(Session, WrongOutputAndLostChannel) {
  auto run = start_session(dir, scripted_engine(script));
  run.sys(chunk_of(320));
  run.sys_event({ChannelEvent::WrongOutput{"Headphones (USB)"}});
  run.sys_event({ChannelEvent::Lost{"the device was unplugged"}});
  ASSERT_TRUE(run.settle());
  // system.wav is finished at once; later audio of the channel is no longer written.
  EXPECT_EQ(read_wav(dir / "system.wav").samples.size(), 320u);
  run.sys(chunk_of(640));
  auto out = run.finish();
  auto problems = only<PumpMessage::Problem>(out);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].message, "The call is playing on Headphones (USB). That side is not being recorded.");
  EXPECT_EQ(problems[0].detail, "Headphones (USB)");
  EXPECT_EQ(problems[0].kind, "wrong-output");
  EXPECT_EQ(read_wav(dir / "system.wav").samples.size(), 320u);
  // The session reported the length it recorded, and the decode worker, which saw both channels
  // close exactly once, its progress.
  const auto progress = only<PumpMessage::Progress>(out);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(std::max(progress[0].ms, progress[1].ms), 60u) << "the 960 samples of the system channel";
}

TEST_F(Session, ScreenEventsOnTheSharedClock) {
  ManualClock clock;
  SharedStartClock start(clock.now());
  auto run = start_session(dir, scripted_engine(script), {.screen = true, .time = &clock, .clock = start});
  clock.advance(1500ms);
  ASSERT_TRUE(run.screen.send({VideoEvent::Resized{1280, 720}}));
  ASSERT_TRUE(run.screen.send({VideoEvent::Resized{1920, 1080}}));  // merges
  ASSERT_TRUE(run.screen.send({VideoEvent::DiskFull{}}));
  auto out = run.finish();
  EXPECT_EQ(shape(gaps_of(out)),
            (decltype(shape({})){{K::video_resized, C::none, 1500, 1500}, {K::video_disk_full, C::none, 1500, 1500}}));
}

// Both channels on the meeting's clock: a microphone whose first block comes 1.5 s late starts with
// 1.5 s of silence, audio captured before the start is left out, and the same sound played into both
// at one moment lands on the same sample of either file.
TEST_F(Session, ChannelsStartOnTheMeetingsClock) {
  LogCapture logs;
  ManualClock clock;
  SharedStartClock start(clock.now());
  auto run = start_session(dir, scripted_engine(script), {.time = &clock, .clock = start, .align = true});
  // The system audio: its first block ends 20 ms after the start, as it should; then 100 ms early.
  clock.advance(20ms);
  run.sys(chunk_of(320, 0.0f));
  clock.advance(1500ms);
  // The microphone: nothing until now, then its first block, 1.5 s late.
  run.mic(chunk_of(320, 0.0f));
  // 20 ms later a beep into both.
  clock.advance(20ms);
  for (int i = 0; i < 75; ++i) run.sys(chunk_of(320, 0.0f));  // the system's 1.5 s since its first block
  run.mic(chunk_of(320, 0.5f));
  run.sys(chunk_of(320, 0.5f));
  run.finish();
  const auto mic = read_wav(dir / "mic.wav"), sys = read_wav(dir / "system.wav");
  // The beep's block ended 1.54 s after the start, so it begins at 1.52 s in both files.
  EXPECT_EQ(onset(mic), 24320u);
  EXPECT_EQ(onset(sys), 24320u);
  EXPECT_EQ(mic.samples.size(), sys.samples.size());
  auto late = logs.with_message("a meeting channel's first audio came late; its start is silence");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]["channel"], "mic");
  EXPECT_EQ(late[0]["ms"], 1500);

  // A block that began before the start: only its part after the start is kept.
  const auto early_dir = dir / "early";
  ManualClock c2;
  SharedStartClock s2(c2.now());
  auto early =
      start_session(early_dir, scripted_engine(script), {.system = false, .time = &c2, .clock = s2, .align = true});
  c2.advance(5ms);
  std::vector<float> block(320, 0.0f);
  block[300] = 0.5f;  // 1.25 ms before the block's end: after the start
  early.mic(std::make_shared<const std::vector<float>>(block));
  early.finish();
  const auto kept = read_wav(early_dir / "mic.wav");
  ASSERT_EQ(kept.samples.size(), 80u);  // the last 5 ms
  EXPECT_EQ(kept.samples[60], 16383);

  // Placed by when the device thread took the block, not when the session read it: a session a
  // second behind adds no silence, and a block taken before the start is left out whole.
  const auto behind_dir = dir / "behind";
  ManualClock c3;
  SharedStartClock s3(c3.now());
  auto behind =
      start_session(behind_dir, scripted_engine(script), {.system = false, .time = &c3, .clock = s3, .align = true});
  c3.advance(1000ms);
  behind.mic_at(chunk_of(320, 0.25f), s3.start() - 10ms);
  behind.mic_at(chunk_of(320, 0.5f), s3.start() + 20ms);
  behind.finish();
  const auto placed = read_wav(behind_dir / "mic.wav");
  ASSERT_EQ(placed.samples.size(), 320u);
  EXPECT_EQ(placed.samples[0], 16383);
}

// A channel the device timed is placed by when its first sample was captured, not by when it reached
// its device thread: the system side's audio comes through a resampler and the sound server later
// than the microphone's, yet a beep that reached both at one moment lands on the same sample.
TEST_F(Session, TimedChannelsArePlacedByTheirCaptureTime) {
  ManualClock clock;
  SharedStartClock start(clock.now());
  auto run = start_session(dir, scripted_engine(script), {.time = &clock, .clock = start, .align = true});
  clock.advance(200ms);
  const auto beep_at = start.start() + 40ms;
  std::vector<float> beep(320, 0.0f);
  std::fill(beep.begin() + 160, beep.end(), 0.5f);  // from 10 ms into the block
  const auto block = std::make_shared<const std::vector<float>>(beep);
  // The microphone's block reached its thread 20 ms after its first sample, the system's 95 ms after.
  run.mic_timed(block, beep_at + 20ms, beep_at);
  run.sys_timed(block, beep_at + 95ms, beep_at);
  // One that reaches the session with no time of its own is placed as its device thread took it.
  const auto untimed_dir = dir / "untimed";
  ManualClock c2;
  SharedStartClock s2(c2.now());
  auto untimed =
      start_session(untimed_dir, scripted_engine(script), {.system = false, .time = &c2, .clock = s2, .align = true});
  c2.advance(1s);
  untimed.mic_at(block, s2.start() + 60ms);
  run.finish();
  untimed.finish();
  // 40 ms + 10 ms on the meeting's clock: sample 800 of either file.
  EXPECT_EQ(onset(read_wav(dir / "mic.wav")), 800u);
  EXPECT_EQ(onset(read_wav(dir / "system.wav")), 800u);
  EXPECT_EQ(onset(read_wav(untimed_dir / "mic.wav")), 800u);
}

TEST_F(Session, SpeechBecomesSegmentsAndTheUtteranceCap) {
  auto run = start_session(dir, scripted_engine(script), {.system = false});
  quiet(run, 10);
  for (int i = 0; i < 50; ++i) run.mic(chunk_of(320, 0.5f));  // 1 s of speech from 200 ms
  quiet(run, 110);                                            // 2.2 s of silence settles it
  // The decode worker has closed that utterance: it has taken everything sent before.
  ASSERT_TRUE(script->wait_settled(1));
  const std::uint64_t before = script->accepted();
  // 46 s of speech: cut at the first chunk 45 s or more after its start. Fed in steps the decode worker
  // keeps up with (every 50 chunks it has taken all but the last 50; the gate holds the first quarter
  // second back), so its bounded queue never overflows into an overload gap on a busy machine.
  for (int i = 0; i < 2300; ++i) {
    run.mic(chunk_of(320, 0.5f));
    if ((i + 1) % 50 == 0) {
      ASSERT_TRUE(script->wait_accepted(before + 320u * static_cast<unsigned>(i + 1 - 50)));
    }
  }
  auto out = run.finish();
  auto segs = segments_of(out);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].start_ms, 200);
  EXPECT_EQ(segs[0].channel, C::mic);
  EXPECT_EQ(segs[0].speaker, C::mic);
  EXPECT_EQ(segs[1].start_ms, 3400);
  EXPECT_EQ(segs[1].end_ms, 48420);  // the chunk at 48400 is the first 45 s past 3400
  EXPECT_EQ(segs[2].start_ms, 48420);
  EXPECT_EQ(segs[2].end_ms, 49400);
  EXPECT_FALSE(only<PumpMessage::Partial>(out).empty());
}

TEST_F(Session, PauseDuringAnUtteranceReplacesTheStream) {
  auto run = start_session(dir, scripted_engine(script), {.system = false});
  for (int i = 0; i < 25; ++i) run.mic(chunk_of(320, 0.5f));  // utterance open from 0
  ASSERT_TRUE(run.settle());
  run.flags.paused->store(true);
  for (int i = 0; i < 2300; ++i) run.mic(chunk_of(320, 0.5f));  // 46 s paused
  ASSERT_TRUE(run.settle());
  run.flags.paused->store(false);
  run.mic(chunk_of(320, 0.5f));  // the first speech after the resume closes the old utterance
  auto out = run.finish();
  auto segs = segments_of(out);
  ASSERT_GE(segs.size(), 1u);
  EXPECT_EQ(segs[0].start_ms, 0);  // flushed by the stream replacement at the pause
  EXPECT_EQ(segs[0].end_ms, 500);
  EXPECT_EQ(shape(gaps_of(out)), (decltype(shape({})){{K::paused, C::none, 500, 46500}}));
  EXPECT_GE(script->opened, 2);
}

TEST_F(Session, FullCommandChannelCostsTranscriptionNotAudio) {
  script->block_accepts = true;
  auto run = start_session(dir, scripted_engine(script), {.system = false});
  run.mic(chunk_of(320, 0.5f));
  ASSERT_TRUE(script->wait_blocked());  // the decode worker is stuck on its first command
  for (int i = 0; i < 600; ++i) run.mic(chunk_of(320, 0.5f));
  ASSERT_TRUE(run.settle());
  EXPECT_GE(read_wav(dir / "mic.wav").samples.size(), 601u * 320 - 8000);  // written while recognition waits
  script->release();
  auto out = run.finish();
  EXPECT_EQ(read_wav(dir / "mic.wav").samples.size(), 601u * 320);
  auto gaps = gaps_of(out);
  ASSERT_EQ(gaps.size(), 1u);  // consecutive losses merge into one overload gap
  EXPECT_EQ(gaps[0].kind, K::transcription_overloaded);
  EXPECT_EQ(gaps[0].channel, C::mic);
  EXPECT_GE(gaps[0].end_ms - gaps[0].start_ms, 200u);
  EXPECT_EQ(gaps[0].end_ms, 601u * 20 - 20 + 20);  // the last lost chunk's at_ms + 20
}

TEST_F(Session, StartFailures) {
  // An audio folder that cannot be made.
  std::ofstream(dir / "blocker") << "x";
  MeetingSessionInputs in;
  auto [a_tx, a_rx] = chan::bounded<MeetingAudioChunk>(4);
  auto [e_tx, e_rx] = chan::bounded<ChannelEvent>(4);
  in.mic_audio = std::move(a_rx);
  in.mic_events = std::move(e_rx);
  MeetingSessionConfig c;
  c.audio_dir = dir / "blocker" / "audio";
  c.engine = scripted_engine(script);
  c.flags = new_session_flags();
  ThreadGroup threads;
  auto r = start_meeting_session(std::move(in), c, threads);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MeetingSessionError::Kind::storage);
  EXPECT_TRUE(r.error().message().starts_with("the meeting could not be written to disk: "));

  // An engine that cannot open a stream: the microphone file stays, finished and empty.
  MeetingSessionInputs in2;
  auto [a2_tx, a2_rx] = chan::bounded<MeetingAudioChunk>(4);
  auto [e2_tx, e2_rx] = chan::bounded<ChannelEvent>(4);
  in2.mic_audio = std::move(a2_rx);
  in2.mic_events = std::move(e2_rx);
  c.audio_dir = dir / "audio";
  c.engine.open_transcriber = []() -> stt::SpeechResult<stt::ChannelStream> {
    return std::unexpected(stt::SpeechError::init("no recognizer"));
  };
  auto r2 = start_meeting_session(std::move(in2), c, threads);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message(),
            "the speech engine could not start: speech engine failed to initialize: no recognizer");
  EXPECT_EQ(fs::file_size(dir / "audio" / "mic.wav"), 44u);
  EXPECT_EQ(read_wav(dir / "audio" / "mic.wav").rate, 16000);
  EXPECT_EQ(threads.running(), 0u);  // neither start left a thread behind
}
