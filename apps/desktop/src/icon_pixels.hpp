#pragma once
// The icons carried in the program, rendered from apps/desktop/icons/*.svg when it is built: 8-bit
// RGBA pixels, rows top to bottom.
#include <cstdint>

namespace kivo::desktop::icon_pixels {

extern const std::uint8_t window_16[16 * 16 * 4];
extern const std::uint8_t tray_idle_16[16 * 16 * 4];
extern const std::uint8_t tray_idle_32[32 * 32 * 4];
extern const std::uint8_t tray_recording_16[16 * 16 * 4];
extern const std::uint8_t tray_recording_32[32 * 32 * 4];

}  // namespace kivo::desktop::icon_pixels
