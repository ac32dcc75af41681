// The headless shell: window, tray and monitor records behind one lock, and a real event loop that
// serves a queue of work on the thread that runs it.
#include "kivo/shell/shell.hpp"

#include <algorithm>
#include <future>
#include <thread>

#include <fnmatch.h>

#include "kivo/core/log.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/shell/headless.hpp"

#include "core.hpp"

namespace kivo::shell {

// To be called with the records held. The shared pointer keeps the state alive after they are
// released. A closed window has left the list, so it is not found and its label is free again.
std::shared_ptr<Window::State> find_window(const Core::Records& r, std::string_view label) {
  for (auto& w : r.windows)
    if (w->label == label) return w;
  return nullptr;
}

// Runs on the loop's thread for events sent through queue_window_event. The handlers are copied
// under the lock and called outside it, so that they may call Window methods, which take the lock
// themselves. A handler added during delivery first hears the next event.
void deliver_window_event(const std::shared_ptr<Core>& core, const std::shared_ptr<Window::State>& w, WindowEvent ev) {
  std::vector<WindowEventHandler> handlers;
  const bool destroyed = core->records.with([&](const Core::Records&) {
    if (w->destroyed) return true;
    handlers = w->handlers;
    return false;
  });
  if (destroyed) return;
  Window win(w);
  // The flag is shared, so a handler that prevents the close through a copy of the event is still
  // heard. Other kinds have no flag, which is why the kind is tested again before it is read.
  if (ev.kind == WindowEventKind::close_requested) ev.prevented_ = std::make_shared<bool>(false);
  if (core->window_hook) core->window_hook(win, ev);
  for (auto& h : handlers) h(win, ev);
  if (ev.kind == WindowEventKind::close_requested && !*ev.prevented_) {
    // The record changes before the destroyed event goes out: a handler of that event no longer
    // finds the window in the list, and calls on it return an error. Its label can still be read.
    core->records.with([&](Core::Records& r) {
      w->destroyed = true;
      w->visible = false;
      std::erase(r.windows, w);
    });
    if (core->backend) core->backend->destroy_window(w);
    WindowEvent gone;
    gone.kind = WindowEventKind::destroyed;
    if (core->window_hook) core->window_hook(win, gone);
    for (auto& h : handlers) h(win, gone);
    // A handler may hold a Window and with it this very state. Dropping the handlers breaks the
    // circle that would keep both alive.
    core->records.with([&](Core::Records&) { w->handlers.clear(); });
  }
}

namespace {

Error err(std::string t) { return Error{std::move(t)}; }

std::shared_ptr<Core> lock_core(const std::weak_ptr<Core>& w) { return w.lock(); }

// Hands one window-system call to the backend on the main thread; nothing without a backend.
void mirror(const std::shared_ptr<Core>& core, std::function<void(Backend&)> fn) {
  if (!core->backend) return;
  auto b = core->backend;
  // Whether the loop took the call is not looked at. After the loop has ended, a change stays in
  // the record and does not reach the backend.
  core->post([b, fn = std::move(fn)] { fn(*b); });
}

// The work area is 40 pixels lower than the screen, so a window maximised here is 1920 by 1040.
// With a scale of 1.0, configured sizes equal physical ones.
Monitor default_monitor() {
  Monitor m;
  m.name = "headless-1";
  m.position = {0, 0};
  m.size = {1920, 1080};
  m.work_position = {0, 0};
  m.work_size = {1920, 1040};
  m.scale_factor = 1.0;
  return m;
}

// The monitor holding the centre of the rectangle, else the first one it overlaps.
std::optional<Monitor> monitor_for(const Core::Records& c, PhysicalPosition p, PhysicalSize s) {
  // The sums are made in 64 bits so that positions near the limits do not overflow. A window at x
  // 1800 with a width of 400 has its centre at 2000, so it belongs to a monitor that starts at
  // 1920 although its left edge is on the one before.
  const std::int64_t cx = std::int64_t(p.x) + s.width / 2, cy = std::int64_t(p.y) + s.height / 2;
  for (const auto& m : c.monitors) {
    // The right and bottom edges are left out, so a centre on the border of two adjoining monitors
    // belongs to one of them.
    if (cx >= m.position.x && cx < std::int64_t(m.position.x) + m.size.width && cy >= m.position.y &&
        cy < std::int64_t(m.position.y) + m.size.height)
      return m;
  }
  for (const auto& m : c.monitors) {
    // The overlap runs from the larger of the two starts to the smaller of the two ends.
    // Rectangles that merely touch give l equal to r and do not count. The order of the list
    // decides, not the size of the overlap.
    const std::int64_t l = std::max<std::int64_t>(p.x, m.position.x);
    const std::int64_t r =
        std::min<std::int64_t>(std::int64_t(p.x) + s.width, std::int64_t(m.position.x) + m.size.width);
    const std::int64_t t = std::max<std::int64_t>(p.y, m.position.y);
    const std::int64_t b =
        std::min<std::int64_t>(std::int64_t(p.y) + s.height, std::int64_t(m.position.y) + m.size.height);
    if (l < r && t < b) return m;
  }
  return std::nullopt;
}

// The event is queued, not delivered in place, so handlers run on the loop's thread and after the
// caller has let go of the records.
void queue_window_event(const std::shared_ptr<Core>& core, const std::shared_ptr<Window::State>& w, WindowEvent ev) {
  core->post([core, w, ev] { deliver_window_event(core, w, ev); });
}

// The position and size go with the event as they were read under the lock.
void queue_moved(const std::shared_ptr<Core>& core, const std::shared_ptr<Window::State>& w, PhysicalPosition p) {
  WindowEvent ev;
  ev.kind = WindowEventKind::moved;
  ev.position = p;
  queue_window_event(core, w, ev);
}

void queue_resized(const std::shared_ptr<Core>& core, const std::shared_ptr<Window::State>& w, PhysicalSize s) {
  WindowEvent ev;
  ev.kind = WindowEventKind::resized;
  ev.size = s;
  queue_window_event(core, w, ev);
}

// To be called with the records held. If trays share an id, the one made first is found.
std::shared_ptr<TrayIcon::State> find_tray(const Core::Records& c, std::string_view id) {
  for (auto& t : c.trays)
    if (t->id == id) return t;
  return nullptr;
}

void deliver_run_event(const std::shared_ptr<Core>& core, RunEvent ev) {
  if (core->run_hook) core->run_hook(AppHandle(core), ev);
}

// Asks first, then ends the queue, then tells. exit(3) sends exit_requested with 3, ends the queue
// with 3, sends exit with 3, and run returns 3. Without a code the hook sees none in
// exit_requested, and the exit code is 0. A hook that prevents it leaves everything as it was.
void exit_task(const std::shared_ptr<Core>& core, std::optional<int> code) {
  RunEvent ev;
  ev.kind = RunEventKind::exit_requested;
  ev.code = code;
  ev.prevented_ = std::make_shared<bool>(false);
  deliver_run_event(core, ev);
  if (*ev.prevented_) return;
  // The end, the code and the dropping of waiting tasks are one step under the queue's lock, so
  // the loop cannot see the end without its code. Tasks still waiting do not run, and the exit
  // event is delivered directly for the same reason.
  core->queue.with([&](Core::Queue& q) {
    q.ended = true;
    q.exit_code = code.value_or(0);
    q.tasks.clear();
  });
  RunEvent done;
  done.kind = RunEventKind::exit;
  done.code = code.value_or(0);
  deliver_run_event(core, done);
}

}  // namespace

// ---- Window ----

const std::string& Window::label() const { return s_->label; }

// Gives the method a local core, which also keeps the application alive for the length of the
// call, or returns an error from the method. A window refers to the application weakly, so a
// Window kept too long does not hold it.
#define KIVO_WINDOW_CORE()         \
  auto core = lock_core(s_->core); \
  if (!core) return std::unexpected(err("the application is gone"))

namespace {
// The error of a call on a destroyed window (looked at under the records' lock).
std::unexpected<Error> destroyed_error(const Window::State& s) {
  return std::unexpected(err("the window " + s.label + " was destroyed"));
}
}  // namespace

Result<NativeHandle> Window::native_handle() const {
  KIVO_WINDOW_CORE();
  return core->records.with([&](const Core::Records& r) -> Result<NativeHandle> {
    if (s_->destroyed) return destroyed_error(*s_);
    // The faults are set through Headless::change_faults and make chosen calls fail on purpose,
    // here by the window's label. They are looked at under the same lock as the record.
    if (r.faults.native_handle.contains(s_->label))
      return std::unexpected(err("the window " + s_->label + " has no native handle"));
    return s_->handle;
  });
}
Result<PhysicalPosition> Window::outer_position() const {
  KIVO_WINDOW_CORE();
  return core->records.with([&](const Core::Records&) -> Result<PhysicalPosition> {
    if (s_->destroyed) return destroyed_error(*s_);
    return s_->position;
  });
}
// The same as outer_position: the record holds one position and no frame around the content.
Result<PhysicalPosition> Window::inner_position() const {
  KIVO_WINDOW_CORE();
  return core->records.with([&](const Core::Records&) -> Result<PhysicalPosition> {
    if (s_->destroyed) return destroyed_error(*s_);
    return s_->position;
  });
}
Result<PhysicalSize> Window::inner_size() const {
  KIVO_WINDOW_CORE();
  return core->records.with([&](const Core::Records&) -> Result<PhysicalSize> {
    if (s_->destroyed) return destroyed_error(*s_);
    return s_->size;
  });
}
Result<bool> Window::is_minimized() const {
  KIVO_WINDOW_CORE();
  return core->records.with([&](const Core::Records&) -> Result<bool> {
    if (s_->destroyed) return destroyed_error(*s_);
    return s_->minimized;
  });
}
Result<bool> Window::is_maximized() const {
  KIVO_WINDOW_CORE();
  return core->records.with([&](const Core::Records&) -> Result<bool> {
    if (s_->destroyed) return destroyed_error(*s_);
    return s_->maximized;
  });
}
Result<bool> Window::is_visible() const {
  KIVO_WINDOW_CORE();
  return core->records.with([&](const Core::Records&) -> Result<bool> {
    if (s_->destroyed) return destroyed_error(*s_);
    return s_->visible;
  });
}
// Worked out from the recorded rectangle at each call. A window outside every monitor gives an
// empty optional, which is no error.
Result<std::optional<Monitor>> Window::current_monitor() const {
  KIVO_WINDOW_CORE();
  return core->records.with([&](const Core::Records& r) -> Result<std::optional<Monitor>> {
    if (s_->destroyed) return destroyed_error(*s_);
    if (r.faults.monitors) return std::unexpected(err("the monitors cannot be listed"));
    return monitor_for(r, s_->position, s_->size);
  });
}
Result<std::optional<Monitor>> Window::primary_monitor() const {
  KIVO_WINDOW_CORE();
  return core->records.with([&](const Core::Records& r) -> Result<std::optional<Monitor>> {
    if (s_->destroyed) return destroyed_error(*s_);
    if (r.faults.primary_monitor) return std::unexpected(err("the primary monitor cannot be read"));
    // set_monitors stores the index as given, so it may be missing or lie past the end of the
    // list. Both count as having no primary monitor.
    if (!r.primary || *r.primary >= r.monitors.size()) return std::optional<Monitor>{};
    return std::optional<Monitor>(r.monitors[*r.primary]);
  });
}
Result<std::vector<Monitor>> Window::available_monitors() const {
  KIVO_WINDOW_CORE();
  return core->records.with([&](const Core::Records& r) -> Result<std::vector<Monitor>> {
    if (s_->destroyed) return destroyed_error(*s_);
    if (r.faults.monitors) return std::unexpected(err("the monitors cannot be listed"));
    return r.monitors;
  });
}
// The record changes first, so outer_position gives the new place as soon as this returns. With a
// backend the move is handed on and no event is queued here; without one this method queues the
// moved event itself.
Result<void> Window::set_position(PhysicalPosition p) const {
  KIVO_WINDOW_CORE();
  auto set = core->records.with([&](const Core::Records& r) -> Result<void> {
    if (s_->destroyed) return destroyed_error(*s_);
    if (r.faults.set_position) return std::unexpected(err("the window cannot be moved"));
    s_->position = p;
    return {};
  });
  if (!set) return set;
  if (core->backend) {
    mirror(core, [w = s_, p](Backend& b) { b.move(w, p); });
    return {};
  }
  queue_moved(core, s_, p);
  return {};
}
// Works as set_position does: record first, then either the backend or a resized event.
Result<void> Window::set_size(PhysicalSize s) const {
  KIVO_WINDOW_CORE();
  auto set = core->records.with([&](const Core::Records& r) -> Result<void> {
    if (s_->destroyed) return destroyed_error(*s_);
    if (r.faults.set_size) return std::unexpected(err("the window cannot be resized"));
    s_->size = s;
    return {};
  });
  if (!set) return set;
  if (core->backend) {
    mirror(core, [w = s_, s](Backend& b) { b.resize(w, s); });
    return {};
  }
  queue_resized(core, s_, s);
  return {};
}
// The decision is made under the lock and acted on after it, since both ways post to the loop.
// With a backend the record is left alone here. Without one, the rectangle is changed here and
// both events follow.
Result<void> Window::maximize() const {
  KIVO_WINDOW_CORE();
  enum class Then { nothing, mirror, queue };
  PhysicalPosition position;
  PhysicalSize size;
  auto then = core->records.with([&](const Core::Records& r) -> Result<Then> {
    if (s_->destroyed) return destroyed_error(*s_);
    if (r.faults.maximize) return std::unexpected(err("the window cannot be maximised"));
    // A second call must not go on: it would save the maximised rectangle as the one to go back
    // to.
    if (s_->maximized) return Then::nothing;
    if (core->backend) return Then::mirror;
    auto mon = monitor_for(r, s_->position, s_->size);
    // A window that touches no monitor goes to the primary one, or to the first if none is set.
    // The remainder keeps the index inside the list: a primary of 5 with two monitors takes number
    // 1.
    if (!mon && !r.monitors.empty()) mon = r.monitors[r.primary.value_or(0) % r.monitors.size()];
    // Saved before the rectangle is overwritten; Headless::unmaximize_window puts these values
    // back.
    s_->restore_position = s_->position;
    s_->restore_size = s_->size;
    s_->maximized = true;
    s_->minimized = false;
    if (mon) {
      // The window goes past the work area by o on each side. On a work area of 1920 by 1040 at
      // the origin, an o of 8 gives the position (-8, -8) and the size 1936 by 1056. The max keeps
      // a negative o from becoming a huge unsigned size.
      const std::int32_t o = r.overshoot;
      s_->position = {mon->work_position.x - o, mon->work_position.y - o};
      s_->size = {mon->work_size.width + 2u * std::uint32_t(std::max(o, 0)),
                  mon->work_size.height + 2u * std::uint32_t(std::max(o, 0))};
    }
    // Copied out so that the events carry this rectangle even if another thread changes the record
    // before they are queued.
    position = s_->position;
    size = s_->size;
    return Then::queue;
  });
  if (!then) return std::unexpected(then.error());
  if (*then == Then::mirror) mirror(core, [w = s_](Backend& b) { b.maximize(w); });
  if (*then == Then::queue) {
    queue_moved(core, s_, position);
    queue_resized(core, s_, size);
  }
  return {};
}
// Changes neither visibility nor focus and queues no event. mirror does nothing without a backend,
// so no test is needed here.
Result<void> Window::unminimize() const {
  KIVO_WINDOW_CORE();
  auto set = core->records.with([&](const Core::Records&) -> Result<void> {
    if (s_->destroyed) return destroyed_error(*s_);
    s_->minimized = false;
    return {};
  });
  if (!set) return set;
  mirror(core, [w = s_](Backend& b) { b.unminimize(w); });
  return {};
}
Result<void> Window::show() const {
  KIVO_WINDOW_CORE();
  auto set = core->records.with([&](const Core::Records&) -> Result<void> {
    if (s_->destroyed) return destroyed_error(*s_);
    s_->visible = true;
    return {};
  });
  if (!set) return set;
  mirror(core, [w = s_](Backend& b) { b.show(w); });
  return {};
}
// A hidden window gives up the focus too. No other window gets it in its place, so focused_window
// may then return nothing.
Result<void> Window::hide() const {
  KIVO_WINDOW_CORE();
  auto set = core->records.with([&](const Core::Records& r) -> Result<void> {
    if (s_->destroyed) return destroyed_error(*s_);
    if (r.faults.hide) return std::unexpected(err("the window cannot be hidden"));
    s_->visible = false;
    s_->focused = false;
    return {};
  });
  if (!set) return set;
  mirror(core, [w = s_](Backend& b) { b.hide(w); });
  return {};
}
Result<void> Window::set_focus() const {
  KIVO_WINDOW_CORE();
  auto set = core->records.with([&](const Core::Records& r) -> Result<void> {
    if (s_->destroyed) return destroyed_error(*s_);
    // Cleared for all windows first and set afterwards. This window is in the list as well, so the
    // other order would take the focus away from it again.
    for (auto& w : r.windows) w->focused = false;
    s_->focused = true;
    return {};
  });
  if (!set) return set;
  mirror(core, [w = s_](Backend& b) { b.set_focus(w); });
  return {};
}
#undef KIVO_WINDOW_CORE

// After the application is gone the handler is dropped without a word. A handler added to a living
// window is called from the next delivered event on, after the builder's window hook and in the
// order of adding.
void Window::on_window_event(WindowEventHandler handler) const {
  auto core = lock_core(s_->core);
  if (!core) return;
  core->records.with([&](Core::Records&) { s_->handlers.push_back(std::move(handler)); });
}

// The event goes to every listener and every page that asked for it, not just to the page in this
// window.
Result<void> Window::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  return app_handle().emit(event, payload);
}

