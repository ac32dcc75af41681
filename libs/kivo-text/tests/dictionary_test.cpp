/*
 * Covers the dictionary from its match keys and rule table, through near misses found by sound, to
 * the full correction pass and the picking of new terms. Fixed examples state the expected
 * results, and random dictations then compare DictionaryStage with reference_pass, a plain search
 * that is easier to reason about. The reference takes its rules and index from
 * build_dictionary_rules and build_near_miss_index, so those two rely on the examples for their
 * own checking.
 */
#include "kivo/text/dictionary.hpp"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "kivo/text/unicode.hpp"

namespace kivo::text {
namespace {

TEST(DictionaryKey, MatchKeysAndWords) {
  // U+0130 has a two-character lower case, and the key keeps it unchanged rather than grow.
  EXPECT_EQ(dictionary_match_key("\u0130stanbul"), "\u0130stanbul");
  EXPECT_EQ(dictionary_match_key("ISTANBUL"), "istanbul");
  EXPECT_EQ(dictionary_match_key("\u03a3"), "\u03c3");
  EXPECT_EQ(dictionary_match_key("\u039f\u03a3"), "\u03bf\u03c3");  // no final sigma
  EXPECT_EQ(dictionary_match_key("New York"), dictionary_match_key("NEW YORK"));
  // Keys neither trim nor collapse blanks, so these spellings are different entries.
  EXPECT_NE(dictionary_match_key("new  york"), dictionary_match_key("new york"));
  EXPECT_NE(dictionary_match_key(" new york"), dictionary_match_key("new york"));
  // The key is composed first, so both ways of writing the accent meet in one entry.
  EXPECT_EQ(dictionary_match_key("Cafe\u0301"), dictionary_match_key("caf\u00e9"));
  EXPECT_EQ(dictionary_match_key(""), "");

  // Tab, hyphen, blank and no-break space part words, and runs of them or one at the end make no
  // empty word. A line break does not part words, so "a\nb" stays whole.
  auto words = split_spoken_words("\tNew-York\u00a0 City-");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], U"new");
  EXPECT_EQ(words[2], U"city");
  EXPECT_EQ(split_spoken_words("a\nb").size(), 1u);
}

TEST(DictionaryKey, RuleTableAndBias) {
  // Six pairs give four rules: "- -" holds no words and "off" is disabled. Longer spoken forms
  // come first, so that "new york city" is tried before "new york".
  auto rules = build_dictionary_rules({{"api", "API"},
                                       {"- -", "x"},
                                       {"new york city", "NYC"},
                                       {"new york", "New York"},
                                       {"off", "x", false},
                                       {"abc", "ABC"}});
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0].written, "NYC");
  EXPECT_EQ(rules[0].spoken_length, 13u);
  // The position is the index in the input, with dropped pairs counted: NYC stands at 2 because "-
  // -" took 1.
  EXPECT_EQ(rules[0].position, 2u);
  EXPECT_EQ(rules[1].spoken_length, 8u);
  EXPECT_EQ(rules[2].written, "API");  // equal lengths keep input order
  EXPECT_EQ(rules[3].written, "ABC");
  EXPECT_EQ(rules[3].position, 5u);

  std::vector<DictionaryPair> many;
  for (int i = 0; i < 150; ++i) many.push_back({"w" + std::to_string(i), "W" + std::to_string(i)});
  // Each insert goes to the front, so the final order is gh, gh2, ws, then w0 onwards.
  many.insert(many.begin(), {"ws", "   "});
  many.insert(many.begin(), {"gh2", "github"});
  many.insert(many.begin(), {"gh", "GitHub"});
  // All 3 + 150 pairs become rules, the one with a blank written form included.
  EXPECT_EQ(build_dictionary_rules(many).size(), 153u);
  auto bias = collect_bias_phrases(many);
  // Bias phrases are stricter than rules: "github" repeats "GitHub" apart from case, the blank
  // form is skipped, and the list stops at 100. That makes W0 the second phrase.
  ASSERT_EQ(bias.size(), 100u);
  EXPECT_EQ(bias[0], "GitHub");
  EXPECT_EQ(bias[1], "W0");
}

TEST(NearMiss, PhoneticKeys) {
  // Vowels vanish and similar sounds share a letter, so b and p both give P. Equal neighbours
  // merge even across words: "cat hat" is K, T, then T again, which leaves KT. Digits are kept and
  // do not merge, and "you" has no sound left at all.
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
  // The piece starts with the P the key ends in, so only its T is added.
  append_key_piece(k, "PT");
  EXPECT_EQ(k, "PT");
  EXPECT_TRUE(is_common_word("Project"));
  EXPECT_TRUE(is_common_word("PROJECT"));
  // Case is ignored, but the word must match whole: the plural is not on the list.
  EXPECT_FALSE(is_common_word("projects"));
}

