#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>

#include "loopback_internal.hpp"
#include "sim_fixture.hpp"

namespace kivo::audio {
namespace {

using namespace testing;
using sim::OutputSpec;
using sim::SimDeviceLayer;

TEST(LoopbackRoleText, ParsesTheKnownWordsOnly) {
  const std::vector<std::pair<std::string, std::optional<LoopbackRole>>> cases = {
      {" Comms ", LoopbackRole::communications},
      {"call", LoopbackRole::communications},
      {"communication", LoopbackRole::communications},
      {"\u00a0communications\u2003", LoopbackRole::communications},
      {"DEFAULT", LoopbackRole::console},
      {"console", LoopbackRole::console},
      {"Media", LoopbackRole::multimedia},
      {"multimedia", LoopbackRole::multimedia},
      {"speakers", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"communications.", std::nullopt},
  };
  for (const auto& [text, role] : cases) EXPECT_EQ(parse_loopback_role(text), role) << text;
  EXPECT_EQ(loopback_role_text(LoopbackRole::multimedia), "multimedia");
  EXPECT_EQ(device_role(LoopbackRole::communications), DeviceRole::communications);
  EXPECT_EQ(device_role(LoopbackRole::console), DeviceRole::console);
}

struct LoopFixture : ::testing::Test {
  ManualClock clock;
  std::shared_ptr<SimDeviceLayer> layer = std::make_shared<SimDeviceLayer>(clock);
  AudioContext ctx{layer, &clock};
  PendingBuffer pending;
  chan::Pair<LoopbackChunk> chunks = chan::bounded<LoopbackChunk>(100000);
  chan::Pair<LoopbackEvent> events = chan::bounded<LoopbackEvent>(100000);
  chan::Pair<std::optional<std::string>> control = chan::bounded<std::optional<std::string>>(4);
  StopFlag stop;

  std::shared_ptr<sim::SimEndpoint> speakers() {
    auto s = layer->add_output({.id = "{spk}", .name = "Speakers"});
    layer->set_default(DataFlow::render, "{spk}");
    return s;
  }

  std::vector<LoopbackChunk> take_chunks() {
    std::vector<LoopbackChunk> out;
    while (auto c = chunks.rx.try_recv()) out.push_back(*c);
    return out;
  }
  std::vector<LoopbackEvent> take_events() {
    std::vector<LoopbackEvent> out;
    while (auto e = events.rx.try_recv()) out.push_back(*e);
    return out;
  }
  // Runs passes, advancing the clock by `step` before each, until an outcome or `limit` of clock time.
  std::optional<LoopbackOutcome> drive(LoopbackRun& run, std::chrono::milliseconds limit,
                                       std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    for (auto t = std::chrono::milliseconds(0); t < limit; t += step) {
      clock.advance(step);
      if (auto o = run.pass()) return o;
    }
    return std::nullopt;
  }
};

template <class T>
std::vector<T> loop_events(const std::vector<LoopbackEvent>& evs) {
  std::vector<T> out;
  for (auto& e : evs) {
    if (auto* p = std::get_if<T>(&e.value)) out.push_back(*p);
  }
  return out;
}

TEST_F(LoopFixture, ListsOutputsWithBothDefaults) {
  EXPECT_TRUE(enumerate_output_devices(ctx)->empty());
  layer->add_output({.id = "{a}", .name = "Speakers"});
  layer->add_output({.id = "{b}", .name = std::nullopt});
  layer->add_output({.id = "{c}", .id_readable = false});
  layer->add_microphone({.id = "{mic}"});
  layer->set_default(DataFlow::render, DeviceRole::console, "{a}");
  layer->set_default(DataFlow::render, DeviceRole::communications, "{b}");
  auto list = enumerate_output_devices(ctx);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (OutputDeviceInfo{"{a}", "Speakers", true, false}));
  EXPECT_EQ((*list)[1], (OutputDeviceInfo{"{b}", "unnamed output", false, true}));
  layer->fail_enumeration(DeviceError::backend_error("Windows returned an error: Class not registered (0x80040154)"));
  EXPECT_EQ(enumerate_output_devices(ctx).error(),
            AudioError::open_failed("Windows returned an error: Class not registered (0x80040154)"));
}

TEST_F(LoopFixture, OpensByIdOrRoleDefaultWithFallback) {
  layer->add_output({.id = "{spk}", .name = "Speakers"});
  layer->add_output({.id = "{hs}", .name = "Headset"});
  layer->set_default(DataFlow::render, DeviceRole::console, "{spk}");

  auto pinned = open_loopback_stream(layer, std::string("{hs}"), LoopbackRole::communications);
  ASSERT_TRUE(pinned) << pinned.error().message();
  EXPECT_EQ(pinned->info, (LoopbackEndpoint{"{hs}", "Headset", LoopbackRole::communications, true}));

  // A gone id falls back to the role defaults: communications has none, console does.
  auto gone = open_loopback_stream(layer, std::string("{old}"), LoopbackRole::communications);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->info, (LoopbackEndpoint{"{spk}", "Speakers", LoopbackRole::console, false}));
  layer->remove("{hs}");
  auto inactive = open_loopback_stream(layer, std::string("{hs}"), LoopbackRole::multimedia);
  ASSERT_TRUE(inactive);
  EXPECT_EQ(inactive->info.role, LoopbackRole::console);
  EXPECT_FALSE(inactive->info.pinned);