AppHandle Window::app_handle() const { return AppHandle(lock_core(s_->core)); }

// ---- Menu items and tray ----

const std::string& MenuItem::id() const { return s_->id; }
// Returns a copy, because another thread may change the text as soon as the lock is released.
std::string MenuItem::text() const {
  return s_->look.with([](const MenuItem::State::Look& l) { return l.text; });
}
bool MenuItem::is_enabled() const {
  return s_->look.with([](const MenuItem::State::Look& l) { return l.enabled; });
}
// The look changes even when the application is gone or has no backend. The backend is handed the
// item and not the text, so after two quick changes both updates can find the latest one.
Result<void> MenuItem::set_text(std::string text) const {
  s_->look.with([&](MenuItem::State::Look& l) { l.text = std::move(text); });
  if (auto core = s_->core.lock()) mirror(core, [m = s_](Backend& b) { b.update_menu_item(m); });
  return {};
}
Result<void> MenuItem::set_enabled(bool enabled) const {
  s_->look.with([&](MenuItem::State::Look& l) { l.enabled = enabled; });
  if (auto core = s_->core.lock()) mirror(core, [m = s_](Backend& b) { b.update_menu_item(m); });
  return {};
}

const std::string& TrayIcon::id() const { return s_->id; }
// An empty optional leaves the tray without a tooltip. As with menu items, the backend gets the
// tray's state and not the new value.
Result<void> TrayIcon::set_tooltip(std::optional<std::string> tooltip) const {
  s_->look.with([&](TrayIcon::State::Look& l) { l.tooltip = std::move(tooltip); });
  if (auto core = s_->core.lock()) mirror(core, [t = s_](Backend& b) { b.update_tray(t); });
  return {};
}
Result<void> TrayIcon::set_icon(Image image) const {
  s_->look.with([&](TrayIcon::State::Look& l) { l.icon = std::move(image); });
  if (auto core = s_->core.lock()) mirror(core, [t = s_](Backend& b) { b.update_tray(t); });
  return {};
}
std::optional<std::string> TrayIcon::tooltip() const {
  return s_->look.with([](const TrayIcon::State::Look& l) { return l.tooltip; });
}

