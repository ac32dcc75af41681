#pragma once
// The review video of a meeting: every segment file of its screen folder joined into one H.264
// stream (the compressed samples copied as they are, each part starting where the one before it
// ended) with the meeting's stereo recording encoded as AAC, in one MP4 file. It is written under a
// temporary name and moved to its own name only when complete.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "kivo/screen/error.hpp"
#include "kivo/screen/segment.hpp"

namespace kivo::screen {

struct ReviewSummary {
  std::uint64_t video_samples = 0;
  std::uint64_t audio_samples = 0;
  std::uint32_t parts = 0;
  bool audio_native_rate = false;  // the AAC stream runs at 16,000 Hz (false: the 48,000 Hz fallback)
};

// Only tests set these: a failing write of the review file, and an AAC encoder that refuses a rate.
struct ReviewOptions {
  WriteFault write_fault;
  std::function<bool(int sample_rate)> refuse_audio_rate;
};

// The temporary file beside `review_file`: its stem (or "review") followed by ".tmp.mp4".
std::filesystem::path review_temp_path(const std::filesystem::path& review_file);

// Nothing when the folder has no segment file or `recording_wav` cannot be read; else the summary
// of the file written, or the error (no temporary file is left, an earlier review file stays).
std::expected<std::optional<ReviewSummary>, ScreenError> write_review_file(const std::filesystem::path& screen_dir,
                                                                           const std::filesystem::path& recording_wav,
                                                                           const std::filesystem::path& review_file,
                                                                           const ReviewOptions& options = {});

}  // namespace kivo::screen
