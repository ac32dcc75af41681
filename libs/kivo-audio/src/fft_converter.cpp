#include "fft_converter.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <numeric>
#include <tuple>

#include <fftw3.h>
#include <fmt/format.h>

#include "kivo/core/guarded.hpp"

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

enum class Transform : std::uint8_t { real_forward, complex_backward };

// One plan per transform and size for the whole process, made on first use: the real forward
// transform (r2c) of n samples, or the complex backward transform of n points, out of place (the
// input is kept). The FFTW planner is not thread-safe, so planning is serialised here; executing a
// plan on other arrays of the same alignment (fftwf_execute_dft_*) is safe from any thread. Estimated
// plans: planning takes no measurements, so it is quick and the same on every run.
fftwf_plan shared_plan(std::size_t n, Transform kind) {
  using Plans = std::map<std::pair<std::size_t, Transform>, fftwf_plan>;
  static Guarded<Plans> plans;
  return plans.with([&](Plans& made) -> fftwf_plan {
    auto& plan = made[{n, kind}];
    if (!plan) {
      const int size = static_cast<int>(n);
      if (kind == Transform::real_forward) {
        RealBuffer re = real_buffer(n);
        ComplexBuffer sp = complex_buffer(n / 2 + 1);
        if (!re || !sp) return nullptr;
        plan = fftwf_plan_dft_r2c_1d(size, re.get(), sp.get(), FFTW_ESTIMATE);
      } else {
        ComplexBuffer in = complex_buffer(n), out = complex_buffer(n);
        if (!in || !out) return nullptr;
        plan = fftwf_plan_dft_1d(size, in.get(), out.get(), FFTW_BACKWARD, FFTW_ESTIMATE);
      }
    }
    return plan;
  });
}

// The inverse real transform of 2 n samples as one complex backward transform of n points. For the
// spectrum Y of real samples (Y[2 n - k] = conj(Y[k])), with E and O the spectra of the even and of
// the odd samples and v = exp(i pi / n): E[k] = Y[k] + Y[k + n] and O[k] = v^k (Y[k] - Y[k + n]), so
// the backward transform of z[k] = E[k] + i O[k] = Y[k] (1 + i v^k) + conj(Y[n - k]) (1 - i v^k)
// gives sample 2 j as the real part of value j and sample 2 j + 1 as its imaginary part.
//
// Here Y is the filtered block, X[k] F[k] for the bins k below the band and zero above, so
// z[k] = X[k] own[k] + conj(X[n - k]) mirror[k] with own[k] = F[k] (1 + i v^k) (for k < band) and
// mirror[k] = conj(F[n - k]) (1 - i v^k) (for n - k < band). The factors are kept as two real
// coefficients per float of z, so that one pass of plain multiply-adds over floats computes them:
//   z[2k] = x[2k] a[2k] + x[2k+1] b[2k],        z[2k+1] = x[2k+1] a[2k+1] + x[2k] b[2k+1]
// (own, with x = X[k]), and the same with c, d for the mirror term, x = X[n - k].
struct BackFactors {
  std::vector<float> a, b;  // own term, 2 n floats each
  std::vector<float> c, d;  // mirror term, 2 n floats each
};

// The own term, z = x f, for f = fr + i fi: a = (fr, fr), b = (-fi, fi).
void set_own(BackFactors& bf, std::size_t k, std::complex<double> f) {
  bf.a[2 * k] = bf.a[2 * k + 1] = static_cast<float>(f.real());
  bf.b[2 * k] = static_cast<float>(-f.imag());
  bf.b[2 * k + 1] = static_cast<float>(f.imag());
}
// The mirror term, z = conj(x) g, for g = gr + i gi: c = (gr, -gr), d = (gi, gi).
void set_mirror(BackFactors& bf, std::size_t k, std::complex<double> g) {
  bf.c[2 * k] = static_cast<float>(g.real());
  bf.c[2 * k + 1] = static_cast<float>(-g.real());
  bf.d[2 * k] = bf.d[2 * k + 1] = static_cast<float>(g.imag());
}

// z[k] for k in [from, to): the own term only.
void own_terms(float* __restrict z, const float* __restrict x, const float* __restrict a, const float* __restrict b,
               std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to; ++k) {
    z[2 * k] = x[2 * k] * a[2 * k] + x[2 * k + 1] * b[2 * k];
    z[2 * k + 1] = x[2 * k + 1] * a[2 * k + 1] + x[2 * k] * b[2 * k + 1];
  }
}
// The mirror term only (x read at n - k).
void mirror_terms(float* __restrict z, const float* __restrict x, const float* __restrict c, const float* __restrict d,
                  std::size_t n, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to; ++k) {
    const std::size_t m = n - k;
    z[2 * k] = x[2 * m] * c[2 * k] + x[2 * m + 1] * d[2 * k];
    z[2 * k + 1] = x[2 * m + 1] * c[2 * k + 1] + x[2 * m] * d[2 * k + 1];
  }
}
// Both terms.
void both_terms(float* __restrict z, const float* __restrict x, const BackFactors& f, std::size_t n, std::size_t from,
                std::size_t to) {
  const float* __restrict a = f.a.data();
  const float* __restrict b = f.b.data();
  const float* __restrict c = f.c.data();
  const float* __restrict d = f.d.data();
  for (std::size_t k = from; k < to; ++k) {
    const std::size_t m = n - k;
    z[2 * k] = (x[2 * k] * a[2 * k] + x[2 * k + 1] * b[2 * k]) + (x[2 * m] * c[2 * k] + x[2 * m + 1] * d[2 * k]);
    z[2 * k + 1] = (x[2 * k + 1] * a[2 * k + 1] + x[2 * k] * b[2 * k + 1]) +
                   (x[2 * m + 1] * c[2 * k + 1] + x[2 * m] * d[2 * k + 1]);
  }
}

}  // namespace

