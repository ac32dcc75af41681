#include "kivo/platform/window.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "kivo/core/log.hpp"

namespace kivo::platform {

namespace {

constexpr std::string_view kTarget = "kivo_platform_win::window";
constexpr std::uint32_t kShowFlags = kSwpNosize | kSwpNoactivate | kSwpShowwindow;  // 0x0051
constexpr std::uint32_t kMoveFlags = kSwpNosize | kSwpNoactivate;                   // 0x0011

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::unexpected<CoreError> refused(std::string detail) {
  return std::unexpected(CoreError::os_refused(std::move(detail)));
}

// x centred on the work area (a wider window overhangs both sides equally).
std::int32_t centred_x(const ForegroundMonitor& m, std::int32_t width) {
  std::int64_t diff = std::int64_t{m.work_right} - m.work_left - width;
  return saturate(m.work_left + diff / 2);
}

CoreResult<void> place(Desktop& desktop, WindowHandle window, std::int32_t margin, bool badge) {
  auto monitor = foreground_monitor_info(desktop);
  if (!monitor) return refused(badge ? "no monitor to place the badge on" : "no monitor to place the overlay on");
  auto rect = desktop.window_rect(window);
  if (!rect) return refused(badge ? "the badge window has no size yet" : "the overlay window has no size yet");
  std::int32_t width = rect->right - rect->left, height = rect->bottom - rect->top;
  std::int32_t scaled = scale_margin(margin, monitor->dpi);
  std::int32_t x = centred_x(*monitor, width);
  std::int32_t y = badge ? saturate(std::int64_t{monitor->work_top} + scaled)
                         : saturate(std::int64_t{monitor->work_bottom} - height - scaled);
  if (!desktop.set_window_pos_topmost(window, x, y, kShowFlags))
    return refused((badge ? "could not place the badge: " : "could not place the overlay: ") +
                   desktop.last_error_text());
  if (badge)
    log::debug("badge shown",
               {{"x", x},
                {"y", y},
                {"width", width},
                {"height", height},
                {"monitor_left", monitor->work_left},
                {"monitor_top", monitor->work_top},
                {"monitor_dpi", monitor->dpi}},
               kTarget);
  else
    log::debug("overlay shown",
               {{"x", x},
                {"y", y},
                {"width", width},
                {"height", height},
                {"monitor_left", monitor->work_left},
                {"monitor_bottom", monitor->work_bottom},
                {"monitor_dpi", monitor->dpi}},
               kTarget);
  return {};
}

}  // namespace

std::int32_t scale_margin(std::int32_t margin, std::uint32_t dpi) {
  if (dpi == 0) return margin;
  return saturate(std::int64_t{margin} * dpi / 96);
}

std::optional<ForegroundMonitor> foreground_monitor_info(Desktop& desktop) {
  MonitorHandle monitor = desktop.monitor_from_window(desktop.foreground_window());
  auto info = desktop.monitor_info(monitor);
  if (!info) return std::nullopt;
  ForegroundMonitor m{info->work.left, info->work.top, info->work.right, info->work.bottom, 96};
  if (auto dpi = desktop.monitor_dpi(monitor)) m.dpi = *dpi;
  return m;
}

CoreResult<void> apply_overlay_window_styles(Desktop& desktop, WindowHandle window, std::uint32_t style,
                                             std::string_view label) {
  std::uint32_t current = desktop.window_ex_style(window);
  desktop.set_window_ex_style(window, (current & ~(kWsExNoactivate | kWsExAppwindow | kWsExToolwindow)) | style);
  std::uint32_t after = desktop.window_ex_style(window);
  if (!(after & kWsExNoactivate))
    return refused("WS_EX_NOACTIVATE did not stick; the " + std::string(label) + " would steal focus");
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", after);
  log::info(std::string(label) + " styles applied", {{"style", std::string(hex)}}, kTarget);
  return {};
}

CoreResult<void> place_overlay_window(Desktop& desktop, WindowHandle window, std::int32_t margin) {
  return place(desktop, window, margin, false);
}

CoreResult<void> place_badge_window(Desktop& desktop, WindowHandle window, std::int32_t margin) {
  return place(desktop, window, margin, true);
}

CoreResult<Position> clamp_badge_position(Desktop& desktop, WindowHandle window, std::int32_t x, std::int32_t y) {
  auto monitor = foreground_monitor_info(desktop);
  if (!monitor) return refused("no monitor to place the badge on");
  auto rect = desktop.window_rect(window);
  if (!rect) return refused("the badge window has no size yet");
  std::int64_t width = std::int64_t{rect->right} - rect->left, height = std::int64_t{rect->bottom} - rect->top;
  std::int64_t keep_w = std::max<std::int64_t>(width / 4, 1), keep_h = std::max<std::int64_t>(height / 4, 1);
  // Crossed bounds (a work area too small for the badge) resolve to the lower bound: the badge's
  // left or top edge then sits on the work area's.
  auto clamp = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::max(lo, std::min(v, hi)); };
  std::int64_t cx = clamp(x, monitor->work_left - width + keep_w, monitor->work_right - keep_w);
  std::int64_t cy = clamp(y, monitor->work_top, monitor->work_bottom - keep_h);
  return Position{saturate(cx), saturate(cy)};
}

CoreResult<void> set_window_position(Desktop& desktop, WindowHandle window, std::int32_t x, std::int32_t y) {
  auto pos = KIVO_TRY(clamp_badge_position(desktop, window, x, y));
  if (!desktop.set_window_pos_topmost(window, pos.first, pos.second, kShowFlags))
    return refused("could not place the badge: " + desktop.last_error_text());
  log::debug("badge shown at a remembered position", {{"x", pos.first}, {"y", pos.second}}, kTarget);
  return {};
}

CoreResult<Position> move_badge_window_by(Desktop& desktop, WindowHandle window, std::int32_t dx, std::int32_t dy) {
  auto rect = desktop.window_rect(window);
  if (!rect) return refused("the badge window has no rectangle");
  std::int32_t tx = saturate(std::int64_t{rect->left} + dx), ty = saturate(std::int64_t{rect->top} + dy);
  auto pos = KIVO_TRY(clamp_badge_position(desktop, window, tx, ty));
  if (!desktop.set_window_pos_topmost(window, pos.first, pos.second, kMoveFlags))
    return refused("could not move the badge: " + desktop.last_error_text());
  return pos;
}

void hide_overlay_window(Desktop& desktop, WindowHandle window) {
  desktop.hide_window(window);
  log::debug("overlay hidden", {}, kTarget);
}

}  // namespace kivo::platform
