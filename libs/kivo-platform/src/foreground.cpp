/*
 * Describes the window in front, tells how much disk space is free for a path, and raises the
 * priority of the decode thread. foreground_snapshot gathers the window, its executable and its
 * class in one pass, and foreground_app_info returns just the application part. Details that
 * cannot be read leave their fields as they were. The disk probe is a replaceable function shared
 * by the whole process; with none set, the file system is asked.
 */
#include "kivo/platform/foreground.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "kivo/core/guarded.hpp"
#include "kivo/core/log.hpp"

namespace kivo::platform {

namespace {
constexpr std::string_view kQosTarget = "kivo_platform_win::qos";
}

ForegroundApp foreground_app_info(Desktop& desktop, std::span<const WindowHandle> own_windows) {
  return foreground_snapshot(desktop, own_windows).app;
}

ForegroundSnapshot foreground_snapshot(Desktop& desktop, std::span<const WindowHandle> own_windows) {
  ForegroundSnapshot snap;
  ForegroundApp& app = snap.app;
  WindowHandle window = desktop.foreground_window();
  snap.window = window;
  if (window == 0) return snap;
  auto [thread, pid] = desktop.window_thread_process_id(window);
  if (thread != 0 && pid != 0) {
    if (auto path = desktop.process_image_path(pid)) {
      std::u16string_view p(*path);
      auto cut = p.find_last_of(u"\\/");
      // Keeps what follows the last separator of either kind: C:/Apps/Foo.EXE gives foo.exe.
      std::u16string_view name = cut == std::u16string_view::npos ? p : p.substr(cut + 1);
      if (!name.empty()) app.exe = ascii_lower(utf16_to_utf8_lossy(name));
    }
  }
  if (auto cls = desktop.window_class_name(window); cls && !cls->empty()) app.class_name = utf16_to_utf8_lossy(*cls);
  app.ours = std::find(own_windows.begin(), own_windows.end(), window) != own_windows.end();
  return snap;
}

namespace {

Guarded<DiskFreeProbe>& disk_free_probe() {
  static Guarded<DiskFreeProbe> probe;
  return probe;
}

}  // namespace

void set_disk_free_probe(DiskFreeProbe probe) {
  disk_free_probe().with([&](DiskFreeProbe& p) { p = std::move(probe); });
}

std::optional<std::uint64_t> disk_free_bytes(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  // Called outside the lock: a probe may take its time.
  if (const auto probe = disk_free_probe().with([](const DiskFreeProbe& p) { return p; })) return probe(path);
  namespace fs = std::filesystem;
  fs::path p(path);
  std::error_code ec;
  // The path need not exist yet, so the walk climbs to the nearest existing parent. With only data
  // present, data/new/file is measured at data; a relative path with no existing part ends at ".",
  // the current directory. A root that does not exist, such as a missing drive, gives nullopt.
  while (!fs::exists(p, ec)) {
    if (!p.has_relative_path() || p == p.parent_path()) return std::nullopt;
    p = p.parent_path();
    if (p.empty()) p = ".";
  }
  auto info = fs::space(p, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(info.available);
}

DecodePriority raise_decode_thread_priority(Desktop& desktop) {
  DecodePriority r;
  r.priority_raised = desktop.raise_thread_priority();
  if (!r.priority_raised)
    log::warn(
        "could not raise the decode thread's priority; transcription may run slower than real time on an "
        "efficiency core and fall behind. The recording itself is unaffected.",
        {{"error", desktop.last_error_text()}}, kQosTarget);
  // Tried even when the priority was not raised, as the two settings are independent. Each error
  // text is read before the next system call can replace it.
  r.throttling_disabled = desktop.disable_power_throttling();
  if (!r.throttling_disabled)
    log::warn(
        "could not opt the decode thread out of power throttling; transcription may be throttled on "
        "battery. The recording itself is unaffected.",
        {{"error", desktop.last_error_text()}}, kQosTarget);
  return r;
}

}  // namespace kivo::platform
