#pragma once
// Shared helpers of the store tests: a fresh temporary folder per test, a migrated database and the
// names in a folder.
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "kivo/store/database.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/testing/fresh_dir.hpp"

namespace kivo::store::testing {

using kivo::testing::fresh_dir;

// A database at the current schema version in a fresh folder.
inline Connection fresh_db(const std::string& name = "db") {
  auto dir = fresh_dir(name);
  auto conn = open_database(dir / "kivo.sqlite");
  // The test cannot go on without its database (a full disk, say): it ends here with the reason.
  if (!conn) throw std::runtime_error("the test's database could not be opened: " + conn.error().message());
  return std::move(*conn);
}

// The names in a folder; none when it cannot be listed.
inline std::set<std::string> files_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// The database pages the connection reads while `f` runs, from its cache or from the file: a measure
// of a call's work that does not depend on the machine's speed.
template <class F>
std::int64_t pages_read(const Connection& db, F&& f) {
  int now = 0, high = 0;
  sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_HIT, &now, &high, 1);
  sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_MISS, &now, &high, 1);
  f();
  int hits = 0, misses = 0;
  sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &high, 0);
  sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 0);
  return static_cast<std::int64_t>(hits) + misses;
}

// The most memory SQLite held while `f` ran beyond what it held before: with the pages `f` reads
// already in the cache, what a statement gathers in memory to answer (the whole process's SQLite
// memory, so nothing else may use SQLite meanwhile).
template <class F>
std::int64_t memory_gathered(F&& f) {
  sqlite3_int64 now = 0, high = 0;
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &high, 1);
  const auto before = now;
  f();
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &high, 0);
  return high - before;
}

#define ASSERT_OK(expr)                                                    \
  ({                                                                       \
    auto&& r_ = (expr);                                                    \
    if (!r_) GTEST_FAIL() << #expr << " failed: " << r_.error().message(); \
    std::move(r_);                                                         \
  })

}  // namespace kivo::store::testing
