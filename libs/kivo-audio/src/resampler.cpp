/*
 * Converts one channel of audio to 16 kHz in blocks of kChunk samples, with process() joining
 * input spans of any length in pending_ and holding what is short of a block for the next call.
 */
#include "kivo/audio/resampler.hpp"

#include <algorithm>

#include "fft_converter.hpp"

namespace kivo::audio {

Resampler16k::Resampler16k(std::unique_ptr<FftConverter> c) : conv_(std::move(c)) {
  pending_.reserve(2 * kChunk);
  in_block_.assign(kChunk, 0.0f);
  // Sized for the largest output the converter can give; process() copies out just the count that
  // each conversion returns.
  out_block_.assign(conv_->max_output(), 0.0f);
}
Resampler16k::Resampler16k(Resampler16k&&) noexcept = default;
Resampler16k& Resampler16k::operator=(Resampler16k&&) noexcept = default;
Resampler16k::~Resampler16k() = default;

AudioResult<Resampler16k> Resampler16k::create(std::uint32_t input_rate) {
  auto c = FftConverter::create(input_rate, 16000, kChunk, 1, 1);
  if (!c) return std::unexpected(AudioError::no_usable_format("cannot resample: " + c.error()));
  return Resampler16k(std::move(*c));
}

AudioResult<void> Resampler16k::process(std::span<const float> input, std::vector<float>& out) {
  pending_.insert(pending_.end(), input.begin(), input.end());
  std::size_t offset = 0;
  AudioResult<void> result{};
  while (pending_.size() - offset >= kChunk) {
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(offset), kChunk, in_block_.begin());
    // Counted before the conversion, so a block that fails is dropped by the erase below and is
    // not tried again. Output of earlier blocks stays in out.
    offset += kChunk;
    const std::span<const float> ins[1] = {in_block_};
    const std::span<float> outs[1] = {out_block_};
    auto n = conv_->process(ins, outs);
    if (!n) {
      result = std::unexpected(AudioError::other("resampling failed: " + n.error()));
      break;
    }
    out.insert(out.end(), out_block_.begin(), out_block_.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  // One erase after the loop: with 2.5 chunks pending, two go and the half chunk moves to the
  // front.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  return result;
}

std::uint32_t Resampler16k::input_rate() const { return conv_->input_rate(); }
std::size_t Resampler16k::fft_input_block() const { return conv_->input_block(); }
std::size_t Resampler16k::fft_output_block() const { return conv_->output_block(); }
double Resampler16k::delay_input_samples() const { return conv_->delay_input_samples(); }

}  // namespace kivo::audio