  // Console is tried once only; no default anywhere: no output.
  layer->set_default(DataFlow::render, DeviceRole::multimedia, "{spk}");
  layer->set_default(DataFlow::render, DeviceRole::console, std::nullopt);
  EXPECT_EQ(open_loopback_stream(layer, std::nullopt, LoopbackRole::console).error(), AudioError::no_output());
  auto media = open_loopback_stream(layer, std::nullopt, LoopbackRole::multimedia);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->info.role, LoopbackRole::multimedia);
}

TEST_F(LoopFixture, FormatRefusalsAndPollIntervals) {
  using T = WaveFormat::Type;
  struct Case {
    OutputSpec spec;
    std::string expect;
  };
  std::vector<Case> cases;
  cases.push_back(
      {{.id = "r",
        .check = std::unexpected(DeviceError::backend_error("Windows returned an error: Unsupported (0x88890008)"))},
       "the microphone offers no usable format: the render endpoint rejected 32-bit float capture: Windows returned an "
       "error: Unsupported (0x88890008)"});
  cases.push_back({{.id = "f64", .check = std::optional<WaveFormat>(WaveFormat{T::ieee_float, 64, 2, 48000, 3, {}})},
                   "the microphone offers no usable format: system audio format Float at 64 bits is not supported"});
  cases.push_back({{.id = "i24", .check = std::optional<WaveFormat>(WaveFormat{T::pcm, 24, 2, 48000, 3, {}})},
                   "the microphone offers no usable format: system audio format Int at 24 bits is not supported"});
  cases.push_back({{.id = "guid",
                    .check = std::optional<WaveFormat>(
                        WaveFormat{T::other, 32, 2, 48000, 3, "{00000092-0000-0010-8000-00aa00389b71}"})},
                   "the microphone offers no usable format: unreadable system audio sample type: unknown sub-format "
                   "{00000092-0000-0010-8000-00aa00389b71}"});
  cases.push_back({{.id = "zero", .mix = WaveFormat{T::ieee_float, 32, 0, 48000, 0, {}}},
                   "the microphone offers no usable format: the render endpoint reports zero channels"});
  cases.push_back(
      {{.id = "mix", .mix = std::unexpected(DeviceError::backend_error("Windows returned an error: x (0x80004005)"))},
       "the microphone could not be opened: Windows returned an error: x (0x80004005)"});
  for (auto& c : cases) {
    const std::string id = c.spec.id;
    layer->add_output(c.spec);
    auto s = open_loopback_stream(layer, id, LoopbackRole::console);
    ASSERT_FALSE(s) << id;
    EXPECT_EQ(s.error().message(), c.expect) << id;
  }
  // A closest match in 16-bit integers is used as offered.
  layer->add_output({.id = "i16", .check = std::optional<WaveFormat>(WaveFormat{T::pcm, 16, 2, 44100, 3, {}})});
  auto i16 = open_loopback_stream(layer, std::string("i16"), LoopbackRole::console);
  ASSERT_TRUE(i16);
  EXPECT_EQ(i16->type, LoopbackSampleType::i16);
  EXPECT_EQ(i16->rate, 44100u);

  EXPECT_EQ(loopback_poll_interval(480, 48000), std::chrono::milliseconds(5));
  EXPECT_EQ(loopback_poll_interval(96, 48000), std::chrono::milliseconds(2));
  EXPECT_EQ(loopback_poll_interval(48000, 48000), std::chrono::milliseconds(10));
  EXPECT_EQ(loopback_poll_interval(0, 48000), std::chrono::milliseconds(5));
  EXPECT_EQ(loopback_poll_interval(480, 0), std::chrono::milliseconds(5));
}

