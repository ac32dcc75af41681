#include "kivo/store/database.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sqlite3.h>

#include "kivo/core/error.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/store/database_check.hpp"
#include "kivo/store/graph/consistency.hpp"
#include "kivo/store/graph/reasoning.hpp"
#include "kivo/store/graph/sources.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/long_job.hpp"
#include "kivo/store/notifications.hpp"
#include "kivo/testing/eventually.hpp"

#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace kivo::store;
using kivo::store::testing::fresh_dir;

namespace {
// The version a file reaches with every migration this build knows.
std::int64_t latest_version() { return static_cast<std::int64_t>(migrations().size()); }

struct MigrationRow {
  std::int64_t version;
  std::string name;
};

std::vector<MigrationRow> applied(const Connection& db) {
  auto rows = db.query_list<MigrationRow>("SELECT version, name FROM schema_migrations ORDER BY version", {},
                                          [](const Statement& s) -> StoreResult<MigrationRow> {
                                            auto v = s.get_int(0);
                                            if (!v) return std::unexpected(v.error());
                                            auto n = s.get_text(1);
                                            if (!n) return std::unexpected(n.error());
                                            return MigrationRow{*v, *n};
                                          });
  EXPECT_TRUE(rows.has_value());
  return rows.value_or(std::vector<MigrationRow>{});
}

bool table_exists(const Connection& db, const std::string& name) {
  auto n = db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE name = ?1", {name});
  return n && *n == 1;
}

// The schema as sqlite_master holds it, one object per block, in a fixed order.
std::string schema_dump(const Connection& db) {
  struct Obj {
    std::string type, name, tbl, sql;
  };
  auto rows =
      db.query_list<Obj>("SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master ORDER BY type, name", {},
                         [](const Statement& s) -> StoreResult<Obj> {
                           Obj o;
                           o.type = KIVO_TRY(s.get_text(0));
                           o.name = KIVO_TRY(s.get_text(1));
                           o.tbl = KIVO_TRY(s.get_text(2));
                           o.sql = KIVO_TRY(s.get_text(3));
                           return o;
                         });
  EXPECT_TRUE(rows.has_value());
  std::ostringstream out;
  for (const auto& o : rows.value_or(std::vector<Obj>{}))
    out << "-- " << o.type << " " << o.name << " on " << o.tbl << "\n" << o.sql << "\n\n";
  return out.str();
}

}  // namespace

TEST(StoreError, DisplayOfEachVariant) {
  EXPECT_EQ(StoreError::database("database is locked").message(), "database: database is locked");
  EXPECT_EQ(StoreError::io("/tmp/x", "Permission denied").message(), "io at /tmp/x: Permission denied");
  EXPECT_EQ(StoreError::not_found("entity").message(), "not found: entity");
  EXPECT_EQ(StoreError::invalid("Cannot merge an entity into itself", "self_merge").message(),
            "self_merge: Cannot merge an entity into itself");
  EXPECT_EQ(StoreError::database("notifications: a notification needs a title").message(),
            "database: notifications: a notification needs a title");
}

TEST(StoreOpen, NewFileInMissingFolderReachesTheLatestVersion) {
  auto dir = fresh_dir("new");
  auto path = dir / "a" / "b" / "kivo.sqlite";
  auto db = open_database(path);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(schema_version(*db).value(), latest_version());
  auto rows = applied(*db);
  ASSERT_EQ(rows.size(), migrations().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(rows[i].name, migrations()[i].name);
  }
  EXPECT_EQ(rows.front().name, "0001_history");
  EXPECT_EQ(rows.back().name, "0033_search_prefix_indexes");
  // Connection settings.
  EXPECT_EQ(db->query_int("PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ(db->query_text("PRAGMA journal_mode").value(), "wal");
  EXPECT_EQ(db->query_int("PRAGMA synchronous").value(), 1);      // NORMAL
  EXPECT_EQ(db->query_int("PRAGMA cache_size").value(), -65536);  // KiB
  // applied_at is SQLite's UTC text.
  auto at = db->query_text("SELECT applied_at FROM schema_migrations WHERE version = 1").value();
  EXPECT_EQ(at.size(), 19u);
  EXPECT_EQ(at[10], ' ');
}

TEST(StoreOpen, ReopeningAnUpToDateFileAppliesNothing) {
  auto dir = fresh_dir("reopen");
  { ASSERT_TRUE(open_database(dir / "kivo.sqlite")); }
  {
    auto db = open_database(dir / "kivo.sqlite");
    ASSERT_TRUE(db);
    // Mark the rows so a re-application would show.
    ASSERT_TRUE(db->execute("UPDATE schema_migrations SET applied_at = 'marker'"));
  }
  auto db = open_database(dir / "kivo.sqlite");
  ASSERT_TRUE(db);
  EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM schema_migrations WHERE applied_at = 'marker'").value(),
            latest_version());
}

TEST(StoreOpen, AFileAtVersion12GetsExactly13To24) {
  auto dir = fresh_dir("v12");
  auto all = migrations();
  {
    auto db = open_database_with(dir / "kivo.sqlite", all.subspan(0, 12));
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(schema_version(*db).value(), 12);
    EXPECT_FALSE(table_exists(*db, "chats"));
    ASSERT_TRUE(db->execute("UPDATE schema_migrations SET applied_at = 'first'"));
  }
  auto db = open_database(dir / "kivo.sqlite");
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(schema_version(*db).value(), latest_version());
  EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM schema_migrations WHERE applied_at = 'first'").value(), 12);
  EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM schema_migrations WHERE applied_at <> 'first' AND version "
                          "BETWEEN 13 AND 24")
                .value(),
            12);
  EXPECT_TRUE(table_exists(*db, "chats"));
  EXPECT_TRUE(table_exists(*db, "derived_facts"));
  EXPECT_TRUE(table_exists(*db, "graph_sweep"));
  EXPECT_TRUE(table_exists(*db, "entity_names"));
  // A database from before migration 16 gets scope 'all' for existing chats: seen through the column
  // default on the upgraded file.
  ASSERT_TRUE(db->execute("INSERT INTO chats (title) VALUES ('x')"));
  EXPECT_EQ(db->query_text("SELECT scope FROM chats").value(), "all");
}

