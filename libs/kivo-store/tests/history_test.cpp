#include "kivo/store/history.hpp"

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "kivo/core/error.hpp"
#include "kivo/store/insights.hpp"

#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace kivo::store;
using kivo::store::testing::fresh_db;

namespace {

HistoryEntry add(const Connection& db, std::string text, std::optional<std::uint64_t> ms = 1000,
                 std::optional<std::string> app = std::nullopt) {
  auto r = insert_history_entry(db, {std::move(text), std::move(app), ms, "d1-1"});
  EXPECT_TRUE(r) << r.error().display();
  return r.value_or(HistoryEntry{});
}

void age(const Connection& db, std::int64_t id, const std::string& modifier) {
  ASSERT_TRUE(db.execute("UPDATE history SET created_at = datetime('now', ?2) WHERE id = ?1", {id, modifier}));
}

std::vector<std::int64_t> ids(const HistoryPage& p) {
  std::vector<std::int64_t> out;
  for (const auto& e : p.entries) out.push_back(e.id);
  return out;
}

}  // namespace

TEST(StoreHistory, InsertKeepsTextAndRefusesEmpty) {
  auto db = fresh_db();
  for (const char* empty : {"", "   ", "\u3000\n\t"}) {
    auto r = insert_history_entry(db, {empty, {}, {}, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "database: history: a dictation with no text is not a dictation");
  }
  EXPECT_EQ(count_history(db).value(), 0);

  auto e = add(db, "  hello  ", 0, "code.exe");
  EXPECT_EQ(e.text, "  hello  ");
  EXPECT_EQ(e.word_count, 1);
  EXPECT_EQ(e.duration_ms, 0);
  EXPECT_EQ(e.target_app, "code.exe");
  EXPECT_EQ(e.correlation_id, "d1-1");
  EXPECT_FALSE(e.audio_file);
  EXPECT_EQ(e.created_at.size(), 19u);
  EXPECT_EQ(get_history_entry(db, e.id).value(), e);
  EXPECT_FALSE(get_history_entry(db, 999).value());

  auto big = insert_history_entry(db, {"x", {}, std::uint64_t{1} << 63, {}});
  ASSERT_TRUE(big);
  EXPECT_FALSE(big->duration_ms);
  auto max = insert_history_entry(db, {"x", {}, std::uint64_t{std::numeric_limits<std::int64_t>::max()}, {}});
  EXPECT_EQ(max->duration_ms, std::numeric_limits<std::int64_t>::max());
}

TEST(StoreHistory, KeysetPagingAtItsLimits) {
  auto db = fresh_db();
  for (int i = 1; i <= 3; ++i) add(db, "entry " + std::to_string(i));

  auto first = list_history_page(db, {std::nullopt, 2}).value();
  EXPECT_EQ(ids(first), (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(first.next_before, 2);
  auto second = list_history_page(db, {first.next_before, 2}).value();
  EXPECT_EQ(ids(second), (std::vector<std::int64_t>{1}));
  EXPECT_FALSE(second.next_before);

  auto exact = list_history_page(db, {std::nullopt, 3}).value();
  EXPECT_EQ(exact.entries.size(), 3u);
  EXPECT_FALSE(exact.next_before);

  auto zero = list_history_page(db, {std::nullopt, 0}).value();
  EXPECT_TRUE(zero.entries.empty());
  EXPECT_FALSE(zero.next_before);

  ASSERT_TRUE(
      db.execute_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                       "INSERT INTO history (text, word_count) SELECT 'bulk ' || i, 2 FROM n;"));
  auto capped = list_history_page(db, {std::nullopt, 1000}).value();
  EXPECT_EQ(capped.entries.size(), 200u);
  EXPECT_EQ(capped.next_before, capped.entries.back().id);
  EXPECT_EQ(capped.entries.front().id, 253);
}

TEST(StoreHistory, WordSearchWithNonAsciiWords) {
  auto db = fresh_db();
  const auto hello_world = add(db, "hello world");
  add(db, "hello");
  const auto resume = add(db, "Mein R\u00e9sum\u00e9 f\u00fcr die \u00c9COLE");
  const auto tokyo = add(db, "\u6771\u4eac \u30bf\u30ef\u30fc visit");
  const auto cafe = add(db, "un caf\u00e9 cr\u00e8me");

  struct Case {
    const char* search;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"hello wor", {hello_world.id}},     {"resume", {resume.id}},  // diacritics removed
      {"\u00e9cole fur", {resume.id}},                               // case folded beyond ASCII
      {"\u6771\u4eac", {tokyo.id}},        {"caf", {cafe.id}},       // prefix on the last word
      {"CAF\u00c9 cr\u00e8me", {cafe.id}}, {"nothing", {}},
  };
  for (const auto& c : cases) {
    auto page = search_history_page(db, c.search, {std::nullopt, 50});
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_EQ(ids(*page), c.want) << c.search;
    EXPECT_EQ(count_history_matches(db, c.search).value(), static_cast<std::int64_t>(c.want.size())) << c.search;
  }
  for (const char* none : {"", "?!", "\"*"}) {
    auto page = search_history_page(db, none, {std::nullopt, 50}).value();
    EXPECT_TRUE(page.entries.empty());
    EXPECT_FALSE(page.next_before);
    EXPECT_EQ(count_history_matches(db, none).value(), 0);
  }
  // Text from the search box is data only: quotes, FTS5 operators and SQL never change the query.
  for (const char* hostile : {"\"); DROP TABLE history; --", "hello NEAR(world", "col:hello", "^hello -world",
                              "hello\" OR \"x", "*", "AND OR NOT"}) {
    auto page = search_history_page(db, hostile, {std::nullopt, 50});
    ASSERT_TRUE(page) << hostile << ": " << page.error().display();
    ASSERT_TRUE(count_history_matches(db, hostile)) << hostile;
  }
  EXPECT_EQ(count_history(db).value(), 5);
  // Search pages by recency, keyset like the plain list.
  for (int i = 0; i < 3; ++i) add(db, "paged word");
  auto p1 = search_history_page(db, "paged", {std::nullopt, 2}).value();
  ASSERT_EQ(p1.entries.size(), 2u);
  ASSERT_TRUE(p1.next_before);
  auto p2 = search_history_page(db, "paged", {p1.next_before, 2}).value();
  EXPECT_EQ(p2.entries.size(), 1u);
  EXPECT_FALSE(p2.next_before);
  // Ranked search: best match first.
  add(db, "alpha alpha alpha beta");
  const auto strong = add(db, "alpha alpha alpha alpha");
  auto ranked = search_history_ranked(db, *fts_or_query(std::vector<std::string>{"alpha"}), 10).value();
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked.front().id, strong.id);
}

