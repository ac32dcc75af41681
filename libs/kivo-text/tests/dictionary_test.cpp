#include "kivo/text/dictionary.hpp"

#include <gtest/gtest.h>

namespace kivo::text {
namespace {

TEST(DictionaryKey, MatchKeysAndWords) {
  EXPECT_EQ(dictionary_match_key("\u0130stanbul"), "\u0130stanbul");
  EXPECT_EQ(dictionary_match_key("ISTANBUL"), "istanbul");
  EXPECT_EQ(dictionary_match_key("\u03a3"), "\u03c3");
  EXPECT_EQ(dictionary_match_key("\u039f\u03a3"), "\u03bf\u03c3");  // no final sigma
  EXPECT_EQ(dictionary_match_key("New York"), dictionary_match_key("NEW YORK"));
  EXPECT_NE(dictionary_match_key("new  york"), dictionary_match_key("new york"));
  EXPECT_NE(dictionary_match_key(" new york"), dictionary_match_key("new york"));
  EXPECT_EQ(dictionary_match_key("Cafe\u0301"), dictionary_match_key("caf\u00e9"));
  EXPECT_EQ(dictionary_match_key(""), "");

  auto words = split_spoken_words("\tNew-York\u00a0 City-");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], U"new");
  EXPECT_EQ(words[2], U"city");
  EXPECT_EQ(split_spoken_words("a\nb").size(), 1u);
}

TEST(DictionaryKey, RuleTableAndBias) {
  auto rules = build_dictionary_rules({{"api", "API"},
                                       {"- -", "x"},
                                       {"new york city", "NYC"},
                                       {"new york", "New York"},
                                       {"off", "x", false},
                                       {"abc", "ABC"}});
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0].written, "NYC");
  EXPECT_EQ(rules[0].spoken_length, 13u);
  EXPECT_EQ(rules[0].position, 2u);
  EXPECT_EQ(rules[1].spoken_length, 8u);
  EXPECT_EQ(rules[2].written, "API");  // equal lengths keep input order
  EXPECT_EQ(rules[3].written, "ABC");
  EXPECT_EQ(rules[3].position, 5u);

  std::vector<DictionaryPair> many;
  for (int i = 0; i < 150; ++i) many.push_back({"w" + std::to_string(i), "W" + std::to_string(i)});
  many.insert(many.begin(), {"ws", "   "});
  many.insert(many.begin(), {"gh2", "github"});
  many.insert(many.begin(), {"gh", "GitHub"});
  EXPECT_EQ(build_dictionary_rules(many).size(), 153u);
  auto bias = collect_bias_phrases(many);
  ASSERT_EQ(bias.size(), 100u);
  EXPECT_EQ(bias[0], "GitHub");
  EXPECT_EQ(bias[1], "W0");
}

TEST(NearMiss, PhoneticKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"Kubernetes", "KPRNTS"}, {"cooper netties", "KPRNTS"},
      {"psychology", "SXLX"},   {"knight", "NT"},
      {"phone", "FN"},          {"ghost", "ST"},
      {"church", "XRX"},        {"city", "ST"},
      {"giant", "XNT"},         {"xerox", "KSRKS"},
      {"finger", "FNR"},        {"papa", "P"},
      {"Nguyen", "N"},          {"you", ""},
      {"k9k", "K9K"},           {"cat hat", "KT"},
      {"butter", "PTR"},        {"wrap", "RP"},
      {"gnome", "N"},           {"x-ray", "KSR"},
      {"Terraform", "TRFRN"},   {"PostgreSQL", "PSTKRSKL"},
      {"GitHub", "XTP"},        {"99", "99"},
      {"caf\u00e9", "KF"},      {"\u0663\u0663", "\u0663\u0663"},
  };
  for (const auto& [in, key] : cases) EXPECT_EQ(phonetic_key(in), key) << in;
  std::string k = "P";
  append_key_piece(k, "PT");
  EXPECT_EQ(k, "PT");
  EXPECT_TRUE(is_common_word("Project"));
  EXPECT_TRUE(is_common_word("PROJECT"));
  EXPECT_FALSE(is_common_word("projects"));
}

