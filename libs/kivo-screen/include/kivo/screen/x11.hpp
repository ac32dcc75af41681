#pragma once
// The capture of an X display: its root window grabbed through the MIT shared-memory extension
// (plain image requests where the server cannot share memory with us) on a thread of its own, one
// picture per interval. Pictures are 32-bit BGRX; the size follows the root window.
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "kivo/core/clock.hpp"
#include "kivo/screen/frames.hpp"

namespace kivo::screen {

class X11FrameSource final : public FrameSource {
 public:
  struct Options {
    std::chrono::milliseconds interval{100};  // between two pictures
    bool shared_memory = true;                // false: plain image requests only
    const Clock* clock = nullptr;             // the waits between pictures; null: the system's
  };
  // `display` empty: $DISPLAY. Fails with "CreateForMonitor: ..." when the display cannot be opened
  // or its pixels are not 32-bit BGRX.
  static std::expected<std::unique_ptr<X11FrameSource>, ScreenError> open(const std::string& display, Options options);
  ~X11FrameSource() override;
  std::expected<FrameSize, ScreenError> item_size() override;
  std::expected<void, ScreenError> start(FrameHandler on_frame) override;
  void stop() override;
  // Whether pictures come through shared memory.
  bool shared_memory() const;

  struct State;

 private:
  explicit X11FrameSource(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace kivo::screen
