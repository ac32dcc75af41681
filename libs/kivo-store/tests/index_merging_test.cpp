// The search index's merging held back inside one transaction over a real database file: each
// statement leaves a segment of its own and nothing is merged, the steps merge in bounded pieces
// until none is due, and the settings an ordinary write sees afterwards are the usual ones whether
// the transaction was committed or rolled back.
#include "kivo/store/index_merging.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <sqlite3.h>

#include "kivo/store/history.hpp"

#include "test_support.hpp"

namespace kivo::store {
namespace {

using testing::fresh_db;
using Steady = std::chrono::steady_clock;

// The segments of an FTS5 index: each has its own rows in the index's b-tree table.
std::int64_t segments(const Connection& db, std::string_view index) {
  return db.query_int(fmt::format("SELECT count(DISTINCT segid) FROM \"{}_idx\"", index)).value_or(-1);
}

// 400 dictations in one statement, each with ten words of its own (a merge of their deletes writes
// several pages).
void add_rows(const Connection& db) {
  ASSERT_OK(db.execute(
      "INSERT INTO history (text) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
      "SELECT 'entry ' || i || ' w' || i || 'a w' || i || 'b w' || i || 'c w' || i || 'd w' || i || 'e w' || i || "
      "'f w' || i || 'g w' || i || 'h w' || i || 'i' FROM n"));
}

// 20 deletes of 10 rows each, every one its own statement.
void delete_in_twenty_statements(const Connection& db) {
  for (int i = 0; i < 20; ++i)
    ASSERT_OK(db.execute("DELETE FROM history WHERE id IN (SELECT id FROM history ORDER BY id LIMIT 10)"));
}

TEST(IndexMerging, HeldBackEachStatementLeavesItsSegmentAndNothingMerges) {
  for (const char* ending : {"COMMIT", "ROLLBACK"}) {
    SCOPED_TRACE(ending);
    auto db = fresh_db(std::string("held-") + ending);
    add_rows(db);
    const auto before = segments(db, "history_fts");
    ASSERT_OK(db.execute_batch("BEGIN IMMEDIATE"));
    auto merging = ASSERT_OK(IndexMerging::hold(db, history_indexes())).value();
    delete_in_twenty_statements(db);
    ASSERT_OK(merging.release());
    // Twenty segments more on the first level, past the 16 at which a write would merge it whole.
    EXPECT_EQ(segments(db, "history_fts"), before + 20);
    ASSERT_OK(db.execute_batch(ending));
    EXPECT_EQ(count_history(db).value(), std::string_view(ending) == "COMMIT" ? 200 : 400);
    // The settings are the usual ones again, on file and in the connection: twenty ordinary writes,
    // each its own transaction, leave fewer than 16 segments (a level of 16 is merged by the write that
    // makes it).
    for (int i = 0; i < 20; ++i) ASSERT_OK(insert_history_entry(db, {"later " + std::to_string(i)}));
    EXPECT_LT(segments(db, "history_fts"), 16);
    EXPECT_EQ(db.query_int("SELECT count(*) FROM history_fts_config WHERE k IN ('automerge', 'usermerge', "
                           "'crisismerge') AND v NOT IN (4, 16)")
                  .value_or(-1),
              0);
    EXPECT_EQ(count_history_matches(db, "entry").value(), std::string_view(ending) == "COMMIT" ? 200 : 400);
    EXPECT_EQ(count_history_matches(db, "later").value(), 20);
    ASSERT_OK(db.execute("INSERT INTO history_fts (history_fts, rank) VALUES ('integrity-check', 0)"));
  }
}

TEST(IndexMerging, StepsOfAFewPagesMergeUntilNoneIsDue) {
  auto db = fresh_db("steps");
  add_rows(db);
  ASSERT_OK(db.execute_batch("BEGIN IMMEDIATE"));
  auto merging = ASSERT_OK(IndexMerging::hold(db, history_indexes(), 4)).value();
  delete_in_twenty_statements(db);
  const auto piled = segments(db, "history_fts");
  // A time already passed: one step, however late, of one page (it ends at the next term).
  const auto first = ASSERT_OK(merging.merge_until(Steady::now() - std::chrono::seconds(1), true, 1)).value();
  EXPECT_EQ(first, 1u);
  EXPECT_TRUE(merging.due()) << "the first level's merge takes more than one step of a page";
  std::uint64_t rounds = 1;
  while (merging.due() && rounds < 1000) {
    ASSERT_OK(merging.merge_until(Steady::now() - std::chrono::seconds(1), true, 1));
    ++rounds;
  }
  EXPECT_FALSE(merging.due());
  EXPECT_GT(rounds, 2u);
  EXPECT_LT(segments(db, "history_fts"), 4) << "from " << piled;
  // Nothing is left to merge: the command merges nothing (it counts as the one change).
  const auto changes = sqlite3_total_changes64(db.raw());
  ASSERT_OK(db.execute("INSERT INTO history_fts (history_fts, rank) VALUES ('merge', 16)"));
  EXPECT_EQ(sqlite3_total_changes64(db.raw()) - changes, 1);
  ASSERT_OK(merging.release());
  ASSERT_OK(db.execute_batch("COMMIT"));
  EXPECT_EQ(count_history_matches(db, "entry").value(), 200);
  EXPECT_EQ(count_history_matches(db, "w1a").value(), 0);
  EXPECT_EQ(count_history_matches(db, "w400a").value(), 1);
  ASSERT_OK(db.execute("INSERT INTO history_fts (history_fts, rank) VALUES ('integrity-check', 0)"));
}

}  // namespace
}  // namespace kivo::store
