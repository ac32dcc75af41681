#include <cmath>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "kivo/core/thread.hpp"
#include "kivo/testing/threads.hpp"

#include "capture_internal.hpp"
#include "sim_fixture.hpp"

namespace kivo::audio {
namespace {

using namespace testing;

// A clock that moves on by a fixed step each time it is read: one read per packet with output.
class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(duration step) : step_(step) {}
  time_point now() const override { return t_ += step_; }
  wall_time wall_now() const override { return {}; }
  bool wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, time_point) const override { return false; }

 private:
  duration step_;
  mutable time_point t_{};
};

struct Run {
  std::vector<SampleBuffer> blocks;
  std::vector<CaptureEvent> events;
};

// Feeds the packets through a worker on this thread (bumping the dropped counter before packet i as
// `drops[i]` says) and collects what it sends.
Run run_worker(const std::vector<std::vector<float>>& packets, NegotiatedFormat format = {},
               const Clock* clock = nullptr, std::optional<std::filesystem::path> wav = std::nullopt,
               std::vector<std::uint64_t> drops = {}) {
  auto samples = chan::bounded<SampleBuffer>(packets.size() + 1);
  auto chunks = chan::bounded<SampleBuffer>(100000);
  auto events = chan::bounded<CaptureEvent>(100000);
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  for (auto& p : packets) EXPECT_TRUE(samples.tx.try_send(std::make_shared<const std::vector<float>>(p)));
  samples.tx = {};
  // Dropped totals are applied up front when given (the worker reads the counter per packet).
  if (!drops.empty()) dropped->store(drops.front());
  WorkerState st{std::move(chunks.tx), events.tx, std::move(samples.rx), wav, format, dropped, clock, std::nullopt};
  events.tx = {};
  run_audio_worker(std::move(st));
  Run r;
  while (auto b = chunks.rx.try_recv()) r.blocks.push_back(*b);
  while (auto e = events.rx.try_recv()) r.events.push_back(*e);
  EXPECT_EQ(chunks.rx.try_recv().error(), chan::RecvError::disconnected);
  return r;
}

std::vector<float> constant(std::size_t n, float v) { return std::vector<float>(n, v); }

TEST(Worker, CutsBlocksOf320AndSendsTheRemainderAtTheEnd) {
  auto r = run_worker({constant(480, 0.1f), constant(480, 0.2f), constant(100, 0.3f)});
  ASSERT_EQ(r.blocks.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.blocks[i]->size(), 320u);
  EXPECT_EQ(r.blocks[3]->size(), 100u);
  EXPECT_EQ((*r.blocks[0])[319], 0.1f);
  EXPECT_EQ((*r.blocks[1])[0], 0.1f);  // 160 left over from the first packet
  EXPECT_EQ((*r.blocks[1])[160], 0.2f);
  EXPECT_TRUE(events_of<CaptureEvent::Silence>(r.events).empty());
}

TEST(Worker, AHaltTakesWhatWasQueuedAndEndsWhileTheStreamStillHoldsItsSender) {
  auto samples = chan::bounded<SampleBuffer>(8);
  auto chunks = chan::bounded<SampleBuffer>(64);
  auto events = chan::bounded<CaptureEvent>(64);
  auto halt = chan::bounded<bool>(1);
  for (float v : {0.1f, 0.2f}) EXPECT_TRUE(samples.tx.try_send(std::make_shared<const std::vector<float>>(480, v)));
  WorkerState st{std::move(chunks.tx),
                 events.tx,
                 std::move(samples.rx),
                 std::nullopt,
                 {},
                 std::make_shared<std::atomic<std::uint64_t>>(0),
                 nullptr,
                 std::move(halt.rx)};
  std::atomic<bool> ended{false};
  constexpr std::string_view kName = "kivo-test-audio-worker";
  auto worker = spawn(std::string(kName), [&] {
    run_audio_worker(std::move(st));
    ended = true;
  });
  ASSERT_TRUE(worker) << worker.error().message();
  ASSERT_TRUE(eventually([&] { return chunks.rx.size() == 3; }));  // 960 samples: 3 blocks, 0 pending
  // The worker has nothing left to take: it ends, or it blocks waiting for more.
  ASSERT_TRUE(eventually(
      [&] { return ended.load() || (kivo::testing::thread_count(kName) == 1 && kivo::testing::none_running(kName)); }));
  EXPECT_FALSE(ended.load()) << "an open sample channel and no halt: the worker waits";
  EXPECT_TRUE(samples.tx.try_send(std::make_shared<const std::vector<float>>(100, 0.3f)));
  halt.tx = {};  // the stop; the stream's sender is still there
  const bool ended_by_halt = eventually([&] { return ended.load(); });
  samples.tx = {};  // lets a worker that missed the halt end
  worker->join();
  EXPECT_TRUE(ended_by_halt);
  std::vector<SampleBuffer> blocks;
  while (auto b = chunks.rx.try_recv()) blocks.push_back(*b);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[3]->size(), 100u);  // the packet queued before the halt, as the last short block
  EXPECT_EQ((*blocks[3])[0], 0.3f);
}