struct FftConverter::Plans {
  fftwf_plan forward = nullptr;  // real, 2 n_in samples; shared, never freed
  fftwf_plan inverse = nullptr;  // complex backward, n_out points
  std::size_t band = 0;          // bins below both Nyquist frequencies
  BackFactors back;              // the filter and the inverse's factors, per bin below n_out
  ComplexBuffer spec_in;         // n_in + 1 bins
  ComplexBuffer spec_out;        // n_out values
  RealBuffer time_in;            // 2 * n_in: the block, then zeros
  RealBuffer time_out;           // 2 * n_out, written as n_out complex values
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
  const std::size_t n_in = c->n_in_, n_out = c->n_out_;

  auto p = std::make_unique<Plans>();
  const std::size_t f_in = 2 * n_in;
  p->band = std::min(n_in, n_out);
  p->forward = shared_plan(f_in, Transform::real_forward);
  p->inverse = shared_plan(n_out, Transform::complex_backward);
  p->spec_in = complex_buffer(n_in + 1);
  p->spec_out = complex_buffer(n_out);
  p->time_in = real_buffer(f_in);
  p->time_out = real_buffer(2 * n_out);
  if (!p->forward || !p->inverse || !p->spec_in || !p->spec_out || !p->time_in || !p->time_out)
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
  for (std::size_t n = 0; n < L; ++n) padded[n] = static_cast<float>(h[n] / sum / static_cast<double>(f_in));
  fftwf_execute_dft_r2c(p->forward, padded, p->spec_in.get());
  std::fill_n(padded, f_in, 0.0f);
  const fftwf_complex* fs = p->spec_in.get();
  auto filter = [&](std::size_t k) { return std::complex<double>(fs[k][0], fs[k][1]); };

  BackFactors& bf = p->back;
  bf.a.assign(2 * n_out, 0.0f), bf.b.assign(2 * n_out, 0.0f), bf.c.assign(2 * n_out, 0.0f),
      bf.d.assign(2 * n_out, 0.0f);
  const std::complex<double> i(0.0, 1.0);
  for (std::size_t k = 0; k < n_out; ++k) {
    const std::complex<double> iv =
        i * std::polar(1.0, std::numbers::pi * static_cast<double>(k) / static_cast<double>(n_out));
    if (k < p->band) set_own(bf, k, filter(k) * (1.0 + iv));
    if (k > 0 && n_out - k < p->band) set_mirror(bf, k, std::conj(filter(n_out - k)) * (1.0 - iv));
  }

  c->plans_ = std::move(p);
  c->overlap_.assign(n_out, 0.0f);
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
  // The chunk goes straight into the block; a block is never shorter than a chunk, so one chunk
  // completes at most one block, and what is left of it starts the next.
  auto& p = *plans_;
  float* time_in = p.time_in.get();
  const float* chunk = in[0].data();
  const std::size_t take = std::min(chunk_, n_in_ - gathered_);
  std::copy_n(chunk, take, time_in + gathered_);
  gathered_ += take;
  if (gathered_ < n_in_) return std::size_t{0};

  // Only the first n_in samples of time_in are ever written, and the out-of-place transform keeps its
  // input, so the second half stays zero.
  fftwf_execute_dft_r2c(p.forward, time_in, p.spec_in.get());
  gathered_ = chunk_ - take;
  std::copy_n(chunk + take, gathered_, time_in);

  // The inverse's input, z[k] = X[k] own[k] (k < band) + conj(X[n_out - k]) mirror[k]
  // (n_out - k < band), zero where neither holds.
  const std::size_t band = p.band, n = n_out_;
  const std::size_t mirror_from = n - band + 1;  // the first k with n - k < band
  const BackFactors& f = p.back;
  float* z = &p.spec_out[0][0];
  const float* x = &p.spec_in[0][0];
  if (band <= mirror_from) {
    own_terms(z, x, f.a.data(), f.b.data(), 0, band);
    std::fill(z + 2 * band, z + 2 * mirror_from, 0.0f);
    mirror_terms(z, x, f.c.data(), f.d.data(), n, mirror_from, n);
  } else {
    own_terms(z, x, f.a.data(), f.b.data(), 0, mirror_from);
    both_terms(z, x, f, n, mirror_from, band);
    mirror_terms(z, x, f.c.data(), f.d.data(), n, band, n);
  }
  float* __restrict time_out = p.time_out.get();
  fftwf_execute_dft(p.inverse, p.spec_out.get(), reinterpret_cast<fftwf_complex*>(time_out));

  float* __restrict o = out[0].data();
  float* __restrict overlap = overlap_.data();
  for (std::size_t i = 0; i < n; ++i) {
    o[i] = time_out[i] + overlap[i];
    overlap[i] = time_out[n + i];
  }
  return n;
}

}  // namespace kivo::audio
