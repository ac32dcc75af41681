#include "kivo/store/sql.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <sqlite3.h>

#include "kivo/core/guarded.hpp"

namespace kivo::store {

namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

StoreError db_error(sqlite3* db) {
  const char* m = db ? sqlite3_errmsg(db) : "out of memory";
  return StoreError::database(m ? m : "unknown error");
}

// True when the rest of an SQL text holds another statement (comments and blanks do not count).
bool holds_another_statement(sqlite3* db, const char* tail, const char* end) {
  while (tail && tail < end) {
    sqlite3_stmt* next = nullptr;
    const char* rest = nullptr;
    int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, &rest);
    if (rc != SQLITE_OK) return true;
    if (next) {
      sqlite3_finalize(next);
      return true;
    }
    if (rest == tail) break;
    tail = rest;
  }
  return false;
}

// Prepared statements kept for reuse, per open connection: preparing one of the graph screens' larger
// statements costs many times what running it does. A statement is taken out while in use, so two
// live statements never share one; a returning statement is reset (which ends its read transaction,
// as finalizing did) and its parameters cleared. A connection's entry exists from its first prepare
// until it closes; a statement that outlives its connection finds no entry and is finalized. Once a
// connection keeps its most, a returning statement takes the place of the one used longest ago (kept
// first come, the statements of a job that began once the cache was full, such as each slice's few of
// a long store job, were prepared again at every use).
constexpr std::size_t kCachedStatementsPerConnection = 96;

struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  std::uint64_t used = 0;  // when it came back, on its connection's count of returns
};
// Looked up by the text as given: the graph screens' statements run to kilobytes, and copying one into
// a key to find it cost more than the lookup.
struct SqlHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
};
struct KeptValue {
  ChangeStamp stamp;
  std::shared_ptr<const void> value;
};
struct ConnectionStatements {
  std::unordered_map<std::string, CachedStatement, SqlHash, std::equal_to<>> by_sql;
  std::uint64_t returns = 0;
  std::unordered_map<std::string, KeptValue, SqlHash, std::equal_to<>> kept;  // Connection::memoized's values
};
using StatementCache = std::unordered_map<sqlite3*, ConnectionStatements>;
// Never destroyed: a connection closed by a thread that is still ending while the process ends finds
// the cache there, not a map the exit has already torn down.
Guarded<StatementCache>& g_cache = *new Guarded<StatementCache>();

sqlite3_stmt* take_cached(sqlite3* db, std::string_view sql) {
  return g_cache.with([&](StatementCache& cache) -> sqlite3_stmt* {
    auto conn = cache.find(db);
    if (conn == cache.end()) {
      cache.try_emplace(db);
      return nullptr;
    }
    auto it = conn->second.by_sql.find(sql);
    if (it == conn->second.by_sql.end()) return nullptr;
    sqlite3_stmt* stmt = it->second.stmt;
    conn->second.by_sql.erase(it);
    return stmt;
  });
}

void give_back(sqlite3* db, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  sqlite3_stmt* finalized = stmt;  // this one when not kept, else the one whose place it takes, if any
  g_cache.with([&](StatementCache& cache) {
    auto conn = cache.find(db);
    const char* sql = sqlite3_sql(stmt);
    if (conn == cache.end() || !sql) return;
    auto& kept = conn->second;
    if (!kept.by_sql.try_emplace(sql, CachedStatement{stmt, kept.returns + 1}).second) return;
    ++kept.returns;
    finalized = nullptr;
    if (kept.by_sql.size() > kCachedStatementsPerConnection) {
      // The one just placed was used last, so it is never the oldest.
      const auto oldest = std::ranges::min_element(kept.by_sql, {}, [](const auto& e) { return e.second.used; });
      finalized = oldest->second.stmt;
      kept.by_sql.erase(oldest);
    }
  });
  if (finalized) sqlite3_finalize(finalized);
}

void drop_cache(sqlite3* db) {
  auto idle = g_cache.with([&](StatementCache& cache) {
    decltype(ConnectionStatements::by_sql) out;
    if (auto conn = cache.find(db); conn != cache.end()) {
      out = std::move(conn->second.by_sql);
      cache.erase(conn);
    }
    return out;
  });
  for (auto& [sql, kept] : idle) sqlite3_finalize(kept.stmt);
}

}  // namespace

// ---- Statement

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) give_back(db_, stmt_);
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
    names_ = std::move(o.names_);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) give_back(db_, stmt_);
}