TEST(NearMiss, IndexAndLookup) {
  // Jenkins and Jenkens both sound like XNKNS, and neither gets an entry, since the sound cannot
  // tell which was meant. Jira is not found under XR either, however often it occurs.
  NearMissIndex idx = build_near_miss_index(
      {{"Kubernetes", 12}, {"Grafana", 3}, {"Jira", 50}, {"Jenkins", 5}, {"Jenkens", 4}, {"Postgres", 2}});
  EXPECT_EQ(idx.size(), 3u);
  ASSERT_NE(idx.find("KPRNTS"), nullptr);
  EXPECT_EQ(*idx.find("KRFN"), "Grafana");
  EXPECT_EQ(idx.find("XR"), nullptr);
  EXPECT_EQ(idx.find("XNKNS"), nullptr);
  EXPECT_EQ(lookup_near_miss(idx, {"cooper", "netties"}), "Kubernetes");
  // A term already spelled right returns nothing, as there is nothing to replace; the lower-case
  // spelling below does get corrected.
  EXPECT_EQ(lookup_near_miss(idx, {"Kubernetes"}), std::nullopt);
  EXPECT_EQ(lookup_near_miss(idx, {"kubernetes"}), "Kubernetes");
  EXPECT_EQ(lookup_near_miss(idx, {"graph", "fauna", "now"}), std::nullopt);
  // Four words are more than a lookup takes.
  EXPECT_EQ(lookup_near_miss(idx, {"a", "b", "c", "d"}), std::nullopt);

  // Only the first 200 by occurrences count.
  std::vector<ProfileTerm> terms;
  // The fillers occur 100 times each and fill the 200 places, which leaves Kubernetes, with one
  // occurrence, in place 201.
  for (int i = 0; i < 200; ++i) terms.push_back({"filler" + std::to_string(i) + "x", 100});
  terms.push_back({"Kubernetes", 1});
  EXPECT_EQ(build_near_miss_index(terms).find("KPRNTS"), nullptr);
}

// Corrections are counted per rule and listed in dictionary order, while near misses are listed
// one by one as they come in the text.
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
  // Text already written as wanted is no correction. Separators between the words of a rule are
  // optional, so "newyork" matches, but a letter, digit or underscore touching either end blocks
  // it. In "sequel then github" GitHub is reported first because its pair comes first. "post gres
  // a" is taken whole since the widest window is tried first and the "a" adds no sound.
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
  // Corrections come before near misses in the effects, and only a near miss carries the words
  // that were heard.
  ASSERT_EQ(fx->effects.size(), 2u);
  EXPECT_EQ(fx->effects[0], (FormatEffect{"SQL", std::nullopt, "correction", 1}));
  EXPECT_EQ(fx->effects[1], (FormatEffect{"Kubernetes", std::string("cooper netties"), "near-miss", 1}));

  const DictionaryStage bare = DictionaryStage::from({}, {});
  // With no rules and no terms the text is still composed: e plus U+0301 becomes U+00E9.
  EXPECT_EQ(bare.apply_dictionary("caf\u0065\u0301").text, "caf\u00e9");
}

