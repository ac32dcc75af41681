#pragma once
// The screen recorder's one error type, and how a failed call of the capture, the encoder, the muxer
// or the file system becomes one: a full disk is `disk_full`; anything else is `failed` with the
// call's label and the system's text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::screen {

class ScreenError {
 public:
  enum class Kind : std::uint8_t { no_hardware_encoder, disk_full, failed };
  static ScreenError no_hardware_encoder() { return ScreenError(Kind::no_hardware_encoder, {}); }
  static ScreenError disk_full() { return ScreenError(Kind::disk_full, {}); }
  static ScreenError failed(std::string text) { return ScreenError(Kind::failed, std::move(text)); }
  Kind kind() const { return kind_; }
  // The text after "screen capture failed: " (empty for the other kinds).
  const std::string& detail() const { return detail_; }
  // "no hardware H.264 encoder is present and software encoding is disallowed",
  // "the disk is full; the screen recording stopped", "screen capture failed: <detail>".
  std::string message() const;
  friend bool operator==(const ScreenError&, const ScreenError&) = default;

 private:
  ScreenError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

// An operating-system error number of a file operation: ENOSPC is a full disk, anything else is
// "<path>: <system text>".
ScreenError file_error(const std::filesystem::path& path, int errno_value);
// A failed media library call (an AVERROR code): `label`, ": ", the library's text for the code and
// the code as " (0x%08X)". A code that stands for ENOSPC is a full disk.
ScreenError media_call_error(std::string_view label, int averror);

}  // namespace kivo::screen
