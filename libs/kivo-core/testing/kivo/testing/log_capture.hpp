#pragma once
// The log lines a test program writes, read back from its log folder. One log pipeline serves the
// whole program; the first capture started chooses its filter. A capture sees the lines written
// after its mark.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/whole_lines.hpp"

namespace kivo::testing {

class LogCapture {
 public:
  using Line = nlohmann::ordered_json;

  // Starts the program's log pipeline on first use (with `filter`), and marks the present end.
  explicit LogCapture(std::string_view filter = "debug") : dir_(log_dir(filter)) { mark(); }

  // One capture for the whole program, for tests that move its mark.
  static LogCapture& shared() {
    static LogCapture c;
    return c;
  }

  // Lines written from now on are what this capture reports.
  void mark() { mark_ = read_all().size(); }
  // The lines written since the mark.
  std::vector<Line> lines() const {
    auto all = read_all();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())), all.end()};
  }
  // The lines since the mark with this message.
  std::vector<Line> with(std::string_view message) const {
    std::vector<Line> out;
    for (auto& l : lines())
      if (l.value("message", "") == message) out.push_back(l);
    return out;
  }
  std::size_t count(std::string_view message) const { return with(message).size(); }
  bool has(std::string_view message) const { return count(message) > 0; }
  // The messages since the mark, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& l : lines()) out.push_back(l.value("message", ""));
    return out;
  }

 private:
  static std::filesystem::path log_dir(std::string_view filter) {
    static const std::filesystem::path dir = [&] {
      const auto d = test_root() / "logs";
      std::filesystem::remove_all(d);
      std::filesystem::create_directories(d);
      log::Options o;
      o.filter = log::Filter::parse(filter);
      static log::LogWriterGuard guard = log::init_logging(d, o);
      return d;
    }();
    return dir;
  }
  std::vector<Line> read_all() const {
    log::flush();
    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(dir_)) files.push_back(e.path());
    std::sort(files.begin(), files.end());  // UTC days in order
    std::vector<Line> out;
    for (const auto& f : files)
      for (const auto& line : whole_lines(f)) out.push_back(Line::parse(line));
    return out;
  }

  std::filesystem::path dir_;
  std::size_t mark_ = 0;
};

}  // namespace kivo::testing
