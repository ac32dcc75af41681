#pragma once
// Captures the library's log lines in a temporary folder so tests can look for an event.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"

namespace kivo::platform::testing {

class LogCapture {
 public:
  static LogCapture& get() {
    static LogCapture c;
    return c;
  }
  // Lines written from now on are what `since_mark` returns.
  void mark() { mark_ = all().size(); }
  std::vector<nlohmann::json> since_mark() {
    auto lines = all();
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, lines.size())), lines.end()};
  }
  // Lines since the mark with this message.
  std::vector<nlohmann::json> find(const std::string& message) {
    std::vector<nlohmann::json> out;
    for (auto& l : since_mark())
      if (l.value("message", "") == message || l.value("msg", "") == message) out.push_back(l);
    return out;
  }

 private:
  LogCapture() {
    dir_ = std::filesystem::temp_directory_path() / ("kivo-platform-log-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    kivo::log::Options o;
    o.filter = kivo::log::Filter::parse("trace");
    guard_ = kivo::log::init_logging(dir_, o);
  }
  std::vector<nlohmann::json> all() {
    kivo::log::flush();
    std::vector<nlohmann::json> out;
    for (auto& e : std::filesystem::directory_iterator(dir_)) {
      std::ifstream in(e.path());
      std::string line;
      while (std::getline(in, line))
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }
  std::filesystem::path dir_;
  kivo::log::LogWriterGuard guard_;
  std::size_t mark_ = 0;
};

}  // namespace kivo::platform::testing
