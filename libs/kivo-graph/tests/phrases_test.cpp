#include "kivo/graph/phrases.hpp"

#include <gtest/gtest.h>

namespace kivo::graph {
namespace {

using W = std::vector<std::string>;

TEST(PredicatePhrases, SplitNameWords) {
  struct Case {
    std::string in;
    W out;
  };
  const std::vector<Case> cases = {
      {"reportsTo", {"reports", "to"}},
      {"reports_to", {"reports", "to"}},
      {"Reports to", {"reports", "to"}},
      {"GPSUnit", {"gpsunit"}},
      {"q3Plan", {"q3", "plan"}},
      {"  --  ", {}},
      {"", {}},
      {"ÉcoleNormale", {"école", "normale"}},
      {"Straße", {"straße"}},
      {"İstanbul", {"i\u0307stanbul"}},
      {"会议Notes", {"会议notes"}},
      {"v2Release", {"v2", "release"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_name_words(c.in), c.out) << c.in;
}

TEST(PredicatePhrases, Stemmer) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"works", "work"},     {"working", "work"}, {"worked", "work"},   {"manages", "manag"}, {"managed", "manag"},
      {"managing", "manag"}, {"manage", "manag"}, {"located", "locat"}, {"carries", "carry"}, {"boss", "boss"},
      {"is", "is"},          {"uses", "us"},      {"has", "ha"},        {"ies", "ies"},       {"bed", "bed"},
      {"ed", "ed"},          {"s", "s"},          {"e", "e"},           {"singing", "sing"},  {"ring", "ring"},
  };
  for (const auto& c : cases) EXPECT_EQ(stem_predicate_words({c.in}), W{c.out}) << c.in;
  // One leading auxiliary goes when at least two words are given; the word count never changes otherwise.
  EXPECT_EQ(stem_predicate_words({"is", "working", "at"}), (W{"work", "at"}));
  EXPECT_EQ(stem_predicate_words({"is", "is"}), (W{"is"}));
  EXPECT_EQ(stem_predicate_words({"has"}), (W{"ha"}));
  EXPECT_EQ(stem_predicate_words({"was", "been", "led"}), (W{"been", "led"}));
  EXPECT_EQ(stem_predicate_words({}), W{});
  EXPECT_EQ(predicate_to_key_words("Is Working At"), (W{"work", "at"}));
}

PhraseMatch direct(std::int64_t id) { return {PhraseMatch::Kind::direct, id}; }
PhraseMatch inverse(std::int64_t id) { return {PhraseMatch::Kind::inverse, id}; }
const PhraseMatch kNone{};

TEST(PredicatePhrases, MatchAgainstRelationKeys) {
  RelationPhraseMap map;
  map.add("manages", 3);
  map.add("reports_to", 2);
  map.add("works_at", 1);
  struct Case {
    std::string phrase;
    PhraseMatch match;
  };
  const std::vector<Case> cases = {
      {"works_at", direct(1)},
      {"works at", direct(1)},
      {"WorksAt", direct(1)},
      {"worksAt", direct(1)},
      {"is working at", direct(1)},
      {"worked at", direct(1)},
      {"managed by", inverse(3)},
      {"managed", direct(3)},
      {"Manages", direct(3)},
      {"by", kNone},
      {"reports to", direct(2)},
      {"reporting to", direct(2)},
      {"works for", kNone},
      {"", kNone},
      {"?!", kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(match_predicate_phrase(map, c.phrase), c.match) << c.phrase;
}

TEST(PredicatePhrases, AmbiguousFormsNeverRecover) {
  RelationPhraseMap map;
  map.add("managed", 10);
  map.add("manages", 11);
  map.add("managed", 10);  // the same key again keeps the shared stem ambiguous
  EXPECT_EQ(match_predicate_phrase(map, "managed"), direct(10));
  EXPECT_EQ(match_predicate_phrase(map, "manages"), direct(11));
  EXPECT_EQ(match_predicate_phrase(map, "managing"), kNone);
  EXPECT_EQ(lookup_phrase_words(map, {"manage"}), std::nullopt);
  EXPECT_EQ(lookup_phrase_words(map, {}), std::nullopt);

  // An ambiguous joined form stops the lookup: the stemmed map is not asked.
  RelationPhraseMap joined;
  joined.add("works_at", 1);
  joined.add("worksat", 2);
  joined.add("work_at", 3);
  EXPECT_EQ(match_predicate_phrase(joined, "works at"), kNone);
  EXPECT_EQ(match_predicate_phrase(joined, "worksat"), direct(2));
  // The passive rule looks the phrase up again without its trailing "by".
  joined.add("leads", 4);
  EXPECT_EQ(match_predicate_phrase(joined, "leads by"), inverse(4));

  // A key of punctuation only enters the exact map alone.
  RelationPhraseMap punct;
  punct.add("__", 7);
  EXPECT_EQ(match_predicate_phrase(punct, "__"), direct(7));
  EXPECT_EQ(match_predicate_phrase(punct, "--"), kNone);
}

}  // namespace
}  // namespace kivo::graph
