// The decode worker on a scripted recognizer, driven command by command.
#include "meeting_support.hpp"

using namespace kivo;
using namespace kivo::meeting;
using namespace kivo::meeting::testing;

namespace {

using Cmd = DecodeCommand;
using C = MeetingChannel;

struct Worker {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  chan::Sender<DecodeCommand> commands;
  chan::Receiver<PumpMessage> pump;
  std::thread thread;
  std::atomic<bool> setup_ran{false};

  explicit Worker(std::vector<C> channels = {C::mic, C::system}) {
    auto [ctx, crx] = chan::bounded<DecodeCommand>(kDecodeCommandCapacity);
    auto [ptx, prx] = chan::bounded<PumpMessage>(1024);
    commands = ctx;
    pump = std::move(prx);
    DecodeWorkerInputs in{ptx, std::move(crx), {}, "m1-7", [this] {
                            setup_ran = true;
                            return std::pair<bool, bool>{true, true};
                          }};
    auto engine = scripted_engine(script);
    for (auto ch : channels) in.transcribers.emplace_back(ch, *engine.open_transcriber());
    thread = std::thread(
        [box = std::make_shared<DecodeWorkerInputs>(std::move(in))] { meeting_decode_worker(std::move(*box)); });
  }
  ~Worker() {
    commands = {};
    if (thread.joinable()) thread.join();
  }
  void audio(C ch, std::uint64_t at, std::size_t n, float v = 0.5f) {
    ASSERT_TRUE(commands.send({Cmd::Kind::audio, ch, at, chunk_of(n, v)}));
  }
  void send(Cmd::Kind k, C ch) { ASSERT_TRUE(commands.send({k, ch, 0, nullptr})); }
  // Waits for the worker to end and returns what it sent.
  std::vector<PumpMessage> end() {
    thread.join();
    std::vector<PumpMessage> out;
    while (auto m = pump.try_recv()) out.push_back(std::move(*m));
    return out;
  }
};

}  // namespace

TEST(DecodeWorker, PartialsSegmentsAndProgress) {
  LogCapture logs;
  Worker w;
  // The utterance's settle reads "": the text is the latest hypothesis remembered.
  w.script->hypotheses = {"", "  hello ", "hello", "hello there", ""};
  w.audio(C::mic, 1000, 320);  // "" : nothing
  w.audio(C::mic, 1020, 320);  // "hello"
  w.audio(C::mic, 1040, 320);  // the same once trimmed: nothing
  w.audio(C::mic, 1060, 320);  // "hello there"
  w.send(Cmd::Kind::end_utterance, C::mic);
  w.send(Cmd::Kind::end_utterance, C::system);  // no audio, nothing remembered: no segment
  w.send(Cmd::Kind::close, C::system);
  w.send(Cmd::Kind::close, C::system);  // not active any more: no effect
  w.send(Cmd::Kind::close, C::mic);     // the last active channel ends the worker
  auto out = w.end();
  auto partials = only<PumpMessage::Partial>(out);
  ASSERT_EQ(partials.size(), 2u);
  EXPECT_EQ(partials[0].text, "hello");
  EXPECT_EQ(partials[1].text, "hello there");
  auto segs = segments_of(out);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0], (FinalSegment{"hello there", 1000, 1080, C::mic, C::mic}));
  auto progress = only<PumpMessage::Progress>(out);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].ms, 1080u);
  EXPECT_TRUE(w.setup_ran);
  auto started = logs.with_message("meeting decode thread started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["correlation_id"], "m1-7");
  EXPECT_EQ(started[0]["priority_raised"], true);
  EXPECT_EQ(logs.with_message("meeting decode thread finished")[0]["duration_ms"], 1080);
}

TEST(DecodeWorker, SegmentWithoutAudioStartsAtZero) {
  Worker w({C::mic});
  w.audio(C::mic, 1000, 320);                 // 320 samples at 1000: the chunk ends at 1020
  w.send(Cmd::Kind::replace_stream, C::mic);  // flushes "alpha"
  auto first = w.pump.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<PumpMessage::Segment>(first->value).segment, (FinalSegment{"alpha", 1000, 1020, C::mic, C::mic}));
  {
    std::lock_guard lk(w.script->mu);
    w.script->hypotheses = {"late words"};
  }
  w.send(Cmd::Kind::end_utterance, C::mic);  // no audio since: starts at 0
  w.send(Cmd::Kind::close, C::mic);
  auto segs = segments_of(w.end());
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].start_ms, 0);
  EXPECT_EQ(segs[0].end_ms, 1020);
  EXPECT_EQ(segs[0].text, "late words");
  EXPECT_EQ(segs[1].text, "late words");  // the scripted hypothesis still stands at the close
  EXPECT_EQ(w.script->opened, 2);
}

TEST(DecodeWorker, ThreeFailuresInARowGiveOneProblem) {
  LogCapture logs;
  Worker w;
  // A failed stream is not called, so every call it does get fails, in this order.
  w.script->fail_next_accepts = 7;
  w.audio(C::mic, 0, 320);   // failure 1; the stream is failed now
  w.audio(C::mic, 20, 320);  // a failed stream yields nothing, which ends the streak
  w.send(Cmd::Kind::replace_stream, C::mic);
  w.audio(C::mic, 40, 320);  // 1
  w.send(Cmd::Kind::replace_stream, C::mic);
  w.audio(C::mic, 60, 320);  // 2
  w.send(Cmd::Kind::replace_stream, C::mic);
  w.audio(C::mic, 80, 320);  // 3: the problem
  w.send(Cmd::Kind::replace_stream, C::mic);
  w.audio(C::mic, 100, 320);  // 4: nothing more
  w.send(Cmd::Kind::replace_stream, C::mic);
  w.audio(C::mic, 120, 320);
  w.audio(C::system, 140, 320);  // the other channel: nothing more either
  w.send(Cmd::Kind::close, C::mic);
  w.send(Cmd::Kind::close, C::system);
  auto out = w.end();
  auto problems = only<PumpMessage::Problem>(out);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].kind, "not-transcribing");
  EXPECT_EQ(problems[0].message, "The speech model stopped producing text. Both channels are still recording.");
  EXPECT_FALSE(problems[0].detail);
  EXPECT_EQ(logs.count("the recognizer failed on a meeting channel"), 7u);
}

TEST(DecodeWorker, ClosedCommandChannelEndsWithProgressOnly) {
  Worker w;
  w.audio(C::system, 5000, 1600);
  w.commands = {};  // the session went away with an utterance open
  auto out = w.end();
  EXPECT_TRUE(segments_of(out).empty());
  auto progress = only<PumpMessage::Progress>(out);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].ms, 5100u);
}

TEST(DecodeWorker, NoTranscribers) {
  Worker w(std::vector<C>{});
  w.audio(C::mic, 0, 320);
  w.send(Cmd::Kind::end_utterance, C::mic);
  w.send(Cmd::Kind::close, C::system);  // the first close of any channel ends it
  auto out = w.end();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<PumpMessage::Progress>(out[0].value).ms, 20u);
}
