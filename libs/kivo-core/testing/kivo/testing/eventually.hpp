#pragma once
// Waiting for another thread's effect that has no event to wait on: short polls against a deadline.
#include <chrono>
#include <thread>

namespace kivo::testing {

// Polls `pred` every millisecond until it holds (true) or `limit` of real time has passed (false).
// The limit is a guard against a hang, never a duration of the code under test.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kivo::testing
