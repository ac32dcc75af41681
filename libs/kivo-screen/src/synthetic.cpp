#include <algorithm>
#include <cstring>

#include "kivo/screen/frames.hpp"

namespace kivo::screen {

std::expected<void, ScreenError> SyntheticFrameSource::start(FrameHandler on_frame) {
  std::lock_guard lk(mu_);
  handler_ = std::move(on_frame);
  return {};
}

void SyntheticFrameSource::stop() {
  std::lock_guard lk(mu_);
  handler_ = nullptr;
}

bool SyntheticFrameSource::deliver(std::uint32_t counter, std::int64_t width, std::int64_t height) {
  std::lock_guard lk(mu_);
  if (!handler_) return false;
  const auto w = static_cast<std::size_t>(std::max<std::int64_t>(width, 0));
  const auto h = static_cast<std::size_t>(std::max<std::int64_t>(height, 0));
  pixels_.assign(w * h * 4, stamp(counter));
  for (std::size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
  handler_(CapturedFrame{width, height, pixels_.data(), static_cast<std::uint32_t>(w * 4)});
  return true;
}

bool SyntheticFrameSource::deliver_unreadable() {
  std::lock_guard lk(mu_);
  if (!handler_) return false;
  handler_(CapturedFrame{size_.width, size_.height, nullptr, 0});
  return true;
}

}  // namespace kivo::screen