// The correction pass as first written: at each place every rule of the same first character is
// tried in table order, and every window of up to three words is looked up. The indexed pass is held
// to its output.
DictionaryPassResult reference_pass(const std::vector<DictionaryRule>& rules, const NearMissIndex& index,
                                    std::string_view text) {
  // A line break is not a separator, so no rule or near miss reaches across lines.
  auto is_separator = [](char32_t c) { return c == '\t' || c == ' ' || c == '-' || c == 0xA0; };
  auto is_word_char = [](char32_t c) { return uni::is_alphanumeric(c) || c == '_'; };
  DictionaryPassResult result;
  const std::string normal = uni::nfc(text);
  if (rules.empty() && index.empty()) {
    result.text = normal;
    return result;
  }
  const std::u32string c = uni::decode(normal);
  const std::size_t n = c.size();
  // lower_single maps one character to one, so an index means the same place in lc and c. Rules
  // compare against lc, and output is copied from c.
  std::u32string lc(c);
  for (char32_t& x : lc) x = uni::lower_single(x);
  std::vector<std::uint64_t> hits(rules.size(), 0);
  // Returns the index just past the match. For the words new and york at 0 in "new-york": new ends
  // at 3, the hyphen is skipped to 4, and york ends at 8.
  auto rule_end = [&](const DictionaryRule& r, std::size_t pos) -> std::optional<std::size_t> {
    std::size_t k = pos;
    for (std::size_t wi = 0; wi < r.words.size(); ++wi) {
      if (wi > 0)
        while (k < n && is_separator(c[k])) ++k;
      const std::u32string& w = r.words[wi];
      // k never passes n, so the unsigned subtraction cannot wrap, and the comparison below stays
      // inside lc.
      if (n - k < w.size()) return std::nullopt;
      for (std::size_t j = 0; j < w.size(); ++j)
        if (lc[k + j] != w[j]) return std::nullopt;
      k += w.size();
    }
    // The match must end at a word end, or "newyorker" would be changed.
    if (k < n && is_word_char(c[k])) return std::nullopt;
    return k;
  };
  // First collects the ends of up to three neighbouring words from pos, then looks up the widest
  // window before the narrower ones.
  auto near_miss_at = [&](std::size_t pos) -> std::optional<std::pair<std::size_t, std::string>> {
    std::vector<std::size_t> ends;
    for (std::size_t k = pos;;) {
      std::size_t e = k;
      while (e < n && is_word_char(c[e])) ++e;
      if (e == k) break;
      ends.push_back(e);
      if (e == n || ends.size() == 3) break;
      std::size_t j = e;
      while (j < n && is_separator(c[j])) ++j;
      // Stops when something other than a separator follows the word, such as a comma, or when
      // only separators are left.
      if (j == e || j == n) break;
      k = j;
    }
    // i is unsigned and counts down to 1, so the loop ends without wrapping and does not run at
    // all when no word was found.
    for (std::size_t i = ends.size(); i >= 1; --i) {
      std::vector<std::string> words;
      std::string cur;
      // Words are rebuilt from c, not lc, because the lookup tells a correctly spelled term from a
      // lower-case one.
      for (std::size_t q = pos; q < ends[i - 1]; ++q) {
        if (is_word_char(c[q])) {
          uni::append(cur, c[q]);
        } else if (!cur.empty()) {
          words.push_back(std::move(cur));
          cur.clear();
        }
      }
      if (!cur.empty()) words.push_back(std::move(cur));
      if (auto term = lookup_near_miss(index, words)) return std::pair{ends[i - 1], std::move(*term)};
    }
    return std::nullopt;
  };
  std::string& out = result.text;
  for (std::size_t pos = 0; pos < n;) {
    // Replacements start only at a word start. The test looks at the input and not at the output,
    // so what was written before does not matter.
    if (pos > 0 && is_word_char(c[pos - 1])) {
      uni::append(out, c[pos++]);
      continue;
    }
    bool matched = false;
    // The first rule that fits wins, which makes the longest-first table order part of the result.
    for (std::size_t ri = 0; ri < rules.size() && !matched; ++ri) {
      const DictionaryRule& r = rules[ri];
      if (r.words.front().front() != lc[pos]) continue;
      if (auto k = rule_end(r, pos)) {
        const std::string span = uni::encode(std::u32string_view(c).substr(pos, *k - pos));
        // A span already spelled right is still consumed, so no shorter rule or near miss can
        // touch it, but it is not counted as a hit.
        if (span == r.written) {
          out += span;
        } else {
          out += r.written;
          ++hits[ri];
        }
        pos = *k;
        matched = true;
      }
    }
    if (matched) continue;
    if (!index.empty()) {
      if (auto nm = near_miss_at(pos)) {
        out += nm->second;
        result.near_misses.push_back({uni::encode(std::u32string_view(c).substr(pos, nm->first - pos)), nm->second});
        pos = nm->first;
        continue;
      }
    }
    // Nothing matched here, so one character is copied; the check at the top of the loop then
    // carries the rest of the word through.
    uni::append(out, c[pos++]);
  }
  std::vector<std::size_t> fired;
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (hits[i]) fired.push_back(i);
  // Hits follow the table, longest first, and are sorted back into the order in which the user's
  // pairs came.
  std::sort(fired.begin(), fired.end(),
            [&](std::size_t a, std::size_t b) { return rules[a].position < rules[b].position; });
  for (std::size_t i : fired) result.corrections.push_back({rules[i].written, hits[i]});
  return result;
}