// ---- AppHandle ----

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  return core_->records.with([&](const Core::Records& r) -> std::optional<Window> {
    if (auto w = find_window(r, label)) return Window(w);
    return std::nullopt;
  });
}

// A list as of this moment, in the order in which the windows were added. The handles stay usable,
// but a window closed later answers their calls with an error.
std::vector<Window> AppHandle::windows() const {
  return core_->records.with([](const Core::Records& r) {
    std::vector<Window> out;
    for (auto& w : r.windows) out.emplace_back(w);
    return out;
  });
}

// Makes the record, then the backend's real window if there is one, and lists the window at the
// end. A window that could not be made is thus not found by its label. A label already in the list
// is refused.
Result<Window> AppHandle::build_window(const WindowConfig& config) const {
  // On the loop's own thread the call must not wait, since the loop could not get to the work it
  // waits for. Before the start there is no loop to hand it to, so the window is built directly.
  if (core_->backend && core_->started && std::this_thread::get_id() != core_->loop_thread) {
    // Real windows are made on the loop's thread: hand the build over and wait for it.
    auto done = std::make_shared<std::promise<Result<Window>>>();
    auto fut = done->get_future();
    // The closure calls this same method on the loop's thread, where the test above no longer
    // applies. The calling thread sleeps until the loop gets to it.
    if (!core_->post([h = *this, config, done] { done->set_value(h.build_window(config)); }))
      return std::unexpected(err("the event loop has ended"));
    return fut.get();
  }
  // The record is made under the lock; the real window (a backend's) outside it, on this thread.
  auto made = core_->records.with([&](Core::Records& r) -> Result<std::shared_ptr<Window::State>> {
    if (r.faults.build_window.contains(config.label))
      return std::unexpected(err("the window " + config.label + " could not be created"));
    if (find_window(r, config.label))
      return std::unexpected(err("a window with the label " + config.label + " already exists"));
    auto w = std::make_shared<Window::State>();
    w->core = core_;
    w->label = config.label;
    w->config = config;
    // The factory runs while the records are held, so it should keep away from calls on the
    // application or its windows. A handle of 0 is its way to refuse.
    if (core_->native_factory) {
      w->handle = core_->native_factory(config);
      if (w->handle == 0) return std::unexpected(err("the window system refused the window " + config.label));
    } else {
      // Without a factory the handles are made up. The step gives each window a different one.
      w->handle = r.next_handle;
      r.next_handle += 0x10;
    }
    const Monitor* prim = nullptr;
    if (r.primary && *r.primary < r.monitors.size()) prim = &r.monitors[*r.primary];
    // The configuration is in logical units and the records are in physical pixels: 800 by 600 at
    // a scale of 1.5 becomes 1200 by 900. Fractions are cut off and a negative size becomes 0.
    // Without a usable primary monitor the scale is 1.
    const double scale = prim ? prim->scale_factor : 1.0;
    w->size = {static_cast<std::uint32_t>(std::max(0.0, config.width * scale)),
               static_cast<std::uint32_t>(std::max(0.0, config.height * scale))};
    // Both coordinates have to be given; one alone is ignored. Otherwise the window is centred:
    // 800 by 600 in a work area of 1920 by 1040 lands at (560, 220). The signed casts let a window
    // wider than the work area start to its left: a width of 2000 gives -40, where unsigned
    // arithmetic would wrap.
    if (config.x && config.y) {
      w->position = {static_cast<std::int32_t>(*config.x * scale), static_cast<std::int32_t>(*config.y * scale)};
    } else if (prim) {
      w->position = {prim->work_position.x + (std::int32_t(prim->work_size.width) - std::int32_t(w->size.width)) / 2,
                     prim->work_position.y + (std::int32_t(prim->work_size.height) - std::int32_t(w->size.height)) / 2};
    }
    w->visible = config.visible;
    // A window that starts hidden does not take the focus, whatever its configuration says.
    if (config.visible && config.focused) {
      for (auto& o : r.windows) o->focused = false;
      w->focused = true;
    }
    // With a backend the window is listed further down, once the real one exists.
    if (!core_->backend) r.windows.push_back(w);
    return w;
  });
  if (!made) return std::unexpected(made.error());
  auto w = std::move(*made);
  if (!core_->backend) return Window(w);
  auto native = core_->backend->create_window(w);
  if (!native) return std::unexpected(native.error());
  const bool taken = core_->records.with([&](Core::Records& r) {
    // A handle from the factory is kept over the backend's. If the backend gives 0, the made-up
    // one stays.
    if (!core_->native_factory && *native != 0) w->handle = *native;
    // The label is looked up again because the lock was released while the real window was made,
    // and another build may have taken the label. The later one loses and its real window is
    // destroyed.
    if (find_window(r, config.label)) return true;
    r.windows.push_back(w);
    return false;
  });
  if (taken) {
    core_->backend->destroy_window(w);
    return std::unexpected(err("a window with the label " + config.label + " already exists"));
  }
  return Window(w);
}

