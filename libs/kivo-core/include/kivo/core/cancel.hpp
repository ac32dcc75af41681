#pragma once
// CancelFlag: a shared flag through which a running job is asked to stop; once set it stays set.
// SharedStartClock: one monotonic instant shared by the parts of one meeting recording.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace kivo {

class CancelFlag {
 public:
  CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const {
    flag_->store(true, std::memory_order_release);
    flag_->notify_all();
  }
  bool is_cancelled() const { return flag_->load(std::memory_order_acquire); }
  // Blocks until the flag is set (at once when it already is); no polling.
  void wait() const { flag_->wait(false, std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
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