TEST_F(LoopFixture, NothingPlayingIsFilledWithSyntheticSilenceAtClockPace) {
  speakers();
  auto s = open_loopback_stream(layer, std::nullopt, LoopbackRole::console);
  ASSERT_TRUE(s);
  LoopbackRun run(*s, pending, chunks.tx, events.tx, control.rx, stop, std::nullopt, false, clock);
  EXPECT_FALSE(drive(run, std::chrono::milliseconds(245)));
  EXPECT_TRUE(take_chunks().empty());  // nothing before 250 ms
  EXPECT_FALSE(drive(run, std::chrono::milliseconds(2755)));
  auto got = take_chunks();
  // 3 s of clock: 150 chunks, less what the resampler holds back.
  EXPECT_GE(got.size(), 148u);
  EXPECT_LE(got.size(), 150u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].synthetic);
    EXPECT_EQ(got[i].start_ms, 20 * i);
    EXPECT_EQ(got[i].samples->size(), 320u);
  }
  EXPECT_TRUE(take_events().empty());  // no levels without packets
}

TEST_F(LoopFixture, ALongSilenceIsFilledAtMostOneSecondPerPass) {
  speakers();
  auto s = open_loopback_stream(layer, std::nullopt, LoopbackRole::console);
  ASSERT_TRUE(s);
  LoopbackRun run(*s, pending, chunks.tx, events.tx, control.rx, stop, std::nullopt, false, clock);
  // Five seconds pass at once (the thread was held up): each pass fills one second, in order,
  // until the silence has caught up with the clock.
  clock.advance(std::chrono::seconds(5));
  std::vector<std::size_t> per_pass;
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(run.pass());
    per_pass.push_back(take_chunks().size());
  }
  EXPECT_GE(per_pass[0], 48u);  // one second is 50 chunks, less what the resampler holds back
  EXPECT_LE(per_pass[0], 50u);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(per_pass[i], 50u) << "pass " << i;
  EXPECT_EQ(per_pass[5], 0u) << "caught up: nothing more to fill";
}

TEST_F(LoopFixture, PlayingAudioIsRealAndLevelled) {
  auto spk = speakers();
  spk->set_signal(sim::tone(440, 1.5f));  // louder than full scale: clamped in chunks, clipped in levels
  spk->set_playing(true);
  auto s = open_loopback_stream(layer, std::nullopt, LoopbackRole::console);
  ASSERT_TRUE(s);
  LoopbackRun run(*s, pending, chunks.tx, events.tx, control.rx, stop, std::nullopt, false, clock);
  EXPECT_FALSE(drive(run, std::chrono::milliseconds(1000)));
  auto got = take_chunks();
  EXPECT_GE(got.size(), 45u);
  float peak = 0;
  for (auto& c : got) {
    EXPECT_FALSE(c.synthetic);
    for (float x : *c.samples) peak = std::max(peak, std::fabs(x));
  }
  EXPECT_LE(peak, 1.0f);
  EXPECT_GT(peak, 0.99f);
  auto evs = take_events();
  auto levels = loop_events<LoopbackEvent::Level>(evs);
  EXPECT_GE(levels.size(), 25u);
  EXPECT_LE(levels.size(), 31u);
  EXPECT_TRUE(levels[0].clipped);
  EXPECT_TRUE(loop_events<LoopbackEvent::Silence>(evs).empty());

  // Packets flagged silent: zeros that count as real, and an all-zero Silence after a Level.
  spk->set_packet_flags({.silent = true});
  EXPECT_FALSE(drive(run, std::chrono::milliseconds(500)));
  got = take_chunks();
  ASSERT_FALSE(got.empty());
  EXPECT_FALSE(got.back().synthetic);
  for (float x : *got.back().samples) EXPECT_EQ(x, 0.0f);
  evs = take_events();
  ASSERT_GE(evs.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<LoopbackEvent::Level>(evs[evs.size() - 2].value));
  ASSERT_TRUE(std::holds_alternative<LoopbackEvent::Silence>(evs.back().value));
  EXPECT_EQ(std::get<LoopbackEvent::Silence>(evs.back().value).kind, SilenceKind::all_zero);
}

