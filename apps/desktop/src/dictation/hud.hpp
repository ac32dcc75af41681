#pragma once
// The thread `kivo-hud`: decides when the dictation overlay is visible.
#include <stop_token>

#include "dictation/context.hpp"

namespace kivo::dictation {

struct HudContext {
  chan::Receiver<HudMessage> messages;
  Clock::duration show_delay = std::chrono::milliseconds(150);  // hold.min_hold_ms at start-up
  SharedSettings settings;
  std::shared_ptr<platform::Desktop> desktop;
  platform::WindowHandle window = 0;
  const Clock* clock = nullptr;
  std::stop_token stop;  // a stop closes `messages`, which ends run_hud
};

inline constexpr std::int32_t kHudMargin = 56;
inline constexpr auto kHudFocusCheck = std::chrono::milliseconds(250);
inline constexpr auto kHudProblemHold = std::chrono::seconds(6);

// The thread body; returns when every sender of the queue is gone.
void run_hud(HudContext ctx);

// Shows the overlay and answers the foreground window seen just before.
platform::WindowHandle show_hud(platform::Desktop& desktop, platform::WindowHandle window);
void hide_hud(platform::Desktop& desktop, platform::WindowHandle window);
void check_hud_focus(platform::Desktop& desktop, platform::WindowHandle window, platform::WindowHandle before);

}  // namespace kivo::dictation