TEST(StoreOpen, AFileNewerThanThisBuildIsRefused) {
  auto dir = fresh_dir("newer");
  {
    auto db = open_database(dir / "kivo.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("INSERT INTO schema_migrations (version, name, applied_at) VALUES (?1, 'x', 'y')",
                            {latest_version() + 1}));
  }
  auto db = open_database(dir / "kivo.sqlite");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(),
            fmt::format("database: database schema is at version {} but this build knows only up to {}; refusing to "
                        "open it \u2014 update Kivo, or move the file aside",
                        latest_version() + 1, latest_version()));
  // Nothing was written.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "kivo.sqlite").c_str(), &raw), 0);
  Connection check(raw);
  EXPECT_EQ(check.query_int("SELECT COUNT(*) FROM schema_migrations").value(), latest_version() + 1);
}

TEST(StoreOpen, AFailingMigrationRollsBackAloneAndKeepsTheEarlierOnes) {
  auto dir = fresh_dir("fail");
  {
    // A table that migration 4 creates exists already (without IF NOT EXISTS, it fails).
    auto db = open_database_with(dir / "kivo.sqlite", migrations().subspan(0, 0));
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(db->execute_batch("CREATE TABLE notifications (x INTEGER)"));
  }
  auto db = open_database(dir / "kivo.sqlite");
  ASSERT_FALSE(db);
  EXPECT_NE(db.error().message().find("already exists"), std::string::npos) << db.error().message();

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "kivo.sqlite").c_str(), &raw), 0);
  Connection check(raw);
  EXPECT_EQ(schema_version(check).value(), 3);
  EXPECT_TRUE(table_exists(check, "snippets"));
  EXPECT_FALSE(table_exists(check, "notifications_unread"));

  // A migration whose first statement succeeds and second fails leaves nothing of itself.
  const std::vector<Migration> list{
      migrations()[0],
      migrations()[1],
      migrations()[2],
      {"0004_broken", "CREATE TABLE half_done (x INTEGER); CREATE TABLE snippets (y INTEGER);", 4}};
  check = Connection();
  {
    std::error_code ec;
    fs::remove(dir / "kivo.sqlite", ec);
    fs::remove(dir / "kivo.sqlite-wal", ec);
    fs::remove(dir / "kivo.sqlite-shm", ec);
  }
  auto again = open_database_with(dir / "kivo.sqlite", list);
  ASSERT_FALSE(again);
  raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "kivo.sqlite").c_str(), &raw), 0);
  Connection after(raw);
  EXPECT_EQ(schema_version(after).value(), 3);
  EXPECT_FALSE(table_exists(after, "half_done"));
}

TEST(StoreOpen, ParentThatCannotBeCreatedIsAnIoError) {
  auto dir = fresh_dir("io");
  { std::ofstream(dir / "file") << "x"; }
  auto db = open_database(dir / "file" / "sub" / "kivo.sqlite");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), StoreError::Kind::io);
  EXPECT_EQ(db.error().path(), (dir / "file" / "sub").string());
}