// A silence report speaks for every frame since the reading before it. The outputs here play in
// 10 ms packets, and in each case every fourth packet is exact zeros: a reading that ends on such a
// packet still covers sound (or noise) before it.
TEST_F(LoopFixture, ASilenceReportCoversEverythingSinceTheLastReading) {
  // 40 ms at 48 kHz, stereo: three packets of `level` (a sine, or noise when `noisy`), one of zeros.
  const auto holed = [](float level, bool noisy) {
    std::vector<float> v(1920 * 2, 0.0f);
    std::uint32_t seed = 7;
    for (std::size_t f = 0; f < 1440; ++f) {
      seed = seed * 1664525u + 1013904223u;
      const float x = noisy ? level * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f)
                            : level * static_cast<float>(std::sin(2 * std::numbers::pi * 500.0 * f / 48000.0));
      v[2 * f] = v[2 * f + 1] = x;
    }
    return sim::samples(std::move(v), 2, true);
  };
  struct Case {
    const char* what;
    sim::SignalPtr signal;
    std::size_t all_zero, below_floor;  // reports of each kind for every 100 readings
  };
  const std::vector<Case> cases = {
      {"a tone with a packet of zeros in every four", holed(0.5f, false), 0, 0},
      {"noise under the floor with a packet of zeros in every four", holed(0.002f, true), 0, 100},
      {"exact zeros", sim::silence(), 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto spk = layer->add_output({.id = "{spk}", .name = "Speakers", .signal = c.signal, .playing = true});
    layer->set_default(DataFlow::render, "{spk}");
    auto s = open_loopback_stream(layer, std::nullopt, LoopbackRole::console);
    ASSERT_TRUE(s);
    LoopbackRun run(*s, pending, chunks.tx, events.tx, control.rx, stop, std::nullopt, false, clock);
    EXPECT_FALSE(drive(run, std::chrono::milliseconds(3000)));
    (void)take_chunks();
    const auto evs = take_events();
    const auto levels = loop_events<LoopbackEvent::Level>(evs);
    ASSERT_GE(levels.size(), 70u);
    std::size_t all_zero = 0, below_floor = 0, untrue = 0;
    for (std::size_t i = 0; i < evs.size(); ++i) {
      const auto* silence = std::get_if<LoopbackEvent::Silence>(&evs[i].value);
      if (silence == nullptr) continue;
      // Right after the reading it belongs to, and true of it.
      ASSERT_GT(i, 0u);
      const auto* level = std::get_if<LoopbackEvent::Level>(&evs[i - 1].value);
      ASSERT_NE(level, nullptr) << i;
      if (silence->kind == SilenceKind::all_zero) {
        ++all_zero;
        untrue += level->peak != 0.0f;
      } else {
        ++below_floor;
      }
    }
    EXPECT_EQ(untrue, 0u) << "readings with a peak said to be all zero";
    EXPECT_EQ(all_zero, c.all_zero * levels.size() / 100);
    EXPECT_EQ(below_floor, c.below_floor * levels.size() / 100);
    layer->remove("{spk}");
  }
}

// Chunks carry when their first sample was captured: the device's time of the packet, less the
// resampler's delay, 20 ms a chunk from there. An output that holds its audio back for a while, then
// delivers it all at once, does not lengthen the channel: the filler made meanwhile stands in for the
// time the late audio covers, and what comes after the stall keeps its place by its capture time.
TEST_F(LoopFixture, ChunksFollowTheCaptureTimeOfTheirAudio) {
  auto spk = layer->add_output({.id = "{spk}", .name = "Speakers", .latency = std::chrono::milliseconds(30)});
  layer->set_default(DataFlow::render, "{spk}");
  spk->set_signal(sim::tone(310, 0.3f));
  spk->set_playing(true);
  auto s = open_loopback_stream(layer, std::nullopt, LoopbackRole::console);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->stream->timed());
  const auto delay =
      std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * s->resampler->delay_input_samples() / s->rate));
  LoopbackRun run(*s, pending, chunks.tx, events.tx, control.rx, stop, std::nullopt, false, clock);
  const auto begun = clock.now() + std::chrono::milliseconds(5);  // the first pass: the first packet is due
  EXPECT_FALSE(drive(run, std::chrono::milliseconds(500)));
  spk->set_stalled(true);
  EXPECT_FALSE(drive(run, std::chrono::milliseconds(600)));
  spk->set_stalled(false);
  EXPECT_FALSE(drive(run, std::chrono::milliseconds(500)));
  const auto got = take_chunks();
  ASSERT_FALSE(got.empty());
  ASSERT_TRUE(got[0].first_sample_at);
  EXPECT_EQ(*got[0].first_sample_at, begun - std::chrono::milliseconds(30) - delay);
  for (std::size_t i = 1; i < got.size(); ++i) {
    ASSERT_TRUE(got[i].first_sample_at) << i;
    EXPECT_EQ(*got[i].first_sample_at - *got[0].first_sample_at, std::chrono::milliseconds(20) * i) << i;
  }
  // 1.6 s went by: as many chunks as that (the last few still inside the resampler).
  EXPECT_GE(got.size(), 77u);
  EXPECT_LE(got.size(), 80u);
  // The audio after the stall is where its capture time puts it: the tone goes on in phase (sample
  // k is the tone at k / 16 kHz from the first frame, less the resampler's delay).
  std::vector<float> all;
  for (auto& c : got) all.insert(all.end(), c.samples->begin(), c.samples->end());
  const double lag = std::chrono::duration<double>(delay).count();
  double worst = 0;
  for (std::size_t k = 19200; k < 22400; ++k) {  // 1.2 s to 1.4 s
    const double want = 0.3 * std::sin(2 * std::numbers::pi * 310.0 * (static_cast<double>(k) / 16000.0 - lag));
    worst = std::max(worst, std::fabs(all[k] - want));
  }
  EXPECT_LT(worst, 0.03);
}

