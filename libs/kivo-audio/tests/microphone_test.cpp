/*
 * Runs the microphone code against simulated devices and checks listing, selection, format
 * negotiation and whole capture sessions. A test sets up endpoints on a simulated device layer,
 * hands that layer to the code under test through an audio context, and reads back sample blocks
 * and events from the capture's two channels. Most devices deliver packets only when the test
 * pumps them, and timing tests use a clock they advance by hand, so counts and times can be
 * compared exactly. Work happens on other threads, so tests wait for a visible state before the
 * next step, and usually set the stop flag before draining the blocks.
 */
#include "kivo/audio/microphone.hpp"

#include <cmath>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sndfile.h>

#include "kivo/audio/sim.hpp"
#include "kivo/testing/threads.hpp"

#include "capture_internal.hpp"
#include "sim_fixture.hpp"

namespace kivo::audio {
namespace {

using namespace testing;
using sim::MicrophoneSpec;
using sim::Pacing;
using sim::SimDeviceLayer;

// The layer must stay declared before the context, because members are initialised in declaration
// order and the context is built from the layer. The context's clock is null here; tests that
// control time build their own context with a ManualClock.
struct MicFixture : ::testing::Test {
  std::shared_ptr<SimDeviceLayer> layer = std::make_shared<SimDeviceLayer>();
  AudioContext ctx{layer, nullptr};

  // The default microphone "{m}": mono 16 kHz F32, a 300 Hz tone, pumped by the test.
  static std::shared_ptr<sim::SimEndpoint> default_tone_mic(SimDeviceLayer& devices) {
    // The single range is already mono at 16 kHz, so no resampling takes place and a 10 ms packet
    // is 160 samples; two packets fill one 320-sample block.
    auto mic = devices.add_microphone({.id = "{m}",
                                       .ranges = {{1, 16000, 16000, 0, 0, SampleFormat::F32}},
                                       .signal = sim::tone(300, 0.2f),
                                       .pacing = Pacing::manual});
    devices.set_default(DataFlow::capture, "{m}");
    return mic;
  }
};

// ---- listing and selection ----

TEST_F(MicFixture, ListsActiveMicrophonesInOrderWithTheDefaultFlagged) {
  // Three details are set up at once: {b} has no name and must get the placeholder text, {c} has
  // an id that cannot be read and must be left out, and the output must not appear among
  // microphones.
  layer->add_microphone({.id = "{a}", .name = "USB mic"});
  layer->add_microphone({.id = "{b}", .name = std::nullopt});
  layer->add_microphone({.id = "{c}", .name = "Hidden", .id_readable = false});
  layer->add_output({.id = "{spk}"});
  layer->set_default(DataFlow::capture, "{b}");
  auto list = enumerate_microphones(ctx);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (MicrophoneInfo{"wasapi:{a}", "USB mic", false}));
  EXPECT_EQ((*list)[1], (MicrophoneInfo{"wasapi:{b}", "unnamed microphone", true}));

  // With the default removed, the remaining microphone must not inherit the default flag.
  layer->remove("{b}");
  list = enumerate_microphones(ctx);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE((*list)[0].is_default);
}

TEST_F(MicFixture, DefaultWithUnreadableIdFlagsNothing) {
  layer->add_microphone({.id = "{a}"});
  layer->add_microphone({.id = "{d}", .id_readable = false});
  layer->set_default(DataFlow::capture, "{d}");
  auto list = enumerate_microphones(ctx);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE((*list)[0].is_default);
  // Selecting nothing opens that default, named "default".
  auto sel = find_selected_microphone(std::nullopt, ctx);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->info.id, "default");
}

TEST_F(MicFixture, EnumerationFailureIsOtherAndSelectionDoesNotFallBack) {
  layer->add_microphone({.id = "{a}"});
  layer->set_default(DataFlow::capture, "{a}");
  // The injected failure stays in force for the later calls, so a selection by id fails as well,
  // even though {a} exists and is the default.
  layer->fail_enumeration(DeviceError::backend_error("no service"));
  auto list = enumerate_microphones(ctx);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(),
            "audio: cannot enumerate microphones: A backend-specific error has occurred: no service");
  auto sel = find_selected_microphone(std::string("wasapi:{a}"), ctx);
  ASSERT_FALSE(sel);
  EXPECT_EQ(sel.error().kind(), AudioError::Kind::other);
  // Without a requested id no enumeration is needed.
  EXPECT_TRUE(find_selected_microphone(std::nullopt, ctx));
}

