#pragma once
// A thin layer over SQLite for store functions: an owning connection, prepared statements with
// positional parameters, typed column reads, and the one-row / optional-row / list / execute forms
// every record family uses. Each call takes its statement from those its connection keeps prepared
// (preparing it at first use), runs it and hands it back reset on return. Values from outside only
// ever reach SQL as bound parameters.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kivo/store/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kivo::store {

// One bound parameter: NULL, a 64-bit integer, a double, a text or a blob.
class Param {
 public:
  struct Blob {
    std::span<const std::uint8_t> bytes;
  };
  using Storage = std::variant<std::monostate, std::int64_t, double, std::string_view, Blob>;

  Param() = default;
  Param(std::nullptr_t) {}
  Param(std::nullopt_t) {}
  Param(bool b) : v_(static_cast<std::int64_t>(b ? 1 : 0)) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Param(I i) : v_(static_cast<std::int64_t>(i)) {}
  Param(double d) : v_(d) {}
  Param(const char* s) : v_(std::string_view(s)) {}
  Param(std::string_view s) : v_(s) {}
  Param(const std::string& s) : v_(std::string_view(s)) {}
  Param(Blob b) : v_(b) {}
  template <class T>
  Param(const std::optional<T>& o) {
    if (o) *this = Param(*o);
  }
  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

using Params = std::initializer_list<Param>;

class Connection;

// A prepared statement; finalized when it goes away.
class Statement {
 public:
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)), names_(std::move(o.names_)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds every parameter in order (?1, ?2, ...); the count must equal the statement's.
  StoreResult<void> bind_all(std::span<const Param> params);
  // Steps once: true when a row is ready, false when done.
  StoreResult<bool> step();
  // Ends a statement whose first row was read: a writing statement (INSERT ... RETURNING) is stepped to
  // its end, so its commit runs the write-ahead log's automatic checkpoint (SQLite runs it only when a
  // step returns done); a read-only one is reset, which ends its read transaction.
  StoreResult<void> finish();

  int column_count() const;
  // The index of a named result column, or an error naming it.
  StoreResult<int> column_index(std::string_view name) const;

  // Typed reads; a value of another storage class is an error (NULL too, for the non-optional forms).
  StoreResult<std::int64_t> get_int(int col) const;
  StoreResult<std::optional<std::int64_t>> get_opt_int(int col) const;
  StoreResult<double> get_double(int col) const;
  StoreResult<std::optional<double>> get_opt_double(int col) const;
  StoreResult<std::string> get_text(int col) const;
  StoreResult<std::optional<std::string>> get_opt_text(int col) const;
  StoreResult<bool> get_bool(int col) const;  // INTEGER 0 is false, anything else true
  StoreResult<std::optional<std::vector<std::uint8_t>>> get_opt_blob(int col) const;

  // The same, by column name.
  StoreResult<std::int64_t> get_int(std::string_view name) const;
  StoreResult<std::optional<std::int64_t>> get_opt_int(std::string_view name) const;
  StoreResult<double> get_double(std::string_view name) const;
  StoreResult<std::optional<double>> get_opt_double(std::string_view name) const;
  StoreResult<std::string> get_text(std::string_view name) const;
  StoreResult<std::optional<std::string>> get_opt_text(std::string_view name) const;
  StoreResult<bool> get_bool(std::string_view name) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
  StoreError column_type_error(int col, int got) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  // The result columns' names as SQLite holds them, read on the first lookup by name and forgotten
  // before a step that starts a new run (which may prepare the statement again, freeing them).
  mutable std::vector<const char*> names_;
};

// Reads one row of a statement into a value.
template <class T>
using RowReader = std::function<StoreResult<T>(const Statement&)>;

// Where the database stood when a value was read from it: the commits of other connections (PRAGMA
// data_version) and the rows this connection has changed (sqlite3_total_changes64).
struct ChangeStamp {
  std::int64_t data_version = 0;
  std::int64_t own_changes = 0;
  bool operator==(const ChangeStamp&) const = default;
};

