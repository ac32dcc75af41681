#include "kivo/core/clock.hpp"

#include <thread>

#include <pthread.h>

namespace kivo {

void Clock::sleep_until(time_point deadline) const {
  std::mutex mu;  // the sleep's own wait (a clock waits under a lock, with a condition); guards no value
  std::condition_variable cv;
  std::unique_lock lk(mu);
  while (wait_until(cv, lk, deadline)) {
  }
}

bool Clock::sleep_until(time_point deadline, std::stop_token stop) const {
  std::mutex mu;  // the sleep's own wait, as above; guards no value
  std::condition_variable cv;
  // Registered before the lock is taken: a stop already requested runs the callback at once.
  const std::stop_callback wake(stop, [&] {
    std::lock_guard lk(mu);
    cv.notify_all();
  });
  std::unique_lock lk(mu);
  return !wait_until(cv, lk, deadline, [&] { return stop.stop_requested(); }) && !stop.stop_requested();
}

namespace {

class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  wall_time wall_now() const override { return std::chrono::system_clock::now(); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, time_point deadline) const override {
    return cv.wait_until(lk, deadline) == std::cv_status::no_timeout;
  }
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

ManualClock::ManualClock(wall_time wall_start) : wall_(wall_start) {}

namespace {
// The manual clock's time after `offset` of advances (it starts an hour past the epoch).
Clock::time_point manual_time(Clock::duration offset) { return Clock::time_point{} + offset + std::chrono::hours(1); }
}  // namespace

Clock::time_point ManualClock::now() const {
  std::lock_guard lk(mu_);
  return manual_time(offset_);
}

Clock::wall_time ManualClock::wall_now() const {
  std::lock_guard lk(mu_);
  return wall_;
}

bool ManualClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, time_point deadline) const {
  char name[32] = {0};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::uint64_t id = 0;
  {
    // The look at the time and the listing in one hold of the clock's lock: a waiter that looked
    // before an advance is listed (and due) when the advance is seen, never listed only after it.
    std::lock_guard g(mu_);
    if (manual_time(offset_) >= deadline) return false;
    id = next_waiter_++;
    waiters_.push_back({id, deadline, name});
  }
  // The waiter's own condition wakes it; advancing the clock is seen within one short real slice. The
  // caller loops while holding its lock, so a waiter is only ever unlisted while it holds that lock.
  cv.wait_for(lk, std::chrono::microseconds(500));
  {
    std::lock_guard g(mu_);
    std::erase_if(waiters_, [&](const Waiter& w) { return w.id == id; });
  }
  return now() < deadline;
}

bool ManualClock::has_waiter(std::string_view thread_name) const {
  std::lock_guard g(mu_);
  for (const auto& w : waiters_)
    if (w.thread == thread_name.substr(0, 15)) return true;
  return false;
}

bool ManualClock::has_due_waiter() const {
  std::lock_guard g(mu_);
  const auto t = manual_time(offset_);
  for (const auto& w : waiters_)
    if (w.deadline <= t) return true;
  return false;
}

void ManualClock::advance(duration d) {
  std::lock_guard lk(mu_);
  offset_ += d;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
}

void ManualClock::set_wall(wall_time t) {
  std::lock_guard lk(mu_);
  wall_ = t;
}

}  // namespace kivo
