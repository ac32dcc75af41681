#pragma once
// The application that owns the foreground window, free disk space for the calling user, and the
// decode thread's priority.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "kivo/core/injection.hpp"  // ForegroundApp
#include "kivo/platform/desktop.hpp"

namespace kivo::platform {

using kivo::ForegroundApp;

// exe: the lower-cased image file name (absent when it cannot be learnt); class_name: the window class
// as reported; ours: the window is one of `own_windows`. Never fails.
ForegroundApp foreground_app_info(Desktop& desktop, std::span<const WindowHandle> own_windows);

// The foreground window together with what foreground_app_info says of it.
struct ForegroundSnapshot {
  WindowHandle window = 0;
  ForegroundApp app;
};
ForegroundSnapshot foreground_snapshot(Desktop& desktop, std::span<const WindowHandle> own_windows);

// Bytes free to the caller on the volume holding `path` or its nearest existing ancestor; absent when
// nothing on the path exists or the path holds a NUL. A probe set with set_disk_free_probe answers in
// the volume's place.
std::optional<std::uint64_t> disk_free_bytes(std::string_view path);

// What disk_free_bytes answers instead of asking the volume, for the whole process; an empty function
// puts the volume's own figure back. For test builds and tests, whose free space is whatever the
// machine running them has left.
using DiskFreeProbe = std::function<std::optional<std::uint64_t>(std::string_view path)>;
void set_disk_free_probe(DiskFreeProbe probe);

struct DecodePriority {
  bool priority_raised = false;
  bool throttling_disabled = false;
};
// Raises the calling thread above normal and opts it out of power throttling; a warning for each
// refusal.
DecodePriority raise_decode_thread_priority(Desktop& desktop);

}  // namespace kivo::platform
