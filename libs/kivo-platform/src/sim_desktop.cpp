#include "kivo/platform/sim_desktop.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

namespace kivo::platform {

namespace {

thread_local std::string t_last_error;
thread_local bool t_passed_on = false;
std::atomic<ThreadId> g_next_thread{100};
thread_local ThreadId t_thread_id = 0;

std::uint64_t ms_since_epoch(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

SimDesktop::SimDesktop(ManualClock& clock) : manual_(&clock), clock_(&clock) { last_input_ = clock.now(); }
SimDesktop::SimDesktop(const Clock& clock) : clock_(&clock) { last_input_ = clock.now(); }
SimDesktop::~SimDesktop() = default;

void SimDesktop::set_error(std::string text) const { t_last_error = std::move(text); }

// ---------------------------------------------------------------- time

void SimDesktop::advance(Clock::duration d) {
  if (!manual_) return;
  advance_to(clock_->now() + d);
}

void SimDesktop::advance_to(Clock::time_point target) {
  for (;;) {
    std::function<void()> action;
    {
      std::unique_lock lk(mu_);
      auto now = clock_->now();
      // The earliest due timer or scripted action at or before the target.
      Timer* timer = nullptr;
      for (auto& t : timers_)
        if (t.next <= target && (!timer || t.next < timer->next)) timer = &t;
      auto sched = std::min_element(scheduled_.begin(), scheduled_.end(),
                                    [](auto& a, auto& b) { return a.at < b.at || (a.at == b.at && a.seq < b.seq); });
      bool have_sched = sched != scheduled_.end() && sched->at <= target;
      if (!timer && !have_sched) {
        if (target > now) manual_->advance(target - now);
        return;
      }
      if (have_sched && (!timer || sched->at <= timer->next)) {
        if (sched->at > now) manual_->advance(sched->at - now);
        action = std::move(sched->action);
        scheduled_.erase(sched);
      } else {
        if (timer->next > now) manual_->advance(timer->next - now);
        post_locked(timer->thread, Message{timer->window, kWmTimer, timer->id, 0});
        timer->next += timer->period;
      }
    }
    if (action) action();
  }
}

void SimDesktop::at(Clock::time_point when, std::function<void()> action) {
  std::lock_guard lk(mu_);
  scheduled_.push_back({when, seq_++, std::move(action)});
}

std::vector<Clock::duration> SimDesktop::sleeps() const {
  std::lock_guard lk(mu_);
  return sleeps_;
}

const Clock& SimDesktop::clock() const { return *clock_; }

void SimDesktop::sleep_for(Clock::duration d) {
  {
    std::lock_guard lk(mu_);
    sleeps_.push_back(d);
  }
  if (manual_)
    advance_to(clock_->now() + d);
  else
    std::this_thread::sleep_for(d);
}

std::string SimDesktop::last_error_text() const { return t_last_error; }

// ---------------------------------------------------------------- processes, windows, monitors

void SimDesktop::add_process(std::uint32_t pid, std::string image_path, std::uint32_t parent, bool readable) {
  std::lock_guard lk(mu_);
  processes_[pid] = Process{std::move(image_path), parent, readable};
}

WindowHandle SimDesktop::add_window(SimWindow window) {
  std::lock_guard lk(mu_);
  WindowHandle h = next_handle_++;
  Win w;
  w.text = utf8_to_utf16(window.text);
  w.spec = std::move(window);
  w.spec.ex_style &= ~w.spec.unsettable_styles;
  w.visible = true;
  windows_[h] = std::move(w);
  return h;
}

void SimDesktop::set_foreground(WindowHandle window) {
  std::lock_guard lk(mu_);
  foreground_ = window;
}

std::string SimDesktop::text_of(WindowHandle window) const {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  return it == windows_.end() ? std::string() : utf16_to_utf8_lossy(it->second.text);
}

void SimDesktop::set_text(WindowHandle window, std::string text) {
  std::lock_guard lk(mu_);
  if (auto it = windows_.find(window); it != windows_.end()) it->second.text = utf8_to_utf16(text);
}

std::optional<Rect> SimDesktop::rect_of(WindowHandle window) const {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return std::nullopt;
  return it->second.spec.rect;
}

bool SimDesktop::visible(WindowHandle window) const {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  return it != windows_.end() && it->second.visible;
}

bool SimDesktop::topmost(WindowHandle window) const {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  return it != windows_.end() && it->second.topmost;
}

MonitorHandle SimDesktop::add_monitor(SimMonitor monitor) {
  std::lock_guard lk(mu_);
  MonitorHandle h = next_handle_++;
  monitors_.emplace_back(h, monitor);
  return h;
}

void SimDesktop::set_window_pos_fails(bool fails) {
  std::lock_guard lk(mu_);
  set_pos_fails_ = fails;
}

// ---------------------------------------------------------------- keyboard and hooks

bool SimDesktop::dispatch_to_hooks(const LowLevelKeyEvent& ev, std::uint32_t message) {
  std::vector<Hook> live;
  {
    std::lock_guard lk(mu_);
    for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it)
      if (it->live) live.push_back(*it);
  }
  for (auto& h : live) {
    t_passed_on = false;
    h.proc(h.context, 0, message, &ev);
    if (!t_passed_on) return false;
  }
  return true;
}

bool SimDesktop::key_event(std::uint32_t vk, std::uint32_t message, std::uint32_t flags, std::uint64_t extra_info) {
  LowLevelKeyEvent ev{vk, 0, flags, static_cast<std::uint32_t>(tick_count64()), extra_info};
  {
    std::lock_guard lk(mu_);
    if (!(flags & kLlkhfInjected)) last_input_ = clock_->now();
  }
  return dispatch_to_hooks(ev, message);
}

void SimDesktop::kill_hooks_silently() {
  std::lock_guard lk(mu_);
  for (auto& h : hooks_) h.live = false;
}

std::size_t SimDesktop::live_hooks() const {
  std::lock_guard lk(mu_);
  return std::count_if(hooks_.begin(), hooks_.end(), [](auto& h) { return h.live; });
}

std::size_t SimDesktop::hooks_installed_total() const {
  std::lock_guard lk(mu_);
  return hooks_total_;
}

void SimDesktop::refuse_hooks(bool refuse) {
  std::lock_guard lk(mu_);
  refuse_hooks_ = refuse;
}
void SimDesktop::fail_module_handle(bool fail) {
  std::lock_guard lk(mu_);
  fail_module_ = fail;
}
void SimDesktop::fail_message_window(bool fail) {
  std::lock_guard lk(mu_);
  fail_msg_window_ = fail;
}
void SimDesktop::refuse_session_notifications(bool refuse) {
  std::lock_guard lk(mu_);
  refuse_sessions_ = refuse;
}
void SimDesktop::fail_last_input(bool fail) {
  std::lock_guard lk(mu_);
  fail_last_input_ = fail;
}
void SimDesktop::user_input() {
  std::lock_guard lk(mu_);
  last_input_ = clock_->now();
}

void SimDesktop::lock_session() {
  std::lock_guard lk(mu_);
  for (auto& [h, w] : windows_)
    if (w.session_registered) post_locked(w.thread, Message{h, kWmWtssessionChange, kWtsSessionLock, 0});
}

void SimDesktop::unlock_session() {
  std::lock_guard lk(mu_);
  last_input_ = clock_->now();
  for (auto& [h, w] : windows_)
    if (w.session_registered) post_locked(w.thread, Message{h, kWmWtssessionChange, kWtsSessionUnlock, 0});
}

void SimDesktop::fail_get_message(int times) {
  std::lock_guard lk(mu_);
  get_message_failures_ = times;
  queue_cv_.notify_all();
}

void SimDesktop::limit_next_send_input(std::uint32_t n) {
  std::lock_guard lk(mu_);
  send_limit_ = n;
}

std::vector<std::vector<KeyInput>> SimDesktop::input_calls() const {
  std::lock_guard lk(mu_);
  return input_calls_;
}

bool SimDesktop::ctrl_down() const {
  std::lock_guard lk(mu_);
  return ctrl_down_;
}

std::size_t SimDesktop::message_windows() const {
  std::lock_guard lk(mu_);
  return std::count_if(windows_.begin(), windows_.end(), [](auto& w) { return w.second.message_only; });
}

std::size_t SimDesktop::timers() const {
  std::lock_guard lk(mu_);
  return timers_.size();
}

std::size_t SimDesktop::session_registrations() const {
  std::lock_guard lk(mu_);
  return std::count_if(windows_.begin(), windows_.end(), [](auto& w) { return w.second.session_registered; });
}

std::optional<std::uintptr_t> SimDesktop::module_handle() {
  std::lock_guard lk(mu_);
  if (fail_module_) {
    set_error("The specified module could not be found. (os error 126)");
    return std::nullopt;
  }
  return 0x400000;
}

HookHandle SimDesktop::set_keyboard_hook(KeyboardHookProc proc, void* context) {
  std::lock_guard lk(mu_);
  if (refuse_hooks_ || !proc) {
    set_error("Access is denied. (os error 5)");
    return 0;
  }
  HookHandle h = next_handle_++;
  hooks_.push_back({h, proc, context, true});
  ++hooks_total_;
  return h;
}

bool SimDesktop::unhook(HookHandle hook) {
  std::lock_guard lk(mu_);
  auto it = std::find_if(hooks_.begin(), hooks_.end(), [&](auto& h) { return h.handle == hook; });
  if (it == hooks_.end()) {
    set_error("Invalid hook handle. (os error 1404)");
    return false;
  }
  hooks_.erase(it);
  return true;
}

std::intptr_t SimDesktop::call_next_hook(int, std::uintptr_t, const LowLevelKeyEvent*) {
  t_passed_on = true;
  return 0;
}

WindowHandle SimDesktop::create_message_window(std::u16string_view class_name) {
  ThreadId me = current_thread_id();
  std::lock_guard lk(mu_);
  if (fail_msg_window_) {
    set_error("Not enough memory resources are available to process this command. (os error 8)");
    return 0;
  }
  WindowHandle h = next_handle_++;
  Win w;
  w.spec.class_name = utf16_to_utf8_lossy(class_name);
  w.spec.rect = Rect{};
  w.message_only = true;
  w.thread = me;
  windows_[h] = std::move(w);
  queues_[me];
  return h;
}

bool SimDesktop::destroy_window(WindowHandle window) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  if (it->second.message_only) {
    // The thread's message queue goes with its message window.
    queues_.erase(it->second.thread);
    waiting_.erase(it->second.thread);
    idle_cv_.notify_all();
  }
  windows_.erase(it);
  return true;
}

bool SimDesktop::set_timer(WindowHandle window, std::uintptr_t id, std::uint32_t period_ms) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  std::erase_if(timers_, [&](auto& t) { return t.window == window && t.id == id; });
  auto period = std::chrono::milliseconds(period_ms);
  timers_.push_back({window, id, period, clock_->now() + period, it->second.thread});
  return true;
}

