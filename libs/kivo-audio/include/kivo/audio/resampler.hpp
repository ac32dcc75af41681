#pragma once
// Resampler16k: mono float samples at any rate to 16000 Hz, through a synchronous FFT converter that
// takes fixed chunks of 960 input samples. Owned and fed by one thread.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kivo/audio/error.hpp"

namespace kivo::audio {

class FftConverter;  // the synchronous FFT converter (src/fft_converter.hpp)

class Resampler16k {
 public:
  static constexpr std::size_t kChunk = 960;
  static AudioResult<Resampler16k> create(std::uint32_t input_rate);

  Resampler16k(Resampler16k&&) noexcept;
  Resampler16k& operator=(Resampler16k&&) noexcept;
  ~Resampler16k();

  // Appends the 16000 Hz samples that are ready to `out` (never clears it); keeps the rest pending.
  AudioResult<void> process(std::span<const float> input, std::vector<float>& out);

  std::uint32_t input_rate() const;
  std::size_t pending() const { return pending_.size(); }
  // The converter's block sizes: input samples per FFT block, output samples per FFT block.
  std::size_t fft_input_block() const;
  std::size_t fft_output_block() const;
  // The converter's delay, in input samples.
  double delay_input_samples() const;

 private:
  explicit Resampler16k(std::unique_ptr<FftConverter> c);
  std::unique_ptr<FftConverter> conv_;
  std::vector<float> pending_;
  std::vector<float> in_block_;
  std::vector<float> out_block_;
};

}  // namespace kivo::audio
