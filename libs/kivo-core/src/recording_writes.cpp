#include "kivo/core/recording_writes.hpp"

#include <atomic>

namespace kivo {

namespace {
std::atomic<RecordingWriteWatch> g_watch{nullptr};
}  // namespace

void before_recording_write() {
  if (auto watch = g_watch.load(std::memory_order_acquire)) watch();
}

RecordingWriteWatch watch_recording_writes(RecordingWriteWatch watch) {
  return g_watch.exchange(watch, std::memory_order_acq_rel);
}

}  // namespace kivo
