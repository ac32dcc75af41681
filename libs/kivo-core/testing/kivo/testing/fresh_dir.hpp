#pragma once
// The temporary folder of a test: empty, under one folder per test program and process.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kivo::testing {

// The folder of this test program's temporary data: kivo-tests-<pid> in the system's temporary folder.
inline std::filesystem::path test_root() {
  return std::filesystem::temp_directory_path() / ("kivo-tests-" + std::to_string(::getpid()));
}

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
