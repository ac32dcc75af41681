#include "kivo/core/settings_file.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivo/core/fields.hpp"
#include "kivo/core/utf8.hpp"

#include "settings_toml.hpp"

namespace kivo {

namespace fs = std::filesystem;

std::string SettingsFault::describe() const {
  if (line == 0) return text;
  return fmt::format("{} at line {}, column {}", text, line, column);
}

namespace {

// The TOML library descends once per key part and per nested array or inline table; a file with tens of
// thousands of them ends the process with a stack overflow. No real settings file comes near these.
constexpr std::size_t kMaxKeyParts = 32;
constexpr std::size_t kMaxNesting = 32;

// Scans the text as TOML's lexer would (strings, comments, brackets) and refuses a key of too many
// dotted parts or values nested too deep, before the parser sees it.
std::optional<SettingsFault> too_deep(std::string_view t) {
  std::vector<char> stack;  // '[' array, '{' inline table
  bool key_mode = true;     // between the start of a key and its '=' (or a header's ']')
  bool header = false;
  std::size_t parts = 1;
  std::uint32_t line = 1;
  bool line_start = true;
  auto fault = [&](const char* what) { return SettingsFault{what, line, 1}; };
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\n') {
      ++line;
      if (stack.empty()) {
        key_mode = true;
        header = false;
        parts = 1;
        line_start = true;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '#') {
      while (i + 1 < t.size() && t[i + 1] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      const std::string_view delimiter = c == '"' ? "\"\"\"" : "'''";
      if (t.substr(i, 3) == delimiter) {
        // A multi-line string ends at the first delimiter that is not escaped (a literal string has
        // no escapes), and up to two more quotes right after it still belong to the string.
        std::size_t j = i + 3;
        for (; j < t.size(); ++j) {
          if (t[j] == '\n') ++line;
          if (c == '"' && t[j] == '\\') {
            if (j + 1 < t.size() && t[j + 1] == '\n') ++line;
            ++j;
            continue;
          }
          if (t.substr(j, 3) == delimiter) break;
        }
        if (j >= t.size()) return std::nullopt;  // unterminated: the parser reports it
        i = j + 2;
        for (int extra = 0; extra < 2 && i + 1 < t.size() && t[i + 1] == c; ++extra) ++i;
      } else {
        // A one-line string ends at its quote or at the end of the line (the parser reports that);
        // a backslash escapes the next character in a basic string only.
        for (++i; i < t.size() && t[i] != c && t[i] != '\n'; ++i)
          if (c == '"' && t[i] == '\\' && i + 1 < t.size() && t[i + 1] != '\n') ++i;
        if (i < t.size() && t[i] == '\n') --i;
      }
      line_start = false;
      continue;
    }
    if (line_start && stack.empty() && c == '[') {
      header = true;
      key_mode = true;
      parts = 1;
      if (i + 1 < t.size() && t[i + 1] == '[') ++i;
      line_start = false;
      continue;
    }
    line_start = false;
    if (key_mode) {
      if (c == '.') {
        if (++parts > kMaxKeyParts) return fault("a key has too many dotted parts");
      } else if (c == '=' && !header) {
        key_mode = false;
      } else if (c == ']' && header) {
        key_mode = false;
        header = false;
      } else if (c == '}' && !stack.empty() && stack.back() == '{') {
        stack.pop_back();
        key_mode = false;
      }
      continue;
    }
    if (c == '[' || c == '{') {
      stack.push_back(c);
      if (stack.size() > kMaxNesting) return fault("values are nested too deep");
      if (c == '{') {
        key_mode = true;
        parts = 1;
      }
    } else if (c == ']' || c == '}') {
      if (!stack.empty()) stack.pop_back();
    } else if (c == ',' && !stack.empty() && stack.back() == '{') {
      key_mode = true;
      parts = 1;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Settings, SettingsFault> deserialize_settings_text(std::string_view toml_text) {
  if (toml_text.size() > kMaxSettingsFileBytes)
    return std::unexpected(SettingsFault{"the file is larger than 1 MiB", 0, 0});
  if (auto f = too_deep(toml_text)) return std::unexpected(std::move(*f));
  toml::table doc;
  try {
    doc = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(SettingsFault{settings_toml::translate_parse_fault(e.description()), e.source().begin.line,
                                         e.source().begin.column});
  }
  auto s = settings_toml::deserialize_settings(doc);
  if (!s) return std::unexpected(SettingsFault{s.error().text, s.error().pos.line, s.error().pos.column});
  return std::move(*s);
}

// ---- writing ----

namespace {

// Tab and line feed are not control characters here; every other character below 32, and 127, is.
bool is_control(unsigned char c) { return (c < 32 && c != '\t' && c != '\n') || c == 127; }

std::string basic_escaped(std::string_view s, bool multiline) {
  std::string out;
  int quote_run = 0;
  for (unsigned char c : s) {
    if (c == '"') {
      if (!multiline) {
        out += "\\\"";
      } else if (quote_run == 2) {
        out += "\\\"";
        quote_run = 0;
      } else {
        out.push_back('"');
        ++quote_run;
      }
      continue;
    }
    quote_run = 0;
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += multiline ? "\n" : "\\n";
        break;
      default:
        if (c < 32 || c == 127)
          out += fmt::format("\\u{:04X}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

std::string quote_toml_string(std::string_view s) {
  bool ctrl = false, dq = false, sq = false, bs = false, nl = false;
  for (unsigned char c : s) {
    ctrl |= is_control(c);
    dq |= c == '"';
    sq |= c == '\'';
    bs |= c == '\\';
    nl |= c == '\n';
  }
  const bool dq3 = s.find("\"\"\"") != std::string_view::npos;
  const bool sq3 = s.find("'''") != std::string_view::npos;
  const std::string lead = nl ? "\n" : "";
  if (!dq && !bs && !nl && !ctrl) return "\"" + basic_escaped(s, false) + "\"";
  if (!sq && !nl && !ctrl) return "'" + std::string(s) + "'";
  if (!ctrl && !bs && !dq3) return "\"\"\"" + lead + basic_escaped(s, true) + "\"\"\"";
  if (!ctrl && !sq3) return "'''" + lead + std::string(s) + "'''";
  if (nl) return "\"\"\"" + lead + basic_escaped(s, true) + "\"\"\"";
  return "\"" + basic_escaped(s, false) + "\"";
}

namespace {

struct Doc {
  std::vector<std::string> tables;
  std::string cur;
  void header(std::string_view h) {
    flush();
    cur = fmt::format("{}\n", h);
  }
  void line(std::string_view key, std::string_view value) { cur += fmt::format("{} = {}\n", key, value); }
  void flush() {
    if (!cur.empty()) tables.push_back(std::move(cur));
    cur.clear();
  }
};

// The TOML text of one plain value, by the member's type.
template <class M>
std::string toml_value(const M& v) {
  if constexpr (std::is_same_v<M, bool>)
    return v ? "true" : "false";
  else if constexpr (std::is_integral_v<M>)
    return fmt::format("{}", v);
  else if constexpr (std::is_enum_v<M>)
    return quote_toml_string(enum_text(v));
  else if constexpr (std::is_same_v<M, Retention>)
    return quote_toml_string(format_retention(v));
  else
    return quote_toml_string(std::string_view(v));
}

// One table of the document: its plain keys become lines under its header; nested records become
// tables of their own and lists of records arrays of tables, written after it in field order. An
// absent value is left out; an empty list of records is written `key = []`.
class TableWriter {
 public:
  TableWriter(Doc& d, std::string path, std::optional<std::string>& error)
      : d_(d), path_(std::move(path)), error_(error) {}

  template <class T>
  void write(std::string_view header, const T& rec) {
    describe_const(*this, rec);
    if (!header.empty() && (!lines_.empty() || later_.empty())) d_.header(header);
    for (const auto& [k, v] : lines_) d_.line(k, v);
    for (auto& next : later_) next();
  }

  void record(std::string_view) {}

  template <class M>
  void operator()(std::string_view key, M& v, FieldOptions = {}) {
    if constexpr (std::is_same_v<M, std::optional<std::filesystem::path>>) {
      if (!v) return;
      if (!is_valid_utf8(v->native())) {
        if (!error_) error_ = std::string(kInvalidPathText);
        return;
      }
      line(key, quote_toml_string(v->native()));
    } else if constexpr (requires { v.has_value(); }) {
      if (v) line(key, toml_value(*v));
    } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
      line(key, string_list(v));
    } else if constexpr (requires {
                           v.begin();
                           v.end();
                         } &&
                         !std::is_same_v<M, std::string>) {
      if (v.empty()) {
        line(key, "[]");
        return;
      }
      later_.push_back([this, key, &v] {
        const std::string path = child(key);
        for (const auto& entry : v) TableWriter(d_, path, error_).write("[[" + path + "]]", entry);
      });
    } else if constexpr (Described<M>) {
      later_.push_back([this, key, &v] {
        const std::string path = child(key);
        TableWriter(d_, path, error_).write("[" + path + "]", v);
      });
    } else {
      line(key, toml_value(v));
    }
  }

 private:
  std::string child(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }
  void line(std::string_view key, std::string value) { lines_.emplace_back(std::string(key), std::move(value)); }

  // One text on the line; more than one, one per line.
  static std::string string_list(const std::vector<std::string>& list) {
    if (list.empty()) return "[]";
    if (list.size() == 1) return "[" + quote_toml_string(list[0]) + "]";
    std::string v = "[\n";
    for (const auto& item : list) v += "    " + quote_toml_string(item) + ",\n";
    return v + "]";
  }

  Doc& d_;
  std::string path_;
  std::optional<std::string>& error_;
  std::vector<std::pair<std::string, std::string>> lines_;
  std::vector<std::function<void()>> later_;
};

}  // namespace

std::expected<std::string, std::string> serialize_settings(const Settings& s) {
  Doc d;
  std::optional<std::string> error;
  TableWriter(d, "", error).write("", s);
  if (error) return std::unexpected(std::move(*error));
  d.flush();

  std::string out;
  for (std::size_t i = 0; i < d.tables.size(); ++i) {
    if (i) out += "\n";
    out += d.tables[i];
  }
  return out;
}

// ---- the file ----

namespace {

std::string sys_text(int err) { return std::error_code(err, std::system_category()).message(); }

CoreError io_error(std::string_view what, const fs::path& p, int err) {
  return CoreError::io(fmt::format("{} {}: {}", what, p.string(), sys_text(err)));
}

// Reads the whole file; a missing file gives nothing (not an error).
CoreResult<std::optional<std::string>> read_file(const fs::path& path) {
  // Opened without blocking, so that a named pipe (or a device) waiting for a writer cannot hold up
  // start-up; anything but a regular file is refused before a byte is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(io_error("reading", path, errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(io_error("reading", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(CoreError::io(fmt::format("reading {}: not a regular file", path.string())));
  }
  std::string text;
  char buf[16384];
  // Never more than one byte past the limit: a larger file is refused without reading it whole.
  while (text.size() <= kMaxSettingsFileBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(io_error("reading", path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>{std::move(text)};
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Keeps a file that could not be loaded beside it before it is replaced, so that a save never
// overwrites the user's hand-edited (or damaged) settings. A hard link needs no read access.
CoreResult<void> keep_unreadable(const fs::path& path) {
  for (int i = 1; i < 1000; ++i) {
    fs::path keep = path;
    keep += i == 1 ? std::string(".unreadable") : fmt::format(".unreadable-{}", i);
    if (::link(path.c_str(), keep.c_str()) == 0) return {};
    if (errno == EEXIST) continue;
    // No hard links here (another file system kind): copy the bytes instead.
    std::error_code ec;
    if (fs::copy_file(path, keep, fs::copy_options::none, ec)) return {};
    if (ec == std::errc::file_exists) continue;
    return std::unexpected(CoreError::io(fmt::format("keeping a copy of {}: {}", path.string(), ec.message())));
  }
  return std::unexpected(CoreError::io(fmt::format("keeping a copy of {}: too many copies", path.string())));
}

}  // namespace

fs::path settings_temp_path(const fs::path& path) {
  fs::path tmp = path;
  tmp.replace_extension("toml.tmp");
  return tmp;
}

CoreResult<Settings> load_settings(const fs::path& path) {
  auto text = KIVO_TRY(read_file(path));
  if (!text) return default_settings();
  if (!is_valid_utf8(*text))
    return std::unexpected(CoreError::io(fmt::format("reading {}: stream did not contain valid UTF-8", path.string())));
  auto s = deserialize_settings_text(*text);
  if (!s)
    return std::unexpected(
        CoreError::invalid_input(fmt::format("{} is not valid config: {}", path.string(), s.error().describe())));
  return std::move(*s);
}

CoreResult<void> save_settings(const Settings& settings, const fs::path& path) {
  auto text = serialize_settings(settings);
  if (!text) return std::unexpected(CoreError::invalid_input("cannot serialise settings: " + text.error()));

  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(CoreError::io(fmt::format("creating {}: {}", parent.string(), ec.message())));
  }

  // The file may hold calendar feed addresses with secret tokens: owner-only from creation on.
  const fs::path tmp = settings_temp_path(path);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error("writing", tmp, errno));
  // A temporary file cut short (a full disk) is nothing to keep: it goes, and gives its room back.
  if (::fchmod(fd, 0600) != 0 || !write_all(fd, *text) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(io_error("writing", tmp, err));
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(io_error("writing", tmp, err));
  }

  // Never replace a file that did not load without keeping it.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !load_settings(path)) KIVO_TRY(keep_unreadable(path));

  if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(io_error("renaming onto", path, errno));

  // Make the rename itself durable.
  const fs::path dir = parent.empty() ? fs::path(".") : parent;
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return std::unexpected(io_error("flushing", dir, errno));
  const int rc = ::fsync(dfd);
  const int err = errno;
  ::close(dfd);
  if (rc != 0) return std::unexpected(io_error("flushing", dir, err));
  return {};
}

}  // namespace kivo
