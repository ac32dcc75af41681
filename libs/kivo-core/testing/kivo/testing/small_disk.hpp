#pragma once
// A small file system of a test's own: a tmpfs of a few pages mounted on a folder, which the test can
// fill to the last byte (writes then fail with "No space left on device") or turn read-only (even
// root cannot create, change or remove anything in it). Mounting needs root; a test that gets no
// mount skips itself. The mount goes when the value does.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kivo::testing {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` (rounded up to whole pages by the kernel) on `dir`, created if missing.
  // Empty when the mount is refused (not root): the caller skips its test.
  static std::optional<SmallDisk> mount(const std::filesystem::path& dir, std::size_t bytes) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) return std::nullopt;
    return SmallDisk(dir, options);
  }

  SmallDisk(SmallDisk&& o) noexcept : dir_(std::move(o.dir_)), options_(std::move(o.options_)) { o.dir_.clear(); }
  SmallDisk& operator=(SmallDisk&&) = delete;
  SmallDisk(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (!dir_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  const std::filesystem::path& path() const { return dir_; }

  // Writes a filler file until the file system has not one byte left; true when it is full.
  bool fill() {
    const auto filler = dir_ / ".filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    char block[4096];
    std::memset(block, 0x5a, sizeof block);
    for (std::size_t size = sizeof block; size > 0;) {
      const ssize_t n = ::write(fd, block, size);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      size /= 2;  // the last page may take only part of a block
    }
    ::close(fd);
    return true;
  }
  // Removes the filler again.
  void make_room() {
    std::error_code ec;
    std::filesystem::remove(dir_ / ".filler", ec);
  }
  // Remounts the file system read-only (true) or read-write (false).
  bool set_read_only(bool read_only) {
    unsigned long flags = MS_REMOUNT;
    if (read_only) flags |= MS_RDONLY;
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", flags, options_.c_str()) == 0;
  }

 private:
  SmallDisk(std::filesystem::path dir, std::string options) : dir_(std::move(dir)), options_(std::move(options)) {}
  std::filesystem::path dir_;
  std::string options_;
};

}  // namespace kivo::testing
