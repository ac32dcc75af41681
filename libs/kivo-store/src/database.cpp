#include "kivo/store/database.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <malloc.h>
#include <sqlite3.h>

#include "kivo/core/guarded.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/store/database_check.hpp"
#include "kivo/store/long_job.hpp"

namespace kivo::store {

namespace {

constexpr std::string_view kTarget = "kivo_store::db";

// Each page cache SQLite opens starts without a bulk allocation of its own, its pages allocated one by
// one. A statement that checks a value against a list (the CHECK (... IN (...)) columns) builds a
// temporary table for it, and with the default bulk of twenty pages each such one-row write took
// about 100 KiB and gave it back: the allocator grew and trimmed the heap on every statement, and
// each trim waits for every processor to drop its mappings, milliseconds apiece on a busy machine.
// SQLite takes this only before it is first used, hence at load time, before anything opens a
// database; where it was used first (another library, a test) the setting is left as it stands.
[[maybe_unused]] const int kPageCacheConfig = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
// For the same reason the allocator keeps up to 32 MiB free at the top of its heap instead of giving
// back every 128 KiB at once: a statement's temporary table still takes tens of kilobytes and frees
// them, and wherever the heap's top then stands past the default bound each statement trimmed it.
[[maybe_unused]] const int kTrimConfig = mallopt(M_TRIM_THRESHOLD, 32 << 20);
// Setting that bound also stops the allocator from raising, as blocks are given back, the size from
// which it maps a block of its own instead of taking it from the heap: every block of 128 KiB or more
// (the reasoner's tables and lists, a statement's sort, a page of rows read) was mapped fresh and
// unmapped when freed, each of its pages faulted in again, which on a busy machine took the reasoner
// from one second to nearly three. Blocks below 32 MiB (the largest the raised size would reach) come
// from the heap and are taken again.
[[maybe_unused]] const int kMapConfig = mallopt(M_MMAP_THRESHOLD, 32 << 20);

constexpr const char* kCreateSchemaMigrations =
    "CREATE TABLE IF NOT EXISTS schema_migrations ( version    INTEGER PRIMARY KEY NOT NULL, name       "
    "TEXT    NOT NULL, applied_at TEXT    NOT NULL ) STRICT;";

constexpr std::string_view kRecordMigration =
    "INSERT INTO schema_migrations (version, name, applied_at)              VALUES (?1, ?2, datetime('now'))";

// Applies one migration inside its own transaction; rolls back on failure.
StoreResult<void> apply_one(const Connection& db, const Migration& m) {
  if (auto r = db.execute_batch("BEGIN DEFERRED"); !r) return r;
  auto fail = [&](StoreError e) -> StoreResult<void> {
    // a failed ROLLBACK means SQLite has already ended the transaction; the first error is the one answered.
    if (db.in_transaction()) (void)db.execute_batch("ROLLBACK");
    return std::unexpected(std::move(e));
  };
  if (auto r = db.execute_batch(std::string(m.sql)); !r) return fail(std::move(r).error());
  if (auto r = db.execute(kRecordMigration, {m.version, m.name}); !r) return fail(std::move(r).error());
  if (auto r = db.execute_batch("COMMIT"); !r) return fail(std::move(r).error());
  log::info("applied schema migration", {{"version", m.version}, {"migration", m.name}}, kTarget);
  return {};
}

// The database file, opened for reading and writing (made when missing), with its busy timeout.
StoreResult<Connection> open_file(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (text.find('\0') != std::string::npos)
    return std::unexpected(StoreError::database("the database path holds a NUL character"));
  if (!is_valid_utf8(text)) return std::unexpected(StoreError::database("the database path is not valid UTF-8"));
  // A plain file name, never a URI: a relative name that begins with "file:" is read as a file in the
  // current folder (URI names may be on for the whole library, whatever the open flags say).
  const std::string name = text.starts_with("file:") ? "./" + text : text;
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);  // closed on every failure below
  if (rc != SQLITE_OK) return std::unexpected(db.last_error());
  if (sqlite3_busy_timeout(db.raw(), 5000) != SQLITE_OK) return std::unexpected(db.last_error());
  return db;
}

// The journal mode (read back and logged only), the connection's pragmas and the bookkeeping table.
// The page cache may grow to 64 MiB (SQLite's default is 2 MiB): the graph screens read the facts and
// their evidence in index order and then by row, and a ledger of a hundred thousand facts no longer
// fits the default, so every such read went back to the file.
StoreResult<void> set_pragmas(const Connection& db) {
  auto mode = KIVO_TRY(db.query_text("PRAGMA journal_mode=WAL"));
  log::debug("sqlite pragmas set", {{"journal_mode", mode}}, kTarget);
  KIVO_TRY(
      db.execute_batch("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=67108864; PRAGMA "
                       "cache_size=-65536;"));
  return db.execute_batch(kCreateSchemaMigrations);
}

// Where the file stands, refused when a newer build wrote it; then the pending migrations in list
// order, each in its own transaction.
StoreResult<void> migrate(const Connection& db, std::span<const Migration> list) {
  const std::int64_t current = KIVO_TRY(schema_version(db));
  const std::int64_t known = list.empty() ? 0 : list.back().version;
  if (current > known)
    return std::unexpected(StoreError::database(
        fmt::format("database schema is at version {} but this build knows only up to {}; refusing to open it \u2014 "
                    "update Kivo, or move the file aside",
                    current, known)));
  for (const Migration& m : list) {
    if (m.version <= current) continue;
    KIVO_TRY(apply_one(db, m));
  }
  return {};
}

}  // namespace