bool SimDesktop::kill_timer(WindowHandle window, std::uintptr_t id) {
  std::lock_guard lk(mu_);
  return std::erase_if(timers_, [&](auto& t) { return t.window == window && t.id == id; }) > 0;
}

bool SimDesktop::register_session_notification(WindowHandle window) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  if (refuse_sessions_ || it == windows_.end()) {
    set_error("The RPC server is unavailable. (os error 1722)");
    return false;
  }
  it->second.session_registered = true;
  return true;
}

bool SimDesktop::unregister_session_notification(WindowHandle window) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end() || !it->second.session_registered) return false;
  it->second.session_registered = false;
  return true;
}

void SimDesktop::post_locked(ThreadId thread, Message msg) {
  queues_[thread].push_back(msg);
  queue_cv_.notify_all();
}

int SimDesktop::get_message(Message& out) {
  ThreadId me = current_thread_id();
  std::unique_lock lk(mu_);
  auto& q = queues_[me];
  if (q.empty() && get_message_failures_ == 0) {
    waiting_[me] = true;
    idle_cv_.notify_all();
    auto ready = [&] { return !q.empty() || get_message_failures_ > 0; };
    if (manual_) {
      queue_cv_.wait(lk, ready);  // timers fire from advance()
    } else {
      // Over a real clock the thread's own timers fire while it waits.
      while (!ready()) {
        Timer* next = nullptr;
        for (auto& t : timers_)
          if (t.thread == me && (!next || t.next < next->next)) next = &t;
        if (!next) {
          queue_cv_.wait(lk);
          continue;
        }
        auto due = next->next;
        if (!clock_->wait_until(queue_cv_, lk, due) || clock_->now() >= due) {
          for (auto& t : timers_)
            if (t.thread == me && t.next <= clock_->now()) {
              q.push_back(Message{t.window, kWmTimer, t.id, 0});
              t.next += t.period;
            }
        }
      }
    }
  }
  waiting_[me] = false;
  if (get_message_failures_ > 0) {
    --get_message_failures_;
    waiting_.erase(me);
    idle_cv_.notify_all();
    set_error("Invalid window handle. (os error 1400)");
    return -1;
  }
  out = q.front();
  q.pop_front();
  if (out.message == kWmQuit) {
    waiting_.erase(me);
    queues_.erase(me);
    idle_cv_.notify_all();
    return 0;
  }
  return 1;
}