TEST_F(LoopFixture, AChunkPartlyRealIsNotSynthetic) {
  PendingBuffer p;
  push_loopback_samples(p, std::vector<float>(100, 0.5f), false);
  push_loopback_samples(p, std::vector<float>(300, 0.0f), true);
  push_loopback_samples(p, std::vector<float>(240, 0.0f), true);
  push_loopback_samples(p, {}, false);
  ASSERT_EQ(p.runs.size(), 2u);
  EXPECT_EQ(p.runs[1].first, 540u);
  auto c0 = take_loopback_chunk(p), c1 = take_loopback_chunk(p);
  ASSERT_TRUE(c0 && c1);
  EXPECT_FALSE(c0->synthetic);
  EXPECT_TRUE(c1->synthetic);
  EXPECT_EQ(c0->start_ms, 0u);
  EXPECT_EQ(c1->start_ms, 20u);
  EXPECT_EQ((*c0->samples)[99], 0.5f);
  EXPECT_FALSE(take_loopback_chunk(p));  // 0 pending
  push_loopback_samples(p, std::vector<float>{2.0f, -3.0f}, false);
  EXPECT_EQ(p.samples[0], 1.0f);
  EXPECT_EQ(p.samples[1], -1.0f);

  // Through the loop: playing, then silent: the switch-over chunk is real, those after synthetic.
  auto spk = speakers();
  spk->set_signal(sim::tone(300, 0.3f));
  spk->set_playing(true);
  auto s = open_loopback_stream(layer, std::nullopt, LoopbackRole::console);
  ASSERT_TRUE(s);
  LoopbackRun run(*s, pending, chunks.tx, events.tx, control.rx, stop, std::nullopt, false, clock);
  drive(run, std::chrono::milliseconds(503));
  spk->set_playing(false);
  drive(run, std::chrono::milliseconds(1500));
  auto got = take_chunks();
  std::size_t first_synthetic = got.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].synthetic) {
      first_synthetic = i;
      break;
    }
  }
  ASSERT_LT(first_synthetic, got.size());
  for (std::size_t i = first_synthetic; i < got.size(); ++i) EXPECT_TRUE(got[i].synthetic) << i;
  // The time line keeps pace with the clock across the gap: about 2 s of chunks.
  EXPECT_GE(got.size(), 97u);
  EXPECT_LE(got.size(), 101u);
  // The last real chunk holds real samples followed by zeros.
  const auto& mixed = *got[first_synthetic - 1].samples;
  EXPECT_NE(mixed.front(), 0.0f);
}

TEST_F(LoopFixture, ReadFailuresNamingALostDeviceEndAtOnceOthersAfterFiveSeconds) {
  auto spk = speakers();
  for (std::string text :
       {"Windows returned an error: gone (0x88890004)", "Windows returned an error: THE DEVICE HAS BEEN UNPLUGGED"}) {
    auto s = open_loopback_stream(layer, std::nullopt, LoopbackRole::console);
    ASSERT_TRUE(s);
    LoopbackRun run(*s, pending, chunks.tx, events.tx, control.rx, stop, std::nullopt, false, clock);
    spk->fail_reads(text);
    auto o = run.pass();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, LoopbackOutcome::Kind::stop);
    auto f = loop_events<LoopbackEvent::Failed>(take_events());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].message, "system audio capture failed: " + text);
    spk->fail_reads(std::nullopt);
  }
  auto s = open_loopback_stream(layer, std::nullopt, LoopbackRole::console);
  LoopbackRun run(*s, pending, chunks.tx, events.tx, control.rx, stop, std::nullopt, false, clock);
  spk->fail_reads("Windows returned an error: busy (0x8889000A)");
  EXPECT_FALSE(run.pass());
  clock.advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(run.pass());
  clock.advance(std::chrono::milliseconds(1));
  auto o = run.pass();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, LoopbackOutcome::Kind::stop);
  EXPECT_EQ(loop_events<LoopbackEvent::Failed>(take_events()).size(), 1u);
}