// The owning connection. Move-only; closes on destruction.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  ~Connection();

  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // Prepares exactly one statement ("Multiple statements provided" otherwise).
  StoreResult<Statement> prepare(std::string_view sql) const;
  // Runs a batch of statements without parameters or rows.
  StoreResult<void> execute_batch(const std::string& sql) const;
  // Runs one statement that returns no rows; the result is the number of rows changed.
  StoreResult<std::int64_t> execute(std::string_view sql, std::span<const Param> params) const;
  StoreResult<std::int64_t> execute(std::string_view sql, Params params = {}) const {
    return execute(sql, std::span<const Param>(params.begin(), params.size()));
  }

  // Runs a query and reads its first row ("Query returned no rows" when there is none).
  template <class T>
  StoreResult<T> query_row(std::string_view sql, Params params, const RowReader<T>& read) const {
    auto r = query_optional<T>(sql, params, read);
    if (!r) return std::unexpected(std::move(r).error());
    if (!*r) return std::unexpected(StoreError::database("Query returned no rows"));
    return std::move(**r);
  }
  // The same, an absent value when there is no row.
  template <class T>
  StoreResult<std::optional<T>> query_optional(std::string_view sql, Params params, const RowReader<T>& read) const {
    auto st = prepare(sql);
    if (!st) return std::unexpected(std::move(st).error());
    if (auto b = st->bind_all(std::span<const Param>(params.begin(), params.size())); !b)
      return std::unexpected(std::move(b).error());
    auto row = st->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return std::optional<T>{};
    auto v = read(*st);
    if (!v) return std::unexpected(std::move(v).error());
    if (auto done = st->finish(); !done) return std::unexpected(std::move(done).error());
    return std::optional<T>(std::move(*v));
  }
  // Every row, in the statement's order; the first failing row fails the call.
  template <class T>
  StoreResult<std::vector<T>> query_list(std::string_view sql, Params params, const RowReader<T>& read) const {
    return query_list<T>(sql, std::span<const Param>(params.begin(), params.size()), read);
  }
  template <class T>
  StoreResult<std::vector<T>> query_list(std::string_view sql, std::span<const Param> params,
                                         const RowReader<T>& read) const {
    auto st = prepare(sql);
    if (!st) return std::unexpected(std::move(st).error());
    if (auto b = st->bind_all(params); !b) return std::unexpected(std::move(b).error());
    std::vector<T> out;
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(std::move(row).error());
      if (!*row) break;
      auto v = read(*st);
      if (!v) return std::unexpected(std::move(v).error());
      out.push_back(std::move(*v));
    }
    return out;
  }

  // Single-value conveniences (column 0 of the first row).
  StoreResult<std::int64_t> query_int(std::string_view sql, Params params = {}) const;
  StoreResult<std::string> query_text(std::string_view sql, Params params = {}) const;

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // True while a transaction is open on the connection.
  bool in_transaction() const;

  // The current error of the connection as a StoreError (Database with SQLite's message).
  StoreError last_error() const;

  // The stamp of the database as this connection sees it now.
  StoreResult<ChangeStamp> change_stamp() const;

  // The value `read` gives, kept on the connection under `key` (one type per key) and read again only
  // once anything may have changed it: a commit of another connection or a row this one changed. Inside
  // a transaction it is read and not kept, as a rollback takes rows back without moving the stamp. It
  // is kept under the stamp taken before the read: whatever changed during the read has moved the stamp
  // since, so the next call reads it again.
  template <class T>
  StoreResult<T> memoized(std::string_view key, const std::function<StoreResult<T>()>& read) const {
    if (in_transaction()) return read();
    auto stamp = change_stamp();
    if (!stamp) return std::unexpected(std::move(stamp).error());
    if (auto kept = kept_value(key, *stamp)) return *std::static_pointer_cast<const T>(kept);
    auto value = read();
    if (value) keep_value(key, *stamp, std::make_shared<const T>(*value));
    return value;
  }

 private:
  std::shared_ptr<const void> kept_value(std::string_view key, const ChangeStamp& stamp) const;
  void keep_value(std::string_view key, const ChangeStamp& stamp, std::shared_ptr<const void> value) const;

  sqlite3* db_ = nullptr;
};

// "-{n} days": the day modifier bound into datetime('now', ?1).
std::string days_modifier(std::uint64_t days);

}  // namespace kivo::store