const Context& AppHandle::config() const { return core_->context; }

// The application keeps no list of its items; an item lives as long as a menu or a handle holds
// it.
Result<MenuItem> AppHandle::new_menu_item(std::string id, std::string text, bool enabled) const {
  if (core_->records.with([&](const Core::Records& r) { return r.faults.menu_item.contains(id); }))
    return std::unexpected(err("the menu item " + id + " could not be created"));
  auto s = std::make_shared<MenuItem::State>();
  s->core = core_;
  s->id = std::move(id);
  s->look.with([&](MenuItem::State::Look& l) {
    l.text = std::move(text);
    l.enabled = enabled;
  });
  return MenuItem(s);
}

// The items are handles on shared state, so a later set_text on one of them shows in this menu
// too.
Result<Menu> AppHandle::new_menu(std::vector<MenuItem> items) const {
  return core_->records.with([&](const Core::Records& r) -> Result<Menu> {
    if (r.faults.menu) return std::unexpected(err("the menu could not be created"));
    return Menu{std::move(items)};
  });
}

// The state is filled completely before the tray enters the list, so whoever finds it sees the
// handlers and the look in place.
Result<TrayIcon> AppHandle::build_tray_icon(TrayIconConfig config) const {
  auto s = std::make_shared<TrayIcon::State>();
  s->id = std::move(config.id);
  s->look.with([&](TrayIcon::State::Look& l) {
    l.tooltip = std::move(config.tooltip);
    l.icon = std::move(config.icon);
    l.menu = std::move(config.menu);
    l.menu_on_left_click = config.menu_on_left_click;
  });
  s->on_menu_event = std::move(config.on_menu_event);
  s->on_tray_icon_event = std::move(config.on_tray_icon_event);
  s->core = core_;
  const auto refused = [] { return std::unexpected(err("the tray icon could not be created")); };
  if (!core_->backend) {
    // Without a backend, the test of the fault and the adding are one step under the lock.
    return core_->records.with([&](Core::Records& r) -> Result<TrayIcon> {
      if (r.faults.tray_icon) return refused();
      r.trays.push_back(s);
      return TrayIcon(s);
    });
  }
  if (core_->records.with([](const Core::Records& r) { return r.faults.tray_icon; })) return refused();
  // The window system's tray is made on the main thread (the setup hook runs there), outside the lock.
  if (auto r = core_->backend->create_tray(s); !r) return std::unexpected(r.error());
  // Listed only after the backend has made it, so a refused tray leaves no entry.
  core_->records.with([&](Core::Records& r) { r.trays.push_back(s); });
  return TrayIcon(s);
}

