/*
 * Checks resampling to 16 kHz from the outside: block sizes, when and how many samples come out,
 * tone quality, and finally each output sample against a slow reference. Sines, constants or
 * seeded noise go into `process`, which appends to a vector the test owns, and `sine_snr_db`,
 * `rms` or `reference_resample` then judge that vector. A resampler holds input back between
 * calls, so each rate gets a new one, and successive calls on the same one build on each other.
 */
#include "kivo/audio/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <random>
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
    // `process` appends, so without this clear the sizes would add up. Input left over from
    // earlier chunks stays inside `r`, which is why equal chunks can give different counts.
    got.clear();
    EXPECT_TRUE(r->process(in, got));
    out.push_back(got.size());
  }
  return out;
}

TEST(Resampler, BlockSizesAndCadenceFollowTheRates) {
  // The block sizes follow from g = gcd(rate, 16000): the input block is the smallest multiple of
  // rate / g that reaches 960, and the output block is the same number of steps of 16000 / g. At
  // 44100, g is 100 and a step is 441, so 3 steps give 1323 in and 3 * 160 = 480 out.
  struct Row {
    std::uint32_t rate;
    std::size_t fft_in, fft_out;
    std::vector<std::size_t> cadence;
  };
  // A cadence is the running remainder against the input block. With 1323: 960 gives nothing, 1920
  // gives a block and leaves 597, 1557 gives a block and leaves 234, 1194 gives nothing again.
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
  // gcd(44101, 16000) is 1, so a single step is already 44101 samples and one block spans a full
  // second.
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
      // The last packet is trimmed so that exactly `total` samples go in.
      const std::size_t n = std::min(sizes[k++ % 3], total - fed);
      std::vector<float> in(n, 0.0f);
      ASSERT_TRUE(r->process(in, out));
      fed += n;
    }
    // `total` is 10 * rate, so this comes to 160000 for each rate without rounding. More output
    // than that would mean samples made from input that never arrived.
    const std::size_t ideal = total * 16000 / rate;
    EXPECT_LE(out.size(), ideal) << rate;
    // What is still held back: the pending input and at most one FFT block inside the converter.
    EXPECT_GE(out.size() + r->fft_output_block() + (r->pending() * 16000 / rate) + 1, ideal) << rate;
  }
}

TEST(Resampler, EdgeCasesOfFeeding) {
  auto r = Resampler16k::create(48000);
  ASSERT_TRUE(r);
  // The value in front shows that `process` leaves existing content alone: the sizes below are 1 +
  // 0 after half a block and 1 + 320 after a whole one.
  std::vector<float> out{42.0f};  // never cleared
  std::vector<float> half(480, 0.25f);
  ASSERT_TRUE(r->process(half, out));
  EXPECT_EQ(out.size(), 1u);
  ASSERT_TRUE(r->process(half, out));
  EXPECT_EQ(out.size(), 321u);
  EXPECT_EQ(out[0], 42.0f);
  // Empty input succeeds and changes nothing.
  ASSERT_TRUE(r->process({}, out));
  EXPECT_EQ(out.size(), 321u);

  auto big = Resampler16k::create(48000);
  // 5000 is 5 * 960 + 200, so one call gives five blocks of 320 and keeps 200 samples pending.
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
  // Sums for the least-squares fit of a * sin + b * cos. Fitting both parts lets the phase float,
  // so the resampler's delay does not count as noise.
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double s = std::sin(2 * std::numbers::pi * hz * i / rate), c = std::cos(2 * std::numbers::pi * hz * i / rate);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += y[i] * s;
    yc += y[i] * c;
  }
  // Solves the 2 by 2 normal equations by Cramer's rule. The range needs enough samples to tell
  // sine from cosine, or `det` goes to zero.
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

// The range must not be empty: `from == to` divides zero by zero.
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
    // The margins keep the start-up and the tail out of the fit. Three seconds give about 48000
    // output samples; with fewer than 2000 the unsigned subtraction would wrap.
    const double snr = sine_snr_db(out, 4000, out.size() - 2000, 1000, 16000, &gain);
    // 60 dB means the residual's RMS is below a thousandth of the fitted tone's.
    EXPECT_GT(snr, 60.0) << rate;
    EXPECT_NEAR(gain, 0.5, 0.005) << rate;
  }
}

TEST(Resampler, AttenuatesAboveTheNewNyquist) {
  auto r = Resampler16k::create(48000);
  ASSERT_TRUE(r);
  // 12 kHz lies above the 8 kHz limit of the output and would fold to 16 - 12 = 4 kHz if it got
  // through.
  const auto in = sine(12000, 48000, 3 * 48000, 0.5);
  std::vector<float> out;
  ASSERT_TRUE(r->process(in, out));
  const double in_rms = 0.5 / std::sqrt(2.0);
  // The input RMS is computed from the amplitude, 0.5 / sqrt(2) or about 0.354, so 50 dB of
  // attenuation leaves an output RMS below about 0.0011.
  const double atten = 20 * std::log10(in_rms / rms(out, 4000, out.size() - 2000));
  EXPECT_GE(atten, 50.0);
  // 44.1 kHz: a 10 kHz tone folds to 6 kHz unless filtered.
  auto cd = Resampler16k::create(44100);
  const auto in2 = sine(10000, 44100, 3 * 44100, 0.5);
  out.clear();
  ASSERT_TRUE(cd->process(in2, out));
  EXPECT_GE(20 * std::log10(in_rms / rms(out, 4000, out.size() - 2000)), 50.0);
}

