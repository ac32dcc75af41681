/*
 * Runs registered hooks once on cancellation, and measures milliseconds from a shared start.
 */
#include "kivo/core/cancel.hpp"

#include <limits>

namespace kivo {

void CancelFlag::cancel() const {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lk(state_->mu);
    state_->flag.store(true, std::memory_order_release);
    // Taking the hooks under the lock that guards the flag means each runs once, even if cancel()
    // is repeated. They run after the lock is released, so a hook may itself call on_cancel().
    hooks.swap(state_->hooks);
  }
  state_->flag.notify_all();
  for (auto& h : hooks) h();
}

void CancelFlag::on_cancel(std::function<void()> hook) const {
  {
    std::lock_guard lk(state_->mu);
    if (!state_->flag.load(std::memory_order_acquire)) {
      state_->hooks.push_back(std::move(hook));
      return;
    }
  }
  // Already cancelled: the hook runs at once, on the registering thread.
  hook();
}

std::uint64_t SharedStartClock::elapsed_ms(time_point now) const {
  if (now <= *start_) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *start_).count();
  if (ms < 0) return 0;
  return static_cast<std::uint64_t>(ms);  // a steady clock's range cannot exceed u64 milliseconds
}

std::function<std::uint64_t()> SharedStartClock::millis_fn() const {
  return [self = *this] { return self.elapsed_ms(std::chrono::steady_clock::now()); };
}

SharedStartClock start_shared_clock() { return SharedStartClock(std::chrono::steady_clock::now()); }

}  // namespace kivo
