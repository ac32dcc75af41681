/*
 * Supplies a meeting with callbacks that find the hardware encoder, open the display and write the
 * review video. Building them probes and opens nothing; that work waits for a call. Failures come
 * back as values, the review writer's as message strings.
 */
#include "kivo/screen/meeting.hpp"

#include <chrono>

#include "kivo/screen/review.hpp"
#ifdef KIVO_SCREEN_HAVE_X11
#include "kivo/screen/x11.hpp"
#endif

namespace kivo::screen {

ScreenPlatform display_screen_platform(std::string display) {
  ScreenPlatform p;
  // Probed once, at the first recording: what the machine has does not change while it runs.
  p.hardware_encoder = [] {
    static const std::optional<std::string> found = probe_h264_encoder();
    return found;
  };
#ifdef KIVO_SCREEN_HAVE_X11
  // Keeps its own copy of `display`, since the callback outlives this call.
  p.open_source = [display](std::uint32_t fps) -> std::expected<std::unique_ptr<FrameSource>, ScreenError> {
    X11FrameSource::Options o;
    // Whole milliseconds between frames: 30 fps gives 33, and 0 counts as 1 fps, giving 1000.
    o.interval = std::chrono::milliseconds(1000 / std::max(fps, 1u));
    auto s = X11FrameSource::open(display, o);
    if (!s) return std::unexpected(s.error());
    return std::unique_ptr<FrameSource>(std::move(*s));
  };
#else
  (void)display;
  p.open_source = [](std::uint32_t) -> std::expected<std::unique_ptr<FrameSource>, ScreenError> {
    return std::unexpected(ScreenError::failed("CreateForMonitor: this build captures no display"));
  };
#endif
  return p;
}

meeting::ReviewWriter meeting_review_writer() {
  return [](const std::filesystem::path& screen_dir, const std::filesystem::path& wav,
            const std::filesystem::path& review) -> std::expected<std::optional<meeting::ReviewSummary>, std::string> {
    auto r = write_review_file(screen_dir, wav, review);
    if (!r) return std::unexpected(r.error().message());
    // No review is a success with an empty value, distinct from the error above.
    if (!*r) return std::nullopt;
    return meeting::ReviewSummary{(*r)->parts, (*r)->audio_native_rate};
  };
}

}  // namespace kivo::screen