TEST_F(MicFixture, SelectionByIdExactBytesElseDefault) {
  layer->add_microphone({.id = "{a}", .name = "A"});
  layer->add_microphone({.id = "{b}", .name = "B"});
  layer->set_default(DataFlow::capture, "{b}");

  auto none = find_selected_microphone(std::nullopt, ctx);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->info, (MicrophoneInfo{"wasapi:{b}", "B", true}));
  EXPECT_TRUE(none->found);

  // The same device as above, but is_default is now false: in a selection result the flag tells
  // that the microphone was reached as the default, not that it happens to be the default.
  auto same_as_default = find_selected_microphone(std::string("wasapi:{b}"), ctx);
  ASSERT_TRUE(same_as_default);
  EXPECT_EQ(same_as_default->info, (MicrophoneInfo{"wasapi:{b}", "B", false}));
  EXPECT_TRUE(same_as_default->found);

  // Each of these differs from "wasapi:{a}" by letter case, a trailing space or the absent prefix.
  // An id that matches nothing is no error: the default is returned and found is false.
  for (std::string other : {"wasapi:{A}", "WASAPI:{a}", "wasapi:{a} ", "{a}"}) {
    auto sel = find_selected_microphone(other, ctx);
    ASSERT_TRUE(sel) << other;
    EXPECT_EQ(sel->info, (MicrophoneInfo{"wasapi:{b}", "B", true})) << other;
    EXPECT_FALSE(sel->found) << other;
  }
  layer->remove("{a}");
  auto gone = find_selected_microphone(std::string("wasapi:{a}"), ctx);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->found);
}

TEST_F(MicFixture, NoCaptureEndpointsListsEmptyAndSelectionFails) {
  // An empty list counts as success, while selection needs a default device to open and therefore
  // fails.
  auto list = enumerate_microphones(ctx);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  auto sel = find_selected_microphone(std::nullopt, ctx);
  ASSERT_FALSE(sel);
  EXPECT_EQ(sel.error(), AudioError::no_device());
}

// ---- negotiation ----

struct NegotiationCase {
  // Serves as the failure message and also as the device id, since each case adds another
  // microphone to the same layer.
  const char* what;
  // Channels come first here, then the lowest and highest rate. InputConfig also starts with
  // channels, but NegotiatedFormat starts with the rate, so the numbers swap places within a case.
  std::vector<ConfigRange> ranges;
  // Matters only when no range can be used. Cases where a range should win leave it as
  // InputConfig{}.
  DeviceResult<InputConfig> def;
  // The last field says whether resampling is needed: true for 44100 or 48000, false for 16000,
  // even when the format came from the default configuration.
  NegotiatedFormat expect;
};

TEST_F(MicFixture, NegotiationRanksOnlyConvertibleRangesThatContain16k) {
  using F = SampleFormat;
  // Ranges that miss 16 kHz or hold an unconvertible format drop out first. Among the rest mono
  // beats stereo whatever the format, so mono U16 wins over stereo F32; then the format decides,
  // so stereo I32 wins over stereo I16. In the second case the F32 range starts at 44100 and is
  // never ranked.
  const std::vector<NegotiationCase> cases = {
      {"mono I16 beats stereo F32",
       {{1, 8000, 48000, 0, 0, F::I16}, {2, 16000, 48000, 0, 0, F::F32}},
       InputConfig{},
       {16000, 1, F::I16, false}},
      {"stereo only: best rank",
       {{2, 8000, 48000, 0, 0, F::I16}, {2, 16000, 16000, 0, 0, F::I32}, {2, 44100, 48000, 0, 0, F::F32}},
       InputConfig{},
       {16000, 2, F::I32, false}},
      {"mono U16 is still taken",
       {{1, 8000, 16000, 0, 0, F::U16}, {2, 16000, 48000, 0, 0, F::F32}},
       InputConfig{},
       {16000, 1, F::U16, false}},
      {"formats the build cannot convert are passed over",
       {{1, 16000, 48000, 0, 0, F::I24}, {1, 16000, 16000, 0, 0, F::U8}, {2, 16000, 48000, 0, 0, F::F32}},
       InputConfig{},
       {16000, 2, F::F32, false}},
      {"nothing convertible at 16k: default",
       {{1, 16000, 48000, 0, 0, F::I24}},
       InputConfig{1, 44100, F::I16},
       {44100, 1, F::I16, true}},
      {"first of equal rank",
       {{1, 16000, 16000, 0, 0, F::F32}, {1, 8000, 96000, 0, 0, F::F32}},
       InputConfig{},
       {16000, 1, F::F32, false}},
      {"no 16k: default", {{2, 44100, 48000, 0, 0, F::F32}}, InputConfig{2, 48000, F::F32}, {48000, 2, F::F32, true}},
      {"no ranges, default 16k", {}, InputConfig{1, 16000, F::I16}, {16000, 1, F::I16, false}},
  };
  for (const auto& c : cases) {
    auto ep = layer->add_microphone({.id = c.what, .ranges = c.ranges, .default_config = c.def});
    auto f = negotiate_format(*ep);
    ASSERT_TRUE(f) << c.what << ": " << f.error().message();
    EXPECT_EQ(*f, c.expect) << c.what;
  }
  EXPECT_EQ(format_text({48000, 2, SampleFormat::F32, true}), "48000 Hz, 2 ch, F32 (resampling to 16 kHz)");
  EXPECT_EQ(format_text({16000, 1, SampleFormat::F32, false}), "16000 Hz, 1 ch, F32");
}

