#pragma once
// A value behind its own lock. Callers lock it for one operation and never across a call to a window
// or another thread.
#include <mutex>
#include <utility>

namespace kivo {

template <class T>
struct Guarded {
  mutable std::mutex mu;
  T value{};
  Guarded() = default;
  explicit Guarded(T v) : value(std::move(v)) {}

  // Runs fn(value) under the lock and returns what it returns.
  template <class F>
  auto with(F&& fn) -> decltype(fn(value)) {
    std::lock_guard lk(mu);
    return fn(value);
  }
  template <class F>
  auto with(F&& fn) const -> decltype(fn(value)) {
    std::lock_guard lk(mu);
    return fn(value);
  }
  T copy() const {
    std::lock_guard lk(mu);
    return value;
  }
};

}  // namespace kivo
