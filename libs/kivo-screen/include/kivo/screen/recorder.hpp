#pragma once
// The screen recorder: a "screen-recorder" thread that writes one picture per frame interval, timed
// by the meeting's clock, into H.264 segment files: the latest captured picture, or a black slate
// while paused or before any picture came. Started and stopped from the meeting's threads; its events
// (resized, behind, disk full, failed) go to the meeting without ever waiting. The first frame's
// picture is also the recording's poster, `poster.jpg` in the output folder.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kivo/core/chan.hpp"
#include "kivo/core/clock.hpp"
#include "kivo/meeting/devices.hpp"
#include "kivo/meeting/start.hpp"
#include "kivo/screen/error.hpp"
#include "kivo/screen/frames.hpp"
#include "kivo/screen/segment.hpp"

namespace kivo::screen {

using meeting::ScreenEvent;
using meeting::ScreenRecorderConfig;

inline constexpr std::size_t kControlCapacity = 8;
inline constexpr std::size_t kEventCapacity = 64;
inline constexpr std::size_t kCaptureSlots = 4;
// How long the first frame waits for the capture's first picture (meeting-clock milliseconds): the
// capture gives it a moment after it starts, and the frames due meanwhile show it rather than the
// black slate a recording would otherwise open on. Without a picture by then they are the slate.
inline constexpr std::uint64_t kFirstPictureWaitMs = 2000;

struct ScreenRecording {
  std::uint64_t frames = 0;
  std::uint64_t dropped = 0;
  std::uint64_t slates = 0;
  std::uint64_t paused_discarded = 0;
  std::uint32_t parts = 0;
  std::uint32_t segment_secs = 0;
  std::uint32_t fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool hardware = false;
};

// What the recorder needs of the machine.
struct ScreenPlatform {
  // The capture of the primary display, given the frame rate in effect.
  std::function<std::expected<std::unique_ptr<FrameSource>, ScreenError>(std::uint32_t fps)> open_source;
  // The hardware H.264 encoder to record with (libavcodec's name of it), or none: the software one.
  std::function<std::optional<std::string>()> hardware_encoder;
  // The waits of the frame loop; null: the system's.
  const Clock* clock = nullptr;
  WriteFault write_fault;  // tests only
};

// The meeting clock: milliseconds since the meeting's shared start.
using MeetingClock = std::function<std::uint64_t()>;

class ScreenRecorderHandle {
 public:
  virtual ~ScreenRecorderHandle() = default;
  // Never waits.
  virtual void set_paused(bool paused) = 0;
  // Ends the recording and waits for the recorder thread; once only.
  virtual std::expected<ScreenRecording, ScreenError> stop() = 0;
  // The event receiver (taken once).
  virtual chan::Receiver<ScreenEvent> take_events() = 0;
};

// Returns once the capture runs or the set-up failed.
std::expected<std::unique_ptr<ScreenRecorderHandle>, ScreenError> start_screen_recorder(
    const ScreenRecorderConfig& config, MeetingClock clock, ScreenPlatform platform);

// The even encoded size of a display side: the side when 3 or more, else 2, rounded down to even.
std::uint32_t encoded_side(std::int64_t side);

// The meeting start's screen starter over this recorder.
meeting::ScreenRecorderStarter meeting_screen_starter(ScreenPlatform platform);

}  // namespace kivo::screen