bool SimDesktop::settle() {
  std::unique_lock lk(mu_);
  return idle_cv_.wait_for(lk, std::chrono::seconds(5), [&] {
    for (auto& [tid, q] : queues_) {
      auto w = waiting_.find(tid);
      if (!q.empty() || w == waiting_.end() || !w->second) return false;
    }
    return true;
  });
}

namespace {
// A message of the application range: a scripted action for the window's thread.
constexpr std::uint32_t kSimWindowAction = 0x8000;
}  // namespace

bool SimDesktop::run_on_window_thread(std::string_view class_name, std::function<void()> action) {
  std::lock_guard lk(mu_);
  for (auto& [handle, w] : windows_) {
    if (!w.message_only || w.spec.class_name != class_name) continue;
    const std::uintptr_t id = next_window_action_++;
    window_actions_[id] = std::move(action);
    post_locked(w.thread, Message{handle, kSimWindowAction, id, 0});
    return true;
  }
  return false;
}

void SimDesktop::dispatch_message(const Message& msg) {
  if (msg.message != kSimWindowAction) return;
  std::function<void()> action;
  {
    std::lock_guard lk(mu_);
    auto it = window_actions_.find(msg.wparam);
    if (it == window_actions_.end()) return;
    action = std::move(it->second);
    window_actions_.erase(it);
  }
  action();
}