std::optional<TrayIcon> AppHandle::tray_by_id(std::string_view id) const {
  return core_->records.with([&](const Core::Records& r) -> std::optional<TrayIcon> {
    if (auto t = find_tray(r, id)) return TrayIcon(t);
    return std::nullopt;
  });
}

// Null means that nothing of this type was stored. put_state does not replace an entry, which is
// what lets a caller keep the plain pointer.
void* AppHandle::find_state(std::type_index t) const {
  return core_->states.with([&](const auto& states) -> void* {
    auto it = states.find(t);
    return it == states.end() ? nullptr : it->second.get();
  });
}

// A second value of the same type is a programming error and ends in a panic. Replacing the first
// would leave its users with a pointer to a destroyed object.
void AppHandle::put_state(std::type_index t, std::shared_ptr<void> v, const char* name) const {
  const bool added = core_->states.with([&](auto& states) { return states.emplace(t, std::move(v)).second; });
  if (!added) kivo::panic(std::string("state already managed for the type ") + name);
}

// Rebuilds the value from the inside out with every string and key made valid, because dump()
// throws on broken UTF-8. If two keys become equal through this, the later value takes the place
// of the earlier one. Numbers, booleans and null are returned as they are.
nlohmann::ordered_json with_valid_utf8(const nlohmann::ordered_json& value) {
  using J = nlohmann::ordered_json;
  switch (value.type()) {
    case J::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return is_valid_utf8(s) ? value : J(to_valid_utf8(s));
    }
    case J::value_t::array: {
      J out = J::array();
      for (const auto& v : value) out.push_back(with_valid_utf8(v));
      return out;
    }
    case J::value_t::object: {
      J out = J::object();
      for (const auto& [k, v] : value.items()) out[to_valid_utf8(k)] = with_valid_utf8(v);
      return out;
    }
    default:
      return value;
  }
}

// Calls the listeners inside the program first, then sends to the pages. All of it happens on the
// calling thread and before this returns, so a listener has to expect any thread that emits.
Result<void> AppHandle::emit(std::string_view event, const nlohmann::ordered_json& raw) const {
  const nlohmann::ordered_json payload = with_valid_utf8(raw);
  if (core_->records.with([](const Core::Records& r) { return r.faults.emit; }))
    return std::unexpected(err("the event " + std::string(event) + " could not be emitted"));
  // Collected under the lock and called after it, so that a listener may itself listen or emit.
  // The name "*" stands for every event, and listeners are called in the order of registration.
  std::vector<EventListener> targets;
  core_->listeners.with([&](const Core::Listeners& listeners) {
    for (const auto& [name, l] : listeners)
      if (name == "*" || name == event) targets.push_back(l);
  });
  for (auto& l : targets) l(event, payload);
  std::vector<std::shared_ptr<PageSink>> pages;
  core_->pages.with([&](std::vector<std::weak_ptr<PageSink>>& all) {
    // One pass does two jobs: it drops pages that are gone and collects those that asked for this
    // event. The strong pointers keep the collected pages alive until the text has been sent,
    // outside the lock.
    std::erase_if(all, [&](const std::weak_ptr<PageSink>& w) {
      auto p = w.lock();
      if (!p) return true;
      if (p->events.with([&](const std::set<std::string>& events) { return events.contains(std::string(event)); }))
        pages.push_back(std::move(p));
      return false;
    });
  });
  if (!pages.empty()) {
    // Made once for all pages, and not at all when none of them listens.
    const std::string text = event_envelope(event, payload);
    for (auto& p : pages) p->send(text);
  }
  return {};
}

// Nothing checks for repeats: a listener registered twice for one event is called twice.
void AppHandle::listen(std::string event, EventListener listener) const {
  core_->listeners.with(
      [&](Core::Listeners& listeners) { listeners.emplace_back(std::move(event), std::move(listener)); });
}

// Returns before fn has run. Called on the main thread, it still queues fn behind the work already
// waiting and does not run it in place.
Result<void> AppHandle::run_on_main_thread(std::function<void()> fn) const {
  if (core_->records.with([](const Core::Records& r) { return r.faults.run_on_main; }))
    return std::unexpected(err("the event loop refused the closure"));
  if (!core_->post(std::move(fn))) return std::unexpected(err("the event loop has ended"));
  return {};
}

// Returns at once; the exit happens when the loop reaches the task, and the run hook may still
// prevent it. Once the loop has ended there is nothing left to stop, so the call is only logged.
void AppHandle::exit(int code) const {
  auto core = core_;
  if (!core->post([core, code] { exit_task(core, code); })) {
    log::info("exit requested after the event loop ended", {{"code", code}}, "kivo_shell");
  }
}

// Passes no code, so that the hook can tell this request from exit(0). If nobody prevents it, the
// application still ends with 0.
void AppHandle::request_exit() const {
  auto core = core_;
  core->post([core] { exit_task(core, std::nullopt); });
}

