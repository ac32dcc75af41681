#pragma once
// A small file system of the test's own: a tmpfs of a given size mounted at a folder (the tests run
// as root, which may mount one), filled to the last byte when a test needs a full disk, and
// unmounted when the value goes. Where mounting is refused the test is skipped with the reason.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kivo::testing {

class TmpfsMount {
 public:
  // Mounts at `dir` (created when missing); check `mounted()` and skip the test when it is false.
  TmpfsMount(std::filesystem::path dir, std::size_t bytes) : dir_(std::move(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("kivo-test", dir_.c_str(), "tmpfs", 0, opts.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
    }
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  ~TmpfsMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Fills the file system to its last byte with one file (`name`, in the mount's root), so that
  // the next write of a single byte fails with "No space left on device". Answers the bytes
  // written; removing the file frees the room again.
  std::size_t fill(const std::string& name = ".filler") const {
    const auto path = dir_ / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    std::vector<char> block(65536, 'x');
    std::size_t total = 0;
    // Large blocks first, then single bytes for what is left of the last page.
    for (std::size_t size = block.size(); size > 0; size /= 2) {
      for (;;) {
        const auto w = ::write(fd, block.data(), size);
        if (w <= 0) break;
        total += static_cast<std::size_t>(w);
      }
    }
    ::close(fd);
    return total;
  }
  // Frees `bytes` of the filler again (it is cut shorter).
  void free_bytes(std::size_t bytes, const std::string& name = ".filler") const {
    const auto path = dir_ / name;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) std::filesystem::resize_file(path, size > bytes ? size - bytes : 0, ec);
  }
  // Makes the mount read-only (nothing in it can be removed or written), or writable again.
  bool set_read_only(bool ro) const {
    return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | (ro ? MS_RDONLY : 0), nullptr) == 0;
  }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace kivo::testing
