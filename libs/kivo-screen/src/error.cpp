#include "kivo/screen/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern "C" {
#include <libavutil/error.h>
}

namespace kivo::screen {

std::string ScreenError::message() const {
  switch (kind_) {
    case Kind::no_hardware_encoder:
      return "no hardware H.264 encoder is present and software encoding is disallowed";
    case Kind::disk_full:
      return "the disk is full; the screen recording stopped";
    case Kind::failed:
      break;
  }
  return "screen capture failed: " + detail_;
}

namespace {

// Out of space and out of the user's quota are the same full disk to the person recording, as they are
// to the meeting's audio writer.
bool is_disk_full(int errno_value) { return errno_value == ENOSPC || errno_value == EDQUOT; }

}  // namespace

ScreenError file_error(const std::filesystem::path& path, int errno_value) {
  if (is_disk_full(errno_value)) return ScreenError::disk_full();
  return ScreenError::failed(path.string() + ": " + std::strerror(errno_value));
}

ScreenError media_call_error(std::string_view label, int averror) {
  if (averror == AVERROR(ENOSPC) || averror == AVERROR(EDQUOT)) return ScreenError::disk_full();
  const auto code = fmt::format("0x{:08X}", static_cast<std::uint32_t>(averror));
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  std::string error_text = av_strerror(averror, text, sizeof text) == 0 ? fmt::format("{} ({})", text, code) : code;
  return ScreenError::failed(fmt::format("{}: {}", label, error_text));
}

}  // namespace kivo::screen
