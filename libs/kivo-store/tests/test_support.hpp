#pragma once
// Shared helpers of the store tests: a fresh temporary folder per test and a migrated database.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kivo/store/database.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/testing/fresh_dir.hpp"

namespace kivo::store::testing {

using kivo::testing::fresh_dir;

// A database at the current schema version in a fresh folder.
inline Connection fresh_db(const std::string& name = "db") {
  auto dir = fresh_dir(name);
  auto conn = open_database(dir / "kivo.sqlite");
  if (!conn) ADD_FAILURE() << conn.error().message();
  return std::move(*conn);
}

#define ASSERT_OK(expr)                                                    \
  ({                                                                       \
    auto&& r_ = (expr);                                                    \
    if (!r_) GTEST_FAIL() << #expr << " failed: " << r_.error().message(); \
    std::move(r_);                                                         \
  })

}  // namespace kivo::store::testing
