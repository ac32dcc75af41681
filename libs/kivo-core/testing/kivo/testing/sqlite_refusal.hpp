#pragma once
// SQLite's authorizer refusing statements, for tests that inject a refused statement through the
// real database path: one kind of statement on one table, or every write to it. Installing a
// refusal expires the connection's prepared statements, so statements kept for reuse are prepared
// again and meet it too. Only for tests that link SQLite.
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace kivo::testing {

struct SqliteRefusal {
  // SQLITE_INSERT, SQLITE_UPDATE, SQLITE_DELETE, SQLITE_READ, ...; kEveryWrite for all three writes.
  static constexpr int kEveryWrite = -1;
  int action = kEveryWrite;
  std::string table;
  // For SQLITE_UPDATE and SQLITE_READ: only a statement that names this column (any when empty).
  std::string column = {};

  static int check(void* self, int action, const char* table, const char* column, const char*, const char*) {
    const auto* r = static_cast<const SqliteRefusal*>(self);
    const bool write = action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE;
    const bool kind = r->action == kEveryWrite ? write : action == r->action;
    const bool named = r->column.empty() || (column && std::string_view(column) == r->column);
    return kind && named && table && std::string_view(table) == r->table ? SQLITE_DENY : SQLITE_OK;
  }
};

// Puts `refusal` in force on `db`, or none with nullptr. The refusal must outlive its use.
inline void refuse_statements(sqlite3* db, const SqliteRefusal* refusal) {
  sqlite3_set_authorizer(db, refusal ? SqliteRefusal::check : nullptr, const_cast<SqliteRefusal*>(refusal));
}

}  // namespace kivo::testing
