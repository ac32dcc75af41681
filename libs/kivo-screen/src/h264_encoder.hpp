#pragma once
// Opening an H.264 encoder of libavcodec by name, on the device it needs: pictures reach a hardware
// encoder either in system memory or uploaded into frames of its device, as the encoder declares.
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "kivo/screen/error.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kivo::screen::detail {

// An opened encoder, and the system-memory format a picture is converted to before it goes in (and,
// when `upload`, before it is copied into a frame of the encoder's device).
struct OpenedEncoder {
  AVCodecContext* context = nullptr;
  AVPixelFormat picture_format = AV_PIX_FMT_YUV420P;
  bool upload = false;

  OpenedEncoder() = default;
  OpenedEncoder(OpenedEncoder&& o) noexcept;
  OpenedEncoder& operator=(OpenedEncoder&& o) noexcept;
  ~OpenedEncoder();
};

// Sets what the caller wants of the context (rates, key frame spacing, private options) before it
// is opened; the size and pixel format are already set.
using ConfigureEncoder = std::function<void(AVCodecContext&)>;

// The encoder `name` opened for `width` x `height` pictures. Its failure names the step that failed:
// the encoder missing from this libavcodec, its device, its frames or the opening itself.
std::expected<OpenedEncoder, ScreenError> open_h264_encoder(std::string_view name, std::uint32_t width,
                                                            std::uint32_t height, const ConfigureEncoder& configure);

}  // namespace kivo::screen::detail
