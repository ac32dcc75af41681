#pragma once
// A manual clock that also tells which deadline each thread waits for: a test can check that the
// thread under test armed exactly the timer it should (a 600 ms quiet period after the last move)
// before it moves time on.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>

#include "kivo/core/clock.hpp"

namespace kivo::testing {

class WatchedClock final : public Clock {
 public:
  time_point now() const override { return manual_.now(); }
  wall_time wall_now() const override { return manual_.wall_now(); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, time_point deadline) const override {
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::uint64_t id = 0;
    {
      std::lock_guard g(mu_);
      id = next_++;
      waits_.push_back({id, name, deadline});
    }
    const bool woken = manual_.wait_until(cv, lk, deadline);
    std::lock_guard g(mu_);
    std::erase_if(waits_, [&](const Wait& w) { return w.id == id; });
    return woken;
  }
  using Clock::wait_until;

  void advance(duration d) { manual_.advance(d); }
  ManualClock& manual() { return manual_; }

  // The deadline the thread of that name (cut to 15 bytes) waits for now; none when it does not
  // wait on this clock. A waiter is briefly unlisted while it looks at the clock: poll this.
  std::optional<time_point> deadline_of(std::string_view thread) const {
    std::lock_guard g(mu_);
    for (const auto& w : waits_)
      if (w.thread == thread.substr(0, 15)) return w.deadline;
    return std::nullopt;
  }

 private:
  struct Wait {
    std::uint64_t id;
    std::string thread;
    time_point deadline;
  };
  ManualClock manual_;
  mutable std::mutex mu_;
  mutable std::vector<Wait> waits_;
  mutable std::uint64_t next_ = 0;
};

}  // namespace kivo::testing
