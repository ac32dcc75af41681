#pragma once
// The temporary folder of a test: empty, under one folder per test program and process, removed
// when the process ends.
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kivo::testing {

// The folder of this test program's temporary data: kivo-tests-<pid> in the system's temporary folder.
inline std::filesystem::path test_root() {
  return std::filesystem::temp_directory_path() / ("kivo-tests-" + std::to_string(::getpid()));
}

namespace detail {

// Removes test_root() when the program ends. It is built before main, so it goes after every
// function-local static (the log pipeline of LogCapture among them). A forked child that exits
// normally has another pid and leaves its parent's folder alone.
struct TestRootRemover {
  pid_t owner = ::getpid();
  TestRootRemover() = default;
  TestRootRemover(const TestRootRemover&) = delete;
  TestRootRemover& operator=(const TestRootRemover&) = delete;
  ~TestRootRemover() {
    if (::getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(test_root(), ec);
  }
};

inline TestRootRemover test_root_remover;

}  // namespace detail

// An empty folder `name` under test_root() (inside a test, under a folder of that test's own, so
// tests never share one); what was there before is removed.
inline std::filesystem::path fresh_dir(const std::string& name) {
  auto dir = test_root();
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    dir /= std::string(info->test_suite_name()) + "." + info->name();
  dir /= name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace kivo::testing
