/*
 * Watches one push-to-talk key through a low-level keyboard hook and passes its presses and
 * releases on through a bounded channel. HookController starts a thread that installs the hook,
 * runs the message loop the hook needs and renews the hook when it seems to have gone silent. The
 * hook procedure, the watchdog and the controller share a HookState, whose atomics hold the key,
 * the counters and the time of the last event. For the process's own state, init_hotkey_hook must
 * run before the controller is constructed, since the constructor reads the state pointer once.
 */
#include "kivo/platform/hook.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "kivo/core/guarded.hpp"
#include "kivo/core/log.hpp"

namespace kivo::platform {

namespace {

constexpr std::string_view kTarget = "kivo_platform_win::hook";

struct KeyRow {
  std::uint32_t vk;
  int extended;  // 1 must be set, 0 must be clear, -1 not looked at
};

KeyRow key_row(PushToTalkKey key) {
  switch (key) {
    case PushToTalkKey::left_ctrl:
      return {kVkLControl, 0};
    case PushToTalkKey::right_alt:
      return {kVkRMenu, 1};
    case PushToTalkKey::right_shift:
      return {kVkRShift, -1};
    case PushToTalkKey::f13:
      return {kVkF13, -1};
    case PushToTalkKey::right_ctrl:
      // Right Ctrl shares the fallback row, so a value outside the cases above also acts as right
      // Ctrl.
      break;
  }
  return {kVkRControl, 1};
}

// The process's one hook state, never released once set. Made on first use.
Guarded<std::shared_ptr<HookState>>& hook_cell() {
  static Guarded<std::shared_ptr<HookState>> cell;
  return cell;
}
// Lets readers reach the state in hook_cell() without its lock. The release store pairs with the
// acquire load in process_hook_state(), so whoever sees the pointer also sees the finished state.
std::atomic<HookState*> g_state{nullptr};

}  // namespace

HookState::HookState(Desktop& d, PushToTalkKey k, bool accept, chan::Sender<HotkeyEvent> tx)
    : desktop(d), start(d.clock().now()), sender(std::move(tx)), key(k), accept_injected(accept) {
  last_event_ms.store(elapsed_ms());
}

std::uint64_t HookState::elapsed_ms() const {
  auto d = desktop.clock().now() - start;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A clock that steps back gives 0 here; the cast alone would turn a negative time into a huge
  // one.
  if (ms < 0) return 0;
  return static_cast<std::uint64_t>(ms);
}

bool read_accept_injected() {
  const char* v = std::getenv("KIVO_ACCEPT_INJECTED");
  // Only the exact text 1 turns this on; "true" or "yes" leaves it off.
  bool on = v != nullptr && std::strcmp(v, "1") == 0;
  if (on)
    log::warn("accepting synthetic input: this is a test mode, not a shipping one", {{"env", "KIVO_ACCEPT_INJECTED"}},
              kTarget);
  return on;
}

HookStateAndEvents make_hook_state(Desktop& desktop, PushToTalkKey key) {
  auto [tx, rx] = chan::bounded<HotkeyEvent>(kHotkeyChannelCapacity);
  bool accept = read_accept_injected();
  auto state = std::make_shared<HookState>(desktop, key, accept, std::move(tx));
  return {std::move(state), HotkeyEvents(std::move(rx))};
}

CoreResult<HotkeyEvents> init_hotkey_hook(Desktop& desktop, PushToTalkKey key) {
  auto made = make_hook_state(desktop, key);
  // The first call wins. A later one leaves the stored state alone, and the state and channel it
  // made are dropped with made.
  const bool set = hook_cell().with([&](std::shared_ptr<HookState>& cell) {
    if (cell) return false;
    cell = std::move(made.state);
    g_state.store(cell.get(), std::memory_order_release);
    return true;
  });
  if (!set) return std::unexpected(CoreError::os_refused("a keyboard hook already exists in this process"));
  return std::move(made.events);
}

HookState* process_hook_state() { return g_state.load(std::memory_order_acquire); }

// Runs for each keyboard event on the thread that installed the hook. Windows can drop a low-level
// hook that answers too slowly, so nothing here may wait: a full channel is counted as a drop.
// Each path ends in call_next_hook, so the key is not swallowed.
std::intptr_t keyboard_hook_proc(void* context, int code, std::uintptr_t wparam, const LowLevelKeyEvent* ev) {
  auto* binding = static_cast<HookBinding*>(context);
  HookState* state = binding->state;
  if (code >= 0 && state != nullptr && ev != nullptr) {
    // Set before any filtering, because an event of whatever key or origin shows that the hook is
    // alive.
    state->last_event_ms.store(state->elapsed_ms(), std::memory_order_relaxed);
    bool take = true;
    // SendInput marks its events as injected, so text typed by this program does not act as the
    // push-to-talk key. Injected events are taken only in the test mode, and then only with the
    // test tag.
    if (ev->flags & kLlkhfInjected) take = state->accept_injected && ev->extra_info == kHookTestTag;
    if (take) {
      KeyRow row = key_row(state->key.load(std::memory_order_relaxed));
      bool ext = ev->flags & kLlkhfExtended;
      // Right Ctrl needs the extended flag set and left Ctrl needs it clear; a row with -1 matches
      // on the key code alone.
      bool match = ev->vk == row.vk && (row.extended < 0 || ext == (row.extended == 1));
      std::optional<HotkeyEdge> kind;
      // Windows sends the SYS variants for Alt and for keys pressed while Alt is down, so right
      // Alt would be missed without them. Auto-repeat is not filtered here: a held key gives
      // further pressed events.
      if (wparam == kWmKeydown || wparam == kWmSyskeydown) kind = HotkeyEdge::pressed;
      if (wparam == kWmKeyup || wparam == kWmSyskeyup) kind = HotkeyEdge::released;
      if (match && kind) {
        HotkeyEvent e{state->desktop.clock().now(), *kind};
        if (state->sender.try_send(e))
          state->delivered.fetch_add(1, std::memory_order_relaxed);
        else
          state->dropped.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  return binding->desktop.call_next_hook(code, wparam, ev);
}

CoreResult<HookHandle> install_keyboard_hook(HookBinding& binding) {
  Desktop& desktop = binding.desktop;
  auto module = desktop.module_handle();
  if (!module) return std::unexpected(CoreError::os_refused("GetModuleHandleW failed: " + desktop.last_error_text()));
  // The hook keeps the address of binding as its context, so binding must stay in place until the
  // hook is removed.
  HookHandle h = desktop.set_keyboard_hook(&keyboard_hook_proc, &binding);
  if (h == 0)
    return std::unexpected(
        CoreError::os_refused("SetWindowsHookExW(WH_KEYBOARD_LL) was refused: " + desktop.last_error_text()));
  return h;
}

HookHandle reinstall_keyboard_hook(HookBinding& binding, HookHandle current, std::string_view reason) {
  binding.desktop.unhook(current);
  auto fresh = install_keyboard_hook(binding);
  if (!fresh) {
    log::error("keyboard hook reinstall failed", {{"reason", reason}, {"error", fresh.error().message()}}, kTarget);
    return current;
  }
  // Restarts the silence count; otherwise the next watchdog tick would see the old silence and
  // could reinstall again.
  if (binding.state) binding.state->last_event_ms.store(binding.state->elapsed_ms());
  log::info("keyboard hook reinstalled", {{"reason", reason}}, kTarget);
  return *fresh;
}

// Reports once: an error if the window or the hook fails, or success just before the message loop
// starts. state may be null; key events are then passed on unseen and the timer check is skipped.
void run_hook_thread(Desktop& desktop, HookState* state, chan::Sender<CoreResult<void>> report,
                     std::atomic<ThreadId>& thread_id) {
  WindowHandle window = desktop.create_message_window(u"KivoHookWatchdog");
  if (window == 0) {
    report.try_send(
        std::unexpected(CoreError::os_refused("could not create the watchdog window: " + desktop.last_error_text())));
    return;
  }
  HookBinding binding{desktop, state};
  auto installed = install_keyboard_hook(binding);
  if (!installed) {
    desktop.destroy_window(window);
    report.try_send(std::unexpected(installed.error()));
    return;
  }
  HookHandle hook = *installed;
  if (!desktop.register_session_notification(window))
    log::warn("no session notifications; falling back to the silence watchdog", {{"error", desktop.last_error_text()}},
              kTarget);
  desktop.set_timer(window, 1, kWatchdogPeriodMs);
  // Stored before the report, so that once start() has succeeded the destructor finds an id to
  // post the quit message to.
  thread_id.store(desktop.current_thread_id(), std::memory_order_release);
  report.try_send(CoreResult<void>{});
  report = chan::Sender<CoreResult<void>>();
  log::info("keyboard hook installed", {}, kTarget);

  Message msg;
  for (;;) {
    int got = desktop.get_message(msg);
    if (got == 0) break;
    if (got < 0) {
      // An error from the message loop would repeat for ever; end the thread as on WM_QUIT.
      log::error("the hook thread's message loop failed; push-to-talk stops", {{"error", desktop.last_error_text()}},
                 kTarget);
      break;
    }
    if (msg.message == kWmTimer && msg.wparam == 1 && state) {
      std::uint64_t now_ms = state->elapsed_ms();
      std::uint64_t last = state->last_event_ms.load();
      std::uint64_t silence = now_ms > last ? now_ms - last : 0;
      // Windows can remove a slow hook without telling its owner, so silence is the sign to go by.
      // The hook is renewed if the machine had any input within the threshold, or if the time of
      // the last input cannot be read; a machine left idle is let be.
      if (silence > kSilenceThresholdMs) {
        bool reinstall = true;
        if (auto tick = desktop.last_input_tick()) {
          auto now32 = static_cast<std::uint32_t>(desktop.tick_count64());
          // Unsigned subtraction survives the wrap of the 32-bit tick: now 0x10 less tick
          // 0xFFFFFFF0 gives 0x20, which is 32 ms idle.
          std::uint32_t idle = now32 - *tick;
          reinstall = idle < kSilenceThresholdMs;
        }
        if (reinstall) hook = reinstall_keyboard_hook(binding, hook, "no key events while the machine was in use");
      }
      // Reads and clears in one step, so a drop counted in between is not lost. health() therefore
      // shows the drops since the last watchdog tick, while delivered is a running total.
      std::uint64_t dropped = state->dropped.exchange(0);
      if (dropped != 0)
        log::warn("hotkey events dropped: the controller is not draining the channel", {{"dropped", dropped}}, kTarget);
    } else if (msg.message == kWmWtssessionChange && msg.wparam == kWtsSessionUnlock) {
      hook = reinstall_keyboard_hook(binding, hook, "session unlocked");
    }
    desktop.dispatch_message(msg);
  }
  // Undone on the thread that set it up and while binding still exists. The timer and the
  // notification go before the window they belong to.
  desktop.unhook(hook);
  desktop.kill_timer(window, 1);
  desktop.unregister_session_notification(window);
  desktop.destroy_window(window);
  log::info("keyboard hook removed", {}, kTarget);
}

// ---------------------------------------------------------------- controller

HookController::HookController(Desktop& desktop, HotkeyEvents events)
    : HookController(desktop, process_hook_state(), std::move(events)) {}

HookController::HookController(Desktop& desktop, HookState* state, HotkeyEvents events)
    : desktop_(desktop), state_(state), events_(std::move(events)) {}

HookController::~HookController() {
  // The hook thread looks at no stop token: WM_QUIT is what ends its loop, so it must be posted
  // before the join.
  if (started_) {
    ThreadId id = thread_id_.load(std::memory_order_acquire);
    if (id != 0) desktop_.post_thread_message(id, kWmQuit);
    // Released on the hook thread itself, the stop cannot wait for that thread: the quit is posted
    // and the thread ends once the message in hand is done (it uses nothing of this controller after
    // its start report); the group leaves it to be joined by the next join or at the process's end.
    thread_.stop_and_join();
  }
  events_ = HotkeyEvents();
}

CoreResult<void> HookController::start() {
  // A second start() does nothing. After a failure started_ stays false, so starting can be tried
  // again.
  if (started_) return {};
  auto [tx, rx] = chan::bounded<CoreResult<void>>(1);
  auto report = std::make_shared<chan::Sender<CoreResult<void>>>(std::move(tx));
  auto spawned = thread_.start("kivo-hotkey",
                               [this, report] { run_hook_thread(desktop_, state_, std::move(*report), thread_id_); });
  if (!spawned)
    return std::unexpected(CoreError::os_refused("cannot spawn the hook thread: " + spawned.error().detail()));
  // Gives up this side's share of the sender. If the thread then ends without a report, recv()
  // comes back empty instead of waiting for ever.
  report.reset();
  auto got = rx.recv();
  if (!got) {
    thread_.join();
    return std::unexpected(CoreError::os_refused("the hook thread died before reporting"));
  }
  if (!*got) {
    // The thread ends by itself right after an error report.
    thread_.join();
    return std::unexpected(got->error());
  }
  started_ = true;
  return {};
}

HotkeyEvents HookController::events() { return events_; }

CoreResult<void> HookController::rebind(PushToTalkKey key) {
  if (!state_) return std::unexpected(CoreError::os_refused("the hook is not running"));
  // The hook procedure loads the key afresh for each event, so the change takes effect without a
  // reinstall.
  state_->key.store(key);
  log::info("push-to-talk rebound", {{"key", enum_text(key)}}, kTarget);
  return {};
}

// Puts an event straight into the channel, past the hook, so it exercises only the receiving side.
// A full channel is returned as an error and does not count in dropped.
CoreResult<void> HookController::probe(HotkeyEdge kind) {
  if (!state_) return std::unexpected(CoreError::os_refused("the hook is not running"));
  if (!state_->sender.try_send(HotkeyEvent{desktop_.clock().now(), kind}))
    return std::unexpected(CoreError::os_refused("the hotkey channel is full"));
  state_->delivered.fetch_add(1);
  return {};
}

HotkeyHealth HookController::health() {
  HotkeyHealth h;
  if (auto tick = desktop_.last_input_tick()) h.idle_ms = static_cast<std::uint32_t>(desktop_.tick_count64()) - *tick;
  // Without a hook state only the machine's idle time can be given.
  if (!state_) return h;
  h.available = true;
  h.delivered = state_->delivered.load();
  h.dropped = state_->dropped.load();
  std::uint64_t now = state_->elapsed_ms(), last = state_->last_event_ms.load();
  h.silence_ms = now > last ? now - last : 0;
  return h;
}

}  // namespace kivo::platform
