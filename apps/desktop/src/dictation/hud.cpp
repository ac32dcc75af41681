// The overlay's visibility: shown once a dictation has lasted the shortest counted hold, hidden when
// it is over, held up for 6 s by a problem, and checked for stolen focus after each show.
#include "dictation/hud.hpp"

#include <fmt/format.h>

#include "kivo/core/log.hpp"
#include "kivo/platform/window.hpp"

namespace kivo::dictation {

namespace {

std::string hex(platform::WindowHandle h) { return fmt::format("0x{:x}", static_cast<std::uint64_t>(h)); }

// Local to run_hud and changed only on its thread, so it needs no lock. An empty time point means
// that nothing of that kind is scheduled.
struct HudState {
  bool shown = false;
  std::optional<Clock::time_point> show_at, focus_check_at, hide_at;
  platform::WindowHandle foreground_before = 0;
};

// Applies a dictation state, not a problem. States that arrive while hide_at is set are dropped,
// not kept for later, so even an idle leaves the notice up until its time runs out.
void apply_state(HudContext& ctx, HudState& st, HudMessage m, Clock::time_point now) {
  if (st.hide_at) return;  // a problem notice is up
  if (m == static_cast<HudMessage>(DictationState::idle)) {
    // Idle also cancels a show that is still pending: a dictation that ends before show_at never
    // puts the overlay on screen.
    st.focus_check_at.reset();
    if (st.shown) hide_hud(*ctx.desktop, ctx.window);
    st.shown = false;
    st.show_at.reset();
    st.hide_at.reset();
    return;
  }
  // The setting is read under its lock; no window is touched while it is held.
  const bool enabled = ctx.settings->with([](Settings& s) { return s.hud_enabled; });
  // Only the first active state starts the delay. If one state arrives at t and another 50 ms
  // later, show_at stays t + show_delay. Turning the setting off stops new shows but does not hide
  // an overlay that is already up.
  if (enabled && !st.shown && !st.show_at) st.show_at = now + ctx.show_delay;
}

}  // namespace

platform::WindowHandle show_hud(platform::Desktop& desktop, platform::WindowHandle window) {
  // Read before the overlay is placed; afterwards it could already be the overlay itself, and the
  // later focus check would have nothing to compare with.
  const platform::WindowHandle before = desktop.foreground_window();
  if (auto r = platform::place_overlay_window(desktop, window, kHudMargin); !r) {
    log::warn("could not show the hud", {{"error", r.error().message()}});
    return before;
  }
  if (!(desktop.window_ex_style(window) & platform::kWsExNoactivate)) {
    log::error("the hud lost WS_EX_NOACTIVATE and can now steal focus");
  }
  check_hud_focus(desktop, window, before);
  return before;
}

void hide_hud(platform::Desktop& desktop, platform::WindowHandle window) {
  platform::hide_overlay_window(desktop, window);
}

void check_hud_focus(platform::Desktop& desktop, platform::WindowHandle window, platform::WindowHandle before) {
  const platform::WindowHandle now = desktop.foreground_window();
  // The overlay's own window is tested first, since that is the case that costs the caret. A
  // `before` of 0 gives nothing to compare, so it is not reported as a change.
  if (now == window) {
    log::error("the hud took the foreground; the caret is gone and injection will miss");
  } else if (before != 0 && before != now) {
    log::debug("the foreground window changed while the hud was up", {{"expected", hex(before)}, {"actual", hex(now)}});
  } else {
    log::debug("focus intact");
  }
}

void run_hud(HudContext ctx) {
  // Closing the channel wakes a blocked receive, which then ends the loop as disconnected. If stop
  // was requested earlier, the callback runs right here.
  const std::stop_callback close_messages(ctx.stop, [&ctx] { ctx.messages.close(); });
  const Clock& clock = ctx.clock ? *ctx.clock : system_clock();
  HudState st;
  auto apply_received = [&](HudMessage m) {
    const auto now = clock.now();
    // A problem skips both the show delay and the hud_enabled setting. A repeat only moves the
    // end: problems at 10 s and 13 s keep the overlay up until 19 s.
    if (m == kHudProblem) {
      if (!st.shown) {
        st.foreground_before = show_hud(*ctx.desktop, ctx.window);
        st.focus_check_at = now + kHudFocusCheck;
      }
      st.hide_at = now + kHudProblemHold;
      st.shown = true;
      st.show_at.reset();
    } else {
      apply_state(ctx, st, m, now);
    }
  };
  for (;;) {
    // The earliest scheduled instant bounds the wait; with none set, the thread sleeps until a
    // message comes.
    std::optional<Clock::time_point> due;
    for (auto t : {st.show_at, st.focus_check_at, st.hide_at})
      if (t && (!due || *t < *due)) due = t;
    std::expected<HudMessage, chan::RecvError> msg = due ? ctx.messages.recv_until(*due, clock) : ctx.messages.recv();
    if (msg) {
      apply_received(*msg);
      continue;
    }
    if (msg.error() == chan::RecvError::disconnected) break;
    // Timed out: take what is queued, then handle at most one due instant.
    while (auto queued = ctx.messages.try_recv()) {
      if (*queued == kHudProblem)
        st.hide_at = clock.now() + kHudProblemHold;
      else
        apply_state(ctx, st, *queued, clock.now());
    }
    // Queued messages have been applied by now, so an idle that arrived just as show_at fell due
    // has already cancelled the show. Other instants that are due stay set and are handled on the
    // next passes.
    const auto now = clock.now();
    if (st.hide_at && *st.hide_at <= now) {
      st.hide_at.reset();
      if (st.shown) hide_hud(*ctx.desktop, ctx.window);
      st.shown = false;
    } else if (st.show_at && *st.show_at <= now) {
      st.foreground_before = show_hud(*ctx.desktop, ctx.window);
      st.focus_check_at = now + kHudFocusCheck;
      st.shown = true;
      st.show_at.reset();
    } else if (st.focus_check_at && *st.focus_check_at <= now) {
      check_hud_focus(*ctx.desktop, ctx.window, st.foreground_before);
      st.focus_check_at.reset();
    }
  }
  // Stopping can come in the middle of a dictation or notice, so an overlay still up is taken down
  // here.
  if (st.shown) hide_hud(*ctx.desktop, ctx.window);
  log::info("hud thread stopped");
}

}  // namespace kivo::dictation
