#include "kivo/audio/resampler.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace kivo::audio {
namespace {

std::vector<float> sine(double hz, double rate, std::size_t n, double amp = 0.5) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * i / rate));
  return v;
}

// Output of each successive 960-sample chunk.
std::vector<std::size_t> cadence(std::uint32_t rate, int chunks) {
  auto r = Resampler16k::create(rate);
  EXPECT_TRUE(r);
  std::vector<std::size_t> out;
  std::vector<float> in(960, 0.1f), got;
  for (int i = 0; i < chunks; ++i) {
    got.clear();
    EXPECT_TRUE(r->process(in, got));
    out.push_back(got.size());
  }
  return out;
}

TEST(Resampler, BlockSizesAndCadenceFollowTheRates) {
  struct Row {
    std::uint32_t rate;
    std::size_t fft_in, fft_out;
    std::vector<std::size_t> cadence;
  };
  const std::vector<Row> rows = {
      {8000, 960, 1920, {1920, 1920, 1920, 1920, 1920, 1920, 1920, 1920}},
      {16000, 960, 960, {960, 960, 960, 960, 960, 960, 960, 960}},
      {22050, 1323, 960, {0, 960, 960, 0, 960, 960, 960, 0}},
      {24000, 960, 640, {640, 640, 640, 640, 640, 640, 640, 640}},
      {32000, 960, 480, {480, 480, 480, 480, 480, 480, 480, 480}},
      {44100, 1323, 480, {0, 480, 480, 0, 480, 480, 480, 0}},
      {48000, 960, 320, {320, 320, 320, 320, 320, 320, 320, 320}},
      {96000, 960, 160, {160, 160, 160, 160, 160, 160, 160, 160}},
  };
  for (const auto& row : rows) {
    auto r = Resampler16k::create(row.rate);
    ASSERT_TRUE(r) << row.rate;
    EXPECT_EQ(r->fft_input_block(), row.fft_in) << row.rate;
    EXPECT_EQ(r->fft_output_block(), row.fft_out) << row.rate;
    EXPECT_EQ(cadence(row.rate, 8), row.cadence) << row.rate;
  }
  auto odd = Resampler16k::create(44101);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->fft_input_block(), 44101u);
  EXPECT_EQ(odd->fft_output_block(), 16000u);
}

TEST(Resampler, OutputCountIsExactOverTime) {
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u}) {
    auto r = Resampler16k::create(rate);
    ASSERT_TRUE(r);
    std::vector<float> out;
    // Ragged packets: 10 s of input in packets of 441, 480 and 7 samples.
    const std::size_t total = 10ull * rate;
    std::size_t fed = 0, k = 0;
    const std::size_t sizes[] = {441, 480, 7};
    while (fed < total) {
      const std::size_t n = std::min(sizes[k++ % 3], total - fed);
      std::vector<float> in(n, 0.0f);
      ASSERT_TRUE(r->process(in, out));
      fed += n;
    }
    const std::size_t ideal = total * 16000 / rate;
    EXPECT_LE(out.size(), ideal) << rate;
    // What is still held back: the pending input and at most one FFT block inside the converter.
    EXPECT_GE(out.size() + r->fft_output_block() + (r->pending() * 16000 / rate) + 1, ideal) << rate;
  }
}

TEST(Resampler, EdgeCasesOfFeeding) {
  auto r = Resampler16k::create(48000);
  ASSERT_TRUE(r);
  std::vector<float> out{42.0f};  // never cleared
  std::vector<float> half(480, 0.25f);
  ASSERT_TRUE(r->process(half, out));
  EXPECT_EQ(out.size(), 1u);
  ASSERT_TRUE(r->process(half, out));
  EXPECT_EQ(out.size(), 321u);
  EXPECT_EQ(out[0], 42.0f);
  ASSERT_TRUE(r->process({}, out));
  EXPECT_EQ(out.size(), 321u);

  auto big = Resampler16k::create(48000);
  std::vector<float> many(5000, 0.0f), got;
  ASSERT_TRUE(big->process(many, got));
  EXPECT_EQ(got.size(), 1600u);
  EXPECT_EQ(big->pending(), 200u);

  auto cd = Resampler16k::create(44100);
  got.clear();
  std::vector<float> chunk(960, 0.0f);
  ASSERT_TRUE(cd->process(chunk, got));
  EXPECT_EQ(got.size(), 0u);
  ASSERT_TRUE(cd->process(chunk, got));
  EXPECT_EQ(got.size(), 480u);

  auto zero = Resampler16k::create(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), AudioError::no_usable_format(
                              "cannot resample: Input and output sample rates must both be > 0. Provided input: 0, "
                              "provided output: 16000"));
}

// Signal-to-noise ratio of `y` against the best-fitting sine of `hz` (any phase and gain), in dB.
double sine_snr_db(const std::vector<float>& y, std::size_t from, std::size_t to, double hz, double rate,
                   double* gain = nullptr) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double s = std::sin(2 * std::numbers::pi * hz * i / rate), c = std::cos(2 * std::numbers::pi * hz * i / rate);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += y[i] * s;
    yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double sig = 0, err = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double fit =
        a * std::sin(2 * std::numbers::pi * hz * i / rate) + b * std::cos(2 * std::numbers::pi * hz * i / rate);
    sig += fit * fit;
    err += (y[i] - fit) * (y[i] - fit);
  }
  if (gain) *gain = std::sqrt(a * a + b * b);
  return 10 * std::log10(sig / err);
}

double rms(const std::vector<float>& y, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += static_cast<double>(y[i]) * y[i];
  return std::sqrt(s / static_cast<double>(to - from));
}

TEST(Resampler, ToneQuality) {
  for (std::uint32_t rate : {48000u, 44100u, 22050u, 8000u}) {
    auto r = Resampler16k::create(rate);
    ASSERT_TRUE(r);
    const auto in = sine(1000, rate, 3 * rate, 0.5);
    std::vector<float> out;
    ASSERT_TRUE(r->process(in, out));
    double gain = 0;
    const double snr = sine_snr_db(out, 4000, out.size() - 2000, 1000, 16000, &gain);
    EXPECT_GT(snr, 60.0) << rate;
    EXPECT_NEAR(gain, 0.5, 0.005) << rate;
  }
}

TEST(Resampler, AttenuatesAboveTheNewNyquist) {
  auto r = Resampler16k::create(48000);
  ASSERT_TRUE(r);
  const auto in = sine(12000, 48000, 3 * 48000, 0.5);
  std::vector<float> out;
  ASSERT_TRUE(r->process(in, out));
  const double in_rms = 0.5 / std::sqrt(2.0);
  const double atten = 20 * std::log10(in_rms / rms(out, 4000, out.size() - 2000));
  EXPECT_GE(atten, 50.0);
  // 44.1 kHz: a 10 kHz tone folds to 6 kHz unless filtered.
  auto cd = Resampler16k::create(44100);
  const auto in2 = sine(10000, 44100, 3 * 44100, 0.5);
  out.clear();
  ASSERT_TRUE(cd->process(in2, out));
  EXPECT_GE(20 * std::log10(in_rms / rms(out, 4000, out.size() - 2000)), 50.0);
}

}  // namespace
}  // namespace kivo::audio