TEST_F(MicFixture, NegotiationFailures) {
  // A failure while listing formats ends negotiation with its own text, prefixed by the step that
  // failed.
  auto listing = layer->add_microphone({.id = "l", .list_error = DeviceError::backend_error("E_FAIL")});
  EXPECT_EQ(negotiate_format(*listing).error(),
            AudioError::no_usable_format("cannot list formats: A backend-specific error has occurred: E_FAIL"));
  // The empty range list sends negotiation on to the default configuration, so the error stored
  // there surfaces. A vanished device becomes open_failed, whereas a backend error, as in the next
  // case, becomes no_usable_format.
  auto gone = layer->add_microphone({.id = "g", .ranges = {}, .default_config = std::unexpected(DeviceError::gone())});
  EXPECT_EQ(negotiate_format(*gone).error(), AudioError::open_failed("the microphone went away while negotiating"));
  auto backend = layer->add_microphone(
      {.id = "b", .ranges = {}, .default_config = std::unexpected(DeviceError::backend_error("bad driver"))});
  EXPECT_EQ(negotiate_format(*backend).error(),
            AudioError::no_usable_format("A backend-specific error has occurred: bad driver"));
  auto render = layer->add_output({.id = "spk"});
  EXPECT_EQ(negotiate_format(*render).error(),
            AudioError::no_usable_format("The requested stream type is not supported by the device."));
}

// ---- the capture session ----

