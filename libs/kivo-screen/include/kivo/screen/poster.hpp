#pragma once
// The poster of a recording: its first picture as a JPEG image beside the segment files, which the
// meeting's player shows before the review video has loaded anything.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "kivo/screen/error.hpp"

namespace kivo::screen {

inline constexpr std::string_view kPosterFileName = "poster.jpg";

// Writes `width` x `height` BGRA pixels (rows `stride` bytes apart) as a JPEG image to `path`, under
// a temporary name first, so that a half-written image never carries the name.
std::expected<void, ScreenError> write_poster(const std::filesystem::path& path, std::span<const std::uint8_t> bgra,
                                              std::uint32_t stride, std::uint32_t width, std::uint32_t height);

}  // namespace kivo::screen
