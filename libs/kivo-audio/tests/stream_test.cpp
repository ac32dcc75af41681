/*
 * Checks the way from raw device samples to mono float buffers: first the converters and the error
 * mapping alone, then streams made by `build_input_stream`. Packets come from a simulated
 * microphone or from a callback the test calls itself, are averaged to one value per frame and
 * leave through the bounded `samples` channel. Stream errors go to `events`, and samples that find
 * no room are added to `dropped`. Delivery is driven by hand, so `try_recv` finds the result as
 * soon as the driving call returns.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "kivo/audio/sim.hpp"

#include "capture_internal.hpp"

namespace kivo::audio {
namespace {

// Hands the converter the value's bytes, as a device would. `T` must have the size and layout that
// `f` names, and `f` must have a converter, since the result is dereferenced unchecked.
template <class T>
float convert(SampleFormat f, T v) {
  std::byte b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  return (*converter_for(f))(b);
}

TEST(SampleConversion, ExactPowersOfTwo) {
  EXPECT_EQ(convert<std::int8_t>(SampleFormat::I8, -128), -1.0f);
  // Signed formats divide by the power of two, not by the largest value: 127 / 128 is 0.9921875,
  // so only the negative end reaches full scale exactly.
  EXPECT_EQ(convert<std::int8_t>(SampleFormat::I8, 127), 0.9921875f);
  EXPECT_EQ(convert<std::int16_t>(SampleFormat::I16, -32768), -1.0f);
  EXPECT_EQ(convert<std::int16_t>(SampleFormat::I16, 32767), 0.999969482421875f);
  // 2147483647 / 2147483648 is closer to 1 than a float can show, so it rounds to 1.0f.
  EXPECT_EQ(convert<std::int32_t>(SampleFormat::I32, 2147483647), 1.0f);
  EXPECT_EQ(convert<std::int32_t>(SampleFormat::I32, -2147483647 - 1), -1.0f);
  // Unsigned samples are centred on 32768, which is silence; 0 is the negative full scale.
  EXPECT_EQ(convert<std::uint16_t>(SampleFormat::U16, 32768), 0.0f);
  EXPECT_EQ(convert<std::uint16_t>(SampleFormat::U16, 0), -1.0f);
  EXPECT_EQ(convert<float>(SampleFormat::F32, 1.75f), 1.75f);  // not clamped
  for (auto f :
       {SampleFormat::I24, SampleFormat::I64, SampleFormat::U8, SampleFormat::U24, SampleFormat::U32, SampleFormat::U64,
        SampleFormat::F64, SampleFormat::DsdU8, SampleFormat::DsdU16, SampleFormat::DsdU32}) {
    EXPECT_FALSE(converter_for(f)) << sample_format_name(f);
  }
}

TEST(SampleConversion, BuildErrorsMapToAudioErrors) {
  using K = DeviceError::Kind;
  EXPECT_EQ(map_build_error({K::device_gone, {}}),
            AudioError::device_not_connected("the microphone disappeared while starting"));
  EXPECT_EQ(map_build_error({K::config_unsupported, {}}),
            AudioError::no_usable_format("the microphone rejected its own reported configuration"));
  // Refused access arrives as a plain backend error and is told apart by its text, in either
  // wording and whatever the case. Other backend text is kept inside `open_failed`, as with the
  // busy device below.
  EXPECT_EQ(map_build_error({K::backend, "General access denied error (0x80070005)"}), AudioError::access_denied());
  EXPECT_EQ(map_build_error({K::backend, "ACCESS IS DENIED."}), AudioError::access_denied());
  EXPECT_EQ(map_build_error({K::backend, "Device Busy (0x8889000A)"}),
            AudioError::open_failed("A backend-specific error has occurred: Device Busy (0x8889000A)"));
  EXPECT_EQ(map_build_error({K::invalid_argument, {}}),
            AudioError::open_failed("The requested device does not support this capability (invalid argument)"));
  EXPECT_EQ(map_build_error({K::stream_id_overflow, {}}),
            AudioError::open_failed("Adding a new stream ID would cause an overflow"));
}

// Each test gets fresh channels and a zero counter. Four sample slots are few enough to overfill
// with a handful of packets, while 64 event slots leave room to spare.
struct StreamFixture : ::testing::Test {
  std::shared_ptr<sim::SimDeviceLayer> layer = std::make_shared<sim::SimDeviceLayer>();
  chan::Pair<SampleBuffer> samples = chan::bounded<SampleBuffer>(4);
  chan::Pair<CaptureEvent> events = chan::bounded<CaptureEvent>(64);
  DroppedCounter dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST_F(StreamFixture, StereoPacketsFlowAndAFullChannelCountsDrops) {
  // 7 interleaved stereo values per packet: 3 whole frames, the 7th value is cut.
  std::vector<float> data = {0.5f, -0.5f, 1.0f, 0.0f, -1.0f, -0.5f, 0.9f};
  auto mic = layer->add_microphone({.id = "s",
                                    .ranges = {{2, 16000, 16000, 0, 0, SampleFormat::F32}},
                                    .signal = sim::samples(data, 1, true),
                                    .pacing = sim::Pacing::manual});
  // Each packet of this device is 160 frames; check the averaging on the first frames.
  auto stream = build_input_stream(*mic, 16000, 2, 2, SampleFormat::F32, samples.tx, events.tx, dropped);
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->start());
  EXPECT_EQ(mic->pump(1), 1u);
  auto b = samples.rx.try_recv();
  ASSERT_TRUE(b);
  ASSERT_EQ((*b)->size(), 160u);
  // The sim maps the mono source onto both channels, so every frame averages to its own value.
  EXPECT_EQ((**b)[0], 0.5f);
  EXPECT_EQ((**b)[1], -0.5f);
  // Fill the channel: the fifth packet on does not fit and is counted in mono samples.
  mic->pump(6);
  // The receive above emptied the channel, so 4 of the 6 packets stay queued and 2 are dropped.
  // That is 320 mono samples, not the 640 interleaved values the device delivered.
  EXPECT_EQ(dropped->load(), 2u * 160u);
  EXPECT_EQ(samples.rx.size(), 4u);
  // Events have their own channel, so the error gets through although the sample channel is still
  // full.
  mic->raise_stream_error({StreamError::Kind::xrun, {}});
  auto e = events.rx.try_recv();
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<CaptureEvent::StreamError>(e->value).text, "Buffer underrun/overrun occurred.");
  // Destroying the stream is what closes it at the device.
  stream->reset();
  EXPECT_EQ(mic->open_streams(), 0);
}

TEST_F(StreamFixture, DataCallbackShapesPackets) {
  // Drive the callback directly through a capture-all device: raw interleaved I16 packets.
  std::vector<std::pair<std::vector<std::int16_t>, std::vector<float>>> cases = {
      {{16384, -16384}, {0.0f}},                            // one stereo frame averaging to zero
      {{-32768, -32768, 8192, 8192, 100}, {-1.0f, 0.25f}},  // trailing partial frame cut, not counted
      {{5}, {}},                                            // shorter than a frame: an empty buffer is still sent
  };
  for (auto& [raw, expect] : cases) {
    DataCallback cb;
    // An endpoint whose only work is to hand out the data callback it is given. A local class
    // cannot use the enclosing function's variables, so it reaches `cb` through the pointer `out`,
    // which must be set before `build_input_stream` runs.
    struct Capture final : Endpoint {
      DataCallback* out;
      std::optional<std::string> id() const override { return "c"; }
      std::optional<std::string> name() const override { return "c"; }
      DataFlow flow() const override { return DataFlow::capture; }
      DeviceResult<bool> is_active() const override { return true; }
      DeviceResult<std::vector<ConfigRange>> supported_input_configs() override { return std::vector<ConfigRange>{}; }
      DeviceResult<InputConfig> default_input_config() override { return InputConfig{}; }
      DeviceResult<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig&, SampleFormat, DataCallback d,
                                                                    ErrorCallback) override {
        *out = std::move(d);
        // A stream with nothing behind it: packets come solely from the direct call to `cb`.
        struct S final : InputStream {
          DeviceResult<void> start() override { return {}; }
        };
        return std::unique_ptr<InputStream>(new S);
      }
      DeviceResult<WaveFormat> mix_format() override { return std::unexpected(DeviceError::gone()); }
      DeviceResult<std::optional<WaveFormat>> check_format(const WaveFormat&) override {
        return std::unexpected(DeviceError::gone());
      }
      DeviceResult<DevicePeriods> device_periods() override { return std::unexpected(DeviceError::gone()); }
      DeviceResult<std::unique_ptr<LoopbackStream>> open_loopback(const WaveFormat&, std::int64_t) override {
        return std::unexpected(DeviceError::gone());
      }
      bool has_active_session() override { return false; }
    } dev;
    dev.out = &cb;
    auto s = build_input_stream(dev, 16000, 2, 2, SampleFormat::I16, samples.tx, events.tx, dropped);
    ASSERT_TRUE(s);
    // The length counts interleaved values, not bytes or frames. In the second case 5 values make
    // 2 frames: -32768 averages to -1.0, 8192 / 32768 is 0.25, and the 100 has no partner.
    cb(reinterpret_cast<const std::byte*>(raw.data()), raw.size(), std::nullopt);
    // Taking the buffer in each round keeps the channel from filling, so a count in `dropped` at
    // the end could come only from the cut values.
    auto b = samples.rx.try_recv();
    ASSERT_TRUE(b);
    EXPECT_EQ(**b, expect);
  }
  EXPECT_EQ(dropped->load(), 0u);
}

TEST_F(StreamFixture, RefusedFormatOpensNothing) {
  auto mic = layer->add_microphone({.id = "x", .pacing = sim::Pacing::manual});
  // I24 has no converter, so the build must fail with the format's name in the message and leave
  // no stream open on the device.
  auto s = build_input_stream(*mic, 48000, 2, 2, SampleFormat::I24, samples.tx, events.tx, dropped);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "the microphone offers no usable format: the microphone reports sample format I24, which this build "
            "does not convert");
  EXPECT_EQ(mic->open_streams(), 0);
}

}  // namespace
}  // namespace kivo::audio