TEST_F(MicFixture, CapturesBlocksAndDrainsTheLastShortBlockAfterStop) {
  // Packets of 30 ms are 480 samples, which do not line up with 320-sample blocks, so the worker
  // has to carry remainders from one packet to the next.
  auto mic = layer->add_microphone({.id = "{m}",
                                    .name = "Desk",
                                    .ranges = {{1, 16000, 16000, 0, 0, SampleFormat::I16}},
                                    .signal = sim::tone(440, 0.5f),
                                    .packet_ms = 30,
                                    .pacing = Pacing::manual});
  layer->set_default(DataFlow::capture, "{m}");
  StopFlag stop;
  auto cap = start_microphone_capture({}, stop, ctx);
  ASSERT_TRUE(cap) << cap.error().message();
  EXPECT_EQ(cap->microphone, (MicrophoneInfo{"wasapi:{m}", "Desk", true}));
  EXPECT_EQ(cap->format, (NegotiatedFormat{16000, 1, SampleFormat::I16, false}));
  // The next line expects all five packets to be taken, so the stream has to be running before the
  // first pump.
  ASSERT_TRUE(eventually([&] { return mic->running(); }));
  EXPECT_EQ(mic->pump(5), 5u);  // 5 x 480 = 2400 samples: 7 blocks + 160
  // Four packets hold 1920 samples, exactly six blocks, so a seventh block proves that the worker
  // has handled the fifth packet too before the stop.
  ASSERT_TRUE(eventually([&] { return cap->chunks->size() == 7; }));
  stop.cancel();
  auto blocks = drain(*cap->chunks);
  ASSERT_EQ(blocks.size(), 8u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(blocks[i]->size(), 320u);
  // 2400 samples less 7 x 320 leaves 160, which come out as a short block without padding.
  EXPECT_EQ(blocks[7]->size(), 160u);
  // Sample 20 lies at 0.55 of a cycle, giving about -0.1545. The tolerance leaves room for I16
  // rounding, whose step is about 0.00003.
  EXPECT_NEAR((*blocks[0])[20], 0.5f * std::sin(2 * 3.14159265 * 440 * 20 / 16000.0), 1e-4);
  auto events = drain_events(*cap->events);
  EXPECT_FALSE(events_of<CaptureEvent::Level>(events).empty());
  EXPECT_TRUE(events_of<CaptureEvent::Silence>(events).empty());
  // Checked without waiting: once both channels are drained, the stream must already be closed.
  EXPECT_EQ(mic->open_streams(), 0);
}

TEST_F(MicFixture, LevelsComeAtMostOnceEvery33msAndFoldWhatCameBetween) {
  ManualClock clock;
  AudioContext mctx{layer, &clock};
  auto mic = default_tone_mic(*layer);
  StopFlag stop;
  auto cap = start_microphone_capture({}, stop, mctx);
  ASSERT_TRUE(cap) << cap.error().message();
  ASSERT_TRUE(eventually([&] { return mic->running(); }));
  std::size_t levels = 0;
  float last_peak = 0;
  // Two 10 ms packets make one block; once the block is out, the worker has handled both packets.
  auto block_after = [&](Clock::duration wait, std::size_t nth, float amplitude) {
    // The clock moves before the packets are pumped, so both packets of the block are handled at
    // the new time.
    clock.advance(wait);
    mic->set_signal(sim::tone(300, amplitude));
    EXPECT_EQ(mic->pump(2), 2u);
    // Besides checking the count, this wait keeps the worker from still using the clock or the
    // signal when the next call changes them.
    EXPECT_TRUE(eventually([&] { return cap->chunks->size() == nth; }));
    while (auto e = cap->events->try_recv())
      if (auto* l = std::get_if<CaptureEvent::Level>(&e->value)) {
        ++levels;
        last_peak = l->peak;
      }
  };
  block_after(Clock::duration::zero(), 1, 0.1f);  // the first packet's level goes out at once
  // Both packets arrive at the same clock time, so only the first one's level is sent and the
  // second is held.
  EXPECT_EQ(levels, 1u);
  block_after(std::chrono::nanoseconds(33'333'332), 2, 0.5f);  // 1 ns short of the interval: held back
  EXPECT_EQ(levels, 1u);
  block_after(std::chrono::nanoseconds(1), 3, 0.2f);  // on the interval: the held block is folded in
  EXPECT_EQ(levels, 2u);
  // The first packet of block three triggers the reading, at 33,333,333 ns after the first one.
  // Its own peak is 0.2, so a result near 0.5 can only come from the held block. A 10 ms packet
  // holds three whole cycles of the tone, so each packet reaches its full amplitude.
  EXPECT_NEAR(last_peak, 0.5f, 0.01f) << "the loudest packet since the last reading";
  stop.cancel();
}

TEST_F(MicFixture, ResamplesA48kStereoDefault) {
  // With no ranges, only the default configuration is left, so the capture has to reduce stereo to
  // mono and bring three input frames down to one sample.
  auto mic = layer->add_microphone({.id = "{m}",
                                    .ranges = {},
                                    .default_config = InputConfig{2, 48000, SampleFormat::F32},
                                    .signal = sim::tone(1000, 0.3f),
                                    .pacing = Pacing::manual});
  layer->set_default(DataFlow::capture, "{m}");
  StopFlag stop;
  auto cap = start_microphone_capture({}, stop, ctx);
  ASSERT_TRUE(cap) << cap.error().message();
  EXPECT_EQ(cap->format, (NegotiatedFormat{48000, 2, SampleFormat::F32, true}));
  ASSERT_TRUE(eventually([&] { return mic->running(); }));
  mic->pump(100);  // 1 s at 48 kHz: 50 chunks of 960 -> 16000 samples
  ASSERT_TRUE(eventually([&] { return cap->chunks->size() == 50; }));
  stop.cancel();
  auto blocks = drain(*cap->chunks);
  // The input is an exact number of chunks, so stopping must neither add nor lose a sample.
  EXPECT_EQ(total_samples(blocks), 16000u);
}

TEST_F(MicFixture, FallsBackToDefaultWhenTheChosenMicrophoneIsGone) {
  layer->add_microphone({.id = "{d}", .name = "Default mic", .pacing = Pacing::manual});
  layer->set_default(DataFlow::capture, "{d}");
  StopFlag stop;
  MicrophoneSource src{.input_device = "wasapi:{unplugged}"};
  auto cap = start_microphone_capture(src, stop, ctx);
  ASSERT_TRUE(cap);
  // Falling back is not an error for a capture either; the returned microphone is how a caller
  // learns which device is in use.
  EXPECT_EQ(cap->microphone, (MicrophoneInfo{"wasapi:{d}", "Default mic", true}));
  stop.cancel();
  drain(*cap->chunks);
}

TEST_F(MicFixture, StartFailuresThroughTheStartReport) {
  struct Case {
    MicrophoneSpec spec;
    AudioError expect;
  };
  std::vector<Case> cases;
  cases.push_back(
      {{.id = "u8",
        .ranges = {{1, 16000, 16000, 0, 0, SampleFormat::U8}},
        .default_config = InputConfig{1, 16000, SampleFormat::U8}},
       AudioError::no_usable_format("the microphone reports sample format U8, which this build does not convert")});
  cases.push_back(
      {{.id = "i24", .ranges = {}, .default_config = InputConfig{2, 48000, SampleFormat::I24}},
       AudioError::no_usable_format("the microphone reports sample format I24, which this build does not convert")});
  // The access-denied text from the backend is recognised and turned into its own error, whereas
  // the "busy" failure below is quoted inside open_failed.
  cases.push_back({{.id = "denied", .build_error = DeviceError::backend_error("Access is denied. (0x80070005)")},
                   AudioError::access_denied()});
  cases.push_back(
      {{.id = "start", .start_error = DeviceError::backend_error("busy")},
       AudioError::open_failed("the microphone would not start: A backend-specific error has occurred: busy")});
  // Negotiation succeeds here, and the refusal comes only when the stream is built.
  cases.push_back({{.id = "cfg", .build_error = DeviceError{DeviceError::Kind::config_unsupported, {}}},
                   AudioError::no_usable_format("the microphone rejected its own reported configuration")});
  for (auto& c : cases) {
    const std::string id = c.spec.id;
    auto ep = layer->add_microphone(c.spec);
    // Each new device becomes the default, so the empty source opens this case's microphone and
    // not an earlier one.
    layer->set_default(DataFlow::capture, id);
    StopFlag stop;
    auto cap = start_microphone_capture({}, stop, ctx);
    ASSERT_FALSE(cap) << id;
    EXPECT_EQ(cap.error(), c.expect) << id << ": " << cap.error().message();
    // A failed start must also leave no stream open. The wait allows for the release happening
    // after the error has been returned.
    EXPECT_TRUE(eventually([&] { return ep->open_streams() == 0; })) << id;
  }
  EXPECT_EQ(start_failure_from_audio_error(AudioError::access_denied()),
            (CaptureStartFailure{CaptureStartFailure::Kind::blocked, "the system is blocking microphone access"}));
}

TEST_F(MicFixture, AStreamThatNeverReportsTimesOutAfterThreeSecondsAndSetsTheStopFlag) {
  ManualClock clock;
  AudioContext mctx{layer, &clock};
  // hang_build blocks the building of the stream until release_hang(), so no start report arrives
  // and only the clock can end the wait.
  auto mic = layer->add_microphone({.id = "{h}", .pacing = Pacing::manual, .hang_build = true});
  layer->set_default(DataFlow::capture, "{h}");
  StopFlag stop;
  std::atomic<bool> done{false};
  AudioResult<MicrophoneCapture> result = std::unexpected(AudioError::other("not run"));
  const auto t0 = clock.now();
  Clock::time_point returned_at{};
  std::thread starter([&] {
    // The clock finds its waiters by thread name, so this must match the name passed to has_waiter
    // below.
    pthread_setname_np(pthread_self(), "mic-starter");
    result = start_microphone_capture({}, stop, mctx);
    returned_at = clock.now();
    done = true;
  });
  // The starter must be waiting before time moves. Otherwise its three seconds would count from a
  // later moment and the exact comparison with t0 would fail.
  ASSERT_TRUE(eventually([&] { return clock.has_waiter("mic-starter"); }));
  // 2.9 s of clock time is not enough: once no deadline is due the starter still waits.
  for (int i = 0; i < 29; ++i) clock.advance(std::chrono::milliseconds(100));
  // A waiter whose deadline has passed may not have run yet, so the check requires that none is
  // due. Accepting done as well lets an early return fail on the next line instead of using up the
  // wait.
  ASSERT_TRUE(eventually([&] { return !clock.has_due_waiter() && (done || clock.has_waiter("mic-starter")); }));
  EXPECT_FALSE(done.load());
  clock.advance(std::chrono::milliseconds(100));
  // The join makes result and returned_at, both written by the other thread, readable here.
  starter.join();
  EXPECT_EQ(returned_at - t0, std::chrono::seconds(3));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "the microphone could not be opened: the microphone did not start within 3 s");
  EXPECT_TRUE(stop.is_cancelled());
  mic->release_hang();  // the late stream thread sees the flag and releases the microphone
  // No stream is open before the build finishes either, so streams_built() == 1 is needed to show
  // that the stream was built and then released.
  EXPECT_TRUE(eventually([&] { return mic->streams_built() == 1 && mic->open_streams() == 0; }));
}

