// The workspace harvest: the identifiers of a folder of source code that the code stage uses to
// recognise the names of the user's own code. Bounded by depth, file count and file size; build
// outputs, dependencies and version control are never entered, and links are never followed.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivo/core/guarded.hpp"
#include "kivo/core/utf8.hpp"

#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

constexpr unsigned kMaxDepth = 12;
constexpr std::uint64_t kMaxFiles = 2000;
constexpr std::uintmax_t kMaxFileBytes = 262144;
// A harvest of a folder of slow disks or of very many folders stops here with what it has.
constexpr auto kMaxHarvestTime = std::chrono::seconds(10);

constexpr std::array<std::string_view, 16> kSkippedDirs = {
    "node_modules", "target", "dist", "build",       "out",   "vendor", ".git",   ".svn",
    ".hg",          ".venv",  "venv", "__pycache__", ".next", ".turbo", ".cache", "coverage"};
constexpr std::array<std::string_view, 22> kCodeExtensions = {"ts",  "tsx",  "js",  "jsx",   "mjs", "cjs", "py", "rs",
                                                              "go",  "java", "kt",  "swift", "rb",  "cs",  "c",  "h",
                                                              "cpp", "hpp",  "sql", "sh",    "css", "scss"};

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view s) {
  return std::any_of(table.begin(), table.end(), [&](std::string_view t) { return ascii_iequals(t, s); });
}

// The text after the last dot; none without a dot or when the only dot leads the name.
std::optional<std::string_view> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool run_char(char c) { return ascii_letter(c) || ascii_digit(c) || c == '_'; }

bool is_identifier(std::string_view run) {
  if (run.size() < 3 || run.size() > 64 || !ascii_letter(run[0])) return false;
  for (std::size_t i = 1; i < run.size(); ++i) {
    const char c = run[i];
    if (c == '_' || ascii_digit(c) || (c >= 'A' && c <= 'Z')) return true;
  }
  return run.find('_') != std::string_view::npos;
}

// Runs of ASCII letters, digits and underscores; every other character ends one. Bytes of UTF-8
// sequences (valid or not) are never ASCII, so they end runs exactly as their decoded characters would.
void count_identifiers(std::string_view text, WorkspaceCounts& counts) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!run_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && run_char(text[j])) ++j;
    const std::string_view run = text.substr(i, j - i);
    if (is_identifier(run)) ++counts[std::string(run)];
    i = j;
  }
}

// The text of a regular file of at most kMaxFileBytes, read without waiting: opened without
// blocking and checked on the open file (what the listing said may have been replaced since), read
// no further than one byte past the cap. None for anything else, or when it could not be read;
// `too_big` when it holds more than the cap.
std::optional<std::string> read_regular_file(const fs::path& path, bool& too_big) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) {
    too_big = true;
    return std::nullopt;
  }
  // One byte past what the file says it holds shows a file that grew; never past the cap.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (got > kMaxFileBytes) break;
      text.resize(std::min<std::size_t>(text.size() * 2, kMaxFileBytes + 1));
    }
    const auto n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxFileBytes) {
    too_big = true;  // it grew past the cap while it was read
    return std::nullopt;
  }
  text.resize(got);
  return text;
}

bool out_of_time(const HarvestCounters& c) {
  return c.stop.stop_requested() || std::chrono::steady_clock::now() > c.deadline;
}

}  // namespace

void walk_workspace_folder(const fs::path& folder, unsigned depth, WorkspaceCounts& counts, HarvestCounters& c) {
  if (depth > kMaxDepth || c.files >= kMaxFiles || out_of_time(c)) {
    c.truncated = true;
    return;
  }
  // A path the system would read only up to a NUL names another folder than it seems to.
  if (folder.native().find('\0') != std::string::npos) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (!c.entered.emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    if (c.files >= kMaxFiles || out_of_time(c)) {
      c.truncated = true;
      return;
    }
    const fs::directory_entry& entry = *it;
    std::error_code st_ec;
    const auto st = entry.symlink_status(st_ec);
    if (st_ec || fs::is_symlink(st)) continue;
    const std::string name = entry.path().filename().string();
    if (fs::is_directory(st)) {
      if (is_valid_utf8(name) && in_table(kSkippedDirs, name)) {
        ++c.skipped;
        continue;
      }
      walk_workspace_folder(entry.path(), depth + 1, counts, c);
      continue;
    }
    if (!fs::is_regular_file(st)) continue;  // a named pipe or a device could keep a read waiting for ever
    const auto ext = extension_of(name);
    if (!ext || !in_table(kCodeExtensions, *ext)) continue;
    bool too_big = false;
    auto text = read_regular_file(entry.path(), too_big);
    if (too_big) {
      c.truncated = true;
      continue;
    }
    if (!text) continue;
    ++c.files;
    count_identifiers(*text, counts);
  }
}

namespace {
Guarded<std::function<void(const fs::path&)>>& scan_hook() {
  static Guarded<std::function<void(const fs::path&)>> hook;
  return hook;
}
}  // namespace

void set_workspace_scan_hook(std::function<void(const fs::path&)> hook) {
  scan_hook().with([&](auto& h) { h = std::move(hook); });
}

WorkspaceScan scan_workspace_names(const fs::path& workspace, std::stop_token stop) {
  if (auto hook = scan_hook().copy()) hook(workspace);
  const auto start = std::chrono::steady_clock::now();
  WorkspaceCounts counts;
  HarvestCounters c;
  c.deadline = start + kMaxHarvestTime;
  c.stop = std::move(stop);
  walk_workspace_folder(workspace, 0, counts, c);
  std::vector<std::pair<std::string, std::uint32_t>> counted(counts.begin(), counts.end());
  WorkspaceScan scan;
  scan.names = text::collect_workspace_identifiers(counted);
  std::sort(scan.names.begin(), scan.names.end(), [](const text::WorkspaceSymbol& a, const text::WorkspaceSymbol& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.identifier < b.identifier;
  });
  scan.files = c.files;
  scan.skipped = c.skipped;
  scan.truncated = c.truncated;
  scan.symbols = scan.names.size();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  scan.millis = ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
  return scan;
}

}  // namespace kivo::desktop
