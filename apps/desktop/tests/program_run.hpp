#pragma once
// A run of the real `kivo` program in a subprocess with its own data folder and home, and what it
// wrote into its log.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kivo/testing/eventually.hpp"
#include "kivo/testing/servers.hpp"

namespace kivo::desktop::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file's whole text; empty when it cannot be read. A thread's files under /proc fail to read once
// the thread has ended (ESRCH), which the stream reports by throwing from its buffer.
inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(f), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// All log lines the program wrote into its data folder.
inline std::vector<nlohmann::ordered_json> log_lines(const fs::path& data) {
  std::vector<nlohmann::ordered_json> out;
  std::error_code ec;
  if (!fs::exists(data / "logs", ec)) return out;
  for (auto& e : fs::directory_iterator(data / "logs", ec)) {
    // The program may be writing a line now: only lines ended by their newline are whole.
    std::string text = slurp(e.path());
    const auto whole = text.rfind('\n');
    text.resize(whole == std::string::npos ? 0 : whole + 1);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::ordered_json::parse(line));
  }
  return out;
}

inline std::vector<nlohmann::ordered_json> with(const fs::path& data, std::string_view message) {
  std::vector<nlohmann::ordered_json> out;
  for (auto& l : log_lines(data))
    if (l.value("message", "") == message) out.push_back(l);
  return out;
}

// One run of the program.
class Kivo {
 public:
  // `display`: the X display the program may use; none by default, whatever the test's own is. On a
  // display the program gets a session bus of its own, stopped after it: the one GLib would launch
  // for it (and the accessibility bus that one starts) would outlive the test.
  explicit Kivo(const fs::path& data, const fs::path& home, const std::string& display = "")
      : stderr_path_(home / ("stderr-" + std::to_string(++count_))) {
    if (!display.empty()) bus_ = std::make_unique<kivo::testing::SessionBus>();
    const std::string bus_address = bus_ ? bus_->address() : "";
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, STDERR_FILENO);
      ::setenv("KIVO_DATA_DIR", data.c_str(), 1);
      ::setenv("KIVO_LOG", "info,kivo_desktop_lib=debug", 1);
      ::setenv("HOME", home.c_str(), 1);
      // What the program's libraries keep in the temporary folder (a sound client's runtime
      // folder) goes with the test's folder.
      ::setenv("TMPDIR", home.c_str(), 1);
      ::unsetenv("WAYLAND_DISPLAY");
      if (display.empty())
        ::unsetenv("DISPLAY");
      else
        ::setenv("DISPLAY", display.c_str(), 1);
      if (bus_address.empty())
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      else
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
      // No test reads the windows through the accessibility interface: GTK's own bridge to it stays
      // out (it would only say, on standard error, that the bus has no accessibility service).
      ::setenv("NO_AT_BRIDGE", "1", 1);
      ::unsetenv("XDG_DATA_HOME");
      ::unsetenv("XDG_CONFIG_HOME");
      ::execl(KIVO_BINARY, KIVO_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Kivo() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Waits for the process to end; its exit code, or -1 when it was killed by a signal.
  std::optional<int> wait(std::chrono::milliseconds limit = 60s) {
    kivo::testing::eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          return true;
        },
        limit);
    return code_;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  bool running() {
    int status = 0;
    return !code_ && ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  // Whether the child has become the program: between fork and exec it is still a copy of the test
  // (whose mask a sanitizer's fork may have blocked for a moment).
  bool runs_the_program() const {
    std::error_code ec;
    const auto exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid_) / "exe", ec);
    return !ec && exe == fs::weakly_canonical(KIVO_BINARY);
  }
  // The threads of the program (by name, cut to 15 bytes) that do not block SIGINT and SIGTERM,
  // the main thread first as "main" (read from /proc).
  std::vector<std::string> threads_open_to_quit_signals() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(pid_) / "task", ec)) {
      std::istringstream in(slurp(t.path() / "status"));
      for (std::string line; std::getline(in, line);)
        if (line.starts_with("SigBlk:")) {
          const auto mask = std::stoull(line.substr(7), nullptr, 16);
          const auto want = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
          if ((mask & want) == want) break;
          std::string name = slurp(t.path() / "comm");
          if (!name.empty() && name.back() == '\n') name.pop_back();
          if (t.path().filename() == std::to_string(pid_))
            out.insert(out.begin(), "main");
          else
            out.push_back(name);
        }
    }
    return out;
  }
  std::string err() const { return slurp(stderr_path_); }
  pid_t pid() const { return pid_; }

 private:
  static inline int count_ = 0;
  std::unique_ptr<kivo::testing::SessionBus> bus_;  // stopped after the destructor has ended the program
  fs::path stderr_path_;
  pid_t pid_ = -1;
  std::optional<int> code_;
};

// Waits until the program logged `message` `times` times in `data`.
inline bool wait_for_log(const fs::path& data, std::string_view message, std::size_t times = 1) {
  return kivo::testing::eventually([&] { return with(data, message).size() >= times; }, 60s);
}

}  // namespace kivo::desktop::testing