namespace {

// The tables that the check's lines name: a page it names ("On tree page 3 cell 0: ...", "Page 4:
// btreeInitPage() ...") by the table or index whose root it is, an index ("... missing from index X")
// by its table. Pages deeper in a tree name nothing.
std::vector<std::string> tables_named(sqlite3* db, const std::vector<std::string>& problems) {
  std::vector<std::string> out;
  auto add = [&](const char* sql, const std::string& key, bool by_page) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return;
    if (by_page)
      sqlite3_bind_int64(st, 1, std::atoll(key.c_str()));
    else
      sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      if (t && std::ranges::find(out, std::string(t)) == out.end()) out.emplace_back(t);
    }
    sqlite3_finalize(st);
  };
  for (const auto& line : problems) {
    std::string lower = line;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("never used") != std::string::npos) continue;  // a free page lost: no table's
    for (auto at = lower.find("page "); at != std::string::npos; at = lower.find("page ", at + 5)) {
      if (at + 5 < lower.size() && std::isdigit(static_cast<unsigned char>(lower[at + 5])))
        add("SELECT tbl_name FROM sqlite_schema WHERE rootpage = ?1", line.substr(at + 5), true);
    }
    if (const auto at = line.rfind(" index "); at != std::string::npos)
      add("SELECT tbl_name FROM sqlite_schema WHERE type = 'index' AND name = ?1", line.substr(at + 7), false);
  }
  return out;
}

using Deadline = std::chrono::steady_clock::time_point;

// The lines of one check statement that are not "ok", added to `out.problems`; the statement's end code.
int check_lines(sqlite3* db, const std::string& sql, DatabaseCheck& out) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // One row may hold several lines, the first naming the schema ("*** in database main ***").
    std::string_view rest = t ? t : "";
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!line.empty() && line != "ok" && !line.starts_with("*** ")) out.problems.emplace_back(line);
    }
    rc = SQLITE_OK;
  }
  const int code = sqlite3_errcode(db);
  sqlite3_finalize(st);
  return rc == SQLITE_DONE ? SQLITE_DONE : code;
}

// The quick check, then, with what is left of the time bound, the full check, which also compares
// each index with its table (the quick one does not: an index out of step with its table passes it,
// and every read through that index then fails).
void run_checks(sqlite3* db, DatabaseCheck& out) {
  Deadline deadline = std::chrono::steady_clock::now() + kQuickCheckBound;
  auto past = [](void* d) -> int { return std::chrono::steady_clock::now() > *static_cast<Deadline*>(d) ? 1 : 0; };
  sqlite3_progress_handler(db, 1000, past, &deadline);
  int code = check_lines(db, fmt::format("PRAGMA quick_check({})", kQuickCheckRows), out);
  if (code == SQLITE_DONE && out.problems.empty())
    code = check_lines(db, fmt::format("PRAGMA integrity_check({})", kQuickCheckRows), out);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  if (code == SQLITE_INTERRUPT) {
    out.finished = false;
    log::warn("the database check was cut short by its time bound",
              {{"seconds", std::int64_t(kQuickCheckBound.count())}}, kTarget);
  } else if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
    out.problems.push_back(sqlite3_errmsg(db));
  } else if (code != SQLITE_DONE) {
    log::warn("the database could not be checked", {{"error", sqlite3_errmsg(db)}}, kTarget);
  }
  out.damaged = !out.problems.empty();
  if (out.damaged) out.tables = tables_named(db, out.problems);
}

