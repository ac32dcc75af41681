#pragma once
// Shared helpers of the speech tests: the fake runtime, captured log lines, model folders.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"
#include "kivo/stt/runtime.hpp"

#include "fake_sherpa.hpp"

namespace kivo::stt::testing {

namespace fs = std::filesystem;

inline RuntimePtr fake_runtime() {
  static RuntimePtr rt = [] {
    auto r = load_sherpa_runtime(KIVO_FAKE_SHERPA_LIB);
    if (!r) throw std::runtime_error(r.error().message());
    return *r;
  }();
  return rt;
}

inline FakeControl& fake() {
  auto* f = reinterpret_cast<FakeControl* (*)()>(fake_runtime()->symbol("kivo_fake_control"));
  return *f();
}

inline fs::path temp_dir(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("kivo-stt-test-" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline void touch(const fs::path& p, const std::string& content = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Log lines written by the library, captured from the log file of the test run.
class LogCapture {
 public:
  LogCapture() {
    static fs::path dir = [] {
      auto d = temp_dir("logs");
      kivo::log::Options o;
      o.filter = kivo::log::Filter::parse("debug");
      static auto guard = kivo::log::init_logging(d, o);
      return d;
    }();
    dir_ = dir;
    start_ = read_all().size();
  }
  // Every line since this capture began.
  std::vector<nlohmann::json> lines() const {
    auto all = read_all();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(start_, all.size())), all.end()};
  }
  std::vector<nlohmann::json> with_message(const std::string& msg) const {
    std::vector<nlohmann::json> out;
    for (auto& l : lines())
      if (l.value("message", "") == msg || (l.contains("fields") && l["fields"].value("message", "") == msg))
        out.push_back(l);
    return out;
  }
  std::size_t count(const std::string& msg) const { return with_message(msg).size(); }

 private:
  std::vector<nlohmann::json> read_all() const {
    kivo::log::flush();
    std::vector<nlohmann::json> out;
    for (auto& e : fs::directory_iterator(dir_)) {
      std::ifstream in(e.path());
      std::string line;
      while (std::getline(in, line))
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }
  fs::path dir_;
  std::size_t start_ = 0;
};

}  // namespace kivo::stt::testing

#include "kivo/stt/model_error.hpp"
namespace kivo::stt {
inline void PrintTo(const SpeechError& e, std::ostream* os) { *os << e.message(); }
inline void PrintTo(const ModelError& e, std::ostream* os) { *os << e.message(); }
}  // namespace kivo::stt
