#include "fft_converter.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>

#include <fftw3.h>
#include <fmt/format.h>

namespace kivo::audio {

namespace {

// FFTW buffers: aligned for its vector code, freed with fftwf_free.
struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};
using RealBuffer = std::unique_ptr<float[], FftwFree>;
using ComplexBuffer = std::unique_ptr<fftwf_complex[], FftwFree>;

RealBuffer real_buffer(std::size_t n) {
  RealBuffer b(fftwf_alloc_real(n));
  if (b) std::fill_n(b.get(), n, 0.0f);
  return b;
}
ComplexBuffer complex_buffer(std::size_t n) {
  ComplexBuffer b(fftwf_alloc_complex(n));
  if (b) std::fill_n(&b[0][0], 2 * n, 0.0f);
  return b;
}

// One real forward (r2c) or inverse (c2r) plan per transform size for the whole process, made on first
// use. The FFTW planner is not thread-safe, so planning is serialised here; executing a plan on other
// arrays of the same alignment (fftwf_execute_dft_*) is safe from any thread. Estimated plans: planning
// takes no measurements, so it is quick and the same on every run.
fftwf_plan shared_plan(std::size_t n, bool inverse) {
  static std::mutex mu;
  static std::map<std::pair<std::size_t, bool>, fftwf_plan> plans;
  std::lock_guard lk(mu);
  auto& plan = plans[{n, inverse}];
  if (!plan) {
    RealBuffer re = real_buffer(n);
    ComplexBuffer sp = complex_buffer(n / 2 + 1);
    if (!re || !sp) return nullptr;
    const int size = static_cast<int>(n);
    plan = inverse ? fftwf_plan_dft_c2r_1d(size, sp.get(), re.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT)
                   : fftwf_plan_dft_r2c_1d(size, re.get(), sp.get(), FFTW_ESTIMATE);
  }
  return plan;
}

}  // namespace

struct FftConverter::Plans {
  fftwf_plan forward = nullptr;  // shared, never freed
  fftwf_plan inverse = nullptr;
  ComplexBuffer filter;    // n_in + 1 bins, scaled for the inverse transform
  ComplexBuffer spec_in;   // n_in + 1 bins
  ComplexBuffer spec_out;  // n_out + 1 bins
  RealBuffer time_in;      // 2 * n_in
  RealBuffer time_out;     // 2 * n_out
};

FftConverter::~FftConverter() = default;