StoreResult<void> Statement::bind_all(std::span<const Param> params) {
  const int needed = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<std::size_t>(needed) != params.size())
    return std::unexpected(StoreError::database(
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", params.size(), needed)));
  int idx = 1;
  for (const Param& p : params) {
    int rc = SQLITE_OK;
    const auto& v = p.storage();
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(stmt_, idx);
    } else if (auto* i = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt_, idx, *i);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt_, idx, *d);
    } else if (auto* s = std::get_if<std::string_view>(&v)) {
      rc = sqlite3_bind_text64(stmt_, idx, s->data() ? s->data() : "", s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* b = std::get_if<Param::Blob>(&v)) {
      rc = sqlite3_bind_blob64(stmt_, idx, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return std::unexpected(db_error(db_));
    ++idx;
  }
  return {};
}

StoreResult<bool> Statement::step() {
  if (!sqlite3_stmt_busy(stmt_)) names_.clear();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(db_error(db_));
}

StoreResult<void> Statement::finish() {
  if (sqlite3_stmt_readonly(stmt_)) {
    sqlite3_reset(stmt_);
    return {};
  }
  for (;;) {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) {
      StoreError e = db_error(db_);
      sqlite3_reset(stmt_);
      return std::unexpected(std::move(e));
    }
  }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

StoreResult<int> Statement::column_index(std::string_view name) const {
  // A row reader looks up every column by name, so this runs columns times columns per row: the names
  // are read from SQLite once, and the first letters are compared before the whole names (two letters
  // equal but for ASCII case, as sqlite3_strnicmp folds them, are equal once bit 0x20 is set in both).
  if (names_.empty()) {
    const int n = sqlite3_column_count(stmt_);
    names_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) names_.push_back(sqlite3_column_name(stmt_, i));
  }
  const unsigned first = name.empty() ? 0U : (static_cast<unsigned char>(name.front()) | 0x20U);
  for (int i = 0; i < static_cast<int>(names_.size()); ++i) {
    const char* c = names_[static_cast<std::size_t>(i)];
    if (!c || (name.empty() ? c[0] != 0 : (static_cast<unsigned char>(c[0]) | 0x20U) != first)) continue;
    if (sqlite3_strnicmp(c, name.data(), static_cast<int>(name.size())) == 0 && c[name.size()] == 0) return i;
  }
  return std::unexpected(StoreError::database(fmt::format("Invalid column name: {}", name)));
}

StoreError Statement::column_type_error(int col, int got) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return StoreError::database(
      fmt::format("Invalid column type {} at index: {}, name: {}", type_name(got), col, name ? name : ""));
}

StoreResult<std::int64_t> Statement::get_int(int col) const {
  if (col < 0 || col >= column_count())
    return std::unexpected(StoreError::database(fmt::format("Invalid column index: {}", col)));
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_INTEGER) return std::unexpected(column_type_error(col, t));
  return sqlite3_column_int64(stmt_, col);
}

StoreResult<std::optional<std::int64_t>> Statement::get_opt_int(int col) const {
  if (col < 0 || col >= column_count())
    return std::unexpected(StoreError::database(fmt::format("Invalid column index: {}", col)));
  int t = sqlite3_column_type(stmt_, col);
  if (t == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (t != SQLITE_INTEGER) return std::unexpected(column_type_error(col, t));
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

StoreResult<double> Statement::get_double(int col) const {
  if (col < 0 || col >= column_count())
    return std::unexpected(StoreError::database(fmt::format("Invalid column index: {}", col)));
  int t = sqlite3_column_type(stmt_, col);
  if (t == SQLITE_FLOAT || t == SQLITE_INTEGER) return sqlite3_column_double(stmt_, col);
  return std::unexpected(column_type_error(col, t));
}

StoreResult<std::optional<double>> Statement::get_opt_double(int col) const {
  if (col < 0 || col >= column_count())
    return std::unexpected(StoreError::database(fmt::format("Invalid column index: {}", col)));
  int t = sqlite3_column_type(stmt_, col);
  if (t == SQLITE_NULL) return std::optional<double>{};
  if (t == SQLITE_FLOAT || t == SQLITE_INTEGER) return std::optional<double>(sqlite3_column_double(stmt_, col));
  return std::unexpected(column_type_error(col, t));
}

StoreResult<std::string> Statement::get_text(int col) const {
  if (col < 0 || col >= column_count())
    return std::unexpected(StoreError::database(fmt::format("Invalid column index: {}", col)));
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_TEXT) return std::unexpected(column_type_error(col, t));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

StoreResult<std::optional<std::string>> Statement::get_opt_text(int col) const {
  if (col < 0 || col >= column_count())
    return std::unexpected(StoreError::database(fmt::format("Invalid column index: {}", col)));
  int t = sqlite3_column_type(stmt_, col);
  if (t == SQLITE_NULL) return std::optional<std::string>{};
  if (t != SQLITE_TEXT) return std::unexpected(column_type_error(col, t));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::optional<std::string>(
      std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))));
}