// The check on a connection that writes nothing: opened without creating, and closed without copying
// the log back into the file.
sqlite3* open_for_check(const std::filesystem::path& path) {
  const std::string text = path.string();
  const std::string name = text.starts_with("file:") ? "./" + text : text;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    log::warn("the database could not be checked", {{"error", db ? sqlite3_errmsg(db) : "out of memory"}}, kTarget);
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(db, 5000);
  return db;
}

void quick_check(const std::filesystem::path& path, DatabaseCheck& out) {
  sqlite3* db = open_for_check(path);
  if (!db) return;
  run_checks(db, out);
  sqlite3_close_v2(db);
}

// The indexes the check's lines name when every line is of an index out of step with its table (a
// row missing from it, or its count of entries wrong): none when any line is of other damage.
std::vector<std::string> indexes_out_of_step(const std::vector<std::string>& problems) {
  std::vector<std::string> out;
  for (const auto& line : problems) {
    const bool of_index =
        line.find(" missing from index ") != std::string::npos || line.starts_with("wrong # of entries in index ");
    const auto at = line.rfind(" index ");
    if (!of_index || at == std::string::npos) return {};
    const std::string name = line.substr(at + 7);
    if (std::ranges::find(out, name) == out.end()) out.push_back(name);
  }
  return out;
}

// An index is only a lookup of its table's rows: one out of step is built again from them (the rows
// are what the person wrote), then the file is checked again.
bool rebuild_indexes(const std::filesystem::path& path, const std::vector<std::string>& indexes) {
  sqlite3* db = open_for_check(path);
  if (!db) return false;
  bool rebuilt = true;
  for (const auto& index : indexes) {
    char* sql = sqlite3_mprintf("REINDEX \"%w\"", index.c_str());
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      log::warn("an index could not be rebuilt", {{"index", index}, {"error", error ? error : ""}}, kTarget);
      rebuilt = false;
    }
    sqlite3_free(error);
    sqlite3_free(sql);
  }
  DatabaseCheck again;
  if (rebuilt) run_checks(db, again);
  sqlite3_close_v2(db);
  return rebuilt && !again.damaged && again.finished;
}

// What the check found at the newest copy, beside the database file.
constexpr std::string_view kLastDamageTail = ".last-damage";

bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ea, eb;
  if (std::filesystem::file_size(a, ea) != std::filesystem::file_size(b, eb) || ea || eb) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(fa), {}, std::istreambuf_iterator<char>(fb), {});
}

// The copies of `path` kept so far, the newest (by its name's time) last.
std::vector<std::filesystem::path> kept_copies(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  const std::string prefix = path.filename().string() + ".damaged-";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && !name.ends_with("-wal")) out.push_back(e.path());
  }
  std::ranges::sort(out);
  return out;
}

// The damage as kept beside the file: the tables it is in (the check's lines themselves change as
// each start writes to the file), or its lines where it names no table.
std::string problems_text(const DatabaseCheck& check) {
  std::string out;
  for (const auto& p : check.tables.empty() ? check.problems : check.tables) out += p + "\n";
  return out;
}

// The damaged file and its log, copied beside it with what the check found; the newest copy when it
// already holds these bytes or this damage (every start writes to the file, and the same damage is
// kept and told once).
std::optional<std::filesystem::path> keep_damaged_copy(const std::filesystem::path& path, DatabaseCheck& check) {
  const auto copies = kept_copies(path);
  if (!copies.empty()) {
    std::ifstream in(path.string() + std::string(kLastDamageTail), std::ios::binary);
    const std::string kept{std::istreambuf_iterator<char>(in), {}};
    check.seen_before = !kept.empty() && kept == problems_text(check);
    if (check.seen_before || same_bytes(copies.back(), path)) return copies.back();
  }
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::filesystem::path copy = path;
  copy += std::string(".damaged-") + stamp;
  std::error_code ec;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) {
    const std::filesystem::path wal = path.string() + "-wal";
    if (std::filesystem::exists(wal, ec))
      std::filesystem::copy_file(wal, copy.string() + "-wal", std::filesystem::copy_options::overwrite_existing, ec);
  }
  if (ec) {
    log::error("could not keep a copy of the damaged database", {{"error", ec.message()}, {"path", copy}}, kTarget);
    return std::nullopt;
  }
  std::ofstream(path.string() + std::string(kLastDamageTail), std::ios::binary) << problems_text(check);
  return copy;
}

}  // namespace

