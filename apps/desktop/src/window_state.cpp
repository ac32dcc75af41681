// The main window remembers where it was: restored at start when the rectangle still lies on a
// connected monitor, saved 600 ms after the last move or resize by kivo-window-state.
#include <algorithm>
#include <chrono>
#include <limits>

#include "kivo/core/fields.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/settings_file.hpp"
#include "kivo/shell/headless.hpp"

#include "desktop.hpp"

namespace kivo::desktop {

namespace {

constexpr std::string_view kTarget = "kivo_desktop_lib::window";
// Kept in 64 bits although the value is the 32-bit maximum, so that it can be compared with 64-bit
// sums without a cast.
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
// The smallest overlap, in both width and height, that counts as being on a monitor.
constexpr std::int32_t kMinOverlap = 64;
using namespace std::chrono_literals;
constexpr auto kQuiet = 600ms;
constexpr auto kAnswerWait = 1s;

// The work area is used, not the full monitor, so space reserved for a taskbar does not count as
// room for the window.
Rect32 work_rect(const shell::Monitor& m) {
  return rect_from(m.work_position.x, m.work_position.y, m.work_size.width, m.work_size.height);
}

// Intersects the two rectangles and asks for the minimum overlap on both axes. With a work area
// 1920 wide, a window from 1900 to 2700 overlaps by 20 and is refused; one from 1800 overlaps by
// 120 and passes if the height does too. Without overlap the difference is negative, which also
// refuses. A window narrower or lower than the minimum never passes.
bool accepts(const Rect32& work, const Rect32& r) {
  const std::int64_t l = std::max(work.left, r.left), t = std::max(work.top, r.top);
  const std::int64_t rr = std::min(work.right, r.right), b = std::min(work.bottom, r.bottom);
  return rr - l >= kMinOverlap && b - t >= kMinOverlap;
}

// What the main thread reads of the window: a rectangle, maximised, or nothing.
struct Reading {
  enum class Kind { rectangle, maximised, nothing } kind = Kind::nothing;
  Rect32 rect;
};

// A minimised window gives no reading, so its temporary place is never saved. A maximised one
// gives no rectangle, so the caller can keep the last normal one. If either question fails, the
// code goes on as if the answer were no; a failed position or size gives no reading.
Reading read_window(const shell::Window& w) {
  auto mini = w.is_minimized();
  if (mini && *mini) return {};
  auto maxi = w.is_maximized();
  if (maxi && *maxi) return {Reading::Kind::maximised, {}};
  auto pos = w.outer_position();
  auto size = w.inner_size();
  if (!pos || !size) return {};
  return {Reading::Kind::rectangle, rect_from(pos->x, pos->y, size->width, size->height)};
}

}  // namespace

// Builds the edges in 64 bits and caps right and bottom at the 32-bit maximum, so a huge size or a
// far position cannot wrap round to a negative edge. For x 2147483000 and width 1000 the right
// edge becomes 2147483647, which leaves a width of 647.
Rect32 rect_from(std::int32_t x, std::int32_t y, std::uint64_t width, std::uint64_t height) {
  const std::int64_t w = std::min<std::uint64_t>(width, kMax), h = std::min<std::uint64_t>(height, kMax);
  return {x, y, static_cast<std::int32_t>(std::min(std::int64_t(x) + w, kMax)),
          static_cast<std::int32_t>(std::min(std::int64_t(y) + h, kMax))};
}

// Only logs; the window is not changed. It returns silently if the window is not maximised or if
// the state, monitor, position or size cannot be read.
void check_maximised_work_area(const shell::Window& window) {
  auto maxi = window.is_maximized();
  if (!maxi || !*maxi) return;
  auto mon = window.current_monitor();
  if (!mon || !*mon) return;
  const Rect32 work = work_rect(**mon);
  auto pos = window.inner_position();
  auto size = window.inner_size();
  if (!pos || !size) return;
  const Rect32 c = rect_from(pos->x, pos->y, size->width, size->height);
  // The largest distance by which any side passes the work area; negative or zero on all sides
  // means inside. A client bottom of 1080 over a work bottom of 1040 gives 40 and is logged as an
  // error, while a single pixel is tolerated.
  const std::int64_t overshoot = std::max({std::int64_t(work.left) - c.left, std::int64_t(work.top) - c.top,
                                           std::int64_t(c.right) - work.right, std::int64_t(c.bottom) - work.bottom});
  const double scale = (*mon)->scale_factor;
  if (overshoot <= 1) {
    log::debug("maximised inside the work area",
               {{"client_right", c.right},
                {"client_bottom", c.bottom},
                {"work_right", work.right},
                {"work_bottom", work.bottom},
                {"scale", scale}},
               kTarget);
  } else {
    log::error("the maximised window is outside the monitor work area and is covering the taskbar",
               {{"overshoot", overshoot},
                {"client_left", c.left},
                {"client_top", c.top},
                {"client_right", c.right},
                {"client_bottom", c.bottom},
                {"work_left", work.left},
                {"work_top", work.top},
                {"work_right", work.right},
                {"work_bottom", work.bottom},
                {"scale", scale}},
               kTarget);
  }
}

namespace {

void apply_saved_rectangle(const shell::Window& window, const WindowState& saved) {
  // One missing or zero value drops the whole saved state, including the maximised flag, because
  // the return comes before maximise.
  if (!saved.x || !saved.y || !saved.width || !saved.height || *saved.width == 0 || *saved.height == 0) {
    log::debug("no saved window rectangle; opening centred", {}, kTarget);
    return;
  }
  const Rect32 rect = rect_from(*saved.x, *saved.y, *saved.width, *saved.height);
  std::vector<shell::Monitor> monitors;
  if (auto list = window.available_monitors()) {
    monitors = std::move(*list);
  } else {
    // A failed listing leaves the list empty, so no monitor accepts the rectangle and the primary
    // monitor is tried next.
    log::warn("could not enumerate monitors", {{"error", list.error().text}}, kTarget);
  }
  std::optional<Rect32> apply;
  for (const auto& m : monitors)
    if (accepts(work_rect(m), rect)) {
      apply = rect;
      break;
    }
  if (!apply) {
    std::optional<shell::Monitor> primary;
    if (auto p = window.primary_monitor()) {
      primary = *p;
    } else {
      log::warn("could not resolve the primary monitor", {{"error", p.error().text}}, kTarget);
    }
    if (!primary) {
      log::warn("the saved window position is on no current monitor and no primary monitor answered",
                {{"x", *saved.x}, {"y", *saved.y}, {"width", *saved.width}, {"height", *saved.height}}, kTarget);
      return;
    }
    const Rect32 work = work_rect(*primary);
    const std::int64_t ww = std::int64_t(work.right) - work.left, wh = std::int64_t(work.bottom) - work.top;
    // The saved size is kept but cut to the work area, then centred. On a work area of 1920 by
    // 1040 at 0, 0, a saved 2560 by 800 becomes 1920 by 800 with left 0 and top 120. Because the
    // size never exceeds the area, the halved remainder is never negative for a normal work area.
    const std::int64_t w = std::min<std::int64_t>(std::int64_t(rect.right) - rect.left, ww);
    const std::int64_t h = std::min<std::int64_t>(std::int64_t(rect.bottom) - rect.top, wh);
    const std::int32_t left = static_cast<std::int32_t>(work.left + (ww - w) / 2);
    const std::int32_t top = static_cast<std::int32_t>(work.top + (wh - h) / 2);
    apply = rect_from(left, top, static_cast<std::uint64_t>(std::max<std::int64_t>(w, 0)),
                      static_cast<std::uint64_t>(std::max<std::int64_t>(h, 0)));
    log::info("the saved window position is on no monitor that is connected now; centring",
              {{"saved_x", *saved.x}, {"saved_y", *saved.y}, {"new_x", left}, {"new_y", top}}, kTarget);
  }
  const std::int64_t width = std::int64_t(apply->right) - apply->left;
  const std::int64_t height = std::int64_t(apply->bottom) - apply->top;
  // Position, size and maximise are tried separately: a failure is logged and the next step still
  // runs. Maximise comes last, so the normal rectangle is already set when the window grows.
  if (auto r = window.set_position({apply->left, apply->top}); !r)
    log::warn("could not restore the window position", {{"error", r.error().text}}, kTarget);
  if (auto r = window.set_size({static_cast<std::uint32_t>(std::max<std::int64_t>(width, 1)),
                                static_cast<std::uint32_t>(std::max<std::int64_t>(height, 1))});
      !r)
    log::warn("could not restore the window size", {{"error", r.error().text}}, kTarget);
  if (saved.maximized) {
    if (auto r = window.maximize(); !r)
      log::warn("could not restore the maximised state", {{"error", r.error().text}}, kTarget);
    else
      check_maximised_work_area(window);
  }
  log::info("window restored",
            {{"x", apply->left},
             {"y", apply->top},
             {"width", width},
             {"height", height},
             {"maximized", saved.maximized},
             {"monitors", monitors.size()}},
            kTarget);
}

}  // namespace

void restore_main_window(const shell::AppHandle& app, const shell::Window& window, const WindowState& saved,
                         const Clock& clock) {
  apply_saved_rectangle(window, saved);
  // Room for one request is enough because a request carries no data: the thread reads the window
  // itself when it gets round to it.
  auto [tx, rx] = chan::bounded<std::monostate>(1);
  AppState& state = app.state<AppState>();
  // The saved state becomes the first comparison value, so a window that had to be centred differs
  // from it and is written after the next event. The clock is passed as a pointer and must outlive
  // the thread.
  auto ctx = std::make_shared<WindowStateContext>(
      WindowStateContext{app, window, state.settings, state.config_path, std::move(rx), saved, &clock});
  // The context is moved out of the shared pointer when the thread starts, so this function may
  // run only once.
  auto t = shell::spawn_thread(app, state.threads, "kivo-window-state",
                               [ctx](std::stop_token stop) { run_window_state_thread(std::move(*ctx), stop); });
  if (!t)
    log::error("cannot spawn the window state thread; the window will not remember where it was",
               {{"error", t.error().message()}}, kTarget);
  // Registered even if the thread could not start: sends then fail and are ignored, but the check
  // after a resize still works. The sender lives in this handler, and try_send keeps the window's
  // event handling from blocking.
  window.on_window_event([tx = std::move(tx)](const shell::Window& w, const shell::WindowEvent& e) {
    if (e.kind != shell::WindowEventKind::moved && e.kind != shell::WindowEventKind::resized) return;
    // one pending save request is enough: a full queue already holds one.
    (void)tx.try_send(std::monostate{});
    if (e.kind == shell::WindowEventKind::resized) check_maximised_work_area(w);
  });
}

void run_window_state_thread(WindowStateContext ctx, std::stop_token stop) {
  // A stop closes the notifications: the thread ends as it does when the window goes.
  const std::stop_callback close_notifications(stop, [&ctx] { ctx.notifications.close(); });
  const Clock& clock = *ctx.clock;
  for (;;) {
    // Idle until the window moves or is resized.
    if (!ctx.notifications.recv()) break;
    // Debounce: 600 ms after the last notification.
    bool closed = false;
    for (;;) {
      // Each notification starts the wait afresh: with events at 0, 200 and 500 ms the window is
      // read at about 1100 ms, and a long drag is read once, after it ends. A timeout leaves the
      // loop to read; a closed channel ends the thread without reading.
      auto r = ctx.notifications.recv_timeout(kQuiet, clock);
      if (r) continue;
      if (r.error() == chan::RecvError::disconnected) closed = true;
      break;
    }
    if (closed) break;
    // Read the window's state on the main thread.
    auto [atx, arx] = chan::bounded<Reading>(1);
    // The closure takes its own copy of the window and the sending end, since it may still run
    // after this round has given up.
    shell::Window window = ctx.window;
    auto posted =
        // the reader gave up waiting (its own time-out) or has the reading already.
        ctx.app.run_on_main_thread([window, atx = std::move(atx)] { (void)atx.try_send(read_window(window)); });
    if (!posted) {
      log::debug("the main thread is gone; the window position was not read", {{"error", posted.error().text}},
                 kTarget);
      continue;
    }
    // The wait is bounded so that a busy main thread cannot hold this one for longer than a
    // second. After a timeout the round is dropped, and the next move or resize starts another.
    auto reading = arx.recv_timeout(kAnswerWait, clock);
    if (!reading) {
      log::debug("the main thread did not answer; the window position was not read", {}, kTarget);
      continue;
    }
    if (reading->kind == Reading::Kind::nothing) continue;
    // The new state.
    WindowState next = ctx.last_saved;
    // Starting from the last saved state lets a maximised reading change the flag alone. If 100,
    // 80 and 1200 by 800 were saved, maximising keeps those four values, and the next start has a
    // normal rectangle to set before it maximises.
    if (reading->kind == Reading::Kind::rectangle) {
      const Rect32& r = reading->rect;
      next.x = r.left;
      next.y = r.top;
      next.width = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t(r.right) - r.left, 0));
      next.height = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t(r.bottom) - r.top, 0));
      next.maximized = false;
    } else {
      next.maximized = true;
    }
    // Unchanged: nothing to write.
    if (next == ctx.last_saved) continue;
    // Into the settings and the file, under the settings lock.
    ctx.settings->with([&](Settings& s) {
      s.window = next;
      auto onfile = load_settings(ctx.config_path);
      if (!onfile) {
        log::warn("config.toml could not be re-read; the window position was not saved",
                  {{"error", onfile.error().message()}}, kTarget);
      } else {
        onfile->window = next;
        if (auto saved = save_settings(*onfile, ctx.config_path)) {
          log::debug("window position saved", log_fields(next), kTarget);
        } else {
          log::warn("could not save the window position", {{"error", saved.error().message()}}, kTarget);
        }
      }
    });
    ctx.last_saved = next;
  }
  log::debug("window state thread stopped", {}, kTarget);
}

}  // namespace kivo::desktop
