/*
 * Pins the text rules behind entity names and ontology keys: cleaning a name, judging whether text
 * could be a name, deriving the spellings under which a name may be found, comparing type keys,
 * turning labels into keys, and counting negation words. Most tests are tables of input and
 * expected result, with rows in near pairs that differ by one feature, so a failing row points at
 * one rule. The input is streamed into table failures to identify the row.
 */
#include "kivo/graph/names.hpp"

#include <gtest/gtest.h>

#include "kivo/graph/negation.hpp"

namespace kivo::graph {
namespace {

TEST(EntityNames, NormalizeMapsFullWidthAndCollapsesSpace) {
  struct Case {
    std::string in, out;
  };
  // Full-width forms U+FF01 to U+FF5E map to ASCII "!" to "~". Wide and no-break spaces count as
  // white space; runs become one space and the ends are trimmed. Letter case is kept.
  const std::vector<Case> cases = {
      {"\u3000\uFF21\uFF43\uFF4D\uFF45\u3000 Works ", "Acme Works"},
      {"  Ada\t\n Lovelace  ", "Ada Lovelace"},
      {"\u00A0Vega\u2003Orion\u205F", "Vega Orion"},
      {"", ""},
      {"   ", ""},
      {"\uFF01\uFF5E", "!~"},
      {"McKinsey & Co", "McKinsey & Co"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_entity_name(c.in), c.out) << c.in;
}

TEST(EntityNames, Plausibility) {
  const std::string hundred(100, 'x');
  // Thirteen one-letter words are only 26 characters long, so this row fails on the word count and
  // not on the length.
  std::string thirteen;
  for (int i = 0; i < 13; ++i) thirteen += "a ";
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "a ";
  struct Case {
    std::string in;
    bool plausible;
  };
  // The length limit of 100 applies after trimming. Some rules need three words: "Vega said" and
  // "3 of" pass, while "Vega said hello" and "3 of them" don't. A number spelled out as "Three" is
  // accepted.
  const std::vector<Case> cases = {
      {"", false},
      {"    ", false},
      {hundred, true},
      {hundred + "x", false},
      {"  " + hundred + "  ", true},
      {thirteen, false},
      {twelve, true},
      {"Vega said", true},
      {"Vega said hello", false},
      {"Vega Said Hello", false},
      {"3 of them", false},
      {"Three of them", true},
      {"3 of", true},
      {"- - -", true},
      {"The team, which became big", false},
      {"Bank of America", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plausible_entity_name(c.in), c.plausible) << c.in;
}

TEST(EntityNames, NameLikeWords) {
  struct Case {
    std::string in;
    bool found;
  };
  const std::vector<Case> cases = {
      {"the meeting went well", false},
      {"Met with anna", false},
      {"we met Vega", true},
      {"yes I'm here", false},
      {"yes I\u2019m here", false},
      {"so I think", false},
      {"version 2", true},
      {"ask the IT desk", true},
      {"Vega: ok thanks", false},
      {"Dr Vega Orion: ok", true},
      {"done . Vega", true},
      {"done. Vega", false},
      {"really? Yes", false},
      {"first line\nSecond line", false},
      {"first line\r\nSecond line\r\n", false},
      {"", false},
      {"\"Vega\" said it", false},
      {"they said \"Vega\"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_name_like_word(c.in), c.found) << c.in;
}

TEST(EntityNames, OrgWordsAndSuffixes) {
  // The word must already be in lower case. Trailing full stops and commas are ignored, and
  // nothing but punctuation is not a word.
  EXPECT_TRUE(is_org_word("inc."));
  EXPECT_TRUE(is_org_word("corp,"));
  EXPECT_TRUE(is_org_word("公司"));
  EXPECT_FALSE(is_org_word("Inc"));
  EXPECT_FALSE(is_org_word(",."));
  EXPECT_FALSE(is_org_word(""));

  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The result is lowercased and loses one word at either end plus one space, so "Acme  Corp"
  // keeps a trailing space and "Acme, Inc." its comma. CJK suffixes also come off without a space.
  // No result means that nothing was stripped or that no usable name was left.
  const std::vector<Case> cases = {
      {"Acme Corp", "acme"},       {"Corp Acme", "acme"},  {"Acme Inc.", "acme"},        {"Acme, Inc.", "acme,"},
      {"Team Corp", std::nullopt}, {"Corp", std::nullopt}, {"Acme  Corp", "acme "},      {"公司", std::nullopt},
      {"华为 集团", "华为"},       {"华为集团", "华为"},   {"Project Apollo", "apollo"}, {"Apollo", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_org_suffix(c.in), c.out) << c.in;
}

TEST(EntityNames, Variants) {
  using V = std::vector<std::string>;
  // The name comes first, then each of four words after and before it: 1 + 4 * 2 = 9 entries, in a
  // fixed order.
  EXPECT_EQ(name_variants("Apollo"), (V{"apollo", "apollo project", "project apollo", "apollo corp", "corp apollo",
                                        "apollo inc", "inc apollo", "apollo team", "team apollo"}));
  // The lowercased name is first and never repeated.
  EXPECT_EQ(name_variants("Apollo Project"),
            (V{"apollo project", "apollo", "project apollo", "apollo corp", "corp apollo", "apollo inc", "inc apollo",
               "apollo team", "team apollo"}));
  // CJK words are only appended, without a space, so the list is the full name, the stripped name
  // and four compounds.
  EXPECT_EQ(name_variants("华为集团"), (V{"华为集团", "华为", "华为项目", "华为公司", "华为部门", "华为团队"}));
}

TEST(EntityNames, TypeKeys) {
  using T = TypeAgreement;
  // Project, product and organization may stand for one another, as in the pairs here. A missing
  // key agrees with any other, and the comparison is case-sensitive.
  EXPECT_EQ(compare_entity_type_keys("organization", "product"), T::interchangeable);
  EXPECT_EQ(compare_entity_type_keys("project", "organization"), T::interchangeable);
  EXPECT_EQ(compare_entity_type_keys("person", "organization"), T::different);
  EXPECT_EQ(compare_entity_type_keys(std::nullopt, "person"), T::same);
  EXPECT_EQ(compare_entity_type_keys("person", std::nullopt), T::same);
  EXPECT_EQ(compare_entity_type_keys("person", "person"), T::same);
  EXPECT_EQ(compare_entity_type_keys("Organization", "product"), T::different);
  // Pins the number itself, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(T::different), 2);
}

TEST(EntityNames, OntologyKeys) {
  EXPECT_EQ(check_ontology_key("works_at"), std::nullopt);
  EXPECT_EQ(check_ontology_key(std::string(40, 'a')), std::nullopt);
  for (const std::string& bad : {std::string(), std::string(41, 'a'), std::string("Works_at"), std::string("works-at"),
                                 std::string("caf\u00e9")}) {
    // A bad key is handed back as the result. For the empty key that is an optional holding an
    // empty string, which differs from nullopt.
    EXPECT_EQ(check_ontology_key(bad), bad) << bad;
  }

  struct Case {
    std::string label, key;
  };
  // A capital after a lowercase letter or digit starts a new word, but a run of capitals doesn't
  // split. Other characters collapse into one underscore, with none at the ends. Keys are cut at
  // whole words to 40 characters: 38 + "_b" is exactly 40 and stays, 38 + "_bb" would be 41 and
  // loses the word, and a first word of 41 leaves nothing.
  const std::vector<Case> cases = {
      {"Reports To", "reports_to"},
      {"reportsTo", "reports_to"},
      {"Café owner", "caf_owner"},
      {"?!--", ""},
      {"GPSUnit", "gpsunit"},
      {"q3Plan", "q3_plan"},
      {std::string(41, 'a') + " b", ""},
      {std::string(38, 'a') + " b c", std::string(38, 'a') + "_b"},
      {std::string(38, 'a') + " bb c", std::string(38, 'a')},
      {"人员 team", "team"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_key_from_label(c.label), c.key) << c.label;
    // An empty key means that the label gave nothing usable, and check_ontology_key would refuse
    // it.
    if (!c.key.empty()) {
      EXPECT_EQ(check_ontology_key(c.key), std::nullopt);
    }
  }
}

TEST(NegationWords, CountsWholeLowerCaseWords) {
  using W = std::vector<std::string>;
  // Repeats count each time. Matching is on the exact word, so " no" with its space doesn't count
  // further down.
  EXPECT_EQ(count_negation_words(W{"no", "not", "never", "no"}), 4u);
  EXPECT_EQ(count_negation_words(W{"No", "NOT"}), 0u);
  EXPECT_EQ(count_negation_words(W{"nothing", "nowhere", "neither", "nobody", "cannot"}), 5u);
  EXPECT_EQ(count_negation_words(W{"knot", "note", "nonetheless", "don't"}), 0u);
  EXPECT_EQ(count_negation_words(W{"nor", "none", " no"}), 2u);
  EXPECT_EQ(count_negation_words(W{}), 0u);
}

}  // namespace
}  // namespace kivo::graph