TEST(StoreHistory, RemoveAndPruneByAge) {
  auto db = fresh_db();
  const auto a = add(db, "old one");
  const auto b = add(db, "middle one");
  const auto c = add(db, "new one");
  age(db, a.id, "-31 days");
  age(db, b.id, "-29 days");
  ASSERT_TRUE(set_history_audio_file(db, c.id, "dictations/3.wav"));

  EXPECT_EQ(delete_history_older_than(db, 30).value(), 1u);
  EXPECT_FALSE(get_history_entry(db, a.id).value());
  EXPECT_TRUE(get_history_entry(db, b.id).value());
  // 0 days keeps rows of the current second.
  EXPECT_EQ(delete_history_older_than(db, 0).value(), 1u);
  EXPECT_EQ(count_history(db).value(), 1);

  auto removed = remove_history_entry(db, c.id).value();
  EXPECT_TRUE(removed.found);
  EXPECT_EQ(removed.audio_file, "dictations/3.wav");
  auto again = remove_history_entry(db, c.id).value();
  EXPECT_FALSE(again.found);
  EXPECT_FALSE(again.audio_file);
  // The rollup keeps counting what was deleted.
  EXPECT_EQ(usage_totals(db).value().dictations, 3);
  EXPECT_EQ(search_history_page(db, "one", {std::nullopt, 10}).value().entries.size(), 0u);
}

TEST(StoreHistory, ClearMakesTheFileSmaller) {
  auto dir = kivo::store::testing::fresh_dir("clear");
  auto db = open_database(dir / "kivo.sqlite").value();
  ASSERT_TRUE(db.execute_batch(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO history (text, word_count) SELECT 'lorem ipsum dolor sit amet ' || hex(randomblob(200)), 6 "
      "FROM n;"));
  ASSERT_TRUE(db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
  const auto file_before = fs::file_size(dir / "kivo.sqlite");

  auto cleared = clear_history_and_vacuum(db);
  ASSERT_TRUE(cleared) << cleared.error().display();
  EXPECT_EQ(cleared->removed, 3000u);
  EXPECT_LT(cleared->bytes_after, cleared->bytes_before);
  EXPECT_LT(fs::file_size(dir / "kivo.sqlite"), file_before / 4);
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM insight_days").value(), 0);
  EXPECT_EQ(count_history_matches(db, "lorem").value(), 0);

  // An empty history clears again without error.
  auto empty = clear_history_and_vacuum(db).value();
  EXPECT_EQ(empty.removed, 0u);
  EXPECT_GT(empty.bytes_after, 0u);
}

TEST(StoreHistory, AudioPaths) {
  auto db = fresh_db();
  const auto old_row = add(db, "old");
  const auto new_row = add(db, "new");
  const auto silent = add(db, "silent");
  ASSERT_TRUE(set_history_audio_file(db, old_row.id, "dictations/1.wav"));
  ASSERT_TRUE(set_history_audio_file(db, new_row.id, "dictations/2.wav"));
  ASSERT_TRUE(set_history_audio_file(db, 999, "dictations/999.wav"));  // no row: not an error
  age(db, old_row.id, "-10 days");
  (void)silent;

  EXPECT_TRUE(take_expired_audio_paths(db, std::nullopt).value().empty());
  EXPECT_EQ(list_history_audio_files(db).value().size(), 2u);
  EXPECT_EQ(take_expired_audio_paths(db, 7).value(), (std::vector<std::string>{"dictations/1.wav"}));
  EXPECT_EQ(list_history_audio_files(db).value(), (std::vector<std::string>{"dictations/2.wav"}));
  EXPECT_EQ(take_all_audio_paths(db).value(), (std::vector<std::string>{"dictations/2.wav"}));
  EXPECT_TRUE(list_history_audio_files(db).value().empty());
}