TEST(NearMiss, IndexAndLookup) {
  NearMissIndex idx = build_near_miss_index(
      {{"Kubernetes", 12}, {"Grafana", 3}, {"Jira", 50}, {"Jenkins", 5}, {"Jenkens", 4}, {"Postgres", 2}});
  EXPECT_EQ(idx.size(), 3u);
  ASSERT_NE(idx.find("KPRNTS"), nullptr);
  EXPECT_EQ(*idx.find("KRFN"), "Grafana");
  EXPECT_EQ(idx.find("XR"), nullptr);
  EXPECT_EQ(idx.find("XNKNS"), nullptr);
  EXPECT_EQ(lookup_near_miss(idx, {"cooper", "netties"}), "Kubernetes");
  EXPECT_EQ(lookup_near_miss(idx, {"Kubernetes"}), std::nullopt);
  EXPECT_EQ(lookup_near_miss(idx, {"kubernetes"}), "Kubernetes");
  EXPECT_EQ(lookup_near_miss(idx, {"graph", "fauna", "now"}), std::nullopt);
  EXPECT_EQ(lookup_near_miss(idx, {"a", "b", "c", "d"}), std::nullopt);

  // Only the first 200 by occurrences count.
  std::vector<ProfileTerm> terms;
  for (int i = 0; i < 200; ++i) terms.push_back({"filler" + std::to_string(i) + "x", 100});
  terms.push_back({"Kubernetes", 1});
  EXPECT_EQ(build_near_miss_index(terms).find("KPRNTS"), nullptr);
}

struct PassCase {
  std::string in;
  std::string out;
  std::vector<DictionaryCorrection> corrections;
  std::vector<NearMiss> near_misses;
};

TEST(DictionaryStage, CorrectionPass) {
  const std::vector<DictionaryPair> pairs{{"github", "GitHub"},
                                          {"new york", "New York"},
                                          {"new york city", "NYC"},
                                          {"sequel", "SQL"},
                                          {"kubectl", "kubectl"}};
  const DictionaryStage stage = DictionaryStage::from(
      pairs, {{"Kubernetes", 12}, {"Grafana", 3}, {"Postgres", 2}, {"Jenkins", 5}, {"Jenkens", 4}});
  const PassCase cases[] = {
      {"push to github today", "push to GitHub today", {{"GitHub", 1}}, {}},
      {"push to GitHub today", "push to GitHub today", {}, {}},
      {"I left New York City.", "I left NYC.", {{"NYC", 1}}, {}},
      {"new-york and newyork", "New York and New York", {{"New York", 2}}, {}},
      {"newyorker anew york", "newyorker anew york", {}, {}},
      {"github_actions github-actions", "github_actions GitHub-actions", {{"GitHub", 1}}, {}},
      {"Sequel sequel", "SQL SQL", {{"SQL", 2}}, {}},
      {"sequel then github", "SQL then GitHub", {{"GitHub", 1}, {"SQL", 1}}, {}},
      {"Kubectl apply", "kubectl apply", {{"kubectl", 1}}, {}},
      {"we run cooper netties", "we run Kubernetes", {}, {{"cooper netties", "Kubernetes"}}},
      {"kubernetes", "Kubernetes", {}, {{"kubernetes", "Kubernetes"}}},
      {"Kubernetes", "Kubernetes", {}, {}},
      {"open graph fauna now", "open Grafana now", {}, {{"graph fauna", "Grafana"}}},
      {"post gres is fine", "Postgres is fine", {}, {{"post gres", "Postgres"}}},
      {"post gres a lot", "Postgres lot", {}, {{"post gres a", "Postgres"}}},
      {"cooper, netties", "cooper, netties", {}, {}},
      {"the project plan", "the project plan", {}, {}},
      {"", "", {}, {}},
  };
  for (const auto& c : cases) {
    auto r = stage.apply_dictionary(c.in);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.corrections, c.corrections) << c.in;
    EXPECT_EQ(r.near_misses, c.near_misses) << c.in;
  }
  auto fx = stage.apply_with_effects("sequel and cooper netties", FormatContext{});
  ASSERT_TRUE(fx);
  ASSERT_EQ(fx->effects.size(), 2u);
  EXPECT_EQ(fx->effects[0], (FormatEffect{"SQL", std::nullopt, "correction", 1}));
  EXPECT_EQ(fx->effects[1], (FormatEffect{"Kubernetes", std::string("cooper netties"), "near-miss", 1}));

  const DictionaryStage bare = DictionaryStage::from({}, {});
  EXPECT_EQ(bare.apply_dictionary("caf\u0065\u0301").text, "caf\u00e9");
}

TEST(TermCandidates, Examples) {
  using V = std::vector<std::string>;
  const std::pair<const char*, V> cases[] = {
      {"We moved the Terraform state.", {"Terraform"}},
      {"Terraform state moved.", {}},
      {"Ask Sarah about Kubernetes.", {"Kubernetes"}},
      {"SharePoint and PostgreSQL.", {"SharePoint", "PostgreSQL"}},
      {"Push to GitHub", {}},
      {"macOS and iPhone", {}},
      {"The Report is late", {}},
      {"Done. Kubernetes again", {}},
      {"Done! (Kubernetes) again", {}},
      {"we use (Kubernetes) daily", {"Kubernetes"}},
      {"Terraform-Kubernetes", {"Kubernetes"}},
      {"use Kubernetes, then Kubernetes", {"Kubernetes"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(term_candidates(in), want) << in;
}

}  // namespace
}  // namespace kivo::text