bool SimDesktop::post_thread_message(ThreadId thread, std::uint32_t message) {
  std::lock_guard lk(mu_);
  if (queues_.find(thread) == queues_.end()) {
    set_error("Invalid thread identifier. (os error 1444)");
    return false;
  }
  post_locked(thread, Message{0, message, 0, 0});
  return true;
}

ThreadId SimDesktop::current_thread_id() {
  if (t_thread_id == 0) t_thread_id = g_next_thread.fetch_add(1);
  return t_thread_id;
}

std::optional<std::uint32_t> SimDesktop::last_input_tick() {
  std::lock_guard lk(mu_);
  if (fail_last_input_) return std::nullopt;
  return static_cast<std::uint32_t>(ms_since_epoch(last_input_));
}

std::uint64_t SimDesktop::tick_count64() { return ms_since_epoch(clock_->now()); }

// ---------------------------------------------------------------- synthetic input

void SimDesktop::apply_to_focus_locked(const KeyInput& in) {
  bool up = in.flags & kKeyeventfKeyup;
  if (!(in.flags & kKeyeventfUnicode) && in.vk == kVkControl) {
    ctrl_down_ = !up;
    return;
  }
  auto it = windows_.find(foreground_);
  if (it == windows_.end() || up) return;
  auto& text = it->second.text;
  if (in.flags & kKeyeventfUnicode) {
    text += static_cast<char16_t>(in.scan);
  } else if (in.vk == kVkReturn) {
    text += u'\n';
  } else if (in.vk == kVkBack) {
    if (text.empty()) return;
    bool pair = text.size() >= 2 && text.back() >= 0xDC00 && text.back() <= 0xDFFF && text[text.size() - 2] >= 0xD800 &&
                text[text.size() - 2] <= 0xDBFF;
    text.erase(text.size() - (pair ? 2 : 1));
  } else if (in.vk == kVkV && ctrl_down_) {
    if (clip_) text += *clip_;
  }
}

