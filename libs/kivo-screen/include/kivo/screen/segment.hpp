#pragma once
// The H.264 segment writer: one fragmented MP4 file per segment ("part-00000.mp4", ...), fed BGRA
// pictures with a time in milliseconds from the segment's start. Times are kept strictly rising by at
// least 1 ms; key frames are forced at a segment's first frame, at the most spacing, and where a
// changed picture asks for one once the least spacing has passed. The encoder is x264 through
// libavcodec (no B-frames, no scene-cut key frames: key frames fall only where this rule puts them),
// or the hardware encoder the probe found.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/screen/error.hpp"

namespace kivo::screen {

// Decides the outcome of the n-th write (from 0) to a segment file: 0 to let it through, or an errno
// value the write fails with. Only tests set one, to put a full disk at any write.
using WriteFault = std::function<int(std::uint64_t write_index)>;

struct EncoderSettings {
  std::filesystem::path output_dir;
  std::uint32_t width = 0;   // even
  std::uint32_t height = 0;  // even
  std::uint32_t fps = 10;
  std::uint32_t bitrate = 2'500'000;
  std::uint32_t keyframe_min_secs = 10;
  std::uint32_t keyframe_max_secs = 60;
  WriteFault write_fault;
  std::string encoder = "libx264";  // libavcodec's name of the H.264 encoder
};

// The hardware H.264 encoders of libavcodec, in the order they are tried.
inline constexpr std::array<std::string_view, 5> kHardwareH264Encoders{"h264_vaapi", "h264_nvenc", "h264_qsv",
                                                                       "h264_v4l2m2m", "h264_omx"};

// The first of `candidates` that this libavcodec has, whose device can be created and that opens on a
// small picture; none when none does, with one log line naming each encoder tried and why it failed.
std::optional<std::string> probe_h264_encoder(std::span<const std::string_view> candidates = kHardwareH264Encoders);

// "part-" + the number with at least five digits + ".mp4".
std::string part_file_name(std::uint32_t part);
// The segment files of a folder, in the order the folder lists them: names that are valid UTF-8,
// begin with "part-" and end in ".mp4" exactly (the dot not being the first character).
std::vector<std::filesystem::path> list_part_files(const std::filesystem::path& dir);
// The rate-control mode of `KIVO_SCREEN_RC_MODE`: an unsigned 32-bit decimal number with an optional
// leading "+", else 3 (quality).
std::uint32_t rate_control_mode(const char* value);

// Fixed figures of a segment derived from its settings.
struct KeySpacing {
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;
};
KeySpacing key_spacing(const EncoderSettings& s);

class SegmentWriter {
 public:
  // Creates the part file and an encoder ready for its first picture.
  static std::expected<SegmentWriter, ScreenError> create(const EncoderSettings& settings, std::uint32_t part);
  SegmentWriter(SegmentWriter&&) noexcept;
  SegmentWriter& operator=(SegmentWriter&&) noexcept;
  ~SegmentWriter();  // without finish: released, the file left unfinished

  // `bgra` holds width x height pixels of 4 bytes, rows `stride` bytes apart.
  std::expected<void, ScreenError> write(std::span<const std::uint8_t> bgra, std::uint32_t stride, std::int64_t time_ms,
                                         bool want_key);
  // Writes what the encoder still holds and completes the file.
  std::expected<void, ScreenError> finish() &&;

  const std::filesystem::path& path() const;
  // Frames given to the encoder since the last forced key frame (that frame included).
  std::uint32_t frames_since_key() const;
  // The frame numbers (from 0) at which key frames were forced.
  const std::vector<std::uint64_t>& forced_keys() const;

 private:
  struct State;
  explicit SegmentWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace kivo::screen
