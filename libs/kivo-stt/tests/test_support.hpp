/*
 * Loads the fake speech library once per process and exposes its control block, so a test scripts
 * and inspects the same state that the recognizer under test runs on.
 */
#pragma once
// Shared helpers of the speech tests: the fake runtime and model files.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"
#include "kivo/stt/runtime.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/log_capture.hpp"

#include "fake_sherpa.hpp"

namespace kivo::stt::testing {

namespace fs = std::filesystem;

inline RuntimePtr fake_runtime() {
  // If the lambda throws, the static stays uninitialised and the next call tries again.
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

using kivo::testing::fresh_dir;
using kivo::testing::LogCapture;

inline void touch(const fs::path& p, const std::string& content = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

}  // namespace kivo::stt::testing

#include "kivo/stt/model_error.hpp"
namespace kivo::stt {
// GoogleTest finds these by argument-dependent lookup, so they must sit in the namespace of the
// error types.
inline void PrintTo(const SpeechError& e, std::ostream* os) { *os << e.message(); }
inline void PrintTo(const ModelError& e, std::ostream* os) { *os << e.message(); }
}  // namespace kivo::stt