std::expected<std::unique_ptr<FftConverter>, std::string> FftConverter::create(std::uint32_t input_rate,
                                                                               std::uint32_t output_rate,
                                                                               std::size_t chunk,
                                                                               std::size_t sub_chunks,
                                                                               std::size_t channels) {
  if (input_rate == 0 || output_rate == 0) {
    return std::unexpected(
        fmt::format("Input and output sample rates must both be > 0. Provided input: {}, provided output: {}",
                    input_rate, output_rate));
  }
  if (chunk == 0) return std::unexpected(std::string("The chunk size must be > 0"));
  if (sub_chunks != 1) return std::unexpected(fmt::format("Only one sub-chunk is supported, got {}", sub_chunks));
  if (channels != 1) return std::unexpected(fmt::format("Only one channel is supported, got {}", channels));

  std::unique_ptr<FftConverter> c(new FftConverter());
  const std::uint64_t g = std::gcd(input_rate, output_rate);
  const std::uint64_t step = input_rate / g;
  const auto blocks = static_cast<std::uint64_t>(std::ceil(static_cast<float>(chunk) / static_cast<float>(step)));
  c->in_rate_ = input_rate;
  c->out_rate_ = output_rate;
  c->chunk_ = chunk;
  c->n_in_ = blocks * input_rate / g;
  c->n_out_ = blocks * output_rate / g;
  c->taps_ = c->n_in_;  // a block of n_in samples convolved with n_in taps fits in 2 * n_in

  auto p = std::make_unique<Plans>();
  const std::size_t f_in = 2 * c->n_in_, f_out = 2 * c->n_out_;
  p->forward = shared_plan(f_in, false);
  p->inverse = shared_plan(f_out, true);
  p->filter = complex_buffer(c->n_in_ + 1);
  p->spec_in = complex_buffer(c->n_in_ + 1);
  p->spec_out = complex_buffer(c->n_out_ + 1);
  p->time_in = real_buffer(f_in);
  p->time_out = real_buffer(f_out);
  if (!p->forward || !p->inverse || !p->filter || !p->spec_in || !p->spec_out || !p->time_in || !p->time_out)
    return std::unexpected(std::string("Cannot plan the FFTs"));

  // The anti-alias low-pass: a sinc cut at 95 % of the lower Nyquist frequency under a
  // Blackman-Harris window, normalised to unit gain at DC, designed at the input rate.
  const double cutoff = 0.95 * 0.5 * static_cast<double>(std::min(input_rate, output_rate)) / input_rate;
  const std::size_t L = c->taps_;
  std::vector<double> h(L);
  double sum = 0;
  for (std::size_t n = 0; n < L; ++n) {
    const double t = static_cast<double>(n) - (static_cast<double>(L) - 1.0) / 2.0;
    const double x = 2.0 * cutoff * t;
    const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double a = L > 1 ? 2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(L - 1) : 0.0;
    const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
    h[n] = 2.0 * cutoff * sinc * (L > 1 ? w : 1.0);
    sum += h[n];
  }
  // Inverse transforms are unnormalised: fold 1 / f_in into the filter.
  float* padded = p->time_in.get();
  std::fill_n(padded, f_in, 0.0f);
  for (std::size_t n = 0; n < L; ++n) padded[n] = static_cast<float>(h[n] / sum / static_cast<double>(f_in));
  fftwf_execute_dft_r2c(p->forward, padded, p->filter.get());

  c->plans_ = std::move(p);
  c->gathered_.reserve(c->n_in_ + chunk);
  c->overlap_.assign(c->n_out_, 0.0f);
  return c;
}

std::expected<std::size_t, std::string> FftConverter::process(std::span<const std::span<float const>> in,
                                                              std::span<const std::span<float>> out) {
  if (in.size() != 1 || out.size() != 1) {
    return std::unexpected(
        fmt::format("Wrong number of channels: expected 1, got {} in and {} out", in.size(), out.size()));
  }
  if (in[0].size() != chunk_) {
    return std::unexpected(fmt::format("Wrong input length: expected {}, got {}", chunk_, in[0].size()));
  }
  if (out[0].size() < n_out_) {
    return std::unexpected(fmt::format("Output buffer too small: needs {}, has {}", n_out_, out[0].size()));
  }
  gathered_.insert(gathered_.end(), in[0].begin(), in[0].end());
  if (gathered_.size() < n_in_) return std::size_t{0};

  auto& p = *plans_;
  float* time_in = p.time_in.get();
  std::copy_n(gathered_.begin(), n_in_, time_in);
  std::fill(time_in + n_in_, time_in + 2 * n_in_, 0.0f);
  gathered_.erase(gathered_.begin(), gathered_.begin() + static_cast<std::ptrdiff_t>(n_in_));

  fftwf_execute_dft_r2c(p.forward, time_in, p.spec_in.get());
  const std::size_t band = std::min(n_in_, n_out_);  // bins below both Nyquist frequencies
  const fftwf_complex* a = p.spec_in.get();
  const fftwf_complex* b = p.filter.get();
  fftwf_complex* y = p.spec_out.get();
  for (std::size_t k = 0; k < band; ++k) {
    y[k][0] = a[k][0] * b[k][0] - a[k][1] * b[k][1];
    y[k][1] = a[k][0] * b[k][1] + a[k][1] * b[k][0];
  }
  for (std::size_t k = band; k <= n_out_; ++k) y[k][0] = y[k][1] = 0.0f;
  const float* time_out = p.time_out.get();
  fftwf_execute_dft_c2r(p.inverse, y, p.time_out.get());

  float* o = out[0].data();
  for (std::size_t i = 0; i < n_out_; ++i) o[i] = time_out[i] + overlap_[i];
  std::copy(time_out + n_out_, time_out + 2 * n_out_, overlap_.begin());
  return n_out_;
}

}  // namespace kivo::audio
