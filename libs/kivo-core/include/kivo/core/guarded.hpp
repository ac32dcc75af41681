#pragma once
// A value behind its own lock. The value is reached only through with() (a function run under the
// lock) or copy() (a whole copy taken under it), so no caller can keep the lock past one operation
// or touch the value without it. Never call a window or wait for another thread inside with().
#include <mutex>
#include <utility>

namespace kivo {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(value) under the lock and returns what it returns (the function may take `auto&`).
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lk(mu_);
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

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace kivo