TEST_F(LoopFixture, AFailureIsReportedEvenWhenUnreadLevelsFillTheEventChannel) {
  auto spk = speakers();
  spk->set_signal(sim::tone(440, 0.5f));
  spk->set_playing(true);
  auto s = open_loopback_stream(layer, std::nullopt, LoopbackRole::console);
  ASSERT_TRUE(s);
  auto small = chan::bounded<LoopbackEvent>(8);
  LoopbackRun run(*s, pending, chunks.tx, small.tx, control.rx, stop, std::nullopt, false, clock);
  EXPECT_FALSE(drive(run, std::chrono::milliseconds(1000)));  // about 30 levels, nobody reads them
  spk->fail_reads("Windows returned an error: gone (0x88890004)");
  auto o = run.pass();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, LoopbackOutcome::Kind::stop);
  std::vector<LoopbackEvent> evs;
  while (auto e = small.rx.try_recv()) evs.push_back(*e);
  EXPECT_EQ(loop_events<LoopbackEvent::Level>(evs).size(), 7u);
  auto f = loop_events<LoopbackEvent::Failed>(evs);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].message, "system audio capture failed: Windows returned an error: gone (0x88890004)");
}

TEST_F(LoopFixture, ASilentCaptureWhileAnotherOutputPlaysIsReportedAndFollowed) {
  speakers();
  auto hs = layer->add_output({.id = "{hs}", .name = "Headset", .active_session = true});
  layer->add_output({.id = "{dock}", .name = "Dock", .active_session = true});
  for (bool follow : {true, false}) {
    auto s = open_loopback_stream(layer, std::nullopt, LoopbackRole::console);
    ASSERT_TRUE(s);
    LoopbackRun run(*s, pending, chunks.tx, events.tx, control.rx, stop, std::nullopt, follow, clock);
    EXPECT_FALSE(drive(run, std::chrono::milliseconds(14990), std::chrono::milliseconds(10)));
    EXPECT_TRUE(loop_events<LoopbackEvent::OutputNotCaptured>(take_events()).empty());
    auto o = drive(run, std::chrono::milliseconds(20), std::chrono::milliseconds(10));
    auto nc = loop_events<LoopbackEvent::OutputNotCaptured>(take_events());
    ASSERT_EQ(nc.size(), 1u) << follow;
    EXPECT_EQ(nc[0].capturing, "Speakers");
    EXPECT_EQ(nc[0].rendering, "Headset");  // the first playing output in the system's order
    if (follow) {
      ASSERT_TRUE(o);
      EXPECT_EQ(o->kind, LoopbackOutcome::Kind::moved);
      EXPECT_EQ(o->id, "{hs}");
      EXPECT_EQ(o->name, "Headset");
    } else {
      EXPECT_FALSE(o);
      EXPECT_FALSE(drive(run, std::chrono::milliseconds(20000), std::chrono::milliseconds(50)));
      EXPECT_TRUE(loop_events<LoopbackEvent::OutputNotCaptured>(take_events()).empty());  // once per endpoint
    }
    take_chunks();
  }
  // The call's own output wins over the first playing one.
  auto s = open_loopback_stream(layer, std::nullopt, LoopbackRole::console);
  CallOutputQuery query = [] { return std::optional<std::string>("{dock}"); };
  LoopbackRun run(*s, pending, chunks.tx, events.tx, control.rx, stop, query, true, clock);
  auto o = drive(run, std::chrono::milliseconds(15010), std::chrono::milliseconds(10));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->id, "{dock}");
  EXPECT_EQ(o->name, "Dock");
  // A capture endpoint with its own running session is only logged.
  hs->set_active_session(false);
  EXPECT_EQ(resolve_call_output(*layer, "{spk}", "{spk}"), std::nullopt);
  EXPECT_EQ(resolve_call_output(*layer, "{spk}", "{nope}"), std::nullopt);
}