namespace {

std::string bytes_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Overwrites `n` bytes at `at` of a file with `byte`.
void garble(const fs::path& p, std::int64_t at, std::size_t n, char byte) {
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  const std::string junk(n, byte);
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

}  // namespace

TEST(StoreCheck, QuickCheckFindsDamageWithoutWritingAndKeepsOneCopyOfIt) {
  const auto dir = fresh_dir("check");
  const auto path = dir / "kivo.sqlite";
  std::int64_t history_root = 0, page_size = 0;
  {
    auto db = open_database(path);
    ASSERT_TRUE(db);
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(insert_history_entry(*db, {.text = "dictation " + std::to_string(i)}));
    history_root = *db->query_int("SELECT rootpage FROM sqlite_schema WHERE name = 'history'");
    page_size = *db->query_int("PRAGMA page_size");
  }
  ASSERT_FALSE(fs::exists(path.string() + "-wal"));  // the closing connection copied the log back
  const std::string intact = bytes_of(path);

  EXPECT_FALSE(check_database_file(dir / "missing.sqlite").damaged);
  { std::ofstream(dir / "empty.sqlite"); }
  EXPECT_FALSE(check_database_file(dir / "empty.sqlite").damaged);
  const auto whole = check_database_file(path);
  EXPECT_FALSE(whole.damaged);
  EXPECT_TRUE(whole.problems.empty());
  EXPECT_FALSE(whole.copy);

  struct Case {
    const char* name;
    std::int64_t at;
    std::size_t n;
    std::vector<std::string> tables;
  };
  const std::vector<Case> cases{
      // The history table's root page with its cell pointers overwritten.
      {"history page", (history_root - 1) * page_size + 8, 32, {"history"}},
      // The file's header: SQLite takes it for no database at all; no table can be named.
      {"header", 0, 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sub = fresh_dir(std::string("check-") + (c.at == 0 ? "header" : "page"));
    const auto file = sub / "kivo.sqlite";
    { std::ofstream(file, std::ios::binary) << intact; }
    garble(file, c.at, c.n, '\xff');
    const std::string damaged = bytes_of(file);
    const auto found = check_database_file(file);
    EXPECT_TRUE(found.damaged);
    EXPECT_TRUE(found.finished);
    EXPECT_FALSE(found.problems.empty());
    std::string lines;
    for (const auto& l : found.problems) lines += l + "\n";
    EXPECT_EQ(found.tables, c.tables) << lines;
    ASSERT_TRUE(found.copy);
    EXPECT_EQ(found.copy->parent_path(), sub);
    EXPECT_TRUE(found.copy->filename().string().starts_with("kivo.sqlite.damaged-")) << *found.copy;
    EXPECT_EQ(bytes_of(*found.copy), damaged);
    EXPECT_EQ(bytes_of(file), damaged);  // the check wrote nothing
    // The next start finds the same damage and keeps no second copy of the same bytes.
    const auto again = check_database_file(file);
    EXPECT_EQ(again.copy, found.copy);
    std::size_t copies = 0;
    for (const auto& e : fs::directory_iterator(sub)) {
      const auto name = e.path().filename().string();
      copies += name.find(".damaged-") != std::string::npos && !name.ends_with("-wal") && !name.ends_with("-shm");
    }
    EXPECT_EQ(copies, 1u);
  }
}

// The notes' index falls out of step with the table (rows written while the file did not know the
// index, as when a file is put back beside a log it never had): the quick check passes it, and every
// read through the index misses rows. The start-up check finds it, keeps the file as it was, and
// builds the index again from the rows.
TEST(StoreCheck, AnIndexOutOfStepWithItsTableIsFoundAndRebuilt) {
  const auto dir = fresh_dir("check-index");
  const auto path = dir / "kivo.sqlite";
  auto sql = [&](const std::string& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  };
  std::string root, index_sql;
  {
    auto db = open_database(path);
    ASSERT_TRUE(db);
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(db->execute("INSERT INTO notes (title) VALUES (?1)", {"note " + std::to_string(i)}));
    root = std::to_string(*db->query_int("SELECT rootpage FROM sqlite_schema WHERE name = 'notes_updated_at'"));
    index_sql = *db->query_text("SELECT sql FROM sqlite_schema WHERE name = 'notes_updated_at'");
  }
  sql("PRAGMA writable_schema = ON; DELETE FROM sqlite_schema WHERE name = 'notes_updated_at';");
  sql("INSERT INTO notes (title) VALUES ('written while the index was not known'), ('and another');");
  char* restore = sqlite3_mprintf(
      "PRAGMA writable_schema = ON; INSERT INTO sqlite_schema VALUES ('index', 'notes_updated_at', 'notes', %s, %Q);",
      root.c_str(), index_sql.c_str());
  sql(restore);
  sqlite3_free(restore);
  sql("PRAGMA wal_checkpoint(TRUNCATE);");
  const std::string out_of_step = bytes_of(path);

  const auto found = check_database_file(path);
  EXPECT_EQ(found.rebuilt, std::vector<std::string>{"notes_updated_at"});
  EXPECT_FALSE(found.damaged) << "the rebuilt file is whole";
  EXPECT_EQ(found.tables, std::vector<std::string>{"notes"});
  ASSERT_TRUE(found.copy);
  EXPECT_EQ(bytes_of(*found.copy), out_of_step);
  auto db = open_database(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(*db->query_text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(*db->query_int("SELECT count(*) FROM notes INDEXED BY notes_updated_at WHERE updated_at IS NOT NULL"), 7);
  EXPECT_FALSE(check_database_file(path).damaged);
}

TEST(StoreSchema, GoldenDumpOfSqliteMaster) {
  auto db = kivo::store::testing::fresh_db();
  const std::string dump = schema_dump(db);
  const fs::path golden = fs::path(KIVO_SOURCE_DIR) / "libs/kivo-store/tests/fixtures/schema.golden.sql";
  if (std::getenv("KIVO_UPDATE_GOLDEN")) {
    std::ofstream(golden) << dump;
    GTEST_SKIP() << "golden file rewritten";
  }
  std::ifstream in(golden);
  ASSERT_TRUE(in) << "missing " << golden << " (run with KIVO_UPDATE_GOLDEN=1 once)";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(dump, want.str());
}

TEST(StoreStatements, WrapperConventions) {
  auto db = kivo::store::testing::fresh_db();
  // No row for a single-row read.
  auto none = db.query_int("SELECT id FROM history WHERE id = ?1", {42});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "database: Query returned no rows");
  // Several statements in one prepared text.
  auto multi = db.execute("DELETE FROM history; DELETE FROM notes");
  ASSERT_FALSE(multi);
  EXPECT_EQ(multi.error().detail(), "Multiple statements provided");
  // Trailing comments are not a second statement.
  EXPECT_TRUE(db.execute("DELETE FROM history; -- nothing more"));
  // Parameter count must match.
  auto count = db.query_int("SELECT COUNT(*) FROM history WHERE id = ?1");
  ASSERT_FALSE(count);
  EXPECT_NE(count.error().message().find("Wrong number of parameters"), std::string::npos);
  // Execute of a statement that yields rows.
  auto rows = db.execute("SELECT 1");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().detail(), "Execute returned results - did you mean to call query?");
  // Wrong storage class.
  auto type = db.query_int("SELECT 'text'");
  ASSERT_FALSE(type);
  EXPECT_NE(type.error().message().find("Invalid column type Text"), std::string::npos);
  // Text from outside stays data: a quote in a bound value changes nothing of the statement.
  ASSERT_TRUE(db.execute("INSERT INTO notes (title) VALUES (?1)", {"x'); DROP TABLE notes; --"}));
  EXPECT_EQ(db.query_text("SELECT title FROM notes").value(), "x'); DROP TABLE notes; --");
}

// Reads by column name find the column whose name equals the asked one but for ASCII case, and no
// other: names sharing a first letter or a prefix, names whose first characters differ only in bit
// 0x20 without being letters, an empty name and names beyond ASCII (folded by nothing).
TEST(StoreStatements, ColumnsReadByNameMatchWholeNamesIgnoringAsciiCase) {
  auto db = kivo::store::testing::fresh_db();
  auto st = db.prepare(
      "SELECT 1 AS id, 2 AS Idle, 3 AS \"_a\", 4 AS \"\x7f"
      "a\", 5 AS \"\", 6 AS Name, 7 AS name2, 8 AS \"\u00dcber\", 9 AS "
      "\"@b\", 10 AS \"`b\"");
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE(st->step().value());
  const struct {
    std::string_view name;
    std::int64_t value;  // 0: no such column
  } cases[] = {{"id", 1},
               {"ID", 1},
               {"idle", 2},
               {"IDLE", 2},
               {"_a", 3},
               {"\x7f"
                "a",
                4},
               {"", 5},
               {"name", 6},
               {"NAME2", 7},
               {"nam", 0},
               {"names", 0},
               {"id ", 0},
               {"\u00dcber", 8},
               {"\u00fcber", 0},
               {"@b", 9},
               {"`b", 10},
               {"@B", 9},
               {"?a", 0}};
  for (const auto& c : cases) {
    const auto got = st->get_int(c.name);
    if (c.value == 0) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().message().find("Invalid column name"), std::string::npos) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.value) << c.name;
    }
  }
  // A statement run again after a schema change is prepared again by SQLite: its reads by name find
  // the columns it now has.
  ASSERT_TRUE(db.execute_batch("CREATE TABLE renamed (a INTEGER); INSERT INTO renamed VALUES (5);"));
  auto again = db.prepare("SELECT * FROM renamed");
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->step().value_or(false));
  EXPECT_EQ(again->get_int("a").value_or(0), 5);
  ASSERT_TRUE(again->finish());
  ASSERT_TRUE(
      db.execute_batch("ALTER TABLE renamed RENAME COLUMN a TO longer_name_b; ALTER TABLE renamed ADD COLUMN "
                       "a INTEGER DEFAULT 6;"));
  ASSERT_TRUE(again->step().value_or(false));
  EXPECT_EQ(again->get_int("longer_name_b").value_or(0), 5);
  EXPECT_EQ(again->get_int("A").value_or(0), 6);
  EXPECT_EQ(again->column_index("a").value_or(-1), 1);
}

