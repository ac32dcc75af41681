#include <chrono>
#include <utility>

#include "kivo/core/clock.hpp"
#include "kivo/core/thread_group.hpp"

#include "capture_internal.hpp"

namespace kivo::audio {

namespace {

// The stream, worker and loopback threads of every capture. One that has ended is joined at the next
// start; at the end of the process each is asked to stop (its capture's stop flag raised) and
// joined, except one a device keeps from ending within 2 s, which is left to the system: the group
// is then never destroyed, since destroying it would wait for that thread.
class CaptureThreads {
 public:
  // The clock is taken first, so that it is destroyed after this owner, which uses it at the end.
  CaptureThreads() : clock_(system_clock()), group_(new ThreadGroup) {}
  CaptureThreads(const CaptureThreads&) = delete;
  CaptureThreads& operator=(const CaptureThreads&) = delete;
  ~CaptureThreads() {
    if (group_->stop_and_join_until(clock_, clock_.now() + std::chrono::seconds(2))) delete group_;
  }
  ThreadGroup& group() { return *group_; }

 private:
  const Clock& clock_;
  ThreadGroup* group_;
};

CaptureThreads& capture_threads() {
  static CaptureThreads threads;
  return threads;
}

}  // namespace

CoreResult<void> start_capture_thread(std::string name, const StopFlag& stop, std::function<void()> body) {
  return capture_threads().group().start(std::move(name), [stop, body = std::move(body)](std::stop_token st) {
    const std::stop_callback on_stop(st, [&stop] { stop.cancel(); });
    body();
  });
}

}  // namespace kivo::audio
