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
#include "kivo/core/guarded.hpp"

namespace kivo::testing {

class WatchedClock final : public Clock {
 public:
  time_point now() const override { return manual_.now(); }
  wall_time wall_now() const override { return manual_.wall_now(); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, time_point deadline) const override {
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    const std::uint64_t id = waits_.with([&](Waits& w) {
      const auto mine = w.next++;
      w.all.push_back({mine, name, deadline});
      return mine;
    });
    const bool woken = manual_.wait_until(cv, lk, deadline);
    waits_.with([&](Waits& w) { std::erase_if(w.all, [&](const Wait& one) { return one.id == id; }); });
    return woken;
  }
  using Clock::wait_until;

  void advance(duration d) { manual_.advance(d); }
  ManualClock& manual() { return manual_; }

  // The deadline the thread of that name (cut to 15 bytes) waits for now; none when it does not
  // wait on this clock. A waiter is briefly unlisted while it looks at the clock: poll this.
  std::optional<time_point> deadline_of(std::string_view thread) const {
    return waits_.with([&](const Waits& w) -> std::optional<time_point> {
      for (const auto& one : w.all)
        if (one.thread == thread.substr(0, 15)) return one.deadline;
      return std::nullopt;
    });
  }

 private:
  struct Wait {
    std::uint64_t id;
    std::string thread;
    time_point deadline;
  };
  struct Waits {
    std::vector<Wait> all;
    std::uint64_t next = 0;
  };
  ManualClock manual_;
  mutable Guarded<Waits> waits_;
};

}  // namespace kivo::testing
