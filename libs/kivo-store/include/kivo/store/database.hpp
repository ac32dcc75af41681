#pragma once
// The database file: open_database sets the connection's pragmas and applies the embedded schema
// migrations that are still missing, each in its own transaction. StoreHandle is the one shared
// connection behind one lock: every caller locks it around one store call, and a long job takes it
// in short slices.
//
//   auto conn = KIVO_TRY(kivo::store::open_database(kivo::store::database_path(data_dir)));
//   kivo::store::StoreHandle store(std::move(conn));
//   auto db = store.lock();                 // held for one store call
//   auto n = kivo::store::count_history(*db);
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/lock_order.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store {

// One embedded migration.
struct Migration {
  std::string_view name;
  std::string_view sql;
  std::int64_t version;
};

// The embedded migrations, versions 1 to 19 in order.
std::span<const Migration> migrations();
inline constexpr std::int64_t kSchemaVersion = 19;

// Opens (creating when missing) the database file and brings its schema up to date.
StoreResult<Connection> open_database(const std::filesystem::path& path);
// The same with another migration list (the highest known version is the last entry's); for tests
// of the migration rules.
StoreResult<Connection> open_database_with(const std::filesystem::path& path, std::span<const Migration> list);

// "SELECT COALESCE(MAX(version), 0) FROM schema_migrations".
StoreResult<std::int64_t> schema_version(const Connection& db);

// One holder's part of the probe's figures: its longest hold, where it took the lock for that hold
// and how many holds it ended. `cpu` is the processor time the holder's thread spent in that hold: far
// below `longest`, the thread waited for a processor (a busy machine) rather than did that much work.
struct HolderHolds {
  std::string holder;  // the thread's name
  std::chrono::nanoseconds longest{0};
  std::chrono::nanoseconds cpu{0};
  std::string site;  // "file.cpp:line" of the lock() call of the longest hold
  std::uint64_t holds = 0;
};

// What the store lock's hold probe has seen since it was last reset: the longest single hold, who
// held it (the thread's name and the place in the code that took the lock) and how many holds ended,
// and the same for each holder by its thread's name (in the order they first held the lock; past
// kMaxHolders names the rest are counted under the last one). The probe is always on: two readings
// of the clock and two of the thread's processor time, and one short uncontended mutex per hold.
struct LockHoldStats {
  static constexpr std::size_t kMaxHolders = 32;
  std::chrono::nanoseconds longest{0};
  std::chrono::nanoseconds cpu{0};  // the holder thread's processor time in the longest hold
  std::string holder;               // the thread's name
  std::string site;                 // "file.cpp:line" of the lock() call
  std::uint64_t holds = 0;
  std::vector<HolderHolds> holders;

  // The figures of the holder named `name`: zero holds when it held nothing.
  HolderHolds of(std::string_view name) const;
  // The longest hold of any holder but `name` (the holder is the one that held it).
  HolderHolds longest_but(std::string_view name) const;
};

// The shared connection: copies share one lock and one connection. The lock is handed over in the
// order it was asked for, so a caller waits behind at most the callers that asked before it: a
// background job that releases the lock between its slices and asks again goes behind every caller
// that came meanwhile.
class StoreHandle {
  struct Inner;

 public:
  class Locked {
   public:
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_; }
    Connection& connection() const { return *conn_; }
    ~Locked();
    Locked(Locked&& o) noexcept;
    Locked& operator=(Locked&&) = delete;
    Locked(const Locked&) = delete;

   private:
    friend class StoreHandle;
    Locked(Inner& inner, std::source_location site);
    Inner* inner_;  // null once moved from
    lock_order::StoreHeldMark held_;
    Connection* conn_;
    std::chrono::steady_clock::time_point since_;
    std::chrono::nanoseconds cpu_since_;
    std::source_location site_;
  };

  StoreHandle() = default;
  explicit StoreHandle(Connection conn);

  // Waits for the lock; the connection is the caller's until the Locked value goes away.
  Locked lock(std::source_location site = std::source_location::current()) const;
  // One attempt that does not wait: none when another caller holds the connection or waits for it.
  std::optional<Locked> try_lock(std::source_location site = std::source_location::current()) const;
  explicit operator bool() const { return inner_ != nullptr; }

  // How many callers wait for the lock now (the holder not counted).
  std::size_t waiting() const;
  // The hold probe's figures, and a fresh start for them.
  LockHoldStats hold_stats() const;
  void reset_hold_stats() const;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace kivo::store