TEST_F(MicFixture, LostDeviceMidCaptureReportsAStreamError) {
  auto mic = default_tone_mic(*layer);
  StopFlag stop;
  auto cap = start_microphone_capture({}, stop, ctx);
  ASSERT_TRUE(cap);
  ASSERT_TRUE(eventually([&] { return mic->running(); }));
  mic->pump(4);
  layer->remove("{m}");
  // Zero packets taken shows that the removed device no longer delivers.
  EXPECT_EQ(mic->pump(4), 0u);
  bool saw = false;
  // Levels from the first four packets may come before the error, so other events are skipped. A
  // timeout yields nothing, ends the loop and leaves saw false.
  while (auto e = cap->events->recv_timeout(std::chrono::seconds(5))) {
    if (auto* s = std::get_if<CaptureEvent::StreamError>(&e->value)) {
      EXPECT_EQ(s->text, "The requested device is no longer available. For example, it has been unplugged.");
      saw = true;
      break;
    }
  }
  EXPECT_TRUE(saw);
  stop.cancel();
  auto blocks = drain(*cap->chunks);
  // Audio delivered before the loss is kept: four packets give 640 samples, or two whole blocks.
  EXPECT_EQ(total_samples(blocks), 4u * 160u);
}

TEST_F(MicFixture, ALostDeviceIsReportedEvenWhenUnreadLevelsFillTheEventChannel) {
  ManualClock clock;
  // Hides the fixture's layer, because this one has to run on the manual clock.
  auto layer = std::make_shared<SimDeviceLayer>(clock);
  auto mic = default_tone_mic(*layer);
  StopFlag stop;
  auto cap = start_microphone_capture({}, stop, AudioContext{layer, &clock});
  ASSERT_TRUE(cap);
  ASSERT_TRUE(eventually([&] { return mic->running(); }));
  // Nobody reads the events: every two packets make one block and, 40 ms later, one more level, far
  // more levels than the channel holds.
  for (std::size_t block = 1; block <= 80; ++block) {
    mic->pump(2);
    // Waiting for the block before moving the clock ties each block to one time. The 40 ms step
    // exceeds the level interval, so each new block brings a reading.
    ASSERT_TRUE(eventually([&] { return cap->chunks->size() == block; }));
    clock.advance(std::chrono::milliseconds(40));
  }
  const StreamError gone{StreamError::Kind::device_gone, {}};
  // The events are read right after this call without a wait, so the error has to be in the
  // channel by the time it returns.
  mic->raise_stream_error(gone);
  std::vector<CaptureEvent> events;
  while (auto e = cap->events->try_recv()) events.push_back(*e);
  const auto levels = events_of<CaptureEvent::Level>(events);
  const auto errors = events_of<CaptureEvent::StreamError>(events);
  // The error still gets in as event 64, behind 63 levels, so levels must not take up the last
  // place.
  EXPECT_EQ(levels.size(), 63u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, gone.message());
  EXPECT_TRUE(std::holds_alternative<CaptureEvent::StreamError>(events.back().value));
  stop.cancel();
  drain(*cap->chunks);
}

