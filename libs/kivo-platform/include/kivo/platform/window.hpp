#pragma once
// The dictation overlay and the recording badge: extended styles that keep them from taking the
// focus, placement on the foreground monitor with DPI-scaled margins, a badge kept on screen, hiding.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "kivo/core/error.hpp"
#include "kivo/platform/desktop.hpp"

namespace kivo::platform {

struct ForegroundMonitor {
  std::int32_t work_left = 0, work_top = 0, work_right = 0, work_bottom = 0;
  std::uint32_t dpi = 96;
  friend bool operator==(const ForegroundMonitor&, const ForegroundMonitor&) = default;
};

inline constexpr std::uint32_t kOverlayStyle = 0x080000A0;  // no-activate, tool window, click-through
inline constexpr std::uint32_t kBadgeStyle = 0x08000080;    // no-activate, tool window
inline constexpr std::int32_t kOverlayMargin = 56;
inline constexpr std::int32_t kBadgeMargin = 24;

using Position = std::pair<std::int32_t, std::int32_t>;

// margin x dpi / 96 in 64 bits, truncated; a DPI of 0 leaves it unscaled.
std::int32_t scale_margin(std::int32_t margin, std::uint32_t dpi);

std::optional<ForegroundMonitor> foreground_monitor_info(Desktop& desktop);
CoreResult<void> apply_overlay_window_styles(Desktop& desktop, WindowHandle window, std::uint32_t style,
                                             std::string_view label);
CoreResult<void> place_overlay_window(Desktop& desktop, WindowHandle window, std::int32_t margin);
CoreResult<void> place_badge_window(Desktop& desktop, WindowHandle window, std::int32_t margin);
CoreResult<Position> clamp_badge_position(Desktop& desktop, WindowHandle window, std::int32_t x, std::int32_t y);
CoreResult<void> set_window_position(Desktop& desktop, WindowHandle window, std::int32_t x, std::int32_t y);
CoreResult<Position> move_badge_window_by(Desktop& desktop, WindowHandle window, std::int32_t dx, std::int32_t dy);
void hide_overlay_window(Desktop& desktop, WindowHandle window);

}  // namespace kivo::platform