std::uint32_t SimDesktop::send_input(std::span<const KeyInput> inputs) {
  std::uint32_t n;
  {
    std::lock_guard lk(mu_);
    input_calls_.emplace_back(inputs.begin(), inputs.end());
    auto it = windows_.find(foreground_);
    if (it != windows_.end() && it->second.spec.elevated) {
      set_error("Access is denied. (os error 5)");
      return 0;
    }
    n = static_cast<std::uint32_t>(inputs.size());
    if (send_limit_) {
      n = std::min(n, *send_limit_);
      send_limit_.reset();
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto& in = inputs[i];
    bool up = in.flags & kKeyeventfKeyup;
    std::uint32_t flags = kLlkhfInjected | ((in.flags & kKeyeventfExtendedkey) ? kLlkhfExtended : 0u);
    LowLevelKeyEvent ev{in.vk, in.scan, flags, 0, in.extra_info};
    dispatch_to_hooks(ev, up ? kWmKeyup : kWmKeydown);
    std::lock_guard lk(mu_);
    apply_to_focus_locked(in);
  }
  return n;
}

// ---------------------------------------------------------------- clipboard

void SimDesktop::hold_clipboard(int attempts) {
  std::lock_guard lk(mu_);
  clip_hold_ = attempts;
}
int SimDesktop::clipboard_open_attempts() const {
  std::lock_guard lk(mu_);
  return clip_attempts_;
}
void SimDesktop::user_copies(std::string text) {
  std::lock_guard lk(mu_);
  clip_ = utf8_to_utf16(text);
}
void SimDesktop::user_copies_image() {
  std::lock_guard lk(mu_);
  clip_.reset();
}
std::optional<std::string> SimDesktop::clipboard() const {
  std::lock_guard lk(mu_);
  if (!clip_) return std::nullopt;
  return utf16_to_utf8_lossy(*clip_);
}
void SimDesktop::fail_clipboard_write(ClipboardWrite how) {
  std::lock_guard lk(mu_);
  clip_fail_ = how;
}
void SimDesktop::fail_empty_clipboard(bool fail) {
  std::lock_guard lk(mu_);
  fail_empty_ = fail;
}
bool SimDesktop::clipboard_is_open() const {
  std::lock_guard lk(mu_);
  return clip_open_;
}

bool SimDesktop::open_clipboard() {
  std::lock_guard lk(mu_);
  ++clip_attempts_;
  if (clip_hold_ != 0) {
    if (clip_hold_ > 0) --clip_hold_;
    set_error("Access is denied. (os error 5)");
    return false;
  }
  if (clip_open_) {
    set_error("Access is denied. (os error 5)");
    return false;
  }
  clip_open_ = true;
  return true;
}

void SimDesktop::close_clipboard() {
  std::lock_guard lk(mu_);
  clip_open_ = false;
}

bool SimDesktop::empty_clipboard() {
  std::lock_guard lk(mu_);
  if (!clip_open_ || fail_empty_) {
    set_error("Thread does not have a clipboard open. (os error 1418)");
    return false;
  }
  clip_.reset();
  return true;
}

std::optional<std::u16string> SimDesktop::clipboard_text() {
  std::lock_guard lk(mu_);
  if (!clip_open_ || !clip_) return std::nullopt;
  return clip_;
}

ClipboardWrite SimDesktop::prepare_clipboard_text(std::u16string_view units) {
  std::lock_guard lk(mu_);
  clip_prepared_.reset();
  if (clip_fail_ == ClipboardWrite::alloc_failed || clip_fail_ == ClipboardWrite::lock_failed) {
    set_error("Not enough memory resources are available to process this command. (os error 8)");
    return clip_fail_;
  }
  auto nul = units.find(u'\0');
  clip_prepared_ = std::u16string(units.substr(0, nul));
  return ClipboardWrite::ok;
}

ClipboardWrite SimDesktop::set_clipboard_text() {
  std::lock_guard lk(mu_);
  auto prepared = std::exchange(clip_prepared_, std::nullopt);
  if (clip_fail_ == ClipboardWrite::set_failed) {
    set_error("Not enough memory resources are available to process this command. (os error 8)");
    return ClipboardWrite::set_failed;
  }
  if (!clip_open_ || !prepared) {
    set_error("Thread does not have a clipboard open. (os error 1418)");
    return ClipboardWrite::set_failed;
  }
  clip_ = std::move(prepared);
  return ClipboardWrite::ok;
}

void SimDesktop::discard_clipboard_text() {
  std::lock_guard lk(mu_);
  clip_prepared_.reset();
}

// ---------------------------------------------------------------- windows and monitors

WindowHandle SimDesktop::foreground_window() {
  std::lock_guard lk(mu_);
  return foreground_;
}

std::pair<ThreadId, std::uint32_t> SimDesktop::window_thread_process_id(WindowHandle window) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end() || it->second.spec.pid == 0) return {0, 0};
  return {it->second.thread ? it->second.thread : 1, it->second.spec.pid};
}

std::optional<std::u16string> SimDesktop::process_image_path(std::uint32_t pid) {
  std::lock_guard lk(mu_);
  auto it = processes_.find(pid);
  if (it == processes_.end() || !it->second.readable) {
    set_error("Access is denied. (os error 5)");
    return std::nullopt;
  }
  return utf8_to_utf16(it->second.image_path);
}