TEST_F(MicFixture, SessionWrapperKeepsTheCaptureAndMapsFailures) {
  layer->add_microphone({.id = "{m}", .pacing = Pacing::manual});
  layer->set_default(DataFlow::capture, "{m}");
  MicrophoneSource src;
  StopFlag stop;
  auto rx = start_capture_for_session(src, stop, ctx);
  ASSERT_TRUE(rx);
  ASSERT_TRUE(src.capture);
  // The caller gets the same channel that the stored capture holds, not a second one.
  EXPECT_EQ(src.capture->chunks, *rx);
  stop.cancel();
  drain(**rx);

  layer->remove("{m}");
  MicrophoneSource none;
  // The first flag is already cancelled, so the second start needs a fresh one.
  StopFlag stop2;
  auto fail = start_capture_for_session(none, stop2, ctx);
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error(), (CaptureStartFailure{CaptureStartFailure::Kind::no_device, "no microphone is available"}));
  // A failed start leaves the source without a capture.
  EXPECT_FALSE(none.capture);
}

TEST_F(MicFixture, ConsumerGoneEndsTheWorkerAndCountsDrops) {
  auto mic = layer->add_microphone({.id = "{m}",
                                    .ranges = {{1, 16000, 16000, 0, 0, SampleFormat::F32}},
                                    .signal = sim::tone(300, 0.2f),
                                    .pacing = Pacing::manual});
  layer->set_default(DataFlow::capture, "{m}");
  StopFlag stop;
  auto cap = start_microphone_capture({}, stop, ctx);
  ASSERT_TRUE(cap);
  auto dropped = cap->dropped;
  ASSERT_TRUE(eventually([&] { return mic->running(); }));
  cap->chunks.reset();  // the only chunk receiver goes away
  mic->pump(2);
  // The worker's block send fails, it ends and releases the sample receiver; later packets are dropped.
  ASSERT_TRUE(eventually([&] {
    // How many packets are taken before the worker has ended is not fixed, so the condition pumps
    // another one on each try until a drop is counted.
    mic->pump(1);
    return dropped->load() > 0;
  }));
  // Drops are counted in samples but happen by whole packets of 160.
  EXPECT_EQ(dropped->load() % 160, 0u);
  stop.cancel();
  EXPECT_TRUE(eventually([&] { return mic->open_streams() == 0; }));
}

