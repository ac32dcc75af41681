// The browser tests' build of the program: when KIVO_E2E_DISK_FREE holds a number of bytes, every
// drive has that much free, whatever the machine running the tests has left. Set up before `main`
// runs; a value that is no number ends the process before start-up.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "kivo/platform/foreground.hpp"

namespace {

bool install_disk_free() {
  const char* text = std::getenv("KIVO_E2E_DISK_FREE");
  if (!text || !*text) return false;
  std::uint64_t bytes = 0;
  const char* end = text + std::strlen(text);
  if (auto [at, ec] = std::from_chars(text, end, bytes); ec != std::errc{} || at != end) {
    std::fprintf(stderr, "kivo: KIVO_E2E_DISK_FREE is no number of bytes: %s\n", text);
    std::exit(2);
  }
  kivo::platform::set_disk_free_probe([bytes](std::string_view) { return std::optional<std::uint64_t>(bytes); });
  return true;
}

[[maybe_unused]] const bool kDiskFree = install_disk_free();

}  // namespace