TEST_F(LoopFixture, ControlMessagesAndStop) {
  speakers();
  auto s = open_loopback_stream(layer, std::nullopt, LoopbackRole::console);
  LoopbackRun run(*s, pending, chunks.tx, events.tx, control.rx, stop, std::nullopt, true, clock);
  ASSERT_TRUE(control.tx.try_send(std::string("{hs}")));
  auto o = run.pass();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, LoopbackOutcome::Kind::pinned);
  EXPECT_EQ(o->id, "{hs}");
  ASSERT_TRUE(control.tx.try_send(std::nullopt));
  EXPECT_EQ(run.pass()->kind, LoopbackOutcome::Kind::follow_again);
  EXPECT_FALSE(run.pass());
  stop.cancel();
  EXPECT_EQ(run.pass()->kind, LoopbackOutcome::Kind::stop);
}

// ---- the thread, in turns with the test: the clock moves on only while the thread sleeps ----

struct ThreadFixture : LoopFixture {
  // Takes turns until the thread has ended (a sleeping thread sees the stop flag when it wakes):
  // its chunk channel is closed and empty.
  void wait_closed(SystemAudioCapture& cap) {
    watch(cap, [](auto&) { return false; });
    auto last = cap.chunks.try_recv();
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(last.error(), chan::RecvError::disconnected);
  }
  // Takes turns with the loopback thread until `pred` holds for the events: once the thread has
  // finished a pass and sleeps again, its chunks are dropped (so that the loop never waits), its
  // events collected, `pred` asked, and the clock moved on by 50 ms. Ends early when the thread ends.
  template <class P>
  std::vector<LoopbackEvent> watch(SystemAudioCapture& cap, P pred) {
    std::vector<LoopbackEvent> evs;
    for (int turn = 0; turn < 100000; ++turn) {
      bool ended = false;
      const bool ready = eventually([&] {
        // Asked before collecting: a sleeping thread has sent everything of its last pass.
        const bool sleeping = !clock.has_due_waiter() && clock.has_waiter("kivo-loopback");
        for (;;) {
          auto c = cap.chunks.try_recv();
          if (c) continue;
          ended = c.error() == chan::RecvError::disconnected;
          break;
        }
        while (auto e = cap.events.try_recv()) evs.push_back(*e);
        return sleeping || ended;
      });
      if (!ready || ended || pred(evs)) break;
      clock.advance(std::chrono::milliseconds(50));
    }
    return evs;
  }
};

TEST_F(ThreadFixture, StartsReportsAndEndsOnDeviceLoss) {
  EXPECT_EQ(start_system_audio_capture({}, std::nullopt, stop, ctx).error(), AudioError::no_output());
  speakers();
  auto cap = start_system_audio_capture({.role = LoopbackRole::console}, std::nullopt, stop, ctx);
  ASSERT_TRUE(cap) << cap.error().message();
  EXPECT_EQ(cap->endpoint, (LoopbackEndpoint{"{spk}", "Speakers", LoopbackRole::console, false}));
  EXPECT_EQ(cap->source_rate, 48000u);
  layer->remove("{spk}");
  auto evs = watch(*cap, [](auto& e) { return !loop_events<LoopbackEvent::Failed>(e).empty(); });
  auto failed = loop_events<LoopbackEvent::Failed>(evs);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].message, "system audio capture failed: " + sim::device_gone_failure_text());
  ASSERT_TRUE(eventually([&] { return cap->chunks.try_recv().error() == chan::RecvError::disconnected; }));
}

TEST_F(ThreadFixture, FollowsThePlayingOutputAndObeysPins) {
  speakers();
  layer->add_output({.id = "{hs}", .name = "Headset", .active_session = true});
  auto cap = start_system_audio_capture({.follow = true, .role = LoopbackRole::console}, std::nullopt, stop, ctx);
  ASSERT_TRUE(cap);
  auto evs = watch(*cap, [](auto& e) { return !loop_events<LoopbackEvent::Switched>(e).empty(); });
  ASSERT_EQ(loop_events<LoopbackEvent::OutputNotCaptured>(evs).size(), 1u);
  auto sw = loop_events<LoopbackEvent::Switched>(evs);
  ASSERT_EQ(sw.size(), 1u);
  EXPECT_EQ(sw[0].name, "Headset");

  // Pin to an id that is gone: the role default is reopened and the capture goes on.
  ASSERT_TRUE(cap->control.try_send(std::string("{gone}")));
  evs = watch(*cap, [](auto& e) { return !loop_events<LoopbackEvent::Switched>(e).empty(); });
  sw = loop_events<LoopbackEvent::Switched>(evs);
  ASSERT_EQ(sw.size(), 1u);
  EXPECT_EQ(sw[0].name, "Speakers");
  stop.cancel();
  wait_closed(*cap);
}

