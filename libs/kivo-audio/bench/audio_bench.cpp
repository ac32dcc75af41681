// Throughput of the 16 kHz resampler and the cost of the capture worker per second of 48 kHz stereo
// audio (the input stream's conversion and averaging included), then a summary of the resampler beside
// libsoxr at its high quality on the same input: time per second of audio, the throughput
// ratio, and the signal-to-noise ratio of a 1 kHz tone through each. The last lines give one line per
// figure; the exit status is 1 when a rate misses its goal. Not part of the test run.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include <benchmark/benchmark.h>
#include <soxr.h>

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

// libsoxr at its high quality, fed the same 10 ms packets.
class Soxr {
 public:
  explicit Soxr(double rate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t err = nullptr;
    s_ = soxr_create(rate, 16000, 1, &err, &io, &q, nullptr);
    if (err) std::fprintf(stderr, "soxr: %s\n", err);
  }
  ~Soxr() { soxr_delete(s_); }
  Soxr(const Soxr&) = delete;
  void process(const std::vector<float>& in, std::vector<float>& out) {
    std::size_t done_in = 0, done_out = 0;
    float room[2048];
    soxr_process(s_, in.data(), in.size(), &done_in, room, std::size(room), &done_out);
    out.insert(out.end(), room, room + done_out);
  }

 private:
  soxr_t s_ = nullptr;
};

void BM_Soxr(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  Soxr r(rate);
  std::vector<float> in(rate / 100);
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * i / rate));
  std::vector<float> out;
  out.reserve(4096);
  for (auto _ : state) {
    out.clear();
    r.process(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Soxr)->Arg(48000)->Arg(44100)->Arg(22050)->Arg(8000);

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
    for (int i = 0; i < 100; ++i) tap.cb(reinterpret_cast<const std::byte*>(packet.data()), packet.size(), std::nullopt);
    stream->reset();
    tap.cb = nullptr;
    samples.tx = {};
    run_audio_worker({std::move(chunks.tx),
                      events.tx,
                      std::move(samples.rx),
                      std::nullopt,
                      {48000, 2, SampleFormat::F32, true},
                      dropped,
                      nullptr,
                      std::nullopt});
    benchmark::DoNotOptimize(chunks.rx.size());
  }
  state.SetLabel("per second of 48 kHz stereo audio");
}
BENCHMARK(BM_CaptureWorkerSecond)->Unit(benchmark::kMicrosecond);

// Signal-to-noise ratio against the best-fitting sine of `hz` (any phase and gain), in dB.
double tone_snr_db(const std::vector<float>& y, std::size_t from, std::size_t to, double hz) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double s = std::sin(2 * std::numbers::pi * hz * i / 16000),
                 c = std::cos(2 * std::numbers::pi * hz * i / 16000);
    ss += s * s, cc += c * c, sc += s * c, ys += y[i] * s, yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double sig = 0, err = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double fit =
        a * std::sin(2 * std::numbers::pi * hz * i / 16000) + b * std::cos(2 * std::numbers::pi * hz * i / 16000);
    sig += fit * fit, err += (y[i] - fit) * (y[i] - fit);
  }
  return 10 * std::log10(sig / err);
}

double now_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A continuous 1 kHz tone in 10 ms packets through one resampler of ours and one of libsoxr. Each batch
// is one second of packets made beforehand and timed as a whole (a clock read per packet would weigh
// on both sides alike and pull the ratio towards 1); the two take turns batch by batch, after one
// second of warm-up (libsoxr designs its filters on first use). The figure is the fastest batch of
// each, the one least disturbed by the other programs on the machine. False when a rate misses its goal.
bool print_summary() {
  std::printf("\nresampler to 16 kHz beside libsoxr HQ, 1 s of a 1 kHz tone in 10 ms packets, batches timed whole\n");
  struct Line {
    std::uint32_t rate;
    double ours_us, soxr_us;
  };
  std::vector<Line> lines;
  for (const std::uint32_t rate : {48000u, 44100u, 8000u}) {
    auto ours = Resampler16k::create(rate);
    Soxr soxr(rate);
    std::vector<float> ours_out, soxr_out;
    ours_out.reserve(20000), soxr_out.reserve(20000);
    std::vector<std::vector<float>> second(100, std::vector<float>(rate / 100));
    std::array<std::vector<double>, 2> runs;
    std::vector<double> ratios;
    std::size_t n = 0;
    for (int batch = 0; batch < 42; ++batch) {
      for (auto& packet : second)
        for (float& x : packet)
          x = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(n++) / rate));
      ours_out.clear(), soxr_out.clear();
      double t0 = now_us();
      for (const auto& packet : second) (void)ours->process(packet, ours_out);
      const double t_ours = now_us() - t0;
      t0 = now_us();
      for (const auto& packet : second) soxr.process(packet, soxr_out);
      const double t_soxr = now_us() - t0;
      if (batch > 0) runs[0].push_back(t_ours), runs[1].push_back(t_soxr), ratios.push_back(t_soxr / t_ours);
    }
    for (auto& r : runs) std::sort(r.begin(), r.end());
    std::sort(ratios.begin(), ratios.end());
    const double ours_us = runs[0].front(), soxr_us = runs[1].front();
    std::printf(
        "  %5u Hz in: ours %7.1f us   libsoxr HQ %7.1f us per second of audio   throughput ratio per batch min %.2f "
        "median %.2f max %.2f   tone SNR ours %.1f dB, libsoxr %.1f dB\n",
        rate, ours_us, soxr_us, ratios.front(), ratios[ratios.size() / 2], ratios.back(),
        tone_snr_db(ours_out, 1000, ours_out.size() - 1000, 1000),
        tone_snr_db(soxr_out, 1000, soxr_out.size() - 1000, 1000));
    lines.push_back({rate, ours_us, soxr_us});
  }
  // The last lines: one per figure, ours, the reference, the ratio and the goal.
  bool met = true;
  for (const Line& l : lines) {
    const double ratio = l.soxr_us / l.ours_us;
    met = met && ratio >= 0.5;
    std::printf("resampler from %u Hz: ours %.1f us, libsoxr HQ %.1f us, throughput ratio %.2fx, goal >= 0.50x%s\n",
                l.rate, l.ours_us, l.soxr_us, ratio, ratio >= 0.5 ? "" : " (missed)");
  }
  return met;
}

}  // namespace
}  // namespace kivo::audio

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return kivo::audio::print_summary() ? 0 : 1;
}
