#pragma once
// The push-to-talk keyboard hook: the hook state and procedure, the hook thread `kivo-hotkey` with its
// watchdog, and HookController, the HotkeySource the application holds.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "kivo/core/chan.hpp"
#include "kivo/core/clock.hpp"
#include "kivo/core/error.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/core/thread_group.hpp"
#include "kivo/platform/desktop.hpp"

namespace kivo::platform {

// The extra information of key events that the test harness injects as push-to-talk (accepted only
// with KIVO_ACCEPT_INJECTED=1), and of every keystroke Kivo types itself (never accepted).
inline constexpr std::uint32_t kHookTestTag = 0x4B565454;   // "KVTT"
inline constexpr std::uint32_t kInjectionTag = 0x4B56494E;  // "KVIN"

inline constexpr std::size_t kHotkeyChannelCapacity = 256;

// Which way a push-to-talk key moved; auto-repeats count as pressed.
enum class HotkeyEdge : std::uint8_t { pressed, released };

// One push-to-talk key transition.
struct HotkeyEvent {
  Clock::time_point at;
  HotkeyEdge kind = HotkeyEdge::pressed;
};

// A receiving end of the hotkey channel. Copies share the one queue (each event is received once);
// the channel closes for the senders when the last copy goes away.
class HotkeyEvents {
 public:
  HotkeyEvents() = default;
  explicit HotkeyEvents(chan::Receiver<HotkeyEvent> rx)
      : rx_(std::make_shared<chan::Receiver<HotkeyEvent>>(std::move(rx))) {}
  std::expected<HotkeyEvent, chan::RecvError> try_recv() const { return rx_->try_recv(); }
  std::expected<HotkeyEvent, chan::RecvError> recv() const { return rx_->recv(); }
  std::expected<HotkeyEvent, chan::RecvError> recv_timeout(Clock::duration d, const Clock& c = system_clock()) const {
    return rx_->recv_timeout(d, c);
  }
  std::expected<HotkeyEvent, chan::RecvError> recv_until(Clock::time_point t, const Clock& c = system_clock()) const {
    return rx_->recv_until(t, c);
  }
  std::size_t size() const { return rx_->size(); }
  // Closes the channel for every copy: a receive answers what is queued, then disconnected.
  void close() const {
    if (rx_ && *rx_) rx_->close();
  }
  chan::detail::ChannelBase* base() const { return rx_->base(); }
  explicit operator bool() const { return rx_ && *rx_; }

 private:
  std::shared_ptr<chan::Receiver<HotkeyEvent>> rx_;
};

// The hook's shared state. The process has one (init_hotkey_hook); tests make their own.
struct HookState {
  HookState(Desktop& desktop, PushToTalkKey key, bool accept_injected, chan::Sender<HotkeyEvent> sender);
  // Whole milliseconds since the state's start instant, saturating.
  std::uint64_t elapsed_ms() const;

  Desktop& desktop;
  const Clock::time_point start;
  chan::Sender<HotkeyEvent> sender;
  std::atomic<std::uint64_t> last_event_ms{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<PushToTalkKey> key{PushToTalkKey::right_ctrl};
  const bool accept_injected;
};

// Whether KIVO_ACCEPT_INJECTED switches the test mode on (exactly "1"); logs the warning when it does.
bool read_accept_injected();

struct HookStateAndEvents {
  std::shared_ptr<HookState> state;
  HotkeyEvents events;
};
// A fresh hook state with its channel of 256 (the switch read as init_hotkey_hook reads it).
HookStateAndEvents make_hook_state(Desktop& desktop, PushToTalkKey key);

// Creates the process's hook state once (over `desktop`, which must live as long as the process, such
// as default_desktop()); a second call fails with os-refused "a keyboard hook already
// exists in this process" and leaves the first channel working.
CoreResult<HotkeyEvents> init_hotkey_hook(Desktop& desktop, PushToTalkKey key);
// The process's hook state, or null before init_hotkey_hook.
HookState* process_hook_state();

// What an installed hook procedure is bound to: the desktop and the hook state (null: no state yet,
// every event is only passed on). Lives as long as the hook thread.
struct HookBinding {
  Desktop& desktop;
  HookState* state;
};

// The low-level keyboard hook procedure; `context` is the HookBinding.
std::intptr_t keyboard_hook_proc(void* context, int code, std::uintptr_t wparam, const LowLevelKeyEvent* event);

// Installs keyboard_hook_proc on the calling thread.
CoreResult<HookHandle> install_keyboard_hook(HookBinding& binding);
// Replaces `current` with a fresh hook; keeps `current` when the new one is refused.
HookHandle reinstall_keyboard_hook(HookBinding& binding, HookHandle current, std::string_view reason);

inline constexpr std::uint32_t kWatchdogPeriodMs = 30000;
inline constexpr std::uint64_t kSilenceThresholdMs = 120000;

// The body of `kivo-hotkey`: window, hook, session notifications, 30 s timer, one start report, then
// the message loop until WM_QUIT (or an error from the loop). `thread_id` receives the thread's id
// before the report.
void run_hook_thread(Desktop& desktop, HookState* state, chan::Sender<CoreResult<void>> report,
                     std::atomic<ThreadId>& thread_id);

struct HotkeyHealth {
  std::uint64_t delivered = 0;
  std::uint64_t dropped = 0;
  std::uint64_t silence_ms = 0;
  std::uint32_t idle_ms = 0;
  bool available = false;
};
template <class F>
void describe(F& f, HotkeyHealth& h) {
  f.record("HotkeyHealth");
  f("delivered", h.delivered);
  f("dropped", h.dropped);
  f("silence_ms", h.silence_ms);
  f("idle_ms", h.idle_ms);
  f("available", h.available);
}

// The push-to-talk hook as the application holds it.
class HotkeySource {
 public:
  virtual ~HotkeySource() = default;
  virtual CoreResult<void> start() = 0;
  virtual HotkeyEvents events() = 0;
  virtual CoreResult<void> rebind(PushToTalkKey key) = 0;
  virtual CoreResult<void> probe(HotkeyEdge kind) = 0;
  virtual HotkeyHealth health() = 0;
};

class HookController final : public HotkeySource {
 public:
  // Over the process's hook state (init_hotkey_hook).
  HookController(Desktop& desktop, HotkeyEvents events);
  // Over a given state (null: no hook state).
  HookController(Desktop& desktop, HookState* state, HotkeyEvents events);
  ~HookController() override;  // stops kivo-hotkey and waits for it
  HookController(const HookController&) = delete;
  HookController& operator=(const HookController&) = delete;

  CoreResult<void> start() override;
  HotkeyEvents events() override;
  CoreResult<void> rebind(PushToTalkKey key) override;
  CoreResult<void> probe(HotkeyEdge kind) override;
  HotkeyHealth health() override;

 private:
  Desktop& desktop_;
  HookState* state_;
  HotkeyEvents events_;
  bool started_ = false;
  std::atomic<ThreadId> thread_id_{0};
  ThreadGroup thread_;  // kivo-hotkey, once started
};

}  // namespace kivo::platform
