#pragma once
// Private display, session bus and sound servers for tests of the real Linux backends: an Xvfb on a
// display number it picks itself (-displayfd, so parallel tests never collide), optionally with a
// window manager, a D-Bus session bus that starts no services, and a PulseAudio in user mode with its
// own socket, runtime folder and cookie. Each is stopped (and its folder removed) when the object
// goes. Readiness is a real condition polled against a deadline, never a fixed pause.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kivo/testing/eventually.hpp"

namespace kivo::testing {

// Whether `program` is on PATH.
inline bool have_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= p.size()) {
    std::size_t end = p.find(':', at);
    if (end == std::string::npos) end = p.size();
    std::filesystem::path candidate = std::filesystem::path(p.substr(at, end - at)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// Starts `argv` with `env` added to the environment and standard output and error discarded.
inline pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                           int keep_fd = -1) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    if (keep_fd != 1) ::dup2(null, 1);
    if (keep_fd != 2) ::dup2(null, 2);
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

inline void stop_process(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Runs `argv` to its end; its exit code (-1 when it could not run).
inline int run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  pid_t pid = spawn_process(argv, env);
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class XvfbServer {
 public:
  // Empty when Xvfb is not installed.
  static std::string missing() { return have_program("Xvfb") ? "" : "Xvfb is not installed"; }

  XvfbServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XvfbServer() {
    stop_process(wm_);
    stop_process(pid_);
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", empty when the server did not start.
  const std::string& display() const { return display_; }

  // Starts a window manager (evilwm) on the display; false when none is installed. `ready` says when
  // it has taken over (for example: _NET_SUPPORTING_WM_CHECK is set).
  template <class Ready>
  bool start_window_manager(Ready ready) {
    if (!have_program("evilwm") || display_.empty()) return false;
    wm_ = spawn_process({"evilwm", "-fn", "fixed"}, {"DISPLAY=" + display_});
    return eventually(ready, std::chrono::milliseconds(10000));
  }

 private:
  pid_t pid_ = -1;
  pid_t wm_ = -1;
  std::string display_;
};

// A D-Bus session bus of the test's own, on a socket in a short folder of its own, that starts no
// services: a program under test that asks it for one (the accessibility bus a WebKitGTK window asks
// for) is told there is none, so nothing is started that would outlive the test. Without a bus of
// its own, GLib launches one for a program on a display, and what that one starts stays behind.
// Stopped (and its folder removed) when the object goes.
class SessionBus {
 public:
  static std::string missing() { return have_program("dbus-daemon") ? "" : "dbus-daemon is not installed"; }

  SessionBus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const auto config = dir_ / "session.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
                          << (dir_ / "bus").string()
                          << "</listen>\n  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    // The daemon writes its address once it listens.
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = spawn_process(
        {"dbus-daemon", "--nofork", "--config-file=" + config.string(), "--print-address=" + std::to_string(fds[1])});
    ::close(fds[1]);
    std::string line;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    address_ = line;
  }
  ~SessionBus() {
    stop_process(pid_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS; empty when the daemon did not start.
  const std::string& address() const { return address_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// The processes whose parent is this one and that have not ended, as "<pid> <command line>". With
// this process a subreaper (prctl PR_SET_CHILD_SUBREAPER), what its children leave when they end
// comes here too.
// A file of /proc, or "" when its process ends while it is read (the read then fails with ESRCH,
// which the stream buffer throws).
inline std::string read_proc_file(const std::filesystem::path& file) {
  try {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

inline std::vector<std::string> children_running() {
  std::vector<std::string> out;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = read_proc_file(e.path() / "stat");
    // "<pid> (<comm>) <state> <ppid> ...": the command name may hold blanks and brackets.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != self || state == "Z" || state == "X") continue;
    std::string args = read_proc_file(e.path() / "cmdline");
    std::replace(args.begin(), args.end(), '\0', ' ');
    out.push_back(pid + " " + args);
  }
  return out;
}

// A PulseAudio server of the test's own: a null sink "kivo_out" (the default output), and a
// microphone "kivo_mic", a virtual source over the monitor of a second null sink "kivo_mic_in" (what
// is played into that sink is what the microphone hears).
class PulseServer {
 public:
  static std::string missing() {
    if (!have_program("pulseaudio")) return "pulseaudio is not installed";
    if (!have_program("paplay")) return "paplay (pulseaudio-utils) is not installed";
    return "";
  }

  explicit PulseServer(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_ / "runtime");
    // A Unix socket path holds at most 107 bytes, and a test's own folder can be longer than that:
    // the socket gets a short folder of its own in the temporary folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-pa-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) socket_dir_ = pattern;
    socket_ = ((socket_dir_.empty() ? dir_ : socket_dir_) / "native").string();
    env_ = {"XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
            "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string(),
            "PULSE_STATE_PATH=" + (dir_ / "state").string(),
            "PULSE_COOKIE=" + (dir_ / "cookie").string(),
            "HOME=" + dir_.string(),
            "PULSE_SERVER=unix:" + socket_};
    start();
  }
  // Ends the server at once, as a crash or a killed user service does (SIGKILL); start() brings a
  // new one up on the same socket, with the same devices.
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    ready_ = false;
    std::error_code ec;
    std::filesystem::remove(socket_, ec);
  }
  bool start() {
    pid_ =
        spawn_process({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                       "--disable-shm=yes", "-L", "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
                       "-L", "module-null-sink sink_name=kivo_out sink_properties=device.description=Kivo-Out", "-L",
                       "module-null-sink sink_name=kivo_mic_in", "-L",
                       "module-virtual-source source_name=kivo_mic master=kivo_mic_in.monitor"},
                      env_);
    ready_ = eventually([&] { return run_process({"pactl", "info"}, env_) == 0; }, std::chrono::milliseconds(10000));
    if (ready_) {
      run_process({"pactl", "set-default-sink", "kivo_out"}, env_);
      run_process({"pactl", "set-default-source", "kivo_mic"}, env_);
    }
    return ready_;
  }
  ~PulseServer() {
    stop_process(pid_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (!socket_dir_.empty()) std::filesystem::remove_all(socket_dir_, ec);
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ready() const { return ready_; }
  // "unix:<socket>", for PULSE_SERVER.
  std::string server() const { return "unix:" + socket_; }
  // The environment entries a client of this server needs.
  const std::vector<std::string>& env() const { return env_; }
  // Sets this server's variables in the test process itself.
  void export_env() const {
    for (auto& e : env_) {
      auto eq = e.find('=');
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
  }
  // Starts `argv` as a client of this server (e.g. paplay); the caller stops or waits for it.
  pid_t start_client(const std::vector<std::string>& argv) const { return spawn_process(argv, env_); }
  int run_client(const std::vector<std::string>& argv) const { return run_process(argv, env_); }

 private:
  std::filesystem::path dir_;
  std::filesystem::path socket_dir_;
  std::string socket_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace kivo::testing