StoreResult<bool> Statement::get_bool(int col) const {
  auto v = get_int(col);
  if (!v) return std::unexpected(std::move(v).error());
  return *v != 0;
}

StoreResult<std::optional<std::vector<std::uint8_t>>> Statement::get_opt_blob(int col) const {
  if (col < 0 || col >= column_count())
    return std::unexpected(StoreError::database(fmt::format("Invalid column index: {}", col)));
  int t = sqlite3_column_type(stmt_, col);
  if (t == SQLITE_NULL) return std::optional<std::vector<std::uint8_t>>{};
  if (t != SQLITE_BLOB) return std::unexpected(column_type_error(col, t));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(p, p + n));
}

#define KIVO_BY_NAME(Type, fn)                                   \
  StoreResult<Type> Statement::fn(std::string_view name) const { \
    auto i = column_index(name);                                 \
    if (!i) return std::unexpected(std::move(i).error());        \
    return fn(*i);                                               \
  }
KIVO_BY_NAME(std::int64_t, get_int)
KIVO_BY_NAME(std::optional<std::int64_t>, get_opt_int)
KIVO_BY_NAME(double, get_double)
KIVO_BY_NAME(std::optional<double>, get_opt_double)
KIVO_BY_NAME(std::string, get_text)
KIVO_BY_NAME(std::optional<std::string>, get_opt_text)
KIVO_BY_NAME(bool, get_bool)
#undef KIVO_BY_NAME

// ---- Connection

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (db_) {
      drop_cache(db_);
      sqlite3_close_v2(db_);
    }
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_) {
    drop_cache(db_);
    sqlite3_close_v2(db_);
  }
}

StoreResult<Statement> Connection::prepare(std::string_view sql) const {
  if (sqlite3_stmt* cached = take_cached(db_, sql)) return Statement(db_, cached);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_));
  Statement st(db_, stmt);
  if (!stmt) return std::unexpected(StoreError::database("no SQL statement provided"));
  if (holds_another_statement(db_, tail, sql.data() + sql.size()))
    return std::unexpected(StoreError::database("Multiple statements provided"));
  return st;
}

StoreResult<void> Connection::execute_batch(const std::string& sql) const {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string m = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return std::unexpected(StoreError::database(std::move(m)));
  }
  return {};
}

StoreResult<std::int64_t> Connection::execute(std::string_view sql, std::span<const Param> params) const {
  auto st = prepare(sql);
  if (!st) return std::unexpected(std::move(st).error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(std::move(b).error());
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row).error());
  if (*row) return std::unexpected(StoreError::database("Execute returned results - did you mean to call query?"));
  return changes();
}

StoreResult<std::int64_t> Connection::query_int(std::string_view sql, Params params) const {
  return query_row<std::int64_t>(sql, params, [](const Statement& s) { return s.get_int(0); });
}

StoreResult<std::string> Connection::query_text(std::string_view sql, Params params) const {
  return query_row<std::string>(sql, params, [](const Statement& s) { return s.get_text(0); });
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

StoreResult<ChangeStamp> Connection::change_stamp() const {
  auto version = query_int("PRAGMA data_version");
  if (!version) return std::unexpected(std::move(version).error());
  return ChangeStamp{*version, sqlite3_total_changes64(db_)};
}

std::shared_ptr<const void> Connection::kept_value(std::string_view key, const ChangeStamp& stamp) const {
  return g_cache.with([&](StatementCache& cache) -> std::shared_ptr<const void> {
    auto conn = cache.find(db_);
    if (conn == cache.end()) return nullptr;
    auto it = conn->second.kept.find(key);
    if (it == conn->second.kept.end() || it->second.stamp != stamp) return nullptr;
    return it->second.value;
  });
}

void Connection::keep_value(std::string_view key, const ChangeStamp& stamp, std::shared_ptr<const void> value) const {
  g_cache.with([&](StatementCache& cache) {
    auto& kept = cache[db_].kept;
    if (auto it = kept.find(key); it != kept.end())
      it->second = KeptValue{stamp, std::move(value)};
    else
      kept.emplace(std::string(key), KeptValue{stamp, std::move(value)});
  });
}

StoreError Connection::last_error() const { return db_error(db_); }

std::string days_modifier(std::uint64_t days) { return fmt::format("-{} days", days); }

}  // namespace kivo::store