std::optional<std::u16string> SimDesktop::window_class_name(WindowHandle window) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end() || it->second.spec.class_name.empty()) return std::nullopt;
  return utf8_to_utf16(it->second.spec.class_name);
}

MonitorHandle SimDesktop::monitor_from_window(WindowHandle window) {
  std::lock_guard lk(mu_);
  if (monitors_.empty()) return 0;
  auto it = windows_.find(window);
  if (it == windows_.end() || !it->second.spec.rect) return monitors_.front().first;
  const Rect& r = *it->second.spec.rect;
  std::int64_t cx = (std::int64_t{r.left} + r.right) / 2, cy = (std::int64_t{r.top} + r.bottom) / 2;
  MonitorHandle best = monitors_.front().first;
  std::int64_t best_d = std::numeric_limits<std::int64_t>::max();
  for (auto& [h, m] : monitors_) {
    std::int64_t dx = std::max<std::int64_t>({m.monitor.left - cx, 0, cx - m.monitor.right + 1});
    std::int64_t dy = std::max<std::int64_t>({m.monitor.top - cy, 0, cy - m.monitor.bottom + 1});
    std::int64_t d = dx * dx + dy * dy;
    if (d < best_d) best_d = d, best = h;
  }
  return best;
}

std::optional<MonitorInfo> SimDesktop::monitor_info(MonitorHandle monitor) {
  std::lock_guard lk(mu_);
  for (auto& [h, m] : monitors_)
    if (h == monitor && !m.info_fails) return MonitorInfo{m.monitor, m.work};
  return std::nullopt;
}

std::optional<std::uint32_t> SimDesktop::monitor_dpi(MonitorHandle monitor) {
  std::lock_guard lk(mu_);
  for (auto& [h, m] : monitors_)
    if (h == monitor) return m.dpi;
  return std::nullopt;
}

std::optional<Rect> SimDesktop::window_rect(WindowHandle window) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end() || !it->second.spec.rect) {
    set_error("Invalid window handle. (os error 1400)");
    return std::nullopt;
  }
  return it->second.spec.rect;
}

std::uint32_t SimDesktop::window_ex_style(WindowHandle window) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.spec.ex_style;
}

void SimDesktop::set_window_ex_style(WindowHandle window, std::uint32_t style) {
  std::lock_guard lk(mu_);
  if (auto it = windows_.find(window); it != windows_.end())
    it->second.spec.ex_style = style & ~it->second.spec.unsettable_styles;
}

bool SimDesktop::set_window_pos_topmost(WindowHandle window, std::int32_t x, std::int32_t y, std::uint32_t flags) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  if (set_pos_fails_ || it == windows_.end()) {
    set_error("Invalid window handle. (os error 1400)");
    return false;
  }
  auto& w = it->second;
  Rect r = w.spec.rect.value_or(Rect{});
  std::int32_t width = r.right - r.left, height = r.bottom - r.top;
  w.spec.rect = Rect{x, y, x + width, y + height};
  w.topmost = true;
  if (flags & kSwpShowwindow) w.visible = true;
  if (!(flags & kSwpNoactivate)) foreground_ = window;  // an activating placement takes the focus
  return true;
}

void SimDesktop::hide_window(WindowHandle window) {
  std::lock_guard lk(mu_);
  if (auto it = windows_.find(window); it != windows_.end()) it->second.visible = false;
}

// ---------------------------------------------------------------- scheduling

void SimDesktop::refuse_priority(bool refuse) {
  std::lock_guard lk(mu_);
  refuse_priority_ = refuse;
}
void SimDesktop::refuse_throttling(bool refuse) {
  std::lock_guard lk(mu_);
  refuse_throttling_ = refuse;
}
bool SimDesktop::raise_thread_priority() {
  std::lock_guard lk(mu_);
  if (refuse_priority_) set_error("Access is denied. (os error 5)");
  return !refuse_priority_;
}
bool SimDesktop::disable_power_throttling() {
  std::lock_guard lk(mu_);
  if (refuse_throttling_) set_error("The parameter is incorrect. (os error 87)");
  return !refuse_throttling_;
}

}  // namespace kivo::platform

namespace kivo::platform {

SimDesktop& default_desktop() {
  static SimDesktop* desktop = new SimDesktop(system_clock());
  return *desktop;
}

}  // namespace kivo::platform