// The converter's arithmetic written out in double precision with plain DFTs: each block of n_in input
// samples, padded to 2 n_in, times the spectrum of the windowed-sinc low-pass below both Nyquist
// frequencies, taken back at 2 n_out, halves joined by overlap-add.
std::vector<double> reference_resample(std::uint32_t rate, const std::vector<float>& in) {
  const std::size_t g = std::gcd<std::size_t>(rate, 16000);
  const std::size_t step = rate / g;
  const std::size_t blocks = (960 + step - 1) / step;
  const std::size_t n_in = blocks * rate / g, n_out = blocks * 16000 / g, f_in = 2 * n_in, f_out = 2 * n_out;
  // The shorter transform's Nyquist bin has this index, so bins 0 to `band` - 1 exist in both
  // transforms and the Nyquist bin itself is left out.
  const std::size_t band = std::min(n_in, n_out);
  using C = std::complex<double>;
  auto twiddles = [](std::size_t n, double sign) {
    std::vector<C> w(n);
    for (std::size_t j = 0; j < n; ++j) w[j] = std::polar(1.0, sign * 2 * std::numbers::pi * j / n);
    return w;
  };
  const auto w_in = twiddles(f_in, -1), w_out = twiddles(f_out, 1);
  auto spectrum = [&](const std::vector<double>& x) {  // bins below `band` of the length-f_in DFT
    std::vector<C> X(band);
    // Reducing k * t modulo the length is exact because the factors repeat with that period, so
    // the table needs only `f_in` entries.
    for (std::size_t k = 0; k < band; ++k)
      for (std::size_t t = 0; t < x.size(); ++t) X[k] += x[t] * w_in[(k * t) % f_in];
    return X;
  };
  // In cycles per input sample, at 95 % of the lower Nyquist frequency: 48000 gives 0.475 / 3,
  // which is 7600 Hz, and 8000 gives 0.475, which is 3800 Hz.
  const double cutoff = 0.95 * 0.5 * std::min<double>(rate, 16000) / rate;
  std::vector<double> h(n_in);
  double sum = 0;
  for (std::size_t n = 0; n < n_in; ++n) {
    // `t` is measured from the filter's centre. It hits zero only for an odd `n_in` such as 1323,
    // at n = 661, where the sinc needs its limit of 1.
    const double t = static_cast<double>(n) - (static_cast<double>(n_in) - 1) / 2, x = 2 * cutoff * t;
    const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double a = 2 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(n_in - 1);
    h[n] =
        2 * cutoff * sinc * (0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a));
    sum += h[n];
  }
  // Dividing by `sum` gives unit gain at 0 Hz. The inverse below has no scale factor of its own,
  // so 1 / `f_in` is put in here; using the input length keeps the amplitude when the lengths
  // differ.
  for (double& v : h) v /= sum * static_cast<double>(f_in);
  const auto H = spectrum(h);
  std::vector<double> out, overlap(n_out, 0.0);
  // Input that does not fill a last block is ignored.
  for (std::size_t at = 0; at + n_in <= in.size(); at += n_in) {
    const auto X = spectrum(std::vector<double>(in.begin() + static_cast<std::ptrdiff_t>(at),
                                                in.begin() + static_cast<std::ptrdiff_t>(at + n_in)));
    std::vector<double> y(f_out);
    for (std::size_t m = 0; m < f_out; ++m) {
      // The output is real, so each bin above 0 stands for itself and its conjugate mirror and
      // counts as twice its real part, while bin 0 counts once.
      double v = (X[0] * H[0]).real();
      for (std::size_t k = 1; k < band; ++k) v += 2 * (X[k] * H[k] * w_out[(k * m) % f_out]).real();
      y[m] = v;
    }
    // Block and filter are each `n_in` long, so their convolution fits the padded length without
    // wrapping. Its second half belongs to the next block's time and waits in `overlap`.
    for (std::size_t i = 0; i < n_out; ++i) {
      out.push_back(y[i] + overlap[i]);
      overlap[i] = y[n_out + i];
    }
  }
  return out;
}

// Sample for sample, the resampler gives the double-precision reference within float rounding, for
// noise (every frequency at once) fed in ragged packets. The rates cover the three shapes of the
// inverse transform's input, whose bins take the band from below, from above (mirrored) or both: both
// over nearly every bin (down-sampling, equal rates), over part of them (11025 Hz), or neither over a
// gap of zeros in the middle (8 kHz).
TEST(Resampler, OutputIsTheReferenceArithmetic) {
  for (std::uint32_t rate : {48000u, 44100u, 22050u, 16000u, 11025u, 8000u, 24000u}) {
    // Seeding with the rate repeats the same noise on each run.
    std::mt19937 rng(rate);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> in(6 * 1323);
    for (float& x : in) x = noise(rng);
    auto r = Resampler16k::create(rate);
    ASSERT_TRUE(r);
    std::vector<float> got;
    for (std::size_t at = 0; at < in.size();) {
      const std::size_t n = std::min<std::size_t>(at % 3 == 0 ? 441 : 700, in.size() - at);
      ASSERT_TRUE(r->process(std::span<const float>(in).subspan(at, n), got));
      at += n;
    }
    const auto want = reference_resample(rate, in);
    // The reference takes every whole block in the input, while the resampler may still hold some
    // back, so `got` may be shorter. The lower bound makes sure that several block joins are
    // compared.
    ASSERT_GE(got.size(), 3 * r->fft_output_block()) << rate;
    ASSERT_LE(got.size(), want.size()) << rate;
    double worst = 0, energy = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      worst = std::max(worst, std::fabs(got[i] - want[i]));
      energy += want[i] * want[i];
    }
    EXPECT_GT(energy / static_cast<double>(got.size()), 1e-3) << rate;  // the output is not silence
    EXPECT_LT(worst, 2e-6) << rate;
  }
}

}  // namespace
}  // namespace kivo::audio