TEST_F(MicFixture, ASlowConsumerMakesTheDeviceDropAndEverySampleIsAccountedFor) {
  // A 20 ms packet is 320 samples, the size of a block, so packets and blocks can be counted one
  // for one.
  auto mic = layer->add_microphone({.id = "{m}",
                                    .ranges = {{1, 16000, 16000, 0, 0, SampleFormat::F32}},
                                    .signal = sim::tone(250, 0.3f),
                                    .packet_ms = 20,
                                    .pacing = Pacing::manual});
  layer->set_default(DataFlow::capture, "{m}");
  StopFlag stop;
  auto cap = start_microphone_capture({}, stop, ctx);
  ASSERT_TRUE(cap);
  ASSERT_TRUE(eventually([&] { return mic->running(); }));
  // Nobody receives: 256 blocks wait in the chunk channel, the worker holds one, 256 packets wait in
  // the sample channel, and the rest is dropped by the device callback.
  const std::size_t pumped = 600;
  for (std::size_t i = 0; i < pumped; ++i) mic->pump(1);
  ASSERT_TRUE(eventually([&] { return cap->chunks->size() == 256; }));
  // 256 + 1 + 256 = 513 packets can be held, so at least 87 of 600, or 27840 samples, are lost.
  // The number may be higher when the device outruns the worker, hence the lower bound.
  EXPECT_GE(cap->dropped->load(), (pumped - 513) * 320);
  // The consumer catches up; the next packet reports the total.
  std::vector<SampleBuffer> blocks;
  // Pumping has ended, so received plus dropped samples climb to 600 x 320 = 192000, and reaching
  // that sum means nothing is left in either channel.
  while (total_samples(blocks) + cap->dropped->load() < pumped * 320) {
    auto b = cap->chunks->recv_timeout(std::chrono::seconds(20));
    ASSERT_TRUE(b);
    blocks.push_back(*b);
  }
  mic->pump(1);
  stop.cancel();
  auto rest = drain(*cap->chunks);
  blocks.insert(blocks.end(), rest.begin(), rest.end());
  // Read after the drain, so that the total also covers the packet pumped last.
  const std::uint64_t dropped = cap->dropped->load();
  EXPECT_EQ(total_samples(blocks) + dropped, (pumped + 1) * 320);
  auto reported = events_of<CaptureEvent::Dropped>(drain_events(*cap->events));
  ASSERT_FALSE(reported.empty());
  // Each report carries the running total, not the drops since the one before, so the last report
  // must equal the counter.
  EXPECT_EQ(reported.back().total, dropped);
}

// Uses no fixture and passes no context, so the calls fall back to the machine's own device layer
// and run in real time.
TEST(DefaultDevices, TheMachineLayerOffersASimulatedMicrophoneThatStreams) {
  auto list = enumerate_microphones();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], (MicrophoneInfo{"wasapi:{sim-microphone}", "Simulated microphone", true}));
  StopFlag stop;
  auto cap = start_microphone_capture({}, stop);
  ASSERT_TRUE(cap) << cap.error().message();
  EXPECT_EQ(cap->format, (NegotiatedFormat{48000, 2, SampleFormat::F32, true}));
  for (int i = 0; i < 3; ++i) {  // real time: 60 ms of audio and the resampler's first chunk
    auto b = cap->chunks->recv_timeout(std::chrono::seconds(10));
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)->size(), 320u);
  }
  stop.cancel();
  drain(*cap->chunks);
}