// Queues the command and returns. With a call handler set, everything goes through invoke_text;
// otherwise the task runs the invoke handler and answers on the loop's thread. An error returned
// here means the task was not taken and on_reply will not be called.
Result<void> AppHandle::invoke(std::string command, nlohmann::ordered_json args,
                               std::function<void(const CommandReply&)> on_reply, std::string window) const {
  auto core = core_;
  // A call from inside the program: no value (`{}` in C++ is null) means no arguments. A page's
  // arguments go to invoke_text as the page gave them.
  if (core->call)
    return invoke_text(std::move(command),
                       args.is_null() ? std::string("{}")
                                      : args.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                       std::move(window), std::move(on_reply));
  bool ok = core->post([core, command = std::move(command), args = std::move(args), on_reply = std::move(on_reply)] {
    CommandReply reply;
    // An exception that left the task would pass through the loop and end it. One derived from
    // std::exception is logged and becomes a failure reply.
    try {
      reply =
          core->invoke ? core->invoke(AppHandle(core), command, args) : CommandReply::failure("no command dispatcher");
    } catch (const std::exception& e) {
      log::error("a command failed with an exception", {{"command", command}, {"error", e.what()}}, "kivo_shell");
      reply = CommandReply::failure("command " + command + " failed: " + e.what());
    }
    // Cleaned here, before any receiver turns the reply into text with the strict dump().
    reply.value = with_valid_utf8(reply.value);
    if (on_reply) on_reply(reply);
  });
  if (!ok) return std::unexpected(err("the event loop has ended"));
  return {};
}

// Hands the arguments to the call handler as text, without parsing them here. The command starts
// on the loop's thread, and its answer, whichever thread it comes from, is posted back there. It
// is therefore heard in a later turn of the loop, even if the handler answers at once.
Result<void> AppHandle::invoke_text(std::string command, std::string args_json, std::string window,
                                    std::function<void(const CommandReply&)> on_reply) const {
  auto core = core_;
  bool ok = core->post([core, command = std::move(command), args = std::move(args_json), window = std::move(window),
                        on_reply = std::move(on_reply)]() mutable {
    if (!core->call) {
      if (on_reply) on_reply(CommandReply::failure("no command dispatcher"));
      return;
    }
    // Shared because two places may need it: the reply function that goes away with the call, and
    // the line below for an unknown command.
    auto shared_reply = std::make_shared<std::function<void(const CommandReply&)>>(std::move(on_reply));
    // The command name is copied into the call, not moved, since the text for an unknown command
    // needs it afterwards.
    CommandCall call{command, std::move(args), false, std::move(window), [core, shared_reply](CommandReply reply) {
                       // An error text may quote what the page sent; it reaches the page as valid UTF-8.
                       if (!reply.ok) reply.value = with_valid_utf8(reply.value);
                       // The caller hears the answer on the main thread; after the loop ended nobody listens.
                       core->post([shared_reply, reply = std::move(reply)] {
                         if (*shared_reply) (*shared_reply)(reply);
                       });
                     }};
    // false means that the handler does not know the command. It must then not use the reply
    // function as well, or the caller would hear two answers. This code already runs on the loop's
    // thread, so the reply is given directly.
    if (!core->call(AppHandle(core), std::move(call)) && *shared_reply)
      (*shared_reply)(CommandReply::failure(to_valid_utf8("Command " + command + " not found")));
  });
  if (!ok) return std::unexpected(err("the event loop has ended"));
  return {};
}

// Keeps both the parsed value and the text it came from. The order counts: the parts of a braced
// list are evaluated from left to right, so the text is parsed before it is moved away. Text that
// is not JSON throws nothing and gives a discarded value.
CommandReply CommandReply::success_json(std::string json) {
  CommandReply r{true, nlohmann::ordered_json::parse(json, nullptr, false), std::move(json)};
  return r;
}