TEST(Worker, EndOfUtteranceSilenceKinds) {
  const float floor_rms = kNoiseFloor;  // a constant run has exactly that RMS
  struct Case {
    const char* what;
    std::vector<std::vector<float>> packets;
    std::optional<SilenceKind> kind;
  };
  const std::vector<Case> cases = {
      {"only zeros", {constant(320, 0.0f), constant(320, -0.0f)}, SilenceKind::all_zero},
      {"below the floor", {constant(320, 0.001f), constant(320, 0.0f)}, SilenceKind::below_noise_floor},
      {"exactly the floor once", {constant(320, 0.001f), constant(320, floor_rms), constant(320, 0.0f)}, std::nullopt},
      {"nothing produced", {}, std::nullopt},
      {"speech", {constant(320, 0.2f)}, std::nullopt},
      {"a NaN is not zero and not below the floor", {{0.0f, std::nanf("")}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = run_worker(c.packets);
    auto s = events_of<CaptureEvent::Silence>(r.events);
    if (c.kind) {
      ASSERT_EQ(s.size(), 1u) << c.what;
      EXPECT_EQ(s[0].kind, *c.kind) << c.what;
      EXPECT_TRUE(std::holds_alternative<CaptureEvent::Silence>(r.events.back().value)) << c.what;
    } else {
      EXPECT_TRUE(s.empty()) << c.what;
    }
  }
}

TEST(Worker, LevelsAtMostEvery33msCarryTheHeldMaximum) {
  SteppingClock clock(std::chrono::milliseconds(10));
  std::vector<std::vector<float>> packets;
  for (int i = 0; i < 12; ++i) packets.push_back(constant(160, 0.01f * (i + 1)));
  packets[6][5] = -1.0f;  // one clipped sample between the second and third Level
  auto r = run_worker(packets, {}, &clock);
  auto levels = events_of<CaptureEvent::Level>(r.events);
  // Reads at 10, 20, ... ms: Levels at 10, 50, 90 ms (packets 0, 4, 8).
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_FLOAT_EQ(levels[0].rms, 0.01f);
  EXPECT_FLOAT_EQ(levels[0].peak, 0.01f);
  EXPECT_FALSE(levels[0].clipped);
  EXPECT_FLOAT_EQ(levels[1].peak, 0.05f);  // packets 1..4
  EXPECT_FALSE(levels[1].clipped);
  EXPECT_FLOAT_EQ(levels[2].peak, 1.0f);  // packets 5..8 hold the clipped sample
  EXPECT_TRUE(levels[2].clipped);
  EXPECT_FLOAT_EQ(levels[2].rms, packet_rms(packets[6]));
}

TEST(Worker, ReportsDroppedTotalsOnce) {
  auto r = run_worker({constant(160, 0.1f), constant(160, 0.1f)}, {}, nullptr, std::nullopt, {960});
  auto d = events_of<CaptureEvent::Dropped>(r.events);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].total, 960u);
}

TEST(Worker, ResamplesAndWritesTheDebugWav) {
  const auto path =
      std::filesystem::path(::testing::TempDir()) / ("kivo-worker-" + std::to_string(::getpid())) / "u.wav";
  std::vector<std::vector<float>> packets;
  for (int i = 0; i < 100; ++i) packets.push_back(constant(480, 0.25f));  // 1 s at 48 kHz
  auto r = run_worker(packets, {48000, 1, SampleFormat::F32, true}, nullptr, path);
  EXPECT_EQ(total_samples(r.blocks), 16000u);
  EXPECT_EQ(r.blocks.size(), 50u);
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.frames, 16000);
  std::vector<float> back(16000);
  sf_readf_float(f, back.data(), 16000);
  sf_close(f);
  // What the file holds is what the consumer got, as 16-bit samples.
  for (std::size_t i = 0; i < 16000; i += 997) {
    EXPECT_NEAR(back[i], (*r.blocks[i / 320])[i % 320], 1.0 / 16384) << i;
  }
  std::filesystem::remove_all(path.parent_path());
}

TEST(Worker, ResamplerThatCannotBeBuiltProducesNothing) {
  auto r = run_worker({constant(480, 0.5f)}, {0, 1, SampleFormat::F32, true});
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_TRUE(r.events.empty());
}

}  // namespace
}  // namespace kivo::audio
