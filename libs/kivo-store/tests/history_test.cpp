#include "kivo/store/history.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kivo/core/error.hpp"
#include "kivo/store/insights.hpp"
#include "kivo/store/meetings.hpp"

#include "history_queries.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace kivo::store;
using kivo::store::testing::fresh_db;

namespace {

HistoryEntry add(const Connection& db, std::string text, std::optional<std::uint64_t> ms = 1000,
                 std::optional<std::string> app = std::nullopt) {
  auto r = insert_history_entry(db, {std::move(text), std::move(app), ms, "d1-1"});
  EXPECT_TRUE(r) << r.error().message();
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
    EXPECT_EQ(r.error().message(), "database: history: a dictation with no text is not a dictation");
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
    ASSERT_TRUE(page) << page.error().message();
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
    ASSERT_TRUE(page) << hostile << ": " << page.error().message();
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

namespace {

// The page the one-statement forms with a nullable cursor ("?1 IS NULL OR id < ?1") gave: the oracle
// the two-statement forms are held to.
HistoryPage reference_page(const Connection& db, std::optional<std::string> match, const HistoryPageRequest& req) {
  const std::uint32_t limit = std::min(req.limit, kMaxListRows);
  const std::int64_t fetch = static_cast<std::int64_t>(limit) + 1;
  auto read_id = [](const Statement& s) { return s.get_int(0); };
  auto rows = match ? db.query_list<std::int64_t>(
                          "SELECT history.id FROM history JOIN history_fts ON history_fts.rowid = history.id WHERE "
                          "history_fts MATCH ?1 AND (?2 IS NULL OR history.id < ?2) ORDER BY history.id DESC LIMIT ?3",
                          {*match, req.before, fetch}, read_id)
                    : db.query_list<std::int64_t>(
                          "SELECT id FROM history WHERE (?1 IS NULL OR id < ?1) ORDER BY id DESC LIMIT ?2",
                          {req.before, fetch}, read_id);
  HistoryPage page;
  for (std::int64_t id : rows.value()) {
    if (page.entries.size() >= limit) {
      if (limit > 0) page.next_before = page.entries.back().id;
      break;
    }
    page.entries.push_back(get_history_entry(db, id).value().value());
  }
  return page;
}

std::string query_plan(const Connection& db, std::string_view sql, std::span<const Param> params) {
  auto rows = db.query_list<std::string>(std::string("EXPLAIN QUERY PLAN ") + std::string(sql), params,
                                         [](const Statement& s) { return s.get_text("detail"); });
  EXPECT_TRUE(rows) << rows.error().message();
  std::string out;
  for (const auto& r : rows.value_or(std::vector<std::string>{})) out += r + "\n";
  return out;
}

}  // namespace

// Paging and the recency search give the rows and cursors of the nullable-cursor statements, at every
// depth, across gaps left by deletions, for cursors outside the ids and for every limit.
TEST(StoreHistory, PagingAndSearchMatchTheNullableCursorForms) {
  auto db = fresh_db();
  ASSERT_TRUE(
      db.execute_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                       "INSERT INTO history (text, word_count) SELECT CASE WHEN i % 3 = 0 THEN 'budget ' ELSE '' "
                       "END || CASE WHEN i % 7 = 0 THEN 'review ' ELSE 'note ' END || 'row' || i, 3 FROM n;"
                       "DELETE FROM history WHERE id % 11 = 0 OR id BETWEEN 700 AND 760;"
                       "UPDATE history SET text = 'budget review moved' WHERE id % 13 = 0;"));
  // No search text means the plain list.
  const std::optional<std::string> searches[] = {std::nullopt, "budget", "budget revi", "row14", "absent"};
  const std::optional<std::int64_t> cursors[] = {std::nullopt,
                                                 std::numeric_limits<std::int64_t>::max(),
                                                 std::numeric_limits<std::int64_t>::min(),
                                                 0,
                                                 1,
                                                 2,
                                                 730,
                                                 1001,
                                                 1501,
                                                 99999};
  auto page_of = [&](const std::optional<std::string>& search, const HistoryPageRequest& req) {
    return search ? search_history_page(db, *search, req) : list_history_page(db, req);
  };
  for (const auto& search : searches) {
    const auto match = search ? fts_match_query(*search) : std::nullopt;
    const std::string what = search.value_or("(list)");
    for (std::uint32_t limit : {0u, 1u, 7u, 50u, 1000u}) {
      for (const auto& before : cursors) {
        const HistoryPageRequest req{before, limit};
        auto got = page_of(search, req);
        ASSERT_TRUE(got) << got.error().message();
        const auto want = reference_page(db, match, req);
        EXPECT_EQ(got->entries, want.entries) << what << " limit " << limit;
        EXPECT_EQ(got->next_before, want.next_before) << what << " limit " << limit;
      }
    }
    // Walking every page from the newest visits each row once, newest first.
    std::vector<std::int64_t> walked, whole;
    for (HistoryPageRequest req{std::nullopt, 50};;) {
      auto page = page_of(search, req).value();
      for (const auto& e : page.entries) walked.push_back(e.id);
      if (!page.next_before) break;
      req.before = page.next_before;
    }
    auto read_id = [](const Statement& s) { return s.get_int(0); };
    whole =
        (match ? db.query_list<std::int64_t>(
                     "SELECT rowid FROM history_fts WHERE history_fts MATCH ?1 ORDER BY rowid DESC", {*match}, read_id)
               : db.query_list<std::int64_t>("SELECT id FROM history ORDER BY id DESC", {}, read_id))
            .value();
    EXPECT_EQ(walked, whole) << what;
  }
}

// Deep pages walk the primary key from the cursor and the search reads the full-text index in row-id
// order: no plan scans from the newest row past the cursor or sorts the matches.
TEST(StoreHistory, PagingAndSearchPlansUseTheRowIdRange) {
  auto db = fresh_db();
  const Param newest[] = {51};
  const Param before[] = {1000, 51};
  const Param search_newest[] = {"\"budget\"*", 51};
  const Param search_before[] = {"\"budget\"*", 1000, 51};

  const auto page = query_plan(db, history_sql::kPageNewest, newest);
  EXPECT_EQ(page, "SCAN history\n");  // backwards along the primary key, stopped by the limit
  const auto deep = query_plan(db, history_sql::kPageBefore, before);
  EXPECT_EQ(deep, "SEARCH history USING INTEGER PRIMARY KEY (rowid<?)\n");

  for (const auto& plan : {query_plan(db, history_sql::kSearchNewest, search_newest),
                           query_plan(db, history_sql::kSearchBefore, search_before)}) {
    EXPECT_EQ(plan.rfind("SCAN history_fts VIRTUAL TABLE", 0), 0u) << plan;
    EXPECT_NE(plan.find("SEARCH history USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
  // The cursor reaches the full-text index as a row-id bound (the "<" of its index string).
  const auto deep_search = query_plan(db, history_sql::kSearchBefore, search_before);
  const auto first_line = deep_search.substr(0, deep_search.find('\n'));
  EXPECT_NE(first_line.find('<'), std::string::npos) << deep_search;
}

namespace {

// `n` dictations written in one go: "budget", "review" or "revision" and six more words that begin
// with "rev" in each, "rare" in one in seven, and a number word of its own ("n" and its id), so a
// short prefix is the start of several common terms or of many.
void worded_history(const Connection& db, std::int64_t n) {
  ASSERT_TRUE(db.execute(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) INSERT INTO history (text, "
      "word_count) SELECT 'budget ' || CASE WHEN i % 3 = 0 THEN 'revision' ELSE 'review' END || ' of n' || i || CASE "
      "WHEN i % 7 = 0 THEN ' rare' ELSE '' END || ' revenue reveal revert revolve reverse revival', 10 FROM k",
      {n}));
}

// The rows of the search box's MATCH text, newest first, as the index's own prefix query finds them.
std::vector<std::int64_t> prefix_query_rows(const Connection& db, std::string_view search,
                                            std::optional<std::int64_t> before, std::int64_t limit) {
  return db
      .query_list<std::int64_t>(
          "SELECT rowid FROM history_fts WHERE history_fts MATCH ?1 AND rowid < ?2 ORDER BY rowid DESC LIMIT ?3",
          {*fts_match_query(search), before.value_or(std::numeric_limits<std::int64_t>::max()), limit},
          [](const Statement& st) { return st.get_int(0); })
      .value();
}

// The searches a search box makes as its last word is typed, with prefixes of one to five
// characters of one term, of two, and of many.
constexpr std::string_view kTypedSearches[] = {"budget r",     "budget re",     "budget rev", "budget revi",
                                               "budget revis", "budget review", "ra",         "of n1",
                                               "n12",          "n1234",         "n99999",     "budget zz"};

}  // namespace

// A search whose last word is a prefix reads its page from the newest row down: each finds the rows
// of the prefix query, counts them all, and reads and holds about as much in ten times the rows (the
// index gathered every match of every term the prefix begins before the first row, in proportion to
// the rows). The indexes are merged into one segment each first: how many segments a store holds
// depends on when its merges last ran, not on its size.
TEST(StoreHistory, APrefixSearchReadsItsPageNotEveryMatch) {
  auto small = fresh_db("small");
  auto large = fresh_db("large");
  worded_history(small, 2000);
  worded_history(large, 20000);
  for (const Connection* c : {&small, &large})
    ASSERT_TRUE(c->execute("INSERT INTO history_fts (history_fts) VALUES ('optimize')"));
  for (const auto search : kTypedSearches) {
    const std::string what(search);
    for (const std::optional<std::int64_t> before :
         {std::optional<std::int64_t>{}, std::optional<std::int64_t>{9001}}) {
      const auto page = search_history_page(large, search, {before, 50});
      ASSERT_TRUE(page) << what << ": " << page.error().message();
      auto want = prefix_query_rows(large, search, before, 51);
      EXPECT_EQ(page->next_before, want.size() > 50 ? std::optional<std::int64_t>(want[49]) : std::nullopt) << what;
      if (want.size() > 50) want.resize(50);
      EXPECT_EQ(ids(*page), want) << what;
    }
    EXPECT_EQ(count_history_matches(large, search).value(),
              large.query_int("SELECT count(*) FROM history_fts WHERE history_fts MATCH ?1", {*fts_match_query(search)})
                  .value())
        << what;
    // What the search reads past the page's own rows (read by their ids, as deep in the table's tree).
    const auto index_reads = [&](const Connection& c) {
      std::vector<std::int64_t> page;
      const auto all = kivo::store::testing::pages_read(c, [&] {
        page = ids(search_history_page(c, search, {std::nullopt, 50}).value());
      });
      const auto rows = kivo::store::testing::pages_read(c, [&] {
        std::string list = "[";
        for (const auto id : page) list += (list.size() > 1 ? "," : "") + std::to_string(id);
        ASSERT_TRUE(c.query_list<std::int64_t>(
            "SELECT id, created_at, text, target_app, word_count, duration_ms, correlation_id, audio_file FROM history "
            "WHERE id IN (SELECT value FROM json_each(?1))",
            {list + "]"}, [](const Statement& st) { return st.get_int(0); }));
      });
      return all - rows;
    };
    const auto at_small = index_reads(small), at_large = index_reads(large);
    // The most memory the search takes beyond what it holds before, its pages already in the cache:
    // the index's own prefix query gathers every match of the prefix's terms in memory first.
    const auto gathered = [&](const Connection& c) {
      EXPECT_TRUE(search_history_page(c, search, {std::nullopt, 50}));
      return kivo::store::testing::memory_gathered([&] {
        EXPECT_TRUE(search_history_page(c, search, {std::nullopt, 50}));
      });
    };
    const auto held_small = gathered(small), held_large = gathered(large);
    // "n1234" begins one term in the smaller store and eleven in the larger: a longer prefix is read
    // term by term (at most 32), so its reads grow with the terms it begins, not with the rows.
    if (search != "n1234") {
      EXPECT_LE(at_large, 2 * at_small + 8)
          << what << ": " << at_small << " pages at 2,000 rows, " << at_large << " at 20,000";
      EXPECT_LE(held_large, 2 * held_small + 8192)
          << what << ": " << held_small << " bytes at 2,000 rows, " << held_large << " at 20,000";
    }
  }
}

// A store written before the indexes kept their prefixes has both indexes made again from what its
// tables hold (a row deleted and one changed before included): each index agrees with its table,
// every search finds what the prefix query finds, and a short prefix no longer gathers its matches.
TEST(StoreHistory, AnOlderStoreHasItsIndexesMadeAgainWithTheirPrefixes) {
  const auto dir = kivo::testing::fresh_dir("older");
  const auto before = std::ranges::find(migrations(), std::string_view("0033_search_prefix_indexes"), &Migration::name);
  ASSERT_NE(before, migrations().end());
  {
    auto older = open_database_with(dir / "kivo.sqlite", {migrations().begin(), before});
    ASSERT_TRUE(older) << older.error().message();
    worded_history(*older, 20000);
    ASSERT_TRUE(older->execute_batch(
        "DELETE FROM history WHERE id = 19999; UPDATE history SET text = 'budget rebuilt' WHERE id = 19998;"
        "INSERT INTO meetings (id, correlation_id, started_at, state) VALUES (1, 'a', '2024-01-01 10:00:00', "
        "'finished'), (2, 'b', '2024-01-02 10:00:00', 'finished');"
        "INSERT INTO meeting_segments (meeting_id, channel, speaker, start_ms, end_ms, text) VALUES (1, 'mic', 'you', "
        "0, 1, 'the budget no 12'), (2, 'mic', 'you', 0, 1, 'no 120 and the plan'), (2, 'mic', 'you', 2, 3, 'gone');"
        "DELETE FROM meeting_segments WHERE text = 'gone';"));
  }
  auto db = open_database(dir / "kivo.sqlite");
  ASSERT_TRUE(db) << db.error().message();
  for (const char* index : {"history_fts", "meeting_segments_fts"})
    EXPECT_TRUE(db->execute(fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('integrity-check', 1)", index))) << index;
  for (const auto search : kTypedSearches) {
    auto want = prefix_query_rows(*db, search, std::nullopt, 50);
    EXPECT_EQ(ids(search_history_page(*db, search, {std::nullopt, 50}).value()), want) << search;
  }
  EXPECT_EQ(ids(search_history_page(*db, "budget reb", {std::nullopt, 50}).value()),
            (std::vector<std::int64_t>{19998}));
  for (const auto& [search, found] : {std::pair{"no 12", 2U}, std::pair{"12", 2U}, std::pair{"gon", 0U}})
    EXPECT_EQ(search_meeting_transcripts(*db, search, 50).value().size(), found) << search;
  const auto gathered = [&](std::string_view search) {
    EXPECT_TRUE(search_history_page(*db, search, {std::nullopt, 50}));
    return kivo::store::testing::memory_gathered([&] {
      EXPECT_TRUE(search_history_page(*db, search, {std::nullopt, 50}));
    });
  };
  EXPECT_LE(gathered("budget r"), 2 * gathered("budget revis") + 8192);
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

namespace {

// 120 dictations, every third a month old, with the same text in every database seeded so.
void seed_aged(const Connection& db) {
  for (int i = 0; i < 120; ++i) {
    const auto e = add(db, "note number " + std::to_string(i) + (i % 3 == 0 ? " old" : " kept"));
    if (i % 3 == 0) age(db, e.id, "-31 days");
  }
}

std::vector<std::int64_t> all_ids(const Connection& db) {
  auto r = db.query_list<std::int64_t>("SELECT id FROM history ORDER BY id", {},
                                       [](const Statement& s) { return s.get_int(0); });
  EXPECT_TRUE(r) << r.error().message();
  return r.value_or(std::vector<std::int64_t>{});
}

}  // namespace

// The prune in short holds leaves what the one statement leaves, whether a hold takes one delete (no
// budget) or many (a budget no hold reaches), and lets the lock go between its holds.
TEST(StoreHistory, ThePruneInHoldsLeavesWhatTheOneStatementLeaves) {
  auto reference = fresh_db("prune-reference");
  seed_aged(reference);
  ASSERT_EQ(delete_history_older_than(reference, 30).value(), 40u);
  const auto kept = all_ids(reference);
  ASSERT_EQ(kept.size(), 80u);

  struct Case {
    const char* name;
    std::chrono::microseconds budget;
    std::uint64_t fewest_holds, most_holds;
  };
  // With no budget each delete of 4 rows is a hold of its own (the last one finds none); with an hour
  // every delete is in one hold.
  for (const Case& c : {Case{"one delete a hold", std::chrono::microseconds(0), 40 / 4 + 1, 40 / 4 + 1},
                        Case{"every delete in one hold", std::chrono::hours(1), 1, 1}}) {
    SCOPED_TRACE(c.name);
    StoreHandle store(fresh_db(std::string("prune-") + (c.budget.count() == 0 ? "each" : "all")));
    seed_aged(*store.lock());
    std::uint64_t holds = 0;
    bool free_between = true;
    HoldSlicing slicing;
    slicing.rows = 4;
    slicing.budget = c.budget;
    // Between two holds (what a process killed there leaves) the search index has its usual merge
    // settings and too few segments for the next ordinary write to merge a level of them whole.
    std::int64_t unusual = 0, most_segments = 0;
    slicing.after_hold = [&](std::uint64_t n) {
      holds = n;
      auto db = store.try_lock();
      free_between = free_between && db.has_value();
      if (!db) return;
      unusual += (*db)
                     ->query_int(
                         "SELECT count(*) FROM history_fts_config WHERE k IN ('automerge', 'usermerge', "
                         "'crisismerge') AND v NOT IN (4, 16)")
                     .value_or(1);
      most_segments =
          std::max(most_segments, (*db)->query_int("SELECT count(DISTINCT segid) FROM history_fts_idx").value_or(99));
    };
    EXPECT_EQ(delete_history_older_than_in_slices(store, 30, slicing).value(), 40u);
    EXPECT_GE(holds, c.fewest_holds);
    EXPECT_LE(holds, c.most_holds);
    EXPECT_TRUE(free_between);
    EXPECT_EQ(unusual, 0);
    EXPECT_LT(most_segments, 16);
    auto db = store.lock();
    EXPECT_EQ(all_ids(*db), kept);
    EXPECT_EQ(count_history_matches(*db, "old").value(), 0);
    EXPECT_EQ(count_history_matches(*db, "kept").value(), 80);
    EXPECT_EQ(usage_totals(*db).value().dictations, 120);
  }
}

// A hold SQLite refuses midway leaves every row of that hold (its earlier deletes rolled back); what
// the holds before it deleted is gone, and the next prune finishes.
TEST(StoreHistory, APruneHoldRefusedMidwayLeavesItsRowsAndTheNextPruneFinishes) {
  struct Case {
    const char* name;
    std::chrono::microseconds budget;
    std::int64_t fewest_gone, most_gone;  // the old rows the holds before the refused one deleted
  };
  // Deletes of at most 4 rows; the refusal is met at the 14th old row, in the fourth delete.
  for (const Case& c : {Case{"one delete a hold", std::chrono::microseconds(0), 12, 12},
                        Case{"every delete in one hold", std::chrono::hours(1), 0, 0}}) {
    SCOPED_TRACE(c.name);
    StoreHandle store(fresh_db(std::string("prune-refused-") + (c.budget.count() == 0 ? "each" : "all")));
    seed_aged(*store.lock());
    auto old_ids = store.lock()->query_list<std::int64_t>(
        "SELECT id FROM history WHERE created_at < datetime('now', '-30 days') ORDER BY id", {},
        [](const Statement& s) { return s.get_int(0); });
    ASSERT_TRUE(old_ids);
    ASSERT_EQ(old_ids->size(), 40u);
    {
      auto db = store.lock();
      ASSERT_TRUE(db->execute_batch("CREATE TEMP TRIGGER refuse BEFORE DELETE ON history WHEN old.id = " +
                                    std::to_string((*old_ids)[13]) + " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    HoldSlicing slicing;
    slicing.rows = 4;
    slicing.budget = c.budget;
    const auto refused = delete_history_older_than_in_slices(store, 30, slicing);
    ASSERT_FALSE(refused);
    std::int64_t gone = 0;
    EXPECT_NE(refused.error().message().find("refused"), std::string::npos) << refused.error().message();
    {
      auto db = store.lock();
      EXPECT_FALSE(db->in_transaction());
      gone = 120 - count_history(*db).value();
      EXPECT_GE(gone, c.fewest_gone);
      EXPECT_LE(gone, c.most_gone);
      // The old rows gone are the first ones, up to the refused hold's first.
      for (std::size_t i = 0; i < old_ids->size(); ++i)
        EXPECT_EQ(get_history_entry(*db, (*old_ids)[i]).value().has_value(), static_cast<std::int64_t>(i) >= gone) << i;
      ASSERT_TRUE(db->execute_batch("DROP TRIGGER temp.refuse"));
    }
    EXPECT_EQ(delete_history_older_than_in_slices(store, 30, slicing).value(), static_cast<std::uint64_t>(40 - gone));
    auto db = store.lock();
    EXPECT_EQ(count_history(*db).value(), 80);
    EXPECT_EQ(count_history_matches(*db, "old").value(), 0);
    EXPECT_EQ(count_history_matches(*db, "kept").value(), 80);
  }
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
  ASSERT_TRUE(cleared) << cleared.error().message();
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
