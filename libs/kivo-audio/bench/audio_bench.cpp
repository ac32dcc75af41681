// Throughput of the 16 kHz resampler and the cost of the capture worker per second of 48 kHz stereo
// audio (the input stream's conversion and averaging included). Not part of the test run.
#include <cmath>
#include <cstring>
#include <numbers>

#include <benchmark/benchmark.h>

#include "kivo/audio/resampler.hpp"

#include "capture_internal.hpp"

namespace kivo::audio {
namespace {

void BM_Resampler(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  auto r = Resampler16k::create(rate);
  std::vector<float> in(rate / 100);  // 10 ms packets
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * i / rate));
  std::vector<float> out;
  out.reserve(4096);
  for (auto _ : state) {
    out.clear();
    (void)r->process(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations() * in.size()) / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resampler)->Arg(48000)->Arg(44100)->Arg(22050)->Arg(8000);

// One second of 48 kHz stereo F32 as 100 packets through the data callback's conversion and the worker.
void BM_CaptureWorkerSecond(benchmark::State& state) {
  std::vector<float> packet(2 * 480);
  for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<float>(0.3 * std::sin(i * 0.01));
  struct Tap final : Endpoint {
    DataCallback cb;
    std::optional<std::string> id() const override { return "b"; }
    std::optional<std::string> name() const override { return "b"; }
    DataFlow flow() const override { return DataFlow::capture; }
    DeviceResult<bool> is_active() const override { return true; }
    DeviceResult<std::vector<ConfigRange>> supported_input_configs() override { return std::vector<ConfigRange>{}; }
    DeviceResult<InputConfig> default_input_config() override { return InputConfig{}; }
    DeviceResult<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig&, SampleFormat, DataCallback d,
                                                                  ErrorCallback) override {
      cb = std::move(d);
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
  };
  for (auto _ : state) {
    Tap tap;
    auto samples = chan::bounded<SampleBuffer>(256);
    auto chunks = chan::bounded<SampleBuffer>(256);
    auto events = chan::bounded<CaptureEvent>(64);
    auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto stream = build_input_stream(tap, 48000, 2, 2, SampleFormat::F32, samples.tx, events.tx, dropped);
    for (int i = 0; i < 100; ++i) tap.cb(reinterpret_cast<const std::byte*>(packet.data()), packet.size());
    stream->reset();
    tap.cb = nullptr;
    samples.tx = {};
    run_audio_worker({std::move(chunks.tx),
                      events.tx,
                      std::move(samples.rx),
                      std::nullopt,
                      {48000, 2, SampleFormat::F32, true},
                      dropped,
                      nullptr});
    benchmark::DoNotOptimize(chunks.rx.size());
  }
  state.SetLabel("per second of 48 kHz stereo audio");
}
BENCHMARK(BM_CaptureWorkerSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kivo::audio

BENCHMARK_MAIN();
