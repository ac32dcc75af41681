#pragma once
// Waiting for another thread's effect that has no event to wait on: short polls against a deadline.
#include <algorithm>
#include <chrono>
#include <thread>

namespace kivo::testing {

// The shortest guard a wait gets: a machine at a load of 40 takes seconds for what takes
// milliseconds alone, and a guard only decides how long a test that already failed takes to say so.
inline constexpr std::chrono::milliseconds kShortestGuard{60000};

// Polls `pred` every millisecond until it holds (true) or `limit` of real time has passed (false).
// The limit is a guard against a hang, never a duration of the code under test; below
// `kShortestGuard` it is raised to that.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = kShortestGuard) {
  const auto end = std::chrono::steady_clock::now() + std::max(limit, kShortestGuard);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kivo::testing
