/*
 * Hands made-up frames to one stored handler, which runs inside the deliver call itself, so a test
 * decides when a picture arrives. Frames reach it only between start and stop; outside that span
 * both deliver calls return false and do nothing.
 */
#include <algorithm>
#include <cstring>

#include "kivo/screen/frames.hpp"

namespace kivo::screen {

std::expected<void, ScreenError> SyntheticFrameSource::start(FrameHandler on_frame) {
  delivery_.with([&](Delivery& d) { d.handler = std::move(on_frame); });
  return {};
}

void SyntheticFrameSource::stop() {
  delivery_.with([](Delivery& d) { d.handler = nullptr; });
}

bool SyntheticFrameSource::deliver(std::uint32_t counter, std::int64_t width, std::int64_t height) {
  return delivery_.with([&](Delivery& d) {
    if (!d.handler) return false;
    const auto w = static_cast<std::size_t>(std::max<std::int64_t>(width, 0));
    const auto h = static_cast<std::size_t>(std::max<std::int64_t>(height, 0));
    // Four bytes a pixel, rows unpadded: 67 x 49 gives 13132 bytes and a stride of 268.
    d.pixels.assign(w * h * 4, stamp(counter));
    for (std::size_t i = 3; i < d.pixels.size(); i += 4) d.pixels[i] = 255;
    d.handler(CapturedFrame{width, height, d.pixels.data(), static_cast<std::uint32_t>(w * 4)});
    return true;
  });
}

bool SyntheticFrameSource::deliver_unreadable() {
  return delivery_.with([&](Delivery& d) {
    if (!d.handler) return false;
    d.handler(CapturedFrame{size_.width, size_.height, nullptr, 0});
    return true;
  });
}

}  // namespace kivo::screen