DatabaseCheck check_database_file(const std::filesystem::path& path) {
  DatabaseCheck out;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) return out;  // a new database
  quick_check(path, out);
  if (!out.damaged) return out;
  out.copy = keep_damaged_copy(path, out);
  log::error("the database is damaged",
             {{"problem", out.problems.front()},
              {"problems", out.problems.size()},
              {"copy", out.copy ? out.copy->string() : std::string()}},
             kTarget);
  // Only once the file as it was is kept.
  if (const auto indexes = indexes_out_of_step(out.problems); out.copy && !indexes.empty()) {
    if (rebuild_indexes(path, indexes)) {
      out.damaged = false;
      out.rebuilt = indexes;
      log::warn("indexes out of step with their tables were rebuilt from them", {{"indexes", indexes.size()}}, kTarget);
      // A later start that finds the same damage again is told again: it came back.
      std::error_code ec;
      std::filesystem::remove(path.string() + std::string(kLastDamageTail), ec);
    }
  }
  return out;
}

StoreResult<std::int64_t> schema_version(const Connection& db) {
  return db.query_int("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
}

StoreResult<Connection> open_database(const std::filesystem::path& path) {
  return open_database_with(path, migrations());
}

StoreResult<Connection> open_database_with(const std::filesystem::path& path, std::span<const Migration> list) {
  if (path.has_parent_path() && !path.parent_path().empty()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(store_io_error(path.parent_path(), ec));
  }
  Connection db = KIVO_TRY(open_file(path));  // closed on every failure below
  KIVO_TRY(set_pragmas(db));
  KIVO_TRY(migrate(db, list));
  log::info("database open", {{"path", path}}, kTarget);
  return db;
}

namespace {
// The calling thread's processor time so far (zero where the system cannot tell).
std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return {};
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
}  // namespace

// What the store's commits tell of its write-ahead log: whether a copy back is due, its size at the
// last commit, and how many long jobs run.
struct LongStoreJob::Log {
  std::atomic<bool> due{false};
  std::atomic<int> pages{0};
  std::atomic<int> long_jobs{0};
};

namespace {
// The log of each open store, by its connection, for the long jobs to find. Never destroyed: a thread
// still ending as the process exits may close the last handle of its store after the statics have gone.
using StoreLogs = std::vector<std::pair<sqlite3*, std::shared_ptr<LongStoreJob::Log>>>;
Guarded<StoreLogs>& store_logs() {
  static auto* logs = new Guarded<StoreLogs>();
  return *logs;
}

// The connection that copies the log back, opened by the first checkpoint.
struct CheckpointConnection {
  sqlite3* conn = nullptr;
  bool failed = false;
  bool lent = false;  // a checkpoint has it now
};
}  // namespace

// The lock itself: tickets served in the order they were drawn, and the hold probe beside it. The
// log's copy back into the database (the checkpoint, a few megabytes written and synced) is not left
// to the commit that fills it, which would make it part of that caller's hold: the commit only marks
// it due, and the caller makes it once it has let the lock go, through a connection of its own, while
// the next caller has the store. Ordinary writes copy it back once it holds kCheckpointPages (as
// SQLite's own automatic checkpoint would), writes while a long job runs once it holds
// kLongJobCheckpointPages.
struct StoreHandle::Inner {
  ~Inner() {
    if (conn.raw()) {
      sqlite3_wal_hook(conn.raw(), nullptr, nullptr);
      store_logs().with(
          [&](StoreLogs& logs) { std::erase_if(logs, [&](const auto& l) { return l.first == conn.raw(); }); });
    }
    checkpointer.with([](CheckpointConnection& c) {
      if (c.conn) sqlite3_close_v2(c.conn);
    });
  }

  // The ticket lock's own state (the lock this store is), not a value of its own: the store lock is
  // built on it as Guarded is on its mutex, and `conn` is guarded by that store lock, not by `mu`.
  std::mutex mu;  // the store lock's own ticket state, a building block of the store lock like the channel's
  std::condition_variable turn;
  std::uint64_t next_ticket = 0;  // the ticket the next caller draws
  std::uint64_t serving = 0;      // the ticket that holds the lock (or takes it next)
  bool held = false;
  Connection conn;

  Guarded<LockHoldStats> probe;  // holders by thread name

  std::shared_ptr<LongStoreJob::Log> wal = std::make_shared<LongStoreJob::Log>();
  Guarded<CheckpointConnection> checkpointer;  // one checkpoint at a time

  static int on_commit(void* self, sqlite3*, const char*, int pages) {
    auto& state = *static_cast<Inner*>(self)->wal;
    state.pages.store(pages, std::memory_order_relaxed);
    const int due_at = state.long_jobs.load(std::memory_order_relaxed) > 0 ? kLongJobCheckpointPages : kCheckpointPages;
    if (pages >= due_at) state.due.store(true, std::memory_order_relaxed);
    return SQLITE_OK;
  }
  // Takes over the log's checkpoints from SQLite's automatic one (a database in memory has no log).
  void watch_log() {
    if (!conn.raw()) return;
    const char* file = sqlite3_db_filename(conn.raw(), "main");
    if (!file || !*file) return;
    sqlite3_wal_hook(conn.raw(), &Inner::on_commit, this);
    store_logs().with([&](StoreLogs& logs) { logs.emplace_back(conn.raw(), wal); });
  }
  // With the lock let go: copies the log back. A checkpoint under way elsewhere leaves it due.
  void checkpoint() {
    // The connection is lent to one checkpoint at a time; one under way elsewhere leaves the copy due.
    auto lent = checkpointer.with([](CheckpointConnection& c) -> std::optional<CheckpointConnection> {
      if (c.lent) return std::nullopt;
      c.lent = true;
      return c;
    });
    if (!lent) {
      wal->due.store(true, std::memory_order_relaxed);
      return;
    }
    copy_log_back(*lent);
    checkpointer.with([&](CheckpointConnection& c) {
      c = *lent;
      c.lent = false;
    });
  }
  void copy_log_back(CheckpointConnection& c) {
    if (!c.conn && !c.failed) {
      const char* file = sqlite3_db_filename(conn.raw(), "main");
      // A connection knows the file is in log mode once it has read it: the schema's first page.
      if (sqlite3_open_v2(file, &c.conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
          sqlite3_busy_timeout(c.conn, 5000) != SQLITE_OK ||
          sqlite3_exec(c.conn, "SELECT count(*) FROM sqlite_schema WHERE 0", nullptr, nullptr, nullptr) != SQLITE_OK) {
        log::warn("the write-ahead log's checkpoint connection did not open; the log is copied back under the lock",
                  {{"error", c.conn ? sqlite3_errmsg(c.conn) : "out of memory"}}, kTarget);
        sqlite3_close_v2(c.conn);
        c.conn = nullptr;
        c.failed = true;
      }
    }
    if (!c.conn) {
      // Without its own connection the log still has to be copied back: under the lock, as before.
      acquire();
      (void)sqlite3_wal_checkpoint_v2(conn.raw(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      release();
      return;
    }
    int pages = 0, copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(c.conn, "main", SQLITE_CHECKPOINT_PASSIVE, &pages, &copied);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
      log::warn("the write-ahead log was not copied back", {{"error", sqlite3_errmsg(c.conn)}}, kTarget);
    // Copied back whole: nothing is left for the end of a long job to copy.
    if (rc == SQLITE_OK && copied == pages) wal->pages.store(0, std::memory_order_relaxed);
  }

  void acquire() {
    std::unique_lock lk(mu);
    const auto ticket = next_ticket++;
    turn.wait(lk, [&] { return serving == ticket && !held; });
    held = true;
  }
  bool try_acquire() {
    std::lock_guard lk(mu);
    if (held || next_ticket != serving) return false;
    ++next_ticket;
    held = true;
    return true;
  }
  void release() {
    {
      std::lock_guard lk(mu);
      held = false;
      ++serving;
    }
    turn.notify_all();
  }
  void record(std::chrono::nanoseconds hold, std::chrono::nanoseconds hold_cpu, const std::source_location& at) {
    const std::string name = current_thread_name();
    probe.with([&](LockHoldStats& p) {
      ++p.holds;
      auto mine = std::ranges::find(p.holders, name, &HolderHolds::holder);
      if (mine == p.holders.end()) {
        // Past the bound every new name is counted under the last one.
        if (p.holders.size() < LockHoldStats::kMaxHolders) p.holders.push_back({name, {}, {}, {}, 0});
        mine = p.holders.end() - 1;
      }
      ++mine->holds;
      if (hold <= mine->longest && hold <= p.longest) return;
      std::string_view file = at.file_name();
      if (const auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
      auto where = fmt::format("{}:{}", file, at.line());
      if (hold > p.longest) {
        p.longest = hold;
        p.cpu = hold_cpu;
        p.holder = name;
        p.site = where;
      }
      if (hold > mine->longest) {
        mine->longest = hold;
        mine->cpu = hold_cpu;
        mine->site = std::move(where);
      }
    });
  }
};

StoreHandle::Locked::Locked(Inner& inner, std::source_location site)
    : inner_(&inner),
      conn_(&inner.conn),
      since_(std::chrono::steady_clock::now()),
      cpu_since_(thread_cpu_time()),
      site_(site) {}

StoreHandle::Locked::Locked(Locked&& o) noexcept
    : inner_(o.inner_),
      held_(std::move(o.held_)),
      conn_(o.conn_),
      since_(o.since_),
      cpu_since_(o.cpu_since_),
      site_(o.site_) {
  o.inner_ = nullptr;
}

StoreHandle::Locked::~Locked() {
  if (!inner_) return;
  inner_->record(std::chrono::steady_clock::now() - since_, thread_cpu_time() - cpu_since_, site_);
  inner_->release();
  if (inner_->wal->due.exchange(false, std::memory_order_relaxed)) inner_->checkpoint();
}

StoreHandle::StoreHandle(Connection conn) : inner_(std::make_shared<Inner>()) {
  inner_->conn = std::move(conn);
  inner_->watch_log();
}

StoreHandle::Locked StoreHandle::lock(std::source_location site) const {
  inner_->acquire();
  return Locked(*inner_, site);
}

std::optional<StoreHandle::Locked> StoreHandle::try_lock(std::source_location site) const {
  if (!inner_->try_acquire()) return std::nullopt;
  return Locked(*inner_, site);
}

std::size_t StoreHandle::waiting() const {
  std::lock_guard lk(inner_->mu);
  const auto drawn = inner_->next_ticket - inner_->serving;
  return static_cast<std::size_t>(drawn > 0 && inner_->held ? drawn - 1 : drawn);
}

LongStoreJob::LongStoreJob(const StoreHandle& store) : store_(store) {
  if (!store_) return;
  const auto db = store_.lock();
  log_ = store_logs().with([&](const StoreLogs& logs) -> std::shared_ptr<Log> {
    const auto it = std::ranges::find(logs, db->raw(), &StoreLogs::value_type::first);
    return it == logs.end() ? nullptr : it->second;
  });
  if (!log_) return;
  log_->long_jobs.fetch_add(1, std::memory_order_relaxed);
}

LongStoreJob::~LongStoreJob() {
  if (!log_ || log_->long_jobs.fetch_sub(1, std::memory_order_relaxed) != 1) return;
  if (log_->pages.load(std::memory_order_relaxed) < kCheckpointPages) return;
  log_->due.store(true, std::memory_order_relaxed);
  // The lock's release makes the copy: here, or where this thread lets go of the lock it holds.
  if (lock_order::store_locks_held() == 0) (void)store_.lock();
}

LockHoldStats StoreHandle::hold_stats() const { return inner_->probe.copy(); }

void StoreHandle::reset_hold_stats() const {
  inner_->probe.with([](LockHoldStats& p) { p = {}; });
}

HolderHolds LockHoldStats::of(std::string_view name) const {
  const auto it = std::ranges::find(holders, name, &HolderHolds::holder);
  return it == holders.end() ? HolderHolds{std::string(name), {}, {}, {}, 0} : *it;
}

HolderHolds LockHoldStats::longest_but(std::string_view name) const {
  HolderHolds out;
  for (const auto& h : holders)
    if (h.holder != name && h.longest > out.longest) out = h;
  return out;
}

}  // namespace kivo::store
