#include "kivo/core/console.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "kivo/core/guarded.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/core/utf8.hpp"

namespace kivo::console {

namespace {

constexpr std::string_view kTarget = "kivo_core::stderr";
// A line longer than this is logged in pieces.
constexpr std::size_t kMaxLine = 8192;

struct Route {
  struct State {
    bool routed = false;
    bool drained = false;  // the reader saw the pipe close and logged what it held
    std::jthread reader;   // kivo-stderr, joined by the process's end once it has drained
  };
  Guarded<State> state;
  std::atomic<int> console{STDERR_FILENO};
};

// Never destroyed: the reader thread and late writers outlive static destruction.
Route& route() {
  static Route* r = new Route;
  return *r;
}

void log_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;
  log::warn("a library wrote to standard error", {{"line", to_valid_utf8(line)}}, kTarget);
}

void read_lines(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      log_line(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
    if (pending.size() >= kMaxLine) {
      log_line(pending);
      pending.clear();
    }
  }
  log_line(pending);
  ::close(fd);
  route().state.with([](Route::State& s) { s.drained = true; });
}

}  // namespace

bool route_stderr_into_log() {
  auto& r = route();
  return r.state.with([&](Route::State& s) {
    if (s.routed) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    std::fflush(stderr);
    if (saved < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
      for (int fd : {fds[0], fds[1], saved})
        if (fd >= 0) ::close(fd);
      return false;
    }
    ::close(fds[1]);  // descriptor 2 is the pipe's only writer now
    auto reader = spawn("kivo-stderr", [fd = fds[0]] { read_lines(fd); });
    if (!reader) {
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
      ::close(fds[0]);
      return false;
    }
    s.reader = std::move(*reader);
    r.console.store(saved);
    s.routed = true;
    return true;
  });
}

void write(std::string_view text) {
  const int fd = route().console.load();
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void exit_process(int code) {
  auto& r = route();
  const bool routed = r.state.with([&](const Route::State& s) {
    if (!s.routed) return false;
    std::fflush(stderr);
    // Descriptor 2 goes back to the console: the pipe loses its writer (unless a child process
    // still holds it) and the reader logs what is left.
    ::dup2(r.console.load(), STDERR_FILENO);
    return true;
  });
  // The wait ends as soon as the reader has drained; its bound only matters while a child process
  // still holds the pipe, or on a machine so busy that the reader is not scheduled at once (200 ms
  // lost the last lines there).
  if (routed && r.state.wait_until(system_clock(), system_clock().now() + std::chrono::seconds(1),
                                   [](const Route::State& s) { return s.drained; })) {
    // It has logged its last line and is leaving.
    std::jthread reader = r.state.with([](Route::State& s) {
      return s.reader.get_id() != std::this_thread::get_id() ? std::move(s.reader) : std::jthread{};
    });
    if (reader.joinable()) reader.join();
  }
  log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace kivo::console
