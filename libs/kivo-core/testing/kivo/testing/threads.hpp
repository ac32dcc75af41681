#pragma once
// The threads of the test process by name, read from /proc: for waiting until a thread under test
// has ended, or until it is blocked waiting for more work (its queue is drained).
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::testing {

// The scheduler states ('R', 'S', 'D', ...) of this process's threads named `name` (cut to 15 bytes,
// as the system keeps it).
inline std::vector<char> thread_states(std::string_view name) {
  std::vector<char> out;
  const std::string want(name.substr(0, 15));
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(t.path() / "comm");
    std::string n;
    if (!std::getline(comm, n) || n != want) continue;
    std::ifstream stat(t.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "tid (comm) S ...": the state follows the last ')'.
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size()) out.push_back(line[close + 2]);
  }
  return out;
}

// How many threads named `name` run in this process now.
inline std::size_t thread_count(std::string_view name) { return thread_states(name).size(); }

// No thread named `name` is running: each one is asleep (blocked on a wait), or there is none. A
// thread in uninterruptible sleep ('D') is in the middle of its work (a file write held back by the
// disk, as happens on a busy machine), so it counts as running.
inline bool none_running(std::string_view name) {
  for (char s : thread_states(name))
    if (s != 'S') return false;
  return true;
}

}  // namespace kivo::testing
