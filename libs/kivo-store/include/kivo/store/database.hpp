#pragma once
// The database file: open_database sets the connection's pragmas and applies the embedded schema
// migrations that are still missing, each in its own transaction. StoreHandle is the one shared
// connection behind one mutex: every caller locks it around one store call.
//
//   auto conn = KIVO_TRY(kivo::store::open_database(kivo::store::database_path(data_dir)));
//   kivo::store::StoreHandle store(std::move(conn));
//   auto db = store.lock();                 // held for one store call
//   auto n = kivo::store::count_history(*db);
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store {

// One embedded migration.
struct Migration {
  std::string_view name;
  std::string_view sql;
  std::int64_t version;
};

// The embedded migrations, versions 1 to 18 in order.
std::span<const Migration> migrations();
inline constexpr std::int64_t kSchemaVersion = 18;

// Opens (creating when missing) the database file and brings its schema up to date.
StoreResult<Connection> open_database(const std::filesystem::path& path);
// The same with another migration list (the highest known version is the last entry's); for tests
// of the migration rules.
StoreResult<Connection> open_database_with(const std::filesystem::path& path, std::span<const Migration> list);

// "SELECT COALESCE(MAX(version), 0) FROM schema_migrations".
StoreResult<std::int64_t> schema_version(const Connection& db);

// The shared connection: copies share one mutex and one connection.
class StoreHandle {
 public:
  class Locked {
   public:
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_; }
    Connection& connection() const { return *conn_; }

   private:
    friend class StoreHandle;
    Locked(std::mutex& mu, Connection& c) : lock_(mu), conn_(&c) {}
    Locked(std::unique_lock<std::mutex> held, Connection& c) : lock_(std::move(held)), conn_(&c) {}
    std::unique_lock<std::mutex> lock_;
    Connection* conn_;
  };

  StoreHandle() = default;
  explicit StoreHandle(Connection conn);

  // Waits for the mutex; the connection is the caller's until the Locked value goes away.
  Locked lock() const;
  // One attempt that does not wait: none when another caller holds the connection.
  std::optional<Locked> try_lock() const;
  explicit operator bool() const { return inner_ != nullptr; }

 private:
  struct Inner {
    std::mutex mu;
    Connection conn;
  };
  std::shared_ptr<Inner> inner_;
};

}  // namespace kivo::store
