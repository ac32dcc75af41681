#pragma once
// The check of the database file at start, before anything writes to it: a bounded check, a copy
// of a damaged file kept beside it, and indexes out of step with their tables rebuilt.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivo::store {

// What a quick check of the database file found, before anything wrote to it. A missing or empty
// file is not damaged (it is a new database); a file SQLite refuses as malformed or not a database
// is. `problems` holds the check's first lines, `tables` the tables they name (where the file still
// tells), and `copy` where the damaged file was kept, byte for byte, beside it.
struct DatabaseCheck {
  bool damaged = false;
  bool finished = true;  // false when the time bound cut the check short
  std::vector<std::string> problems;
  std::vector<std::string> tables;
  std::optional<std::filesystem::path> copy;
  bool seen_before = false;  // the same damage was found, kept and told at an earlier start
  // Indexes found out of step with their tables and built again from them (the only damage found):
  // the file is whole again (`damaged` false), and `copy` holds it as it was.
  std::vector<std::string> rebuilt;
};
inline constexpr int kQuickCheckRows = 10;
inline constexpr std::chrono::seconds kQuickCheckBound{5};
// Runs `PRAGMA quick_check`, then `PRAGMA integrity_check` (at most kQuickCheckRows lines each, both
// within kQuickCheckBound) on the file without writing to it; a damaged file is copied to
// "<name>.damaged-<UTC time>" (with its log) unless the newest copy already holds the same bytes or
// damage. When the only damage is of indexes out of step with their tables, those are rebuilt after
// the copy is kept. Never fails: what cannot be checked is logged.
DatabaseCheck check_database_file(const std::filesystem::path& path);

}  // namespace kivo::store
