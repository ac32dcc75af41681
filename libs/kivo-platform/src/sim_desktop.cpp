/*
 * Plays a whole desktop in memory: windows with text, key hooks, timers, message queues, clipboard
 * and monitors, with methods that script the user and make calls fail. The state sits behind one
 * lock, while hooks and scripted actions run outside it, so they can call back into the desktop.
 * Sent keys pass the hooks first and then change the text of the foreground window. Over a manual
 * clock advance_to fires the timers; over another clock each thread fires its own while it waits
 * in get_message.
 */
#include "kivo/platform/sim_desktop.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

namespace kivo::platform {

namespace {

// Kept for each thread, like the system's last error. A call that succeeds does not clear it, so
// it is meaningful only right after a failure.
thread_local std::string t_last_error;
// Set by call_next_hook and read by dispatch_to_hooks, which runs the hook on the same thread.
thread_local bool t_passed_on = false;
// Starts above 1, the thread id that window_thread_process_id reports for windows no thread here
// created.
std::atomic<ThreadId> g_next_thread{100};
thread_local ThreadId t_thread_id = 0;

std::uint64_t ms_since_epoch(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // A time before the epoch counts as 0 rather than wrapping to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

SimDesktop::SimDesktop(ManualClock& clock) : manual_(&clock), clock_(&clock) {
  state_.with([&](State& s) { s.last_input = clock.now(); });
}
// Over this clock time cannot be pushed: advance does nothing, and sleep_for really sleeps.
SimDesktop::SimDesktop(const Clock& clock) : clock_(&clock) {
  state_.with([&](State& s) { s.last_input = clock.now(); });
}
SimDesktop::~SimDesktop() = default;

void SimDesktop::set_error(std::string text) const { t_last_error = std::move(text); }

// ---------------------------------------------------------------- time

void SimDesktop::advance(Clock::duration d) {
  if (!manual_) return;
  advance_to(clock_->now() + d);
}

// Goes from one due event to the next, so each one finds the clock at its own time. With a timer
// of 100 ms due at 100 and an action at 150, advancing to 250 gives the timer at 100, the action
// at 150, the timer at 200, and then moves the clock to 250.
void SimDesktop::advance_to(Clock::time_point target) {
  for (;;) {
    // The earliest due timer or scripted action at or before the target: a timer posts its message
    // under the lock, an action is taken out and run after it.
    std::function<void()> action;
    const bool done = state_.with([&](State& s) {
      auto now = clock_->now();
      Timer* timer = nullptr;
      for (auto& t : s.timers)
        if (t.next <= target && (!timer || t.next < timer->next)) timer = &t;
      auto sched = std::min_element(s.scheduled.begin(), s.scheduled.end(),
                                    [](auto& a, auto& b) { return a.at < b.at || (a.at == b.at && a.seq < b.seq); });
      bool have_sched = sched != s.scheduled.end() && sched->at <= target;
      if (!timer && !have_sched) {
        // A target already passed leaves the clock where it is; it never goes back.
        if (target > now) manual_->advance(target - now);
        return true;
      }
      // At the same moment an action goes before a timer, and among actions the one scheduled
      // first.
      if (have_sched && (!timer || sched->at <= timer->next)) {
        if (sched->at > now) manual_->advance(sched->at - now);
        action = std::move(sched->action);
        // Removed before it runs, so an action that itself advances the clock or schedules more is
        // not run twice.
        s.scheduled.erase(sched);
      } else {
        if (timer->next > now) manual_->advance(timer->next - now);
        post(s, timer->thread, Message{timer->window, kWmTimer, timer->id, 0});
        // Counted from the due time, so the timer does not drift. A long advance posts one message
        // for each period passed.
        timer->next += timer->period;
      }
      return false;
    });
    if (done) return;
    if (action) action();
  }
}

// The sequence number keeps the order of actions set for the same moment. An action set in the
// past runs at the next advance, with the clock unmoved.
void SimDesktop::at(Clock::time_point when, std::function<void()> action) {
  state_.with([&](State& s) { s.scheduled.push_back({when, s.seq++, std::move(action)}); });
}

std::vector<Clock::duration> SimDesktop::sleeps() const {
  return state_.with([](const State& s) { return s.sleeps; });
}

const Clock& SimDesktop::clock() const { return *clock_; }

// The sleep is recorded before it starts. Over a manual clock the sleeping thread itself runs the
// timers and actions that fall due meanwhile.
void SimDesktop::sleep_for(Clock::duration d) {
  state_.with([&](State& s) { s.sleeps.push_back(d); });
  if (manual_)
    advance_to(clock_->now() + d);
  else
    std::this_thread::sleep_for(d);
}

std::string SimDesktop::last_error_text() const { return t_last_error; }

// ---------------------------------------------------------------- processes, windows, monitors

void SimDesktop::add_process(std::uint32_t pid, std::string image_path, std::uint32_t parent, bool readable) {
  state_.with([&](State& s) { s.processes[pid] = Process{std::move(image_path), parent, readable}; });
}

WindowHandle SimDesktop::add_window(SimWindow window) {
  return state_.with([&](State& s) -> WindowHandle {
    // Windows, monitors and hooks take their handles from one counter, so no two of them share a
    // handle.
    WindowHandle h = s.next_handle++;
    Win w;
    // The text must be read before the next line moves the window description away.
    w.text = utf8_to_utf16(window.text);
    w.spec = std::move(window);
    // Styles the window refuses are missing from the start, as they are after set_window_ex_style:
    // 0x88 with 0x08 unsettable becomes 0x80.
    w.spec.ex_style &= ~w.spec.unsettable_styles;
    w.visible = true;
    s.windows[h] = std::move(w);
    return h;
  });
}

// The handle is not checked. With 0 or an unknown handle, keys sent afterwards change no text.
void SimDesktop::set_foreground(WindowHandle window) {
  state_.with([&](State& s) { s.foreground = window; });
}

std::string SimDesktop::text_of(WindowHandle window) const {
  return state_.with([&](const State& s) -> std::string {
    auto it = s.windows.find(window);
    return it == s.windows.end() ? std::string() : utf16_to_utf8_lossy(it->second.text);
  });
}

void SimDesktop::set_text(WindowHandle window, std::string text) {
  state_.with([&](State& s) {
    if (auto it = s.windows.find(window); it != s.windows.end()) it->second.text = utf8_to_utf16(text);
  });
}

std::optional<Rect> SimDesktop::rect_of(WindowHandle window) const {
  return state_.with([&](const State& s) -> std::optional<Rect> {
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return std::nullopt;
    return it->second.spec.rect;
  });
}

bool SimDesktop::visible(WindowHandle window) const {
  return state_.with([&](const State& s) -> bool {
    auto it = s.windows.find(window);
    return it != s.windows.end() && it->second.visible;
  });
}

bool SimDesktop::topmost(WindowHandle window) const {
  return state_.with([&](const State& s) -> bool {
    auto it = s.windows.find(window);
    return it != s.windows.end() && it->second.topmost;
  });
}

MonitorHandle SimDesktop::add_monitor(SimMonitor monitor) {
  return state_.with([&](State& s) -> MonitorHandle {
    MonitorHandle h = s.next_handle++;
    s.monitors.emplace_back(h, monitor);
    return h;
  });
}

void SimDesktop::set_window_pos_fails(bool fails) {
  state_.with([&](State& s) { s.set_pos_fails = fails; });
}

// ---------------------------------------------------------------- keyboard and hooks

void SimDesktop::count_press(State& s, UserPress kind, bool select) {
  // The caller holds the lock. A press counts once for the whole desktop and once for the window
  // in front; with no window in front, only for the desktop.
  s.user_presses.add(kind, select);
  if (s.foreground != 0) s.presses_in[s.foreground].add(kind, select);
}

// Calls the hooks that are still live, the newest first, from a copy, so that a hook can install,
// remove or send without meeting the lock. A hook that does not call call_next_hook keeps the
// event: older hooks do not see it and the result is false.
bool SimDesktop::dispatch_to_hooks(const LowLevelKeyEvent& ev, std::uint32_t message) {
  const auto live = std::as_const(state_).with([](const State& s) {
    std::vector<Hook> live;
    for (auto it = s.hooks.rbegin(); it != s.hooks.rend(); ++it)
      if (it->live) live.push_back(*it);
    return live;
  });
  for (auto& h : live) {
    // Must be cleared before each hook, or the answer of the one before would count for it.
    t_passed_on = false;
    h.proc(h.context, 0, message, &ev);
    if (!t_passed_on) return false;
  }
  return true;
}

// Plays a key of the keyboard, or an injected one if the flags say so. It reaches the hooks and
// the press counters but puts no text into a window. False means that a hook kept it.
bool SimDesktop::key_event(std::uint32_t vk, std::uint32_t message, std::uint32_t flags, std::uint64_t extra_info) {
  LowLevelKeyEvent ev{vk, 0, flags, static_cast<std::uint32_t>(tick_count64()), extra_info};
  // Modifiers alone type nothing and move no caret, so they are not counted as presses, though
  // they still renew the time of the last input.
  const bool modifier = vk == kVkShift || vk == kVkControl || vk == 0x12 || (vk >= kVkLShift && vk <= kVkRMenu);
  const bool press = message == kWmKeydown || message == kWmSyskeydown;
  // Injected keys are not the user's: they neither end idleness nor count as presses.
  if (!(flags & kLlkhfInjected))
    state_.with([&](State& s) {
      s.last_input = clock_->now();
      if (press && !modifier) {
        const bool blank = vk == 0x20 || vk == 0x09 || vk == kVkReturn;
        const bool character = (vk >= 0x30 && vk <= 0x5A) || (vk >= 0xBA && vk <= 0xDF);
        // The kind tells the delivery trail what may stand before the caret: 0x41 is a character,
        // 0x20 a blank, and an arrow key such as 0x25 is other. The press counts even if a hook
        // then keeps the key.
        count_press(s, blank ? UserPress::blank : character ? UserPress::character : UserPress::other, false);
      }
    });
  return dispatch_to_hooks(ev, message);
}

// The hooks stay listed but get no more events, and nothing tells their owner. Unhooking one still
// succeeds.
void SimDesktop::kill_hooks_silently() {
  state_.with([&](State& s) {
    for (auto& h : s.hooks) h.live = false;
  });
}

std::size_t SimDesktop::live_hooks() const {
  return state_.with([&](const State& s) -> std::size_t {
    return std::count_if(s.hooks.begin(), s.hooks.end(), [](auto& h) { return h.live; });
  });
}

// Counts the installations ever made, including removed hooks, so a reinstallation shows even when
// the number of live hooks is unchanged.
std::size_t SimDesktop::hooks_installed_total() const {
  return state_.with([&](const State& s) -> std::size_t { return s.hooks_total; });
}

void SimDesktop::refuse_hooks(bool refuse) {
  state_.with([&](State& s) { s.refuse_hooks = refuse; });
}
void SimDesktop::fail_module_handle(bool fail) {
  state_.with([&](State& s) { s.fail_module = fail; });
}
void SimDesktop::fail_message_window(bool fail) {
  state_.with([&](State& s) { s.fail_msg_window = fail; });
}
void SimDesktop::refuse_session_notifications(bool refuse) {
  state_.with([&](State& s) { s.refuse_sessions = refuse; });
}
void SimDesktop::fail_last_input(bool fail) {
  state_.with([&](State& s) { s.fail_last_input = fail; });
}
// Renews the time of the last input without counting a press, unlike user_clicks.
void SimDesktop::user_input() {
  state_.with([&](State& s) { s.last_input = clock_->now(); });
}
void SimDesktop::user_clicks() {
  state_.with([&](State& s) {
    s.last_input = clock_->now();
    // The click is counted as one that may only select text, which the delivery code subtracts
    // when the window is a terminal.
    count_press(s, UserPress::other, true);
  });
}
UserPresses SimDesktop::user_presses() {
  return state_.with([](const State& s) { return s.user_presses; });
}
UserPresses SimDesktop::user_presses_in(WindowHandle window) {
  return state_.with([&](const State& s) {
    auto it = s.presses_in.find(window);
    return it == s.presses_in.end() ? UserPresses{} : it->second;
  });
}

// Only windows registered for session changes are told, each through the queue of its thread.
// Locking leaves the last input alone, while unlocking renews it.
void SimDesktop::lock_session() {
  state_.with([&](State& s) {
    for (auto& [h, w] : s.windows)
      if (w.session_registered) post(s, w.thread, Message{h, kWmWtssessionChange, kWtsSessionLock, 0});
  });
}

void SimDesktop::unlock_session() {
  state_.with([&](State& s) {
    s.last_input = clock_->now();
    for (auto& [h, w] : s.windows)
      if (w.session_registered) post(s, w.thread, Message{h, kWmWtssessionChange, kWtsSessionUnlock, 0});
  });
}

// The next `times` calls of get_message fail, on whichever threads they come, even if messages are
// queued.
void SimDesktop::fail_get_message(int times) {
  state_.with([&](State& s) { s.get_message_failures = times; });
}

// Holds for one call of send_input that gets past the elevation check, and is then forgotten.
void SimDesktop::limit_next_send_input(std::uint32_t n) {
  state_.with([&](State& s) { s.send_limit = n; });
}

// One entry for each call of send_input, with the whole batch, even when it was refused or cut
// short.
std::vector<std::vector<KeyInput>> SimDesktop::input_calls() const {
  return state_.with([&](const State& s) -> std::vector<std::vector<KeyInput>> { return s.input_calls; });
}

bool SimDesktop::ctrl_down() const {
  return state_.with([&](const State& s) -> bool { return s.ctrl_down; });
}

std::size_t SimDesktop::message_windows() const {
  return state_.with([&](const State& s) -> std::size_t {
    return std::count_if(s.windows.begin(), s.windows.end(), [](auto& w) { return w.second.message_only; });
  });
}

std::size_t SimDesktop::timers() const {
  return state_.with([&](const State& s) -> std::size_t { return s.timers.size(); });
}

std::size_t SimDesktop::session_registrations() const {
  return state_.with([&](const State& s) -> std::size_t {
    return std::count_if(s.windows.begin(), s.windows.end(), [](auto& w) { return w.second.session_registered; });
  });
}

std::optional<std::uintptr_t> SimDesktop::module_handle() {
  return state_.with([&](State& s) -> std::optional<std::uintptr_t> {
    if (s.fail_module) {
      set_error("The specified module could not be found. (os error 126)");
      return std::nullopt;
    }
    return 0x400000;
  });
}

// Returns 0 on failure, also for a null procedure. New hooks go to the end of the list, which
// dispatch_to_hooks walks backwards.
HookHandle SimDesktop::set_keyboard_hook(KeyboardHookProc proc, void* context) {
  return state_.with([&](State& s) -> HookHandle {
    if (s.refuse_hooks || !proc) {
      set_error("Access is denied. (os error 5)");
      return 0;
    }
    HookHandle h = s.next_handle++;
    s.hooks.push_back({h, proc, context, true});
    ++s.hooks_total;
    return h;
  });
}

bool SimDesktop::unhook(HookHandle hook) {
  return state_.with([&](State& s) -> bool {
    auto it = std::find_if(s.hooks.begin(), s.hooks.end(), [&](auto& h) { return h.handle == hook; });
    if (it == s.hooks.end()) {
      set_error("Invalid hook handle. (os error 1404)");
      return false;
    }
    s.hooks.erase(it);
    return true;
  });
}

std::intptr_t SimDesktop::call_next_hook(int, std::uintptr_t, const LowLevelKeyEvent*) {
  // Only marks the event as passed on; dispatch_to_hooks then calls the next hook itself.
  t_passed_on = true;
  return 0;
}

WindowHandle SimDesktop::create_message_window(std::u16string_view class_name) {
  ThreadId me = current_thread_id();
  return state_.with([&](State& s) -> WindowHandle {
    if (s.fail_msg_window) {
      set_error("Not enough memory resources are available to process this command. (os error 8)");
      return 0;
    }
    WindowHandle h = s.next_handle++;
    Win w;
    w.spec.class_name = utf16_to_utf8_lossy(class_name);
    w.spec.rect = Rect{};
    w.message_only = true;
    w.thread = me;
    s.windows[h] = std::move(w);
    // Creates the queue at once, so post_thread_message accepts this thread before its first
    // get_message, and settle() waits for it.
    s.queues[me];
    return h;
  });
}

bool SimDesktop::destroy_window(WindowHandle window) {
  return state_.with([&](State& s) -> bool {
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return false;
    if (it->second.message_only) {
      // The thread's message queue goes with its message window.
      s.queues.erase(it->second.thread);
      s.waiting.erase(it->second.thread);
    }
    s.windows.erase(it);
    return true;
  });
}

bool SimDesktop::set_timer(WindowHandle window, std::uintptr_t id, std::uint32_t period_ms) {
  return state_.with([&](State& s) -> bool {
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return false;
    // Setting a timer again under the same id replaces it and starts its period anew, rather than
    // adding a second one.
    std::erase_if(s.timers, [&](auto& t) { return t.window == window && t.id == id; });
    auto period = std::chrono::milliseconds(period_ms);
    // The first message comes after one full period, and goes to the thread of the window, not to
    // the caller.
    s.timers.push_back({window, id, period, clock_->now() + period, it->second.thread});
    return true;
  });
}

bool SimDesktop::kill_timer(WindowHandle window, std::uintptr_t id) {
  return state_.with([&](State& s) -> bool {
    return std::erase_if(s.timers, [&](auto& t) { return t.window == window && t.id == id; }) > 0;
  });
}

bool SimDesktop::register_session_notification(WindowHandle window) {
  return state_.with([&](State& s) -> bool {
    auto it = s.windows.find(window);
    if (s.refuse_sessions || it == s.windows.end()) {
      set_error("The RPC server is unavailable. (os error 1722)");
      return false;
    }
    it->second.session_registered = true;
    return true;
  });
}

bool SimDesktop::unregister_session_notification(WindowHandle window) {
  return state_.with([&](State& s) -> bool {
    auto it = s.windows.find(window);
    if (it == s.windows.end() || !it->second.session_registered) return false;
    it->second.session_registered = false;
    return true;
  });
}

// The caller holds the lock. A thread without a queue gets one here; post_thread_message checks
// for that first.
void SimDesktop::post(State& s, ThreadId thread, Message msg) { s.queues[thread].push_back(msg); }

// Returns 1 with a message, 0 for quit and -1 for a scripted failure, like the Windows call. It
// first takes what is ready, and otherwise marks the thread as waiting and blocks.
int SimDesktop::get_message(Message& out) {
  const ThreadId me = current_thread_id();
  const auto ready = [me](const State& s) {
    auto q = s.queues.find(me);
    return (q != s.queues.end() && !q->second.empty()) || s.get_message_failures > 0;
  };
  // Takes the failure or the message `ready` saw, under the lock it saw it with.
  const auto take = [&](State& s) -> int {
    // From here until its next call the thread is busy with the message, so settle() does not take
    // its empty queue for idleness.
    s.waiting[me] = false;
    if (s.get_message_failures > 0) {
      --s.get_message_failures;
      s.waiting.erase(me);
      set_error("Invalid window handle. (os error 1400)");
      return -1;
    }
    auto& q = s.queues[me];
    out = q.front();
    q.pop_front();
    if (out.message == kWmQuit) {
      s.waiting.erase(me);
      // The thread is leaving its loop: messages behind the quit are dropped, later posts are
      // refused, and settle() no longer waits for it.
      s.queues.erase(me);
      return 0;
    }
    return 1;
  };
  const auto now_ready = state_.with([&](State& s) -> std::optional<int> {
    // A thread without any window gets its queue here, so others can post to it.
    s.queues[me];
    if (ready(s)) return take(s);
    s.waiting[me] = true;  // settle() sees this thread back in its loop
    return std::nullopt;
  });
  if (now_ready) return *now_ready;
  if (manual_) return state_.wait(ready, take);  // timers fire from advance()

  // Over a real clock the thread's own timers fire while it waits: it waits for a message, for its
  // earliest timer, or for that timer to change.
  const auto next_timer = [me](const State& s) -> std::optional<Clock::time_point> {
    std::optional<Clock::time_point> next;
    for (auto& t : s.timers)
      if (t.thread == me && (!next || t.next < *next)) next = t.next;
    return next;
  };
  for (;;) {
    const auto due = std::as_const(state_).with(next_timer);
    // A timer set, replaced or killed during the wait changes the earliest due time. That ends the
    // wait, and the loop starts over with the new deadline.
    const auto woken = [&](const State& s) { return ready(s) || next_timer(s) != due; };
    const auto taken = [&](State& s) -> std::optional<int> {
      // Timers are looked at only when nothing else is ready, so queued messages go first.
      if (!ready(s) && due && clock_->now() >= *due) {
        auto& q = s.queues[me];
        for (auto& t : s.timers)
          if (t.thread == me && t.next <= clock_->now()) {
            q.push_back(Message{t.window, kWmTimer, t.id, 0});
            // A late timer catches up one message at a time: with a period of 100, due at 100 and
            // first seen at 350, it gives three messages in successive calls and is next due at
            // 400.
            t.next += t.period;
          }
      }
      if (ready(s)) return take(s);
      // Woken with nothing to take, as when only a timer changed: the loop goes round again.
      return std::nullopt;
    };
    const auto got = due ? state_.wait_until(*clock_, *due, woken, taken) : state_.wait(woken, taken);
    if (got) return *got;
  }
}

// Waits until each queue is empty and its thread is back in get_message, for at most five seconds.
// The limit runs on the real clock, because a manual one would stand still during the wait.
bool SimDesktop::settle() {
  const Clock& real = system_clock();
  return std::as_const(state_).wait_until(real, real.now() + std::chrono::seconds(5), [](const State& s) {
    for (auto& [tid, q] : s.queues) {
      auto w = s.waiting.find(tid);
      // An empty queue alone is not enough: the thread may still be handling the message it took.
      if (!q.empty() || w == s.waiting.end() || !w->second) return false;
    }
    return true;
  });
}

namespace {
// A message of the application range: a scripted action for the window's thread.
constexpr std::uint32_t kSimWindowAction = 0x8000;
}  // namespace

// Hands the action to the thread that owns a message window of this class and returns without
// waiting for it; settle() can wait. False means that there is no such window and the action will
// not run.
bool SimDesktop::run_on_window_thread(std::string_view class_name, std::function<void()> action) {
  return state_.with([&](State& s) -> bool {
    for (auto& [handle, w] : s.windows) {
      if (!w.message_only || w.spec.class_name != class_name) continue;
      const std::uintptr_t id = s.next_window_action++;
      // A message carries only numbers, so the action waits in this table and its id travels as
      // wparam.
      s.window_actions[id] = std::move(action);
      post(s, w.thread, Message{handle, kSimWindowAction, id, 0});
      return true;
    }
    return false;
  });
}

// Runs a scripted action on the thread that dispatches it and ignores other messages. The action
// is taken out under the lock and called after it, so it runs once and may use the desktop.
void SimDesktop::dispatch_message(const Message& msg) {
  if (msg.message != kSimWindowAction) return;
  auto action = state_.with([&](State& s) -> std::function<void()> {
    auto it = s.window_actions.find(msg.wparam);
    if (it == s.window_actions.end()) return {};
    auto taken = std::move(it->second);
    s.window_actions.erase(it);
    return taken;
  });
  if (action) action();
}

bool SimDesktop::post_thread_message(ThreadId thread, std::uint32_t message) {
  return state_.with([&](State& s) -> bool {
    // Only a thread that has a queue can be posted to: one with a message window, or one that has
    // called get_message.
    if (s.queues.find(thread) == s.queues.end()) {
      set_error("Invalid thread identifier. (os error 1444)");
      return false;
    }
    post(s, thread, Message{0, message, 0, 0});
    return true;
  });
}

ThreadId SimDesktop::current_thread_id() {
  // Each thread gets its number when it first asks and keeps it across all simulated desktops; 0
  // means not yet given.
  if (t_thread_id == 0) t_thread_id = g_next_thread.fetch_add(1);
  return t_thread_id;
}

std::optional<std::uint32_t> SimDesktop::last_input_tick() {
  return state_.with([&](State& s) -> std::optional<std::uint32_t> {
    if (s.fail_last_input) return std::nullopt;
    // Keeps the low 32 bits, like the Windows tick, which wraps after about 49.7 days: 4294967301
    // ms becomes 5. Compare it with the low 32 bits of tick_count64.
    return static_cast<std::uint32_t>(ms_since_epoch(s.last_input));
  });
}

std::uint64_t SimDesktop::tick_count64() { return ms_since_epoch(clock_->now()); }

// ---------------------------------------------------------------- synthetic input

void SimDesktop::apply_to_focus(State& s, const KeyInput& in) {
  bool up = in.flags & kKeyeventfKeyup;
  // Control is followed even with no window in front, and before releases are dropped below;
  // otherwise it would stay down for good.
  if (!(in.flags & kKeyeventfUnicode) && in.vk == kVkControl) {
    s.ctrl_down = !up;
    return;
  }
  auto it = s.windows.find(s.foreground);
  if (it == s.windows.end() || up) return;
  auto& text = it->second.text;
  if (in.flags & kKeyeventfUnicode) {
    // Each event carries one UTF-16 unit, so a character beyond 0xFFFF takes two presses and
    // stands half written between them.
    text += static_cast<char16_t>(in.scan);
  } else if (in.vk == kVkReturn) {
    text += u'\n';
  } else if (in.vk == kVkBack) {
    if (text.empty()) return;
    // Backspace erases a whole character: with "a" and an emoji, three units, it removes two and
    // leaves "a". The streaming code counts its backspaces in the same way.
    bool pair = text.size() >= 2 && text.back() >= 0xDC00 && text.back() <= 0xDFFF && text[text.size() - 2] >= 0xD800 &&
                text[text.size() - 2] <= 0xDBFF;
    text.erase(text.size() - (pair ? 2 : 1));
  } else if (in.vk == kVkV && s.ctrl_down) {
    // Pastes only while Control is down. Shift is not looked at, so Ctrl+Shift+V pastes too;
    // without text on the clipboard nothing is added.
    if (s.clip) text += *s.clip;
  }
}

// Returns how many events were delivered, from the front of the batch. They do not pass through
// key_event, so they leave the user's presses and last input alone.
std::uint32_t SimDesktop::send_input(std::span<const KeyInput> inputs) {
  const std::uint32_t n = state_.with([&](State& s) -> std::uint32_t {
    s.input_calls.emplace_back(inputs.begin(), inputs.end());
    auto it = s.windows.find(s.foreground);
    // An elevated window in front refuses the whole batch, as Windows does for a program of lower
    // rights. The refusal leaves a scripted limit in place for the next call.
    if (it != s.windows.end() && it->second.spec.elevated) {
      set_error("Access is denied. (os error 5)");
      return 0;
    }
    auto delivered = static_cast<std::uint32_t>(inputs.size());
    if (s.send_limit) {
      // With a limit of 3 and ten events, the first three take effect and 3 is returned.
      delivered = std::min(delivered, *s.send_limit);
      s.send_limit.reset();
    }
    return delivered;
  });
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto& in = inputs[i];
    bool up = in.flags & kKeyeventfKeyup;
    std::uint32_t flags = kLlkhfInjected | ((in.flags & kKeyeventfExtendedkey) ? kLlkhfExtended : 0u);
    LowLevelKeyEvent ev{in.vk, in.scan, flags, 0, in.extra_info};
    dispatch_to_hooks(ev, up ? kWmKeyup : kWmKeydown);
    // The window in front is looked up for each event, so if a hook moves the focus part-way, the
    // remaining keys go to the new window.
    state_.with([&](State& s) { apply_to_focus(s, in); });
  }
  return n;
}

// ---------------------------------------------------------------- clipboard

void SimDesktop::hold_clipboard(int attempts) {
  state_.with([&](State& s) { s.clip_hold = attempts; });
}
int SimDesktop::clipboard_open_attempts() const {
  return state_.with([&](const State& s) -> int { return s.clip_attempts; });
}
// Changes the clipboard without opening it, as another program would between two calls.
void SimDesktop::user_copies(std::string text) {
  state_.with([&](State& s) { s.clip = utf8_to_utf16(text); });
}
// An image is shown as a clipboard without text, so clipboard() and clipboard_text() return
// nothing.
void SimDesktop::user_copies_image() {
  state_.with([&](State& s) { s.clip.reset(); });
}
std::optional<std::string> SimDesktop::clipboard() const {
  return state_.with([&](const State& s) -> std::optional<std::string> {
    if (!s.clip) return std::nullopt;
    return utf16_to_utf8_lossy(*s.clip);
  });
}
// Stays in force until it is set back to ok; each of the two writing steps looks only for its own
// kinds of failure.
void SimDesktop::fail_clipboard_write(ClipboardWrite how) {
  state_.with([&](State& s) { s.clip_fail = how; });
}
void SimDesktop::fail_empty_clipboard(bool fail) {
  state_.with([&](State& s) { s.fail_empty = fail; });
}
bool SimDesktop::clipboard_is_open() const {
  return state_.with([&](const State& s) -> bool { return s.clip_open; });
}

bool SimDesktop::open_clipboard() {
  return state_.with([&](State& s) -> bool {
    // Failed attempts count too, so retries can be seen.
    ++s.clip_attempts;
    if (s.clip_hold != 0) {
      if (s.clip_hold > 0) --s.clip_hold;
      set_error("Access is denied. (os error 5)");
      return false;
    }
    // One opener at a time, even on the same thread: each successful opening needs its
    // close_clipboard before the next.
    if (s.clip_open) {
      set_error("Access is denied. (os error 5)");
      return false;
    }
    s.clip_open = true;
    return true;
  });
}

void SimDesktop::close_clipboard() {
  state_.with([&](State& s) { s.clip_open = false; });
}

bool SimDesktop::empty_clipboard() {
  return state_.with([&](State& s) -> bool {
    if (!s.clip_open || s.fail_empty) {
      set_error("Thread does not have a clipboard open. (os error 1418)");
      return false;
    }
    s.clip.reset();
    return true;
  });
}

std::optional<std::u16string> SimDesktop::clipboard_text() {
  return state_.with([&](State& s) -> std::optional<std::u16string> {
    if (!s.clip_open || !s.clip) return std::nullopt;
    return s.clip;
  });
}

// First of two steps: the text is copied aside here, with the clipboard open or not, and
// set_clipboard_text puts it in place. A failure also drops whatever was prepared before.
ClipboardWrite SimDesktop::prepare_clipboard_text(std::u16string_view units) {
  return state_.with([&](State& s) -> ClipboardWrite {
    s.clip_prepared.reset();
    if (s.clip_fail == ClipboardWrite::alloc_failed || s.clip_fail == ClipboardWrite::lock_failed) {
      set_error("Not enough memory resources are available to process this command. (os error 8)");
      return s.clip_fail;
    }
    auto nul = units.find(u'\0');
    // Clipboard text ends at its first null: "ab", null, "cd" is kept as "ab". Without a null the
    // whole text is taken.
    s.clip_prepared = std::u16string(units.substr(0, nul));
    return ClipboardWrite::ok;
  });
}

ClipboardWrite SimDesktop::set_clipboard_text() {
  return state_.with([&](State& s) -> ClipboardWrite {
    // The prepared text is used up whatever the outcome, so a second try must prepare it again.
    auto prepared = std::exchange(s.clip_prepared, std::nullopt);
    if (s.clip_fail == ClipboardWrite::set_failed) {
      set_error("Not enough memory resources are available to process this command. (os error 8)");
      return ClipboardWrite::set_failed;
    }
    if (!s.clip_open || !prepared) {
      set_error("Thread does not have a clipboard open. (os error 1418)");
      return ClipboardWrite::set_failed;
    }
    s.clip = std::move(prepared);
    return ClipboardWrite::ok;
  });
}

// For a caller that prepared text and then does not set it, for example because the clipboard
// could not be opened.
void SimDesktop::discard_clipboard_text() {
  state_.with([&](State& s) { s.clip_prepared.reset(); });
}

// ---------------------------------------------------------------- windows and monitors

WindowHandle SimDesktop::foreground_window() {
  return state_.with([&](State& s) -> WindowHandle { return s.foreground; });
}

std::pair<ThreadId, std::uint32_t> SimDesktop::window_thread_process_id(WindowHandle window) {
  return state_.with([&](State& s) -> std::pair<ThreadId, std::uint32_t> {
    auto it = s.windows.find(window);
    if (it == s.windows.end() || it->second.spec.pid == 0) return {0, 0};
    // Windows from add_window have no thread here and report 1, so that 0 keeps meaning failure.
    return {it->second.thread ? it->second.thread : 1, it->second.spec.pid};
  });
}

std::optional<std::u16string> SimDesktop::process_image_path(std::uint32_t pid) {
  return state_.with([&](State& s) -> std::optional<std::u16string> {
    auto it = s.processes.find(pid);
    // An unknown process and an unreadable one give the same refusal.
    if (it == s.processes.end() || !it->second.readable) {
      set_error("Access is denied. (os error 5)");
      return std::nullopt;
    }
    return utf8_to_utf16(it->second.image_path);
  });
}

std::optional<std::u16string> SimDesktop::window_class_name(WindowHandle window) {
  return state_.with([&](State& s) -> std::optional<std::u16string> {
    auto it = s.windows.find(window);
    if (it == s.windows.end() || it->second.spec.class_name.empty()) return std::nullopt;
    return utf8_to_utf16(it->second.spec.class_name);
  });
}

MonitorHandle SimDesktop::monitor_from_window(WindowHandle window) {
  return state_.with([&](State& s) -> MonitorHandle {
    if (s.monitors.empty()) return 0;
    auto it = s.windows.find(window);
    // A window that is unknown or has no rectangle is given the first monitor.
    if (it == s.windows.end() || !it->second.spec.rect) return s.monitors.front().first;
    const Rect& r = *it->second.spec.rect;
    // Widened before adding, so that coordinates near the 32-bit limits do not overflow.
    std::int64_t cx = (std::int64_t{r.left} + r.right) / 2, cy = (std::int64_t{r.top} + r.bottom) / 2;
    MonitorHandle best = s.monitors.front().first;
    std::int64_t best_d = std::numeric_limits<std::int64_t>::max();
    for (auto& [h, m] : s.monitors) {
      // Distance from the centre to the monitor, 0 when inside. The right edge is exclusive: with
      // a monitor from 0 to 1920, a centre at 1919 gives 0, at 1920 gives 1 and at 2000 gives 81.
      std::int64_t dx = std::max<std::int64_t>({m.monitor.left - cx, 0, cx - m.monitor.right + 1});
      std::int64_t dy = std::max<std::int64_t>({m.monitor.top - cy, 0, cy - m.monitor.bottom + 1});
      std::int64_t d = dx * dx + dy * dy;
      // On a tie the monitor added first stays chosen.
      if (d < best_d) best_d = d, best = h;
    }
    return best;
  });
}

std::optional<MonitorInfo> SimDesktop::monitor_info(MonitorHandle monitor) {
  return state_.with([&](State& s) -> std::optional<MonitorInfo> {
    for (auto& [h, m] : s.monitors)
      if (h == monitor && !m.info_fails) return MonitorInfo{m.monitor, m.work};
    return std::nullopt;
  });
}

// Still answers for a monitor whose info is scripted to fail.
std::optional<std::uint32_t> SimDesktop::monitor_dpi(MonitorHandle monitor) {
  return state_.with([&](State& s) -> std::optional<std::uint32_t> {
    for (auto& [h, m] : s.monitors)
      if (h == monitor) return m.dpi;
    return std::nullopt;
  });
}

// The caret is taken to stand at the end, so the whole text is returned. An empty text means
// nothing stands before the caret, while no value means the window does not tell, and the delivery
// code then falls back on its trail.
std::optional<std::string> SimDesktop::text_before_caret(WindowHandle window) {
  return state_.with([&](const State& s) -> std::optional<std::string> {
    auto it = s.windows.find(window);
    if (it == s.windows.end() || !it->second.spec.exposes_text) return std::nullopt;
    return utf16_to_utf8_lossy(it->second.text);
  });
}

std::optional<Rect> SimDesktop::window_rect(WindowHandle window) {
  return state_.with([&](State& s) -> std::optional<Rect> {
    auto it = s.windows.find(window);
    if (it == s.windows.end() || !it->second.spec.rect) {
      set_error("Invalid window handle. (os error 1400)");
      return std::nullopt;
    }
    return it->second.spec.rect;
  });
}

std::uint32_t SimDesktop::window_ex_style(WindowHandle window) {
  return state_.with([&](State& s) -> std::uint32_t {
    auto it = s.windows.find(window);
    // An unknown window gives 0, the same answer as one without styles.
    return it == s.windows.end() ? 0 : it->second.spec.ex_style;
  });
}

void SimDesktop::set_window_ex_style(WindowHandle window, std::uint32_t style) {
  state_.with([&](State& s) {
    // Refused styles are dropped without an error; a caller learns of it only by reading the style
    // back.
    if (auto it = s.windows.find(window); it != s.windows.end())
      it->second.spec.ex_style = style & ~it->second.spec.unsettable_styles;
  });
}

bool SimDesktop::set_window_pos_topmost(WindowHandle window, std::int32_t x, std::int32_t y, std::uint32_t flags) {
  return state_.with([&](State& s) -> bool {
    auto it = s.windows.find(window);
    if (s.set_pos_fails || it == s.windows.end()) {
      set_error("Invalid window handle. (os error 1400)");
      return false;
    }
    auto& w = it->second;
    // The size is kept: 10,10,110,60 placed at 0,0 becomes 0,0,100,50. A window without a
    // rectangle gets an empty one at the new place.
    Rect r = w.spec.rect.value_or(Rect{});
    std::int32_t width = r.right - r.left, height = r.bottom - r.top;
    w.spec.rect = Rect{x, y, x + width, y + height};
    w.topmost = true;
    if (flags & kSwpShowwindow) w.visible = true;
    if (!(flags & kSwpNoactivate)) s.foreground = window;  // an activating placement takes the focus
    return true;
  });
}

// Only visibility changes: a hidden window keeps its topmost mark and, if it was in front, the
// focus.
void SimDesktop::hide_window(WindowHandle window) {
  state_.with([&](State& s) {
    if (auto it = s.windows.find(window); it != s.windows.end()) it->second.visible = false;
  });
}

// ---------------------------------------------------------------- scheduling

void SimDesktop::refuse_priority(bool refuse) {
  state_.with([&](State& s) { s.refuse_priority = refuse; });
}
void SimDesktop::refuse_throttling(bool refuse) {
  state_.with([&](State& s) { s.refuse_throttling = refuse; });
}
bool SimDesktop::raise_thread_priority() {
  return state_.with([&](State& s) -> bool {
    if (s.refuse_priority) set_error("Access is denied. (os error 5)");
    return !s.refuse_priority;
  });
}
bool SimDesktop::disable_power_throttling() {
  return state_.with([&](State& s) -> bool {
    if (s.refuse_throttling) set_error("The parameter is incorrect. (os error 87)");
    return !s.refuse_throttling;
  });
}

}  // namespace kivo::platform

namespace kivo::platform {

SimDesktop& default_desktop() {
  // Created at the first call and never destroyed, so threads and static objects that end late can
  // still use it. It runs on the real clock, so its timers fire by themselves in get_message.
  static SimDesktop* desktop = new SimDesktop(system_clock());
  return *desktop;
}

}  // namespace kivo::platform
