/*
 * Checks the text rules behind word counts, full-text queries, match keys and note previews.
 * Tables of inputs and exact results drive the tests, except the preview test, which builds its
 * long inputs in code.
 */
#include "kivo/store/text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace kivo::store;

TEST(StoreText, CountWords) {
  struct Case {
    const char* text;
    std::uint64_t words;
  };
  // Only white space parts words, Unicode spaces included: "don't stop-me now" is 3 words, and two
  // ideographs side by side are 1.
  const Case cases[] = {
      {"", 0},
      {" \t\n ", 0},
      {"hello", 1},
      {"  hello  ", 1},
      {"don't stop-me now", 3},
      {"a\u00a0b\u3000c\u2028d", 4},  // no-break space, ideographic space, line separator
      {"caf\u00e9 na\u00efve", 2},
      {"\u6771\u4eac", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(count_words(c.text), c.words) << c.text;
}

TEST(StoreText, FtsMatchQuery) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // Marks split words here, so "don't" gives don and t. The star after the last word makes it a
  // prefix match: "hello wor" can find "hello world".
  const Case cases[] = {
      {"hello wor", R"("hello" "wor"*)"},
      {"don't stop!", R"("don" "t" "stop"*)"},
      {"?!", std::nullopt},
      {"", std::nullopt},
      {"R\u00e9sum\u00e9 2024", "\"R\u00e9sum\u00e9\" \"2024\"*"},
      {"\"quoted\" OR NOT", R"("quoted" "OR" "NOT"*)"},  // operators and quotes never reach FTS5 as syntax
      {"a a", R"("a" "a"*)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fts_match_query(c.text), c.want) << c.text;
}

TEST(StoreText, FtsOrQuery) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> want;
  };
  // Marks are dropped without splitting the word. A repeat goes only when it directly follows the
  // same word in the same case, so "Hello" and "hello" both stay, as does the "a" after "b".
  const Case cases[] = {
      {{"Hello,", "hello,", "hello,", "x-ray"}, R"("Hello" OR "hello" OR "xray")"},
      {{"e-mail", "--"}, R"("email")"},
      {{}, std::nullopt},
      {{"--", "?!"}, std::nullopt},
      {{"a", "b", "a"}, R"("a" OR "b" OR "a")"},
  };
  for (const auto& c : cases) EXPECT_EQ(fts_or_query(c.words), c.want);
}

TEST(StoreText, MatchKeysUseNfcAndFullLowerCasing) {
  struct Case {
    const char* input;
    const char* dictionary_key;
    const char* snippet_key;
  };
  // The dictionary key keeps spacing and marks; the snippet key also folds white space, trims the
  // ends and drops closing marks, which leaves "..." empty.
  const Case cases[] = {
      {"Sign   Off.", "sign   off.", "sign off"},
      {"Thanks, Team!!", "thanks, team!!", "thanks, team"},
      {"...", "...", ""},
      {"?!", "?!", ""},
      // Decomposed e + combining acute becomes the composed form.
      {"Cafe\u0301 Ole\u0301", "caf\u00e9 ol\u00e9", "caf\u00e9 ol\u00e9"},
      {"\u00c9COLE", "\u00e9cole", "\u00e9cole"},
      // Full lower-casing with the final-sigma rule.
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", "\u03bf\u03b4\u03bf\u03c2"},
      // Dotted capital I lowers to i + combining dot above (culture-invariant, not Turkish).
      {"\u0130stanbul", "i\u0307stanbul", "i\u0307stanbul"},
      {"STRASSE Stra\u00dfe", "strasse stra\u00dfe", "strasse stra\u00dfe"},
      {"  Good\tnight\u2026 ", "  good\tnight\u2026 ", "good night"},
      {"\u00bfQu\u00e9 tal?", "\u00bfqu\u00e9 tal?", "\u00bfqu\u00e9 tal"},  // leading marks stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dictionary_match_key(c.input), c.dictionary_key) << c.input;
    EXPECT_EQ(derive_snippet_match_key(c.input), c.snippet_key) << c.input;
  }
}

TEST(StoreText, NotePreview) {
  EXPECT_EQ(note_preview("one\n\ttwo   three\n"), "one two three");
  // At exactly 240 characters the text comes back uncut.
  const std::string exact(240, 'x');
  EXPECT_EQ(note_preview(exact), exact);
  std::string accented;
  for (int i = 0; i < 241; ++i) accented += "\u00e9";
  const std::string got = note_preview(accented);
  // The limit counts characters, not bytes: 240 two-byte letters make the 480 bytes compared
  // below, and the three-byte ellipsis is character 241.
  EXPECT_EQ(char_count(got), 241u);
  EXPECT_EQ(got.substr(got.size() - 3), "\u2026");
  EXPECT_EQ(got.substr(0, got.size() - 3), accented.substr(0, 480));
  EXPECT_EQ(note_preview(""), "");
}
