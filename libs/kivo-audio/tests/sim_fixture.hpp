#pragma once
// Shared helpers of the audio tests: a simulated device layer and channel draining.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/audio/microphone.hpp"
#include "kivo/audio/sim.hpp"
#include "kivo/testing/eventually.hpp"

namespace kivo::audio::testing {

// Receives every block until the channel closes (bounded by a generous real-time guard).
inline std::vector<SampleBuffer> drain(const chan::Receiver<SampleBuffer>& rx) {
  std::vector<SampleBuffer> out;
  for (;;) {
    auto b = rx.recv_timeout(std::chrono::seconds(20));
    if (!b) {
      EXPECT_EQ(b.error(), chan::RecvError::disconnected) << "channel did not close";
      return out;
    }
    out.push_back(*b);
  }
}

inline std::vector<CaptureEvent> drain_events(const chan::Receiver<CaptureEvent>& rx) {
  std::vector<CaptureEvent> out;
  for (;;) {
    auto e = rx.recv_timeout(std::chrono::seconds(20));
    if (!e) return out;
    out.push_back(*e);
  }
}

template <class T>
std::vector<T> events_of(const std::vector<CaptureEvent>& evs) {
  std::vector<T> out;
  for (auto& e : evs) {
    if (auto* p = std::get_if<T>(&e.value)) out.push_back(*p);
  }
  return out;
}

using kivo::testing::eventually;

inline std::size_t total_samples(const std::vector<SampleBuffer>& bs) {
  std::size_t n = 0;
  for (auto& b : bs) n += b->size();
  return n;
}

}  // namespace kivo::audio::testing
