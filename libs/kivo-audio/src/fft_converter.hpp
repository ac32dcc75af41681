#pragma once
// A synchronous FFT sample-rate converter with a fixed input chunk. Input is gathered into FFT blocks
// of `input_block()` samples; each block is transformed with a real FFT of twice its size, multiplied
// by the spectrum of a windowed-sinc low-pass (the anti-alias filter), cut or extended to the output
// rate's band and transformed back at twice the output block; the halves are joined by overlap-add
// (FFTW). The ratio is exact: input_block / output_block = input rate / output rate.
//
// The inverse real transform of 2 n_out samples is done as one complex transform of n_out points
// whose values are the output samples two by two; the filter and the factors that pair the spectrum's
// bins for it are folded into one table, so one pass of multiply-adds makes that transform's input.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kivo::audio {

class FftConverter {
 public:
  // Fails with the converter's description of refused parameters.
  static std::expected<std::unique_ptr<FftConverter>, std::string> create(std::uint32_t input_rate,
                                                                          std::uint32_t output_rate, std::size_t chunk,
                                                                          std::size_t sub_chunks, std::size_t channels);
  ~FftConverter();

  std::size_t chunk() const { return chunk_; }
  std::size_t input_block() const { return n_in_; }
  std::size_t output_block() const { return n_out_; }
  // The largest output of one process call.
  std::size_t max_output() const { return n_out_; }
  std::uint32_t input_rate() const { return in_rate_; }
  // Delay of the anti-alias filter, in input samples.
  double delay_input_samples() const { return (static_cast<double>(taps_) - 1.0) / 2.0; }

  // Takes exactly one chunk of one channel; writes 0 or output_block() samples to `out` and returns
  // how many. Fails when the channel count or a buffer size is wrong.
  std::expected<std::size_t, std::string> process(std::span<const std::span<const float>> in,
                                                  std::span<const std::span<float>> out);

 private:
  FftConverter() = default;
  struct Plans;
  std::uint32_t in_rate_ = 0, out_rate_ = 0;
  std::size_t chunk_ = 0, n_in_ = 0, n_out_ = 0, taps_ = 0;
  std::unique_ptr<Plans> plans_;
  std::size_t gathered_ = 0;    // samples of the next block already in Plans::time_in
  std::vector<float> overlap_;  // n_out_
};

}  // namespace kivo::audio
