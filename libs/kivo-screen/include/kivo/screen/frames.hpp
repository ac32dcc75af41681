#pragma once
// The frame-source layer: where captured screen pictures come from. A source reports the size of the
// display it captures and, once started, calls its handler with each captured picture on a thread of
// its own. The synthetic source is driven by the caller (tests): each `deliver` calls the handler at
// once on the calling thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kivo/core/guarded.hpp"
#include "kivo/screen/error.hpp"

namespace kivo::screen {

struct FrameSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// One captured picture: BGRA rows `stride` bytes apart, `width` x `height` of content; `pixels` null
// when the picture could not be read.
struct CapturedFrame {
  std::int64_t width = 0;
  std::int64_t height = 0;
  const std::uint8_t* pixels = nullptr;
  std::uint32_t stride = 0;
};
using FrameHandler = std::function<void(const CapturedFrame&)>;

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The captured display's size.
  virtual std::expected<FrameSize, ScreenError> item_size() = 0;
  virtual std::expected<void, ScreenError> start(FrameHandler on_frame) = 0;
  // No handler call runs or follows once this returns.
  virtual void stop() = 0;
};

class SyntheticFrameSource final : public FrameSource {
 public:
  explicit SyntheticFrameSource(FrameSize size) : size_(size) {}
  std::expected<FrameSize, ScreenError> item_size() override { return size_; }
  std::expected<void, ScreenError> start(FrameHandler on_frame) override;
  void stop() override;
  // Calls the handler with a picture of `width` x `height` stamped with `counter` (false once
  // stopped or before the start).
  bool deliver(std::uint32_t counter, std::int64_t width, std::int64_t height);
  bool deliver_unreadable();
  // The grey level a counter stamps on a picture.
  static std::uint8_t stamp(std::uint32_t counter) { return static_cast<std::uint8_t>(16 + (counter * 37) % 224); }

 private:
  FrameSize size_;
  // The handler is called under this lock, so none runs once stop() has returned.
  struct Delivery {
    FrameHandler handler;
    std::vector<std::uint8_t> pixels;
  };
  Guarded<Delivery> delivery_;
};

}  // namespace kivo::screen