TEST_F(MicFixture, PlaysAWavFileAt44100StereoThroughTheWholeChain) {
  // The process id keeps test processes that run side by side from sharing a file.
  const auto path = std::filesystem::path(::testing::TempDir()) / ("kivo-mic-" + std::to_string(::getpid()) + ".wav");
  {
    SF_INFO info{.frames = 0,
                 .samplerate = 44100,
                 .channels = 2,
                 .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                 .sections = 0,
                 .seekable = 0};
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // The frames are interleaved, with the same value left and right, so mixing down to mono
    // should keep the amplitude of 0.4.
    std::vector<float> frames(2 * 44100);
    for (std::size_t i = 0; i < 44100; ++i) {
      const auto v = static_cast<float>(0.4 * std::sin(2 * 3.14159265358979 * 1000 * i / 44100.0));
      frames[2 * i] = v;
      frames[2 * i + 1] = v;
    }
    sf_writef_float(f, frames.data(), 44100);
    // Closing completes the WAV file on disk before it is opened for reading below.
    sf_close(f);
  }
  auto fmt = sim::wav_file_format(path);
  ASSERT_TRUE(fmt);
  auto signal = sim::wav_file(path);
  ASSERT_TRUE(signal);
  auto mic = layer->add_microphone({.id = "{wav}",
                                    .ranges = {},
                                    .default_config = InputConfig{fmt->channels, fmt->rate, SampleFormat::I16},
                                    .signal = *signal,
                                    .pacing = Pacing::manual});
  layer->set_default(DataFlow::capture, "{wav}");
  StopFlag stop;
  auto cap = start_microphone_capture({}, stop, ctx);
  ASSERT_TRUE(cap) << cap.error().message();
  EXPECT_EQ(cap->format, (NegotiatedFormat{44100, 2, SampleFormat::I16, true}));
  ASSERT_TRUE(eventually([&] { return mic->running(); }));
  mic->pump(100);  // the whole second of the file
  // The stop comes without waiting for blocks, so packets still queued at this moment have to be
  // processed before the chunk channel ends.
  stop.cancel();
  auto blocks = drain(*cap->chunks);
  std::vector<float> all;
  for (auto& b : blocks) all.insert(all.end(), b->begin(), b->end());
  // The 900 frames after the 45th chunk do not fill another one and yield no output. Each block of
  // 1323 input samples gives 1323 x 160 / 441 = 480, so 15360 samples come out.
  EXPECT_EQ(all.size(), 32u * 480u);  // 45 chunks of 960 = 43200 samples hold 32 FFT blocks of 1323
  double sq = 0;
  // The first 2000 samples, 125 ms, are left out so that the resampler's start does not affect the
  // level. A sine of amplitude 0.4 has an RMS of about 0.283.
  for (std::size_t i = 2000; i < all.size(); ++i) sq += all[i] * all[i];
  EXPECT_NEAR(std::sqrt(sq / (all.size() - 2000)), 0.4 / std::sqrt(2.0), 0.005);
  std::filesystem::remove(path);
}

TEST_F(MicFixture, RealtimePacedDeviceFollowsTheClock) {
  ManualClock clock;
  auto paced = std::make_shared<SimDeviceLayer>(clock);
  AudioContext pctx{paced, &clock};
  // No manual pacing is set, so the device sends packets by the layer's clock and the test never
  // pumps.
  auto mic = paced->add_microphone({.id = "{rt}",
                                    .ranges = {{1, 16000, 16000, 0, 0, SampleFormat::F32}},
                                    .signal = sim::tone(200, 0.5f),
                                    .packet_ms = 10});
  paced->set_default(DataFlow::capture, "{rt}");
  StopFlag stop;
  auto cap = start_microphone_capture({}, stop, pctx);
  ASSERT_TRUE(cap);
  // The device's pacer waits for its first packet time; nothing arrives while the clock stands still.
  const auto pacer_waiting = [&] { return !clock.has_due_waiter() && clock.has_waiter("kivo-sim-microphone"); };
  ASSERT_TRUE(eventually(pacer_waiting));
  EXPECT_EQ(mic->frames_delivered(), 0u);
  for (int i = 0; i < 100; ++i) {  // one second of clock, packet by packet
    const auto before = mic->frames_delivered();
    // The pacer must be waiting again before the clock moves, so that each 10 ms step releases one
    // packet: 100 steps of 160 samples make the 16000 checked below.
    ASSERT_TRUE(eventually(pacer_waiting)) << i;
    clock.advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(eventually([&] { return mic->frames_delivered() > before; })) << i;
  }
  stop.cancel();
  auto blocks = drain(*cap->chunks);
  EXPECT_EQ(total_samples(blocks), 16000u);
  // The device's pacer waits on this test's clock: the test ends only once that thread has.
  cap = std::unexpected(AudioError::no_device());
  EXPECT_TRUE(eventually([] { return kivo::testing::thread_count("kivo-sim-microphone") == 0; }));
}

}  // namespace
}  // namespace kivo::audio