// Random dictations over rules that share first words, prefixes and whole spellings, words with
// punctuation inside, rules beyond ASCII, and near-miss terms: the indexed pass gives exactly the
// text, corrections and near misses of the reference.
TEST(DictionaryStage, IndexedPassMatchesTheReference) {
  // "alpha term" and "alpha  term" split into the same two words, so two rules compete for one
  // place and table order has to settle it. "alphaterm" competes as well, since separators are
  // optional.
  const std::vector<DictionaryPair> pairs{
      {"alpha", "Alpha"},
      {"alpha term", "AlphaTerm"},
      {"alphaterm", "ALPHATERM"},
      {"alpha term two", "A2"},
      {"alphabet", "ABC"},
      {"alpha  term", "dup"},
      {"node.js", "Node.js"},
      {"c++", "C++"},
      {"new-york", "New York"},
      {"caf\u00e9 au lait", "Latte"},
      {"\u00c9cole", "\u00e9cole"},
      {"\u03a3igma", "Sigma"},
      {"a", "A"},
      {"a b c", "ABC3"},
      {"x_y", "XY"},
      {"off rule", "never", false},
      {"term", "Term"},
      {"99 bottles", "99B"},
  };
  const std::vector<ProfileTerm> terms{{"Kubernetes", 12}, {"Grafana", 3},      {"Postgres", 2},
                                       {"Kafka9", 2},      {"Caf\u00e9ine", 2}, {"Nginxa", 1}};
  const std::vector<std::string> vocab{"alpha",      "Alpha",      "term",
                                       "TERM",       "two",        "alphaterm",
                                       "alphabet",   "alphabets",  "node.js",
                                       "node",       "js",         "c++",
                                       "new",        "york",       "caf\u00e9",
                                       "cafe\u0301", "au",         "lait",
                                       "\u00e9cole", "\u00c9COLE", "\u03c3igma",
                                       "a",          "b",          "c",
                                       "x_y",        "x",          "y",
                                       "off",        "rule",       "99",
                                       "bottles",    "cooper",     "netties",
                                       "kubernetes", "Kubernetes", "graph",
                                       "fauna",      "post",       "gres",
                                       "cough",      "ka9",        "kaf",
                                       "ka",         "nine",       "the",
                                       "project",    "engine",     "xa",
                                       "phone",      "ghost",      "\u0663\u0663",
                                       "_",          "__init"};
  // A single blank is listed three times, so it is drawn in 3 of 13 cases and phrases stay whole
  // often enough. The commas, full stops and line breaks must stop a phrase instead.
  const std::vector<std::string> glue{" ", " ", " ", "  ", "\t", "-", "\u00a0", "", ", ", ". ", "\n", "'", "/"};

  // The second run has no rules, so near misses are tested where no correction gets in first.
  for (const bool with_rules : {true, false}) {
    const auto rules = with_rules ? build_dictionary_rules(pairs) : std::vector<DictionaryRule>{};
    const NearMissIndex index = build_near_miss_index(terms);
    const DictionaryStage stage = DictionaryStage::from(with_rules ? pairs : std::vector<DictionaryPair>{}, terms);
    // Fixed seeds, and a generator whose sequence the standard defines, make a failing dictation
    // come back on the next run.
    std::mt19937 rng(with_rules ? 17 : 29);
    std::size_t corrected = 0, near_missed = 0;
    for (int round = 0; round < 600; ++round) {
      std::string text;
      // Gives 0 to 13 tokens, so empty text is among the inputs.
      const int tokens = static_cast<int>(rng() % 14);
      for (int t = 0; t < tokens; ++t) {
        if (t) text += glue[rng() % glue.size()];
        text += vocab[rng() % vocab.size()];
      }
      const auto want = reference_pass(rules, index, text);
      const auto got = stage.apply_dictionary(text);
      // An assertion rather than an expectation: the first difference ends the test and prints the
      // dictation behind it.
      ASSERT_EQ(got.text, want.text) << text;
      ASSERT_EQ(got.corrections, want.corrections) << text;
      ASSERT_EQ(got.near_misses, want.near_misses) << text;
      // Adds 1 for a dictation with at least one correction, so the totals count dictations and
      // not replacements.
      corrected += !want.corrections.empty();
      near_missed += !want.near_misses.empty();
    }
    // The dictations do reach both kinds of replacement.
    if (with_rules) {
      EXPECT_GT(corrected, 100u);
    }
    EXPECT_GT(near_missed, 30u);
  }
}

TEST(TermCandidates, Examples) {
  using V = std::vector<std::string>;
  // A capital on the first word of a sentence proves nothing, so Terraform counts in mid-sentence
  // but not at the start, nor after a full stop or exclamation mark, even behind a bracket.
  // SharePoint passes in first place thanks to the capital inside it. A repeated term is listed
  // once, and the parts of a hyphenated word are judged separately.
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
