#include "fft_converter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include <fmt/format.h>
#include <kiss_fftr.h>

namespace kivo::audio {

struct FftConverter::Plans {
  kiss_fftr_cfg forward = nullptr;
  kiss_fftr_cfg inverse = nullptr;
  std::vector<kiss_fft_cpx> filter;    // n_in + 1 bins, scaled for the inverse transform
  std::vector<kiss_fft_cpx> spec_in;   // n_in + 1 bins
  std::vector<kiss_fft_cpx> spec_out;  // n_out + 1 bins
  ~Plans() {
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
  }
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
  p->forward = kiss_fftr_alloc(static_cast<int>(f_in), 0, nullptr, nullptr);
  p->inverse = kiss_fftr_alloc(static_cast<int>(f_out), 1, nullptr, nullptr);
  if (!p->forward || !p->inverse) return std::unexpected(std::string("Cannot plan the FFTs"));
  p->filter.resize(c->n_in_ + 1);
  p->spec_in.resize(c->n_in_ + 1);
  p->spec_out.resize(c->n_out_ + 1);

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
  std::vector<float> padded(f_in, 0.0f);
  // Inverse transforms are unnormalised: fold 1 / f_in into the filter.
  for (std::size_t n = 0; n < L; ++n) padded[n] = static_cast<float>(h[n] / sum / static_cast<double>(f_in));
  kiss_fftr(p->forward, padded.data(), p->filter.data());

  c->plans_ = std::move(p);
  c->gathered_.reserve(c->n_in_ + chunk);
  c->time_in_.assign(f_in, 0.0f);
  c->time_out_.assign(f_out, 0.0f);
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
  std::copy_n(gathered_.begin(), n_in_, time_in_.begin());
  std::fill(time_in_.begin() + static_cast<std::ptrdiff_t>(n_in_), time_in_.end(), 0.0f);
  gathered_.erase(gathered_.begin(), gathered_.begin() + static_cast<std::ptrdiff_t>(n_in_));

  kiss_fftr(p.forward, time_in_.data(), p.spec_in.data());
  const std::size_t band = std::min(n_in_, n_out_);  // bins below both Nyquist frequencies
  for (std::size_t k = 0; k < band; ++k) {
    const kiss_fft_cpx a = p.spec_in[k], b = p.filter[k];
    p.spec_out[k].r = a.r * b.r - a.i * b.i;
    p.spec_out[k].i = a.r * b.i + a.i * b.r;
  }
  for (std::size_t k = band; k <= n_out_; ++k) p.spec_out[k] = {0.0f, 0.0f};
  kiss_fftri(p.inverse, p.spec_out.data(), time_out_.data());

  float* o = out[0].data();
  for (std::size_t i = 0; i < n_out_; ++i) o[i] = time_out_[i] + overlap_[i];
  std::copy(time_out_.begin() + static_cast<std::ptrdiff_t>(n_out_), time_out_.end(), overlap_.begin());
  return n_out_;
}

}  // namespace kivo::audio