TEST(StoreHandle, CopiesShareOneConnectionAndOneLock) {
  StoreHandle h(kivo::store::testing::fresh_db());
  StoreHandle copy = h;
  {
    auto db = h.lock();
    ASSERT_TRUE(db->execute("INSERT INTO notes (title) VALUES ('a')"));
  }
  auto db = copy.lock();
  EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM notes").value(), 1);
}

TEST(StoreHandle, TheLastHolderClosesTheConnection) {
  // SQLite removes the write-ahead log when the last connection to the file closes: while any copy
  // of the handle lives, the log stays; when the last one goes (here on another thread), it goes.
  auto dir = fresh_dir("store-last-holder");
  const auto path = dir / "kivo.sqlite";
  auto opened = open_database(path);
  ASSERT_TRUE(opened) << opened.error().message();
  auto handle = std::make_unique<StoreHandle>(std::move(*opened));
  ASSERT_TRUE(handle->lock()->execute("INSERT INTO notes (title) VALUES ('a')"));
  const fs::path wal = path.string() + "-wal";
  ASSERT_TRUE(fs::exists(wal));
  std::jthread holder;
  {
    StoreHandle copy = *handle;
    handle.reset();  // not the last holder: nothing closes
    ASSERT_TRUE(fs::exists(wal));
    EXPECT_EQ(copy.lock()->query_int("SELECT COUNT(*) FROM notes").value(), 1);
    holder = std::jthread([last = std::move(copy)]() mutable { last = StoreHandle(); });
  }
  holder.join();
  EXPECT_FALSE(fs::exists(wal));
}

TEST(StoreOpen, AMediumWithoutWalStillOpens) {
  // An in-memory database cannot use WAL; the mode in force is only logged.
  auto db = open_database(":memory:");
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(schema_version(*db).value(), latest_version());
  EXPECT_EQ(db->query_text("PRAGMA journal_mode").value(), "memory");
}

TEST(StoreHandle, ThreadsTakeTurnsOnTheOneConnection) {
  StoreHandle h(kivo::store::testing::fresh_db());
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([h, t] {
      for (int i = 0; i < 50; ++i) {
        auto db = h.lock();
        // Two statements under one lock: nobody else's insert comes between them.
        ASSERT_TRUE(db->execute("INSERT INTO notes (title) VALUES (?1)", {std::to_string(t)}));
        const auto id = db->last_insert_rowid();
        EXPECT_EQ(db->query_text("SELECT title FROM notes WHERE id = ?1", {id}).value(), std::to_string(t));
      }
    });
  threads.clear();
  EXPECT_EQ(h.lock()->query_int("SELECT COUNT(*) FROM notes").value(), 200);
}

TEST(StoreWal, TheLogStaysBoundedOverManyInserts) {
  // Every insert goes through INSERT ... RETURNING read as one row. SQLite checkpoints the write-ahead
  // log only when a writing statement steps to its end; one left unfinished grows the log forever.
  auto dir = fresh_dir("wal");
  auto db = open_database(dir / "kivo.sqlite");
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(db->query_int("PRAGMA journal_size_limit").value(), 64 * 1024 * 1024);
  const std::string text(600, 'w');
  for (int i = 0; i < 2500; ++i) {
    auto row = insert_history_entry(*db, {.text = text + std::to_string(i)});
    ASSERT_TRUE(row) << row.error().message();
    auto n = insert_notification(*db, NotificationKind::info, "title", "body");
    ASSERT_TRUE(n) << n.error().message();
  }
  // The automatic checkpoint runs every 1,000 pages (4 MB); without it the log holds every page written.
  const auto wal = fs::file_size(dir / "kivo.sqlite-wal");
  EXPECT_LT(wal, 6u * 1024 * 1024) << "write-ahead log of " << wal << " bytes";
  EXPECT_EQ(count_history(*db).value(), 2500);
}

TEST(StoreMemory, AOneRowWriteTakesNoPageCacheOfItsOwn) {
  // A write checked against a list of values builds a temporary table; with SQLite's default each
  // page cache began with a bulk of twenty pages (about 100 KiB), taken and given back by every such
  // statement, and the heap grew and shrank with it: milliseconds a statement under the store lock on
  // a busy machine. The writes here are among those a long job makes row after row.
  auto db = kivo::store::testing::fresh_db("memory");
  ASSERT_OK(graph::enqueue_graph_source(db, graph::SourceKind::dictation, 1, "h0", "1", 1));
  ASSERT_OK(insert_history_entry(db, {.text = "warm"}));
  const struct {
    const char* what;
    std::function<StoreResult<void>(int)> write;
  } cases[] = {
      {"a graph source queued again",
       [&](int i) -> StoreResult<void> {
         KIVO_TRY(graph::enqueue_graph_source(db, graph::SourceKind::dictation, 1, "h" + std::to_string(i), "1", 1));
         return {};
       }},
      {"a new graph source",
       [&](int i) -> StoreResult<void> {
         KIVO_TRY(graph::enqueue_graph_source(db, graph::SourceKind::note, 100 + i, "h", "1", 1));
         return {};
       }},
      {"a history row",
       [&](int i) -> StoreResult<void> {
         KIVO_TRY(insert_history_entry(db, {.text = "a dictation " + std::to_string(i)}));
         return {};
       }},
  };
  // Less than the twenty pages one bulk was, whatever temporary tables the statement builds.
  const auto bound = 20 * db.query_int("PRAGMA page_size").value();
  for (const auto& c : cases) {
    for (int i = 1; i <= 3; ++i) {
      const auto base = sqlite3_memory_used();
      sqlite3_memory_highwater(1);
      ASSERT_OK(c.write(i));
      const auto peak = sqlite3_memory_highwater(0);
      // SQLite counts its heap here; without that count the bound below would say nothing.
      ASSERT_GT(peak, 0) << c.what;
      EXPECT_LT(peak - base, bound) << c.what << ": " << (peak - base) << " bytes over the " << base
                                    << " in use before it";
    }
  }
}

