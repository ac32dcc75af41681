// The running instance's channel: a second launch on the same data folder asks it to bring its
// window forward instead of starting.
#include "instance.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

namespace kivo::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kShow = "show\n";
constexpr std::string_view kShown = "shown\n";

// An address in the abstract namespace (no file to leave behind, no path length to run into),
// named after the data folder as the lock is.
sockaddr_un instance_address(const fs::path& data_dir, socklen_t& length) {
  std::error_code ec;
  const fs::path where = fs::weakly_canonical(data_dir, ec);
  const std::string path = (ec ? data_dir : where).string();
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : path) h = (h ^ c) * 1099511628211ull;
  const std::string name = fmt::format("kivo-instance-{:016x}-{}", h, ::getuid());
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, name.data(), name.size());  // sun_path[0] stays 0: abstract
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid();
}

void set_timeout(int fd, int option, std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  // Cannot fail on a connected socket with these arguments; were it to, the peer is served without one.
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Reads at most `limit` bytes up to a newline; what came, the newline included.
std::string read_line(int fd, std::size_t limit) {
  std::string got;
  char c = 0;
  while (got.size() < limit && ::read(fd, &c, 1) == 1) {
    got.push_back(c);
    if (c == '\n') break;
  }
  return got;
}

}  // namespace

AppResult<std::unique_ptr<InstanceChannel>> InstanceChannel::open(const fs::path& data_dir) {
  socklen_t length = 0;
  const sockaddr_un address = instance_address(data_dir, length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return app_error(std::string("cannot make the instance channel: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
    const int e = errno;
    ::close(fd);
    return app_error(std::string("cannot open the instance channel: ") + std::strerror(e));
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    ::close(fd);
    return app_error(std::string("cannot make the instance channel: ") + std::strerror(errno));
  }
  return std::unique_ptr<InstanceChannel>(new InstanceChannel(fd, wake));
}

InstanceChannel::~InstanceChannel() {
  const std::uint64_t one = 1;
  // A full pipe already holds a wake-up.
  (void)!::write(wake_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(wake_);
}

void InstanceChannel::serve(std::function<void()> show) {
  show_ = std::move(show);
  auto t = kivo::spawn("kivo-instance", [this] {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      // A launch of another user has no say over this one's window.
      set_timeout(peer, SO_RCVTIMEO, std::chrono::milliseconds(2000));
      if (same_user(peer) && read_line(peer, 16) == kShow) {
        log::info("another launch asked for the window; bringing it forward");
        show_();
        // A second launch that has gone needs no answer; the window is shown either way.
        (void)!::write(peer, kShown.data(), kShown.size());
      }
      ::close(peer);
    }
  });
  if (!t)
    log::warn("no instance channel; a second launch cannot bring the window forward", {{"error", t.error().detail()}});
  else
    thread_ = std::move(*t);
}

bool ask_running_instance_to_show(const fs::path& data_dir) {
  socklen_t length = 0;
  const sockaddr_un address = instance_address(data_dir, length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool shown = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    // The running Kivo may still be starting: its answer comes once its window exists.
    set_timeout(fd, SO_RCVTIMEO, kInstanceAnswerWait);
    if (::write(fd, kShow.data(), kShow.size()) == static_cast<ssize_t>(kShow.size()))
      shown = read_line(fd, 16) == kShown;
  }
  ::close(fd);
  return shown;
}

}  // namespace kivo::desktop
