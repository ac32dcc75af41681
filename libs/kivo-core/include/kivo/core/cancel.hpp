#pragma once
// CancelFlag: a shared flag through which a running job is asked to stop; once set it stays set.
// SharedStartClock: one monotonic instant shared by the parts of one meeting recording.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kivo {

class CancelFlag {
 public:
  CancelFlag() : state_(std::make_shared<State>()) {}
  // Sets the flag, wakes its waiters and runs the hooks, on this thread.
  void cancel() const;
  bool is_cancelled() const { return state_->flag.load(std::memory_order_acquire); }
  // Blocks until the flag is set (at once when it already is); no polling.
  void wait() const { state_->flag.wait(false, std::memory_order_acquire); }
  // Runs `hook` once, on the thread that sets the flag (at once, on this thread, when it is already set): a
  // waiter that blocks on something else is woken through it. A hook must not wait.
  void on_cancel(std::function<void()> hook) const;

 private:
  struct State {
    std::atomic<bool> flag{false};
    std::mutex mu;
    std::vector<std::function<void()>> hooks;
  };
  std::shared_ptr<State> state_;
};

inline CancelFlag new_cancel_flag() { return CancelFlag{}; }

class SharedStartClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  explicit SharedStartClock(time_point at) : start_(std::make_shared<const time_point>(at)) {}
  time_point start() const { return *start_; }
  // Whole milliseconds elapsed since the start at `now`, saturating; never negative.
  std::uint64_t elapsed_ms(time_point now) const;
  // The screen recorder's form: a function giving whole milliseconds since the start.
  std::function<std::uint64_t()> millis_fn() const;

 private:
  std::shared_ptr<const time_point> start_;
};

SharedStartClock start_shared_clock();

}  // namespace kivo
