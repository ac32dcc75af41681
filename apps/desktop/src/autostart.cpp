// Launch at login on this machine: an XDG autostart entry whose Exec line starts the program.
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "desktop.hpp"

namespace kivo::desktop {

fs::path autostart_entry_path() {
  fs::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute()) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = fs::path(h) / ".config";
  } else {
    return {};
  }
  return base / "autostart" / "kivo.desktop";
}

std::string desktop_exec_quote(std::string_view exe) {
  // The argument is always quoted; inside the quotes ", `, $ and \ take a backslash. The string
  // escaping of the file comes on top, so every backslash is then doubled, and a literal % is
  // written %% so it cannot read as a field code.
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

AppResult<void> set_launch_at_login(bool enabled, const fs::path& exe) {
  const fs::path entry = autostart_entry_path();
  if (entry.empty()) return app_error("no configuration folder for the autostart entry");
  std::error_code ec;
  if (!enabled) {
    fs::remove(entry, ec);
    if (ec) return app_error("cannot remove " + entry.string() + ": " + ec.message());
    return {};
  }
  const std::string path = exe.string();
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return app_error("the program's path holds a control character");
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return app_error("cannot create " + entry.parent_path().string() + ": " + ec.message());
  const fs::path tmp = entry.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=Kivo\n"
      << "Exec=" << desktop_exec_quote(path) << "\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
    f.flush();
    if (!f) return app_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, entry, ec);
  if (ec) return app_error("cannot move " + tmp.string() + " into place: " + ec.message());
  return {};
}

}  // namespace kivo::desktop
