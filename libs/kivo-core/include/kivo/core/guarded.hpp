#pragma once
// A value behind its own lock. The value is reached only through with() (a function run under the
// lock) or copy() (a whole copy taken under it), so no caller can keep the lock past one operation
// or touch the value without it. Never call a window or wait for another thread inside with().
//
// Another thread waits for a change through wait(), wait_or_stop() or wait_until(): every with() wakes them, and each
// looks at the value again under the lock, so a wait never misses a change made between its look and
// its sleep.
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace kivo {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(value) under the lock and returns what it returns (the function may take `auto&`); then
  // wakes the threads waiting on the value.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lk(mu_);
    const Wake wake{cv_};
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lk(mu_);
    return std::forward<F>(fn)(value_);
  }
  T copy() const {
    std::lock_guard lk(mu_);
    return value_;
  }

  // Blocks until ready(value) holds, then runs fn(value) under the same lock and returns what it
  // returns.
  template <class P, class F>
  decltype(auto) wait(P&& ready, F&& fn) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ready(std::as_const(value_)); });
    const Wake wake{cv_};
    return std::forward<F>(fn)(value_);
  }

  // Blocks until ready(value) holds (true) or a stop is requested through `stop` (false, unless the
  // value is ready by then).
  template <class P>
  bool wait_or_stop(std::stop_token stop, P&& ready) const {
    // Registered before the lock is taken: a stop already requested runs the callback at once.
    const std::stop_callback on_stop(stop, [this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stop.stop_requested() || ready(value_); });
    return ready(value_);
  }

  // Blocks until ready(value) holds (true) or `deadline` on `clock` (a kivo::Clock) has come (false,
  // unless the value is ready by then).
  template <class C, class P>
  bool wait_until(const C& clock, typename C::time_point deadline, P&& ready) const {
    std::unique_lock lk(mu_);
    return clock.wait_until(cv_, lk, deadline, [&] { return ready(value_); });
  }
  // The same, then runs fn(value) under the lock the wait ended with (whether the value is ready or the
  // deadline has come, fn looks at the value to tell) and returns what it returns: what a timed wait
  // leads to happens before any other thread sees its deadline pass.
  template <class C, class P, class F>
  decltype(auto) wait_until(const C& clock, typename C::time_point deadline, P&& ready, F&& fn) {
    std::unique_lock lk(mu_);
    (void)clock.wait_until(cv_, lk, deadline, [&] { return ready(std::as_const(value_)); });
    const Wake wake{cv_};
    return std::forward<F>(fn)(value_);
  }

 private:
  struct Wake {
    std::condition_variable& cv;
    ~Wake() { cv.notify_all(); }
  };
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  T value_{};
};

}  // namespace kivo
