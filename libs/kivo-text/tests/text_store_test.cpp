/*
 * Runs dictionary and snippet writes against an SQLite database on disk, then builds a pipeline
 * from the same store to see that it applies them. The two sides meet in the match key: writes
 * derive it from the user's words, and lookups and replacements go by it. Each test has a new
 * directory and its own store handle, and looks at rows directly only while holding the store's
 * lock.
 */
#include "kivo/text/text_store.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kivo/store/dictionary.hpp"
#include "kivo/store/snippets.hpp"
#include "kivo/testing/fresh_dir.hpp"

namespace kivo::text {
namespace {

namespace fs = std::filesystem;

class TextStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kivo::testing::fresh_dir("text-store");
    auto conn = store::open_database(dir_ / "kivo.sqlite");
    ASSERT_TRUE(conn) << conn.error().message();
    // The open connection moves into the handle, and from here on the tests reach it only through
    // that.
    store_ = store::StoreHandle(std::move(*conn));
  }
  // The store is a member and still open at this point. POSIX allows its files to be unlinked
  // before they are closed.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  store::StoreHandle store_;
};

TEST_F(TextStore, WritesUseTheStagesKeysAndTheBuildReadsThem) {
  ASSERT_TRUE(store_dictionary_term(store_, "Git Hub", "GitHub"));
  // "Git Hub" and "git hub" share a key, so the second write changes the existing row and returns
  // the same id.
  auto again = store_dictionary_term(store_, "git hub", "GitHub!");
  ASSERT_TRUE(again);
  {
    // The lock is held for this block only and released before the next call that is handed the
    // store.
    auto db = store_.lock();
    auto row = store::get_dictionary_entry_by_key(*db, dictionary_match_key("GIT HUB"));
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->written, "GitHub!");
    EXPECT_EQ((*row)->id, *again);
    // At this level the key is passed in ready-made, so the caller has to derive it with the same
    // function as the other writes.
    ASSERT_TRUE(store::upsert_dictionary_entry(*db, {"x", "y", dictionary_match_key("x"), true}));
  }
  // The one-character lowercase keeps the dotted capital I, which a full lowercase would not.
  ASSERT_TRUE(store_dictionary_term(store_, "\u0130zmir", "Izmir"));
  {
    auto db = store_.lock();
    EXPECT_TRUE(store::get_dictionary_entry_by_key(*db, "\u0130zmir").value());
    auto pairs = read_dictionary_for_formatting(*db);
    // Three rows: the replaced Git Hub entry, "x" and the Izmir one.
    ASSERT_EQ(pairs.size(), 3u);
    bool found = false;
    for (const auto& [written, key] : pairs)
      if (written == "GitHub!") {
        EXPECT_EQ(key, "github!");
        found = true;
      }
    EXPECT_TRUE(found);
  }

  auto sid = add_snippet_entry(store_, "Sign off!", "Best,\nSam");
  ASSERT_TRUE(sid);
  // Case, repeated blanks and the closing mark do not count in a trigger, so this replaces the
  // expansion of the first snippet and keeps its id.
  auto replaced = add_snippet_entry(store_, "sign   off", "Cheers");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, *sid);
  EXPECT_FALSE(add_snippet_entry(store_, "...", "x"));  // empty key refused by the store

  StorePipelineSource source(store_);
  auto state = build_text_pipeline_state(default_settings(), {}, source);
  auto info = state->describe();
  EXPECT_EQ(info.rules, 3u);
  EXPECT_EQ(info.snippets, 1u);
  // The final period is set before the dictionary runs, so the entry's own "!" lands in front of
  // it.
  EXPECT_EQ(state->format_full("push to git hub", {}).text, "Push to GitHub!.");
  EXPECT_EQ(state->format_full("Sign off.", {}).text, "Cheers");
}

TEST_F(TextStore, UpdateSnippetEntry) {
  const auto a = add_snippet_entry(store_, "first trigger", "one").value();
  const auto b = add_snippet_entry(store_, "second trigger", "two").value();
  // The new trigger has the key this row already holds, and a row does not clash with itself.
  auto same = update_snippet_entry(store_, a, "First Trigger.", "uno");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->kind, SnippetUpdate::Kind::updated);
  ASSERT_TRUE(same->row);
  EXPECT_EQ(same->row->expansion, "uno");
  EXPECT_EQ(same->row->match_key, "first trigger");
  // A trigger owned by another row is reported as a kind inside a successful result, not as an
  // error, and both rows keep their expansions. An unknown id is reported the same way further
  // down.
  auto taken = update_snippet_entry(store_, a, "second trigger!", "x");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->kind, SnippetUpdate::Kind::trigger_taken);
  {
    auto db = store_.lock();
    EXPECT_EQ(store::get_snippet(*db, a).value()->expansion, "uno");
    EXPECT_EQ(store::get_snippet(*db, b).value()->expansion, "two");
  }
  auto gone = update_snippet_entry(store_, 999, "third", "x");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->kind, SnippetUpdate::Kind::not_found);
}

TEST_F(TextStore, ABrokenDictionaryTableStillGivesAPipeline) {
  ASSERT_TRUE(add_snippet_entry(store_, "sign off", "Cheers"));
  ASSERT_TRUE(store_dictionary_term(store_, "github", "GitHub"));
  {
    auto db = store_.lock();
    // Dropping the table makes the dictionary read fail while the snippets stay readable.
    ASSERT_TRUE(db->execute_batch("DROP TABLE dictionary;"));
  }
  StorePipelineSource source(store_);
  auto state = build_text_pipeline_state(default_settings(), {}, source);
  auto info = state->describe();
  EXPECT_EQ(info.rules, 0u);
  EXPECT_EQ(info.snippets, 1u);
  EXPECT_EQ(info.symbols, 13u);
  // Only the correction is missing: the capital and the final period are still set.
  EXPECT_EQ(state->format_full("push to github", {}).text, "Push to github.");
  EXPECT_EQ(state->format_full("sign off", {}).text, "Cheers");
  auto db = store_.lock();
  EXPECT_TRUE(read_dictionary_for_formatting(*db).empty());
}

}  // namespace
}  // namespace kivo::text
