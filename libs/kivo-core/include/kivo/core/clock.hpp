#pragma once
// The injectable clock. Every timer, time-out and deadline goes through a Clock, so tests can run a
// 30 s watchdog in microseconds with a ManualClock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  using wall_time = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual wall_time wall_now() const = 0;

  // Waits on `cv` (with `lk` held) until notified or until `deadline` on this clock has come.
  // Returns false when the deadline has passed. Spurious wake-ups return true; callers loop.
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, time_point deadline) const = 0;

  template <class Pred>
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, time_point deadline, Pred pred) const {
    while (!pred()) {
      if (!wait_until(cv, lk, deadline)) return pred();
    }
    return true;
  }

  // Sleeps until `deadline` on this clock.
  void sleep_until(time_point deadline) const;
  void sleep_for(duration d) const { sleep_until(now() + d); }
  // The same, ending early when a stop is requested through `stop`: answers whether the deadline came
  // (false: stopped first).
  bool sleep_until(time_point deadline, std::stop_token stop) const;
  bool sleep_for(duration d, std::stop_token stop) const { return sleep_until(now() + d, std::move(stop)); }
};

// The real clocks of the machine.
const Clock& system_clock();

// A clock that only moves when told to. Waits on it wake when it is advanced past their deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(wall_time wall_start = wall_time{std::chrono::hours(24 * 20000)});
  time_point now() const override;
  wall_time wall_now() const override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, time_point deadline) const override;
  using Clock::wait_until;

  void advance(duration d);
  void set_wall(wall_time t);

  // For tests, in place of sleeping: `has_waiter` tells whether a thread of that OS name (cut to 15
  // bytes) is waiting on this clock now (poll it: a waiter wakes every half millisecond, holding its
  // own lock, to look at the clock); `has_due_waiter` whether a waiter's deadline has come but it has
  // not yet woken (after `advance`, wait until this is false before looking at what the thread did).
  bool has_waiter(std::string_view thread_name) const;
  bool has_due_waiter() const;

 private:
  struct Waiter {
    std::uint64_t id;
    time_point deadline;
    std::string thread;
  };
  mutable std::mutex mu_;  // the clock's own lock: Guarded's timed waits stand on this clock
  duration offset_{};
  wall_time wall_;
  mutable std::vector<Waiter> waiters_;
  mutable std::uint64_t next_waiter_ = 0;
};

}  // namespace kivo
