#pragma once
// A step that moves or deletes recordings, run in a child process that ends (as a kill would: no
// destructor, no flush) before its n-th write as `before_recording_write` counts them. The test
// counts the step's writes once, then cuts it short before each in turn and checks what the next
// start finds.
#include <cstddef>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "kivo/core/recording_writes.hpp"

namespace kivo::testing {

namespace detail {
inline std::size_t g_crash_writes = 0;
inline std::size_t g_crash_before = 0;  // 0: run whole
inline void crash_watch() {
  if (++g_crash_writes == g_crash_before) ::_exit(99);
}
}  // namespace detail

// Runs `step` in a child that ends before its write number `before` (counted from 1; 0 runs it
// whole). Answers the writes the child made, or -1 when it did not end as asked.
inline long run_step_cut_before(std::size_t before, const std::function<void()>& step) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(fds[0]);
    detail::g_crash_writes = 0;
    detail::g_crash_before = before;
    watch_recording_writes(&detail::crash_watch);
    step();
    const std::size_t n = detail::g_crash_writes;
    (void)!::write(fds[1], &n, sizeof n);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::size_t n = 0;
  const bool told = ::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n);
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  if (before == 0) return WEXITSTATUS(status) == 0 && told ? static_cast<long>(n) : -1;
  return WEXITSTATUS(status) == 99 ? static_cast<long>(before - 1) : -1;
}

// How many writes `step` makes when it runs whole (in a child: the files it changes stay changed).
inline long count_recording_writes(const std::function<void()>& step) { return run_step_cut_before(0, step); }

}  // namespace kivo::testing