TEST(StoreMemory, ALargeBlockComesFromTheHeapAndIsTakenAgain) {
  // With the heap's top kept (see database.cpp) the allocator no longer raises the size from which it
  // maps blocks of their own: a block of a few megabytes, freed and asked for again, was mapped fresh
  // each time, its pages faulted in again. It now comes from the heap.
  for (int round = 0; round < 3; ++round) {
    const auto before = mallinfo2();
    void* block = std::malloc(4 << 20);
    ASSERT_NE(block, nullptr);
    std::memset(block, round, 4 << 20);
    const auto held = mallinfo2();
    EXPECT_EQ(held.hblks, before.hblks) << "round " << round << ": the block was mapped on its own";
    std::free(block);
  }
}

TEST(StoreMemory, AStatementWhoseUndoJournalOutgrowsMemoryStillCompletes) {
  // A statement inside a transaction keeps the pages it changes, as they were, in a journal of its own
  // (a unique index makes it undoable alone), kept first in memory and then in a temporary file. A
  // larger in-memory share than SQLite's default once made every such statement past it fail with
  // "database or disk is full": a migration's fill or a purge over a large file would never finish.
  // Here the statement changes about 25 MB of pages.
  auto dir = fresh_dir("statement-journal");
  auto db = *ASSERT_OK(open_database(dir / "kivo.sqlite"));
  ASSERT_OK(db.execute_batch(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); CREATE UNIQUE INDEX t_v ON t (v); INSERT INTO t (v) WITH "
      "RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 100000) SELECT hex(randomblob(64)) || i "
      "FROM k;"));
  ASSERT_OK(db.execute_batch("BEGIN IMMEDIATE"));
  ASSERT_OK(db.execute("UPDATE t SET v = v || 'x'"));
  ASSERT_OK(db.execute_batch("COMMIT"));
  EXPECT_EQ(db.query_int("SELECT count(*) FROM t WHERE v LIKE '%x'").value(), 100000);
}

// Two fields of the write-ahead log's index (the -shm file, in SQLite's documented layout): the last
// page written to the log and the last one copied back into the database.
struct LogIndex {
  std::uint32_t written = 0, copied = 0;
};
LogIndex read_log_index(const fs::path& shm) {
  std::ifstream in(shm, std::ios::binary);
  char bytes[100] = {};
  in.read(bytes, sizeof bytes);
  EXPECT_TRUE(in) << "no log index at " << shm;
  LogIndex out;
  std::memcpy(&out.written, bytes + 16, 4);  // mxFrame of the header's first copy
  std::memcpy(&out.copied, bytes + 96, 4);   // nBackfill of the checkpoint record
  return out;
}

TEST(StoreWal, TheLogIsCopiedBackOnceTheLockIsLetGo) {
  // Copying a full log back writes and syncs megabytes: made by the commit that fills the log, it was
  // part of that caller's hold, and everyone behind the lock waited for it.
  auto dir = fresh_dir("wal-off-lock");
  StoreHandle h(*ASSERT_OK(open_database(dir / "kivo.sqlite")));
  {
    auto db = h.lock();
    ASSERT_OK(db->execute_batch("CREATE TABLE scratch (b BLOB); BEGIN;"));
    for (int i = 0; i < 1500; ++i) ASSERT_OK(db->execute("INSERT INTO scratch VALUES (randomblob(4000))"));
    ASSERT_OK(db->execute_batch("COMMIT"));
    const auto held = read_log_index(dir / "kivo.sqlite-shm");
    EXPECT_GE(held.written, 1500u);
    EXPECT_EQ(held.copied, 0u) << "the commit copied the log back under the lock";
  }
  const auto after = read_log_index(dir / "kivo.sqlite-shm");
  EXPECT_GE(after.written, 1500u);
  EXPECT_EQ(after.copied, after.written) << "the log was not copied back once the lock was let go";
  // The copied log is written over from its start: the file stays at the size one fill took.
  const auto size = fs::file_size(dir / "kivo.sqlite-wal");
  for (int round = 0; round < 3; ++round) {
    auto db = h.lock();
    ASSERT_OK(db->execute_batch("BEGIN"));
    for (int i = 0; i < 1500; ++i) ASSERT_OK(db->execute("INSERT INTO scratch VALUES (randomblob(4000))"));
    ASSERT_OK(db->execute_batch("COMMIT"));
  }
  EXPECT_LE(fs::file_size(dir / "kivo.sqlite-wal"), size + size / 4);
  EXPECT_EQ(h.lock()->query_int("SELECT count(*) FROM scratch").value(), 6000);
}

