#pragma once
// DebugWav: writes 16000 Hz mono audio as a 16-bit PCM WAV file (44-byte header, sizes filled in at
// finalisation).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "kivo/audio/error.hpp"

namespace kivo::audio {

class DebugWav {
 public:
  static AudioResult<DebugWav> create(const std::filesystem::path& path);
  DebugWav(DebugWav&&) noexcept = default;
  DebugWav& operator=(DebugWav&&) noexcept = default;
  ~DebugWav() = default;

  AudioResult<void> append(std::span<const float> samples);
  // Writes the sizes and closes the file (either way); returns the path.
  AudioResult<std::filesystem::path> finalise() &&;

  std::uint64_t samples_written() const { return samples_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  struct Closer {
    void operator()(std::FILE* f) const {
      if (f) std::fclose(f);
    }
  };
  DebugWav(std::filesystem::path p, std::FILE* f);
  std::filesystem::path path_;
  std::unique_ptr<char[]> buffer_;  // the file's buffer: declared first so that it outlives the file
  std::unique_ptr<std::FILE, Closer> file_;
  std::uint64_t samples_ = 0;
};

// The 16-bit value a float sample is written as: clamped to [-1, 1], times 32767, truncated; NaN is 0.
std::int16_t wav_sample(float x);

}  // namespace kivo::audio
