#pragma once
// Shared helpers of the store tests: a fresh temporary folder per test and a migrated database.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kivo/store/database.hpp"
#include "kivo/store/paths.hpp"

namespace kivo::store::testing {

inline std::filesystem::path fresh_dir(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string leaf = name;
  if (info) leaf += std::string("-") + info->test_suite_name() + "-" + info->name();
  auto dir = std::filesystem::temp_directory_path() / ("kivo-store-test-" + std::to_string(::getpid())) / leaf;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A database at the current schema version in a fresh folder.
inline Connection fresh_db(const std::string& name = "db") {
  auto dir = fresh_dir(name);
  auto conn = open_database(dir / "kivo.sqlite");
  if (!conn) ADD_FAILURE() << conn.error().display();
  return std::move(*conn);
}

#define ASSERT_OK(expr)                                                    \
  ({                                                                       \
    auto&& r_ = (expr);                                                    \
    if (!r_) GTEST_FAIL() << #expr << " failed: " << r_.error().display(); \
    std::move(r_);                                                         \
  })

}  // namespace kivo::store::testing