// Prefers the text kept by success_json, which saves writing the value out again. Otherwise broken
// UTF-8 is replaced and does not throw.
std::string CommandReply::json_text() const {
  if (!text.empty()) return text;
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A stream takes precedence over the body. Pieces are added while it returns true; what it writes
// in the call that returns false is left out. piece is emptied each time, so a stream that appends
// does not repeat itself.
std::string read_uri_body(const UriResponse& response) {
  if (!response.stream) return response.body;
  std::string all, piece;
  while (response.stream(piece)) {
    all += piece;
    piece.clear();
  }
  return all;
}

// The handler is copied out of the records and called without the lock, so it may use the
// application. false means that no handler serves the scheme, and respond is then not called. The
// request belongs to the caller, so a handler that answers later must copy what it needs from it.
bool AppHandle::handle_uri_request_async(std::string_view scheme, const UriRequest& request,
                                         UriResponder respond) const {
  const auto h = core_->records.with([&](const Core::Records& r) -> std::optional<AsyncUriHandler> {
    auto it = r.schemes.find(std::string(scheme));
    if (it == r.schemes.end()) return std::nullopt;
    return it->second;
  });
  if (!h) return false;
  (*h)(*this, request, std::move(respond));
  return true;
}

// Waits for the answer of an asynchronous handler. Do not call it on the main thread if the
// handler answers through the event loop: the loop would be stuck in this wait.
std::optional<UriResponse> AppHandle::handle_uri_request(std::string_view scheme, const UriRequest& request) const {
  auto answer = std::make_shared<std::promise<UriResponse>>();
  auto future = answer->get_future();
  // Setting a promise twice throws, so a second answer is ignored. The flag and the promise are
  // shared because the responder may outlive this call.
  auto once = std::make_shared<std::once_flag>();
  if (!handle_uri_request_async(scheme, request, [answer, once](UriResponse r) {
        std::call_once(*once, [&] { answer->set_value(std::move(r)); });
      }))
    return std::nullopt;
  return future.get();
}

Headless AppHandle::headless() const { return Headless(*this); }

// ---- Builder and App ----

Builder::Builder(Context context) {
  auto core = std::make_shared<Core>();
  core->context = std::move(context);
  // Starts with one monitor, so that windows have a scale and a place before set_monitors is
  // called.
  core->records.with([](Core::Records& r) {
    r.monitors = {default_monitor()};
    r.primary = 0;
  });
  handle_ = AppHandle(core);
}

// Like the other hooks of the builder, this is later read without a lock, so it has to be set
// before the application starts. Setting it again replaces the earlier one.
Builder& Builder::setup(SetupHook hook) {
  handle_.core()->setup = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler hook) {
  handle_.core()->window_hook = std::move(hook);
  return *this;
}
// Once this is set, it serves every command, and the one given to invoke_handler is no longer
// used.
Builder& Builder::call_handler(CallHandler handler) {
  handle_.core()->call = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  handle_.core()->invoke = std::move(handler);
  return *this;
}
// Wraps the handler in an asynchronous one that answers before it returns, so requests need just
// one way to be served.
Builder& Builder::register_uri_scheme_protocol(std::string scheme, UriHandler handler) {
  return register_async_uri_scheme_protocol(
      std::move(scheme), [handler = std::move(handler)](const AppHandle& app, const UriRequest& r,
                                                        UriResponder respond) { respond(handler(app, r)); });
}

// A scheme registered again gets the new handler in place of the old one.
Builder& Builder::register_async_uri_scheme_protocol(std::string scheme, AsyncUriHandler handler) {
  handle_.core()->records.with([&](Core::Records& r) { r.schemes[std::move(scheme)] = std::move(handler); });
  return *this;
}

Builder& Builder::native_windows(std::function<NativeHandle(const WindowConfig&)> factory) {
  handle_.core()->native_factory = std::move(factory);
  return *this;
}

// Compares every pair of labels, including windows that are not created at the start, so a
// repeated label is an error here and not a panic in App::start.
Result<std::unique_ptr<App>> Builder::build() {
  const auto& windows = handle_.core()->context.windows;
  for (std::size_t i = 0; i < windows.size(); ++i)
    for (std::size_t j = i + 1; j < windows.size(); ++j)
      if (windows[i].label == windows[j].label)
        return std::unexpected(err("the configuration declares the window " + windows[i].label + " twice"));
  return std::unique_ptr<App>(new App(handle_));
}

App::~App() = default;

// The calling thread becomes the loop's thread. The order matters: the configured windows exist
// when the setup hook runs, and ready comes after both. Work posted up to then waits for the first
// turn of the loop. A window or a setup that fails ends in a panic, since there is no caller to
// return an error to.
void App::start(RunEventHandler on_run_event) {
  auto core = handle_.core();
  if (core->started) kivo::panic("the application is already running");
  // Set together with the thread's id before anything is built, because build_window uses both to
  // decide whether a call has to be handed over.
  core->started = true;
  core->loop_thread = std::this_thread::get_id();
  core->run_hook = std::move(on_run_event);
  core->app = this;
  for (const auto& decl : core->context.windows) {
    if (!decl.create) continue;
    if (auto w = handle_.build_window(decl); !w)
      kivo::panic("the window " + decl.label + " of the configuration could not be created: " + w.error().text);
  }
  if (core->setup) {
    auto r = core->setup(*this);
    if (!r) kivo::panic("the application setup failed: " + r.error());
  }
  RunEvent ready;
  ready.kind = RunEventKind::ready;
  deliver_run_event(core, ready);
}

// Runs the waiting tasks, including those added meanwhile, and returns without waiting for more.
// An empty result means that the queue ran dry; a code means that the application has ended. A
// task that keeps posting a new one keeps this from returning.
std::optional<int> App::pump() {
  auto core = handle_.core();
  for (;;) {
    std::function<void()> task;
    enum class Next { task, idle, ended };
    std::optional<int> code;
    const Next next = core->queue.with([&](Core::Queue& q) {
      // Tested before the tasks, so that nothing runs after the end.
      if (q.ended) {
        code = q.exit_code;
        return Next::ended;
      }
      if (q.tasks.empty()) return Next::idle;
      // Moved out under the lock and run outside it, so that the task may post further work.
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
      return Next::task;
    });
    if (next == Next::ended) return code;
    if (next == Next::idle) return std::nullopt;
    task();
  }
}

bool App::exited() const {
  return handle_.core()->queue.with([](const Core::Queue& q) { return q.ended; });
}

// With a backend, the queue and the window system take turns on this thread, and the backend is
// ended before the code is returned. Without one, the thread sleeps until there is work.
int App::run(RunEventHandler on_run_event) {
  start(std::move(on_run_event));
  auto core = handle_.core();
  if (core->backend) {
    for (;;) {
      if (auto code = pump()) {
        core->backend->end();
        return *code;
      }
      core->backend->iterate();
    }
  }
  for (;;) {
    std::function<void()> task;
    // Wakes for a task or for the end, so an exit is noticed even with an empty queue. No code
    // means that a task was taken out and is to be run.
    const auto code = core->queue.wait([](const Core::Queue& q) { return q.ended || !q.tasks.empty(); },
                                       [&](Core::Queue& q) -> std::optional<int> {
                                         if (q.ended) return q.exit_code.value_or(0);
                                         task = std::move(q.tasks.front());
                                         q.tasks.pop_front();
                                         return std::nullopt;
                                       });
    if (code) return *code;
    task();
  }
}

// ---- Headless ----

void Headless::close_request(std::string_view label) const {
  // Looks the window up now and asks later: the event goes through the queue, and a handler may
  // still prevent the close. If the window is destroyed before that, the event is dropped.
  auto core = app_.core();
  const auto w = core->records.with([&](const Core::Records& r) { return find_window(r, label); });
  if (!w) return;
  WindowEvent ev;
  ev.kind = WindowEventKind::close_requested;
  queue_window_event(core, w, ev);
}

// Plays the part of a user who moves the window: the record changes at once and the event follows
// through the queue. Unlike Window::set_position, it heeds no faults and does not call the
// backend.
void Headless::move_window(std::string_view label, PhysicalPosition p) const {
  auto core = app_.core();
  const auto w = core->records.with([&](const Core::Records& r) {
    auto found = find_window(r, label);
    if (found) found->position = p;
    return found;
  });
  if (!w) return;
  queue_moved(core, w, p);
}

void Headless::resize_window(std::string_view label, PhysicalSize s) const {
  auto core = app_.core();
  const auto w = core->records.with([&](const Core::Records& r) {
    auto found = find_window(r, label);
    if (found) found->size = s;
    return found;
  });
  if (!w) return;
  queue_resized(core, w, s);
}

// Takes the focus away as well, but leaves the window marked as visible. No event is queued.
void Headless::minimize_window(std::string_view label) const {
  app_.core()->records.with([&](const Core::Records& r) {
    if (auto w = find_window(r, label)) {
      w->minimized = true;
      w->focused = false;
    }
  });
}

// Undoes maximize with the rectangle saved there, then reports the move and the new size in the
// same order. A window that is not maximised is left alone; its saved rectangle may be missing or
// out of date.
void Headless::unmaximize_window(std::string_view label) const {
  auto core = app_.core();
  PhysicalPosition position;
  PhysicalSize size;
  const auto w = core->records.with([&](const Core::Records& r) -> std::shared_ptr<Window::State> {
    auto found = find_window(r, label);
    if (!found || !found->maximized) return nullptr;
    found->maximized = false;
    found->position = found->restore_position;
    found->size = found->restore_size;
    position = found->position;
    size = found->size;
    return found;
  });
  if (!w) return;
  queue_moved(core, w, position);
  queue_resized(core, w, size);
}

// The handler was set before the tray was listed, so it is read without a lock. It runs on the
// loop's thread, not in this call.
void Headless::click_tray(std::string_view id, TrayIconEvent event) const {
  auto core = app_.core();
  const auto t = core->records.with([&](const Core::Records& r) { return find_tray(r, id); });
  if (!t || !t->on_tray_icon_event) return;
  core->post([core, t, event] { t->on_tray_icon_event(AppHandle(core), event); });
}

void Headless::choose_menu_item(std::string_view tray_id, std::string_view item_id) const {
  auto core = app_.core();
  const auto t = core->records.with([&](const Core::Records& r) { return find_tray(r, tray_id); });
  if (!t || !t->on_menu_event) return;
  // Only an item that is found and disabled stops the choice; an id that is not in the menu is
  // still passed to the handler.
  const bool disabled = t->look.with([&](const TrayIcon::State::Look& l) {
    auto it =
        std::find_if(l.menu.items.begin(), l.menu.items.end(), [&](const MenuItem& m) { return m.id() == item_id; });
    return it != l.menu.items.end() && !it->is_enabled();
  });
  // A disabled item cannot be chosen.
  if (disabled) return;
  MenuEvent ev{std::string(item_id)};
  core->post([core, t, ev] { t->on_menu_event(AppHandle(core), ev); });
}

// Tells whether this click would open the menu, and opens nothing. An empty menu does not open.
// The right button opens any other, the left one only if the tray is set up for it.
bool Headless::open_tray_menu(std::string_view tray_id, MouseButton button) const {
  return app_.core()->records.with([&](const Core::Records& r) {
    auto t = find_tray(r, tray_id);
    if (!t) return false;
    return t->look.with([&](const TrayIcon::State::Look& l) {
      if (l.menu.items.empty()) return false;
      if (button == MouseButton::right) return true;
      return button == MouseButton::left && l.menu_on_left_click;
    });
  });
}

// The index is stored unchecked, and those who use it test it against the list. Windows stay where
// they are, and no event is sent.
void Headless::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) const {
  app_.core()->records.with([&](Core::Records& r) {
    r.monitors = std::move(monitors);
    r.primary = primary;
  });
}