TEST_F(ThreadFixture, AnOutputWithASessionOfItsOwnIsNotLeftForAnother) {
  // Nothing has come from the speakers yet, but an application has a session on them: the headset
  // playing elsewhere is no reason to warn or move, however long that lasts.
  auto spk = layer->add_output({.id = "{spk}", .name = "Speakers", .active_session = true});
  layer->set_default(DataFlow::render, "{spk}");
  layer->add_output({.id = "{hs}", .name = "Headset", .active_session = true});
  auto cap = start_system_audio_capture({.follow = true, .role = LoopbackRole::console}, std::nullopt, stop, ctx);
  ASSERT_TRUE(cap);
  const auto t0 = clock.now();
  auto evs = watch(*cap, [&](auto&) { return clock.now() - t0 > std::chrono::seconds(30); });
  EXPECT_TRUE(loop_events<LoopbackEvent::OutputNotCaptured>(evs).empty());
  EXPECT_TRUE(loop_events<LoopbackEvent::Switched>(evs).empty());
  // Once that session ends, three silent checks in a row move the capture to the headset.
  spk->set_active_session(false);
  evs = watch(*cap, [](auto& e) { return !loop_events<LoopbackEvent::Switched>(e).empty(); });
  EXPECT_EQ(loop_events<LoopbackEvent::OutputNotCaptured>(evs).size(), 1u);
  auto sw = loop_events<LoopbackEvent::Switched>(evs);
  ASSERT_EQ(sw.size(), 1u);
  EXPECT_EQ(sw[0].name, "Headset");
  stop.cancel();
  wait_closed(*cap);
}

TEST_F(ThreadFixture, StopsFollowingAfterThreeAutomaticMoves) {
  auto spk = speakers();
  auto hs = layer->add_output({.id = "{hs}", .name = "Headset", .active_session = true});
  auto cap = start_system_audio_capture({.follow = true, .role = LoopbackRole::console}, std::nullopt, stop, ctx);
  ASSERT_TRUE(cap);
  // After each move the other output starts playing, so the capture keeps finding itself silent.
  std::size_t switched = 0;
  auto evs = watch(*cap, [&](auto& e) {
    const auto n = loop_events<LoopbackEvent::Switched>(e).size();
    if (n != switched) {
      switched = n;
      const bool on_headset = n % 2 == 1;
      hs->set_active_session(!on_headset);
      spk->set_active_session(on_headset);
    }
    return loop_events<LoopbackEvent::OutputNotCaptured>(e).size() == 4;
  });
  ASSERT_EQ(loop_events<LoopbackEvent::OutputNotCaptured>(evs).size(), 4u);
  const auto before = clock.now();
  auto later = watch(*cap, [&](auto&) { return clock.now() - before > std::chrono::seconds(25); });
  auto sw = loop_events<LoopbackEvent::Switched>(evs);
  ASSERT_EQ(sw.size(), 3u);
  EXPECT_EQ(sw[0].name, "Headset");
  EXPECT_EQ(sw[1].name, "Speakers");
  EXPECT_EQ(sw[2].name, "Headset");
  EXPECT_TRUE(loop_events<LoopbackEvent::Switched>(later).empty());
  stop.cancel();
  wait_closed(*cap);
}

TEST_F(ThreadFixture, AnOpenThatNeverReportsTimesOutAfterThreeSeconds) {
  auto spk = layer->add_output({.id = "{spk}", .name = "Speakers", .hang_open = true});
  layer->set_default(DataFlow::render, "{spk}");
  const auto t0 = clock.now();
  // The start waits on this thread for the report: the clock moves on while it waits.
  char self[16] = {0};
  pthread_getname_np(pthread_self(), self, sizeof self);
  std::atomic<bool> started{false};
  std::jthread driver([&] {
    while (!started) {
      if (!clock.has_due_waiter() && clock.has_waiter(self)) clock.advance(std::chrono::milliseconds(10));
      std::this_thread::yield();
    }
  });
  auto cap = start_system_audio_capture({}, std::nullopt, stop, ctx);
  started = true;
  driver.join();
  ASSERT_FALSE(cap);
  EXPECT_GE(clock.now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(cap.error().message(), "the microphone could not be opened: system audio did not start within 3 s");
  EXPECT_TRUE(stop.is_cancelled());
  spk->release_hang();  // the late thread sees the stop flag at its first look and ends
  EXPECT_TRUE(eventually([&] { return spk->streams_built() == 1 && spk->open_streams() == 0; }));
}

}  // namespace
}  // namespace kivo::audio