TEST(StoreWal, ALongJobHasTheLogCopiedBackInLargeCopiesAndWhatIsLeftAtItsEnd) {
  // Holds of about 300 pages each, as a long job's slices write them, and the log index read after
  // each hold is let go: an ordinary writer has the log copied back once it passes 1,000 pages, a
  // long job only once it passes 8,192, and what is left when the job ends is copied back then.
  const struct {
    const char* what;
    bool long_job;
    int due_at;
    int copies;  // whole copies over the 40 holds (about 12,000 pages)
  } cases[] = {{"ordinary writes", false, kCheckpointPages, 10}, {"a long job", true, kLongJobCheckpointPages, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dir = fresh_dir("wal-long-job");
    StoreHandle h(*ASSERT_OK(open_database(dir / "kivo.sqlite")));
    ASSERT_OK(h.lock()->execute_batch("CREATE TABLE scratch (b BLOB)"));
    std::optional<LongStoreJob> job;
    if (c.long_job) job.emplace(h);
    int copies = 0;
    for (int hold = 1; hold <= 40; ++hold) {
      {
        auto db = h.lock();
        ASSERT_OK(db->execute_batch("BEGIN IMMEDIATE"));
        for (int i = 0; i < 300; ++i) ASSERT_OK(db->execute("INSERT INTO scratch VALUES (randomblob(4000))"));
        ASSERT_OK(db->execute_batch("COMMIT"));
      }
      const auto log = read_log_index(dir / "kivo.sqlite-shm");
      ASSERT_GE(log.written, 300u) << "hold " << hold;
      if (log.written >= static_cast<std::uint32_t>(c.due_at)) {
        EXPECT_EQ(log.copied, log.written) << "hold " << hold << ": a full log was not copied back";
        ++copies;
      } else {
        EXPECT_EQ(log.copied, 0u) << "hold " << hold << ": the log was copied back at " << log.written << " pages";
      }
    }
    EXPECT_EQ(copies, c.copies);
    const auto before_end = read_log_index(dir / "kivo.sqlite-shm");
    job.reset();
    const auto at_end = read_log_index(dir / "kivo.sqlite-shm");
    if (c.long_job) {
      EXPECT_GE(before_end.written, 1000u);
      EXPECT_EQ(before_end.copied, 0u);
      EXPECT_EQ(at_end.copied, at_end.written) << "the log the long job left was not copied back at its end";
    }
    EXPECT_EQ(h.lock()->query_int("SELECT count(*) FROM scratch").value(), 12000);
  }
}

TEST(StoreWal, TheSlicedInferenceCheckAndPruneRunAsLongJobs) {
  // Each job one row to a hold (about five pages written apiece), so the log passes 1,000 pages well
  // before it ends: a job run as a long job leaves it uncopied below 8,192 pages and has it copied
  // back whole when it ends; an ordinary writer's log was copied back at 1,000 pages.
  const struct {
    const char* what;
    const char* seed;
    std::function<StoreResult<void>(const StoreHandle&, const HoldSlicing&)> job;
    const char* done;  // a count that is 600 once the job has done its work
  } cases[] = {
      {"the inference run",
       "INSERT INTO relation_types (id, key, label, is_symmetric) VALUES (1, 'knows', 'knows', 1);"
       "INSERT INTO entities (id, canonical_name) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
       "WHERE i < 601) SELECT 100 + i, 'e' || i FROM n;"
       "INSERT INTO facts (subject_id, predicate_id, object_id) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i "
       "+ 1 FROM n WHERE i < 600) SELECT 100 + i, 1, 101 + i FROM n;",
       [](const StoreHandle& h, const HoldSlicing& s) -> StoreResult<void> {
         KIVO_TRY(graph::run_inference(h, s));
         return {};
       },
       "SELECT count(*) FROM derived_facts WHERE invalidated_at IS NULL"},
      {"the consistency check",
       "INSERT INTO relation_types (id, key, label, is_irreflexive) VALUES (1, 'rivals', 'rivals', 1);"
       "INSERT INTO entities (id, canonical_name) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
       "WHERE i < 600) SELECT 100 + i, 'e' || i FROM n;"
       "INSERT INTO facts (subject_id, predicate_id, object_id) SELECT id, 1, id FROM entities WHERE id > 100;",
       [](const StoreHandle& h, const HoldSlicing& s) -> StoreResult<void> {
         KIVO_TRY(graph::run_consistency_check(h, s));
         return {};
       },
       "SELECT count(*) FROM axiom_violations WHERE status = 'open'"},
      {"the history prune",
       "INSERT INTO history (created_at, text, word_count) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
       "FROM n WHERE i < 600) SELECT '2020-01-01 00:00:00', 'an old dictation number ' || i, 4 FROM n;",
       [](const StoreHandle& h, const HoldSlicing& s) -> StoreResult<void> {
         KIVO_TRY(delete_history_older_than_in_slices(h, 30, s));
         return {};
       },
       "SELECT 600 - count(*) FROM history"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dir = fresh_dir("wal-long-jobs");
    StoreHandle h(*ASSERT_OK(open_database(dir / "kivo.sqlite")));
    // The seed copied back and the log begun again: what the log holds from here is the job's.
    ASSERT_OK(h.lock()->execute_batch(std::string(c.seed) + "PRAGMA wal_checkpoint(TRUNCATE);"));
    HoldSlicing slicing;
    slicing.rows = 1;
    slicing.budget = std::chrono::microseconds(0);
    std::uint32_t most = 0;
    std::uint64_t copied_at = 0;
    slicing.after_hold = [&](std::uint64_t hold) {
      const auto log = read_log_index(dir / "kivo.sqlite-shm");
      most = std::max(most, log.written);
      if (log.copied != 0 && log.written < static_cast<std::uint32_t>(kLongJobCheckpointPages) && copied_at == 0)
        copied_at = hold;
    };
    ASSERT_OK(c.job(h, slicing));
    ASSERT_GE(most, static_cast<std::uint32_t>(kCheckpointPages)) << "the job wrote too little to tell";
    EXPECT_EQ(copied_at, 0u) << "the log was copied back at hold " << copied_at << " below " << kLongJobCheckpointPages
                             << " pages";
    const auto at_end = read_log_index(dir / "kivo.sqlite-shm");
    EXPECT_EQ(at_end.copied, at_end.written) << "the log the job left was not copied back at its end";
    EXPECT_EQ(h.lock()->query_int(c.done).value(), 600);
  }
}

TEST(StoreOpen, AFolderNamedLikeAUriIsAPlainFolder) {
  // "file:x?mode=memory&" read as a URI would keep every record in memory and lose it at quit.
  auto dir = fresh_dir("uri");
  const auto cwd = fs::current_path();
  fs::current_path(dir);
  const fs::path rel = fs::path("file:x?mode=memory&") / "kivo.sqlite";
  {
    auto db = open_database(rel);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(db->execute("INSERT INTO notes (title) VALUES ('kept')"));
  }
  const bool on_disk = fs::exists(dir / rel);
  std::optional<std::int64_t> notes;
  if (auto db = open_database(rel)) notes = db->query_int("SELECT COUNT(*) FROM notes").value_or(-1);
  fs::current_path(cwd);
  EXPECT_TRUE(on_disk);
  EXPECT_EQ(notes, 1);
}

TEST(StoreHandle, TheLockGoesToWhoeverAskedFirst) {
  // A job that lets the lock go between two slices and asks again at once must not take it back
  // before a caller that was already waiting: that caller's write is in before the next slice.
  StoreHandle h(kivo::store::testing::fresh_db());
  auto slice = std::make_optional(h.lock());
  std::jthread waiter([h] { ASSERT_TRUE(h.lock()->execute("INSERT INTO notes (title) VALUES ('waiter')")); });
  ASSERT_TRUE(kivo::testing::eventually([&] { return h.waiting() == 1; }));
  EXPECT_FALSE(h.try_lock().has_value());
  slice.reset();
  auto next = h.lock();
  EXPECT_EQ(next->query_int("SELECT COUNT(*) FROM notes WHERE title = 'waiter'").value(), 1);
  EXPECT_EQ(h.waiting(), 0u);
}

TEST(StoreHandle, TryLockTakesAFreeLockAndRefusesAHeldOne) {
  StoreHandle h(kivo::store::testing::fresh_db());
  {
    auto first = h.try_lock();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(h.try_lock().has_value());
    auto moved = std::move(*first);  // a moved lock still lets go exactly once
    first.reset();
    EXPECT_FALSE(h.try_lock().has_value());
  }
  EXPECT_TRUE(h.try_lock().has_value());
  EXPECT_TRUE(h.try_lock().has_value());
}

TEST(StoreHandle, TheProbeKeepsTheLongestHoldAndItsHolder) {
  using Steady = std::chrono::steady_clock;
  StoreHandle h(kivo::store::testing::fresh_db());
  h.reset_hold_stats();
  Steady::duration inside{}, outside{};
  int long_line = 0;
  auto long_hold = kivo::spawn("kivo-probe-long", [&] {
    const auto t0 = Steady::now();
    {
      long_line = __LINE__ + 1;
      auto db = h.lock();
      const auto t1 = Steady::now();
      ASSERT_TRUE(db->execute_batch("BEGIN"));
      for (int i = 0; i < 3000; ++i) ASSERT_TRUE(db->execute("INSERT INTO notes (title) VALUES (?1)", {"n"}));
      ASSERT_TRUE(db->execute_batch("COMMIT"));
      inside = Steady::now() - t1;
    }
    outside = Steady::now() - t0;
  });
  ASSERT_TRUE(long_hold);
  long_hold->join();
  auto stats = h.hold_stats();
  EXPECT_GE(stats.longest, inside);
  EXPECT_LE(stats.longest, outside);
  EXPECT_EQ(stats.holder, "kivo-probe-long");
  EXPECT_EQ(stats.site, "database_test.cpp:" + std::to_string(long_line));
  EXPECT_EQ(stats.holds, 1u);

  Steady::duration short_outside{};
  auto short_hold = kivo::spawn("kivo-probe-short", [&] {
    const auto t0 = Steady::now();
    { auto db = h.lock(); }
    short_outside = Steady::now() - t0;
  });
  ASSERT_TRUE(short_hold);
  short_hold->join();
  stats = h.hold_stats();
  EXPECT_EQ(stats.holds, 2u);
  if (short_outside < inside) {
    EXPECT_EQ(stats.holder, "kivo-probe-long");
  }
  // Each holder by its name: the long hold is not the short holder's, and the longest hold of any
  // holder but the long one is the short one's.
  ASSERT_EQ(stats.holders.size(), 2u);
  const auto long_part = stats.of("kivo-probe-long"), short_part = stats.of("kivo-probe-short");
  EXPECT_EQ(long_part.holds, 1u);
  EXPECT_GE(long_part.longest, inside);
  EXPECT_EQ(long_part.site, "database_test.cpp:" + std::to_string(long_line));
  EXPECT_EQ(short_part.holds, 1u);
  EXPECT_LE(short_part.longest, short_outside);
  const auto but_long = stats.longest_but("kivo-probe-long");
  EXPECT_EQ(but_long.holder, "kivo-probe-short");
  EXPECT_EQ(but_long.longest, short_part.longest);
  EXPECT_EQ(stats.of("kivo-probe-never").holds, 0u);

  // Past the bound on names the further holders are counted under the last one kept.
  for (std::size_t i = 0; i < LockHoldStats::kMaxHolders + 3; ++i) {
    auto t = kivo::spawn("kivo-probe-" + std::to_string(i), [&] { auto db = h.lock(); });
    ASSERT_TRUE(t);
    t->join();
  }
  stats = h.hold_stats();
  EXPECT_EQ(stats.holders.size(), LockHoldStats::kMaxHolders);
  EXPECT_EQ(stats.holds, LockHoldStats::kMaxHolders + 5);
  std::uint64_t counted = 0;
  for (const auto& part : stats.holders) counted += part.holds;
  EXPECT_EQ(counted, stats.holds);

  h.reset_hold_stats();
  stats = h.hold_stats();
  EXPECT_EQ(stats.longest.count(), 0);
  EXPECT_EQ(stats.cpu.count(), 0);
  EXPECT_EQ(stats.holds, 0u);
  EXPECT_TRUE(stats.holder.empty());
  EXPECT_TRUE(stats.holders.empty());
}

namespace {

std::chrono::nanoseconds own_cpu_time() {
  timespec ts{};
  EXPECT_EQ(clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts), 0);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

// Beside each longest hold the probe keeps the holder thread's processor time in it: a hold that
// waits (as a thread with no processor does) shows little of it, a hold that works shows it.
TEST(StoreHandle, TheProbeTellsAHoldThatWaitedFromOneThatWorked) {
  using namespace std::chrono_literals;
  StoreHandle h(kivo::store::testing::fresh_db());
  h.reset_hold_stats();
  std::latch inside(1);
  std::promise<void> go;
  auto waiter = kivo::spawn("kivo-probe-waits", [&] {
    auto db = h.lock();
    inside.count_down();
    go.get_future().wait();
  });
  ASSERT_TRUE(waiter);
  inside.wait();
  // While the lock is held this thread spends 20 ms of its own processor time, so at least that much
  // time passes in the hold, whatever else the machine runs.
  for (const auto t0 = own_cpu_time(); own_cpu_time() - t0 < 20ms;) {
  }
  go.set_value();
  waiter->join();
  auto worker = kivo::spawn("kivo-probe-works", [&] {
    auto db = h.lock();
    ASSERT_TRUE(db->execute_batch("BEGIN"));
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(db->execute("INSERT INTO notes (title) VALUES (?1)", {"n"}));
    ASSERT_TRUE(db->execute_batch("COMMIT"));
  });
  ASSERT_TRUE(worker);
  worker->join();
  const auto stats = h.hold_stats();
  const auto waited = stats.of("kivo-probe-waits"), worked = stats.of("kivo-probe-works");
  EXPECT_GE(waited.longest, 20ms);
  EXPECT_LT(waited.cpu, 10ms);
  EXPECT_GT(worked.cpu.count(), 0);
  EXPECT_LE(worked.cpu, worked.longest);
  const auto& top = stats.longest == waited.longest ? waited : worked;
  EXPECT_EQ(stats.holder, top.holder);
  EXPECT_EQ(stats.cpu, top.cpu);
}

namespace {

std::vector<std::int64_t> ints_of(const kivo::store::Connection& db, std::string_view sql,
                                  kivo::store::Params params = {}) {
  auto rows = db.query_list<std::int64_t>(sql, params, [](const kivo::store::Statement& s) { return s.get_int(0); });
  EXPECT_TRUE(rows) << rows.error().message();
  return rows.value_or(std::vector<std::int64_t>{});
}

}  // namespace

// Statements are prepared once per connection and reused: a reused one starts from its first row with
// no parameter left over, two live statements of one text never share, a table changed between two
// uses is read as it now is, and a statement that outlives its connection is still released.
TEST(StoreStatements, ReusedStatementsStartAfreshAndNeverShare) {
  using kivo::store::Param;
  auto db = kivo::store::testing::fresh_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  constexpr std::string_view kAll = "SELECT x FROM t ORDER BY x";
  constexpr std::string_view kFrom = "SELECT x FROM t WHERE x >= ?1 ORDER BY x";
  {
    // Left after one row of three, with a parameter bound.
    auto st = db.prepare(kFrom);
    ASSERT_TRUE(st);
    const Param from[] = {Param(std::int64_t{2})};
    ASSERT_TRUE(st->bind_all(from));
    ASSERT_TRUE(st->step().value_or(false));
  }
  {
    auto st = db.prepare(kFrom);
    ASSERT_TRUE(st);
    // Nothing bound: the parameter reads as NULL and matches no row.
    EXPECT_FALSE(st->step().value_or(true));
  }
  EXPECT_EQ(ints_of(db, kFrom, {std::int64_t{3}}), (std::vector<std::int64_t>{3}));

  // Two live statements of one text step on their own.
  auto outer = db.prepare(kAll);
  auto inner = db.prepare(kAll);
  ASSERT_TRUE(outer && inner);
  EXPECT_NE(outer->raw(), inner->raw());
  ASSERT_TRUE(outer->step().value_or(false));
  ASSERT_TRUE(outer->step().value_or(false));
  ASSERT_TRUE(inner->step().value_or(false));
  EXPECT_EQ(outer->get_int(0).value_or(0), 2);
  EXPECT_EQ(inner->get_int(0).value_or(0), 1);
  outer = db.prepare("SELECT 1");
  inner = db.prepare("SELECT 1");

  EXPECT_EQ(ints_of(db, kAll), (std::vector<std::int64_t>{1, 2, 3}));
  ASSERT_TRUE(
      db.execute_batch("DELETE FROM t WHERE x = 2; ALTER TABLE t RENAME COLUMN x TO y; ALTER TABLE t ADD "
                       "COLUMN x INTEGER DEFAULT 7;"));
  EXPECT_EQ(ints_of(db, kAll), (std::vector<std::int64_t>{7, 7}));

  // A statement kept past its connection's end.
  std::optional<kivo::store::Statement> kept;
  {
    auto other = kivo::store::testing::fresh_db("other");
    ASSERT_TRUE(other.execute_batch("CREATE TABLE u (v INTEGER); INSERT INTO u VALUES (5);"));
    EXPECT_EQ(ints_of(other, "SELECT v FROM u"), (std::vector<std::int64_t>{5}));
    auto st = other.prepare("SELECT v FROM u");
    ASSERT_TRUE(st);
    kept.emplace(std::move(*st));
  }
  kept.reset();
  EXPECT_EQ(ints_of(db, kAll), (std::vector<std::int64_t>{7, 7}));
}

// Once a connection keeps as many statements as it may, one in steady use still stays prepared: a
// returning statement takes the place of the one used longest ago. Kept first come, the statements
// of a job begun once the cache was full (each slice's few of a long store job) were prepared again
// at every use.
TEST(StoreStatements, AStatementInUseStaysPreparedPastAFullCache) {
  auto db = kivo::store::testing::fresh_db();
  constexpr std::string_view kOften = "SELECT 'the statement in steady use'";
  const auto runs_of_kept = [&] {
    auto st = db.prepare(kOften);
    EXPECT_TRUE(st);
    return st ? sqlite3_stmt_status(st->raw(), SQLITE_STMTSTATUS_RUN, 0) : -1;
  };
  // The cache filled by texts used once, then far more of them with the one in steady use between.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(ints_of(db, "SELECT " + std::to_string(i)), (std::vector<std::int64_t>{i}));
  for (int i = 200; i < 600; ++i) {
    EXPECT_EQ(db.query_text(kOften).value_or(""), "the statement in steady use");
    EXPECT_EQ(ints_of(db, "SELECT " + std::to_string(i)), (std::vector<std::int64_t>{i}));
  }
  // Every one of its 400 runs was made by one prepared statement.
  EXPECT_GE(runs_of_kept(), 400);
  // And the cache stays bounded: of the 600 texts, no more than the cache's 96 (with what the
  // schema's full-text tables keep of their own) are still prepared.
  int live = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.raw(), nullptr); s; s = sqlite3_next_stmt(db.raw(), s)) ++live;
  EXPECT_LT(live, 150);
}

// A kept value is read again after every way the database can change under it: a row this connection
// changes, a commit of another connection to the same file, and inside a transaction (where a rollback
// takes rows back without moving the marks the value is kept by) it is never kept.
TEST(StoreStatements, AKeptValueIsReadAgainOnceAnythingMayHaveChangedIt) {
  const auto dir = fresh_dir("memo");
  auto opened = open_database(dir / "kivo.sqlite");
  auto opened_other = open_database(dir / "kivo.sqlite");
  ASSERT_TRUE(opened && opened_other);
  const Connection db = std::move(*opened);
  const Connection other = std::move(*opened_other);
  int reads = 0;
  const auto notes = [&] {
    return db.memoized<std::int64_t>("notes", [&] {
      ++reads;
      return db.query_int("SELECT count(*) FROM notes");
    });
  };
  EXPECT_EQ(notes().value_or(-1), 0);
  EXPECT_EQ(notes().value_or(-1), 0);
  EXPECT_EQ(reads, 1);
  ASSERT_TRUE(db.execute("INSERT INTO notes (title) VALUES ('ours')"));
  EXPECT_EQ(notes().value_or(-1), 1);
  ASSERT_TRUE(other.execute("INSERT INTO notes (title) VALUES ('another connection''s')"));
  EXPECT_EQ(notes().value_or(-1), 2);
  EXPECT_EQ(reads, 3);
  // A read inside a transaction, then a rollback: the count without the rolled-back row.
  ASSERT_TRUE(db.execute_batch("BEGIN; INSERT INTO notes (title) VALUES ('taken back')"));
  EXPECT_EQ(notes().value_or(-1), 3);
  ASSERT_TRUE(db.execute_batch("ROLLBACK"));
  EXPECT_EQ(notes().value_or(-1), 2);
  EXPECT_EQ(notes().value_or(-1), 2);
  EXPECT_EQ(reads, 5);
  // A failed read is not kept.
  const auto failing =
      db.memoized<std::int64_t>("missing", [&] { return db.query_int("SELECT count(*) FROM nothing"); });
  EXPECT_FALSE(failing);
}