// Takes effect at the next maximize; a window that is already maximised keeps its size.
void Headless::set_maximize_overshoot(std::int32_t pixels) const {
  app_.core()->records.with([&](Core::Records& r) { r.overshoot = pixels; });
}

// The function runs while the records are held, so several faults change as one step. It should
// touch nothing but the faults it is given.
void Headless::change_faults(const std::function<void(Faults&)>& change) const {
  app_.core()->records.with([&](Core::Records& r) { change(r.faults); });
}

// This is what keeps the page alive, since the application's own list holds the sink weakly. When
// the last copy of the Page is gone, events no longer reach it.
struct Headless::Page::State {
  AppHandle app;
  std::shared_ptr<PageSink> sink;
};

// The sink is complete before it is attached, because an emit on another thread may reach it right
// after that.
Headless::Page Headless::connect_page(std::string label, std::function<void(std::string)> receive) const {
  auto sink = std::make_shared<PageSink>();
  sink->label = std::move(label);
  sink->send = std::move(receive);
  attach_page(*app_.core(), sink);
  return Page(std::make_shared<Page::State>(Page::State{app_, std::move(sink)}));
}

// Takes the same way as the message of a real page, checks included. No window handler is given,
// so a window operation that is allowed is answered as not available.
void Headless::Page::send(std::string_view envelope) const {
  handle_page_message(s_->app, s_->sink, envelope, nullptr);
}

// A copy made under one lock, so the fields belong to the same moment and do not change
// afterwards.
std::optional<WindowSnapshot> Headless::window(std::string_view label) const {
  return app_.core()->records.with([&](const Core::Records& r) -> std::optional<WindowSnapshot> {
    auto w = find_window(r, label);
    if (!w) return std::nullopt;
    WindowSnapshot s;
    s.label = w->label;
    s.url = w->config.url;
    s.title = w->config.title;
    s.visible = w->visible;
    s.focused = w->focused;
    s.minimized = w->minimized;
    s.maximized = w->maximized;
    s.destroyed = w->destroyed;
    s.position = w->position;
    s.size = w->size;
    s.handle = w->handle;
    s.config = w->config;
    return s;
  });
}

std::vector<std::string> Headless::window_labels() const {
  return app_.core()->records.with([](const Core::Records& r) {
    std::vector<std::string> out;
    for (auto& w : r.windows) out.push_back(w->label);
    return out;
  });
}

std::optional<TraySnapshot> Headless::tray(std::string_view id) const {
  return app_.core()->records.with([&](const Core::Records& r) -> std::optional<TraySnapshot> {
    auto t = find_tray(r, id);
    if (!t) return std::nullopt;
    TraySnapshot s;
    s.id = t->id;
    // Locks are taken from the outside in: the records, then the tray's look, then each item's.
    // Code that holds an item's look must not reach for the records, or two threads could wait for
    // each other.
    t->look.with([&](const TrayIcon::State::Look& l) {
      s.tooltip = l.tooltip;
      s.icon = l.icon;
      s.menu_on_left_click = l.menu_on_left_click;
      for (const auto& m : l.menu.items) s.items.push_back({m.id(), m.text(), m.is_enabled()});
    });
    return s;
  });
}

// At most one window is expected to have the focus, since set_focus and build_window clear the
// others first. The result is empty after the focused one was hidden or minimised.
std::optional<std::string> Headless::focused_window() const {
  return app_.core()->records.with([](const Core::Records& r) -> std::optional<std::string> {
    for (auto& w : r.windows)
      if (w->focused) return w->label;
    return std::nullopt;
  });
}

namespace {

// The shell's faults' refusal of a thread of that name, if they refuse it.
std::optional<CoreError> spawn_refusal(const AppHandle& app, const std::string& name) {
  // Without an application there are no faults to ask, so the thread is not refused here.
  if (!app.valid()) return std::nullopt;
  if (!app.core()->records.with([&](const Core::Records& r) { return r.faults.spawn.contains(name); }))
    return std::nullopt;
  return CoreError::os_refused("cannot start the thread " + name + ": Resource temporarily unavailable");
}

}  // namespace

// A refusal comes before anything starts: the body does not run, and the caller gets the same kind
// of error as from a system that is short of threads.
CoreResult<std::jthread> spawn_thread(const AppHandle& app, std::string name, std::function<void()> body) {
  if (auto refused = spawn_refusal(app, name)) return std::unexpected(*refused);
  return kivo::spawn(std::move(name), std::move(body));
}

// The same refusal for a thread that belongs to a group; when it applies, the group is left
// untouched.
CoreResult<void> spawn_thread(const AppHandle& app, ThreadGroup& threads, std::string name,
                              std::function<void(std::stop_token)> body) {
  if (auto refused = spawn_refusal(app, name)) return std::unexpected(*refused);
  return threads.start(std::move(name), std::move(body));
}

}  // namespace kivo::shell
