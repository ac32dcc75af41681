// Whether a rewritten transcript line may replace its input.
#include <algorithm>
#include <array>

#include "kivo/llm/polish.hpp"
#include "kivo/text/unicode.hpp"

#include "text_util.hpp"

namespace kivo::llm {
namespace {

constexpr std::array<std::string_view, 34> kNumberWords = {
    "zero",     "one",      "two",      "three",   "four",     "five",     "six",     "seven",   "eight",
    "nine",     "ten",      "eleven",   "twelve",  "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
    "eighteen", "nineteen", "twenty",   "thirty",  "forty",    "fifty",    "sixty",   "seventy", "eighty",
    "ninety",   "hundred",  "thousand", "million", "billion",  "half",     "quarter"};
constexpr std::array<std::string_view, 10> kNegations = {"no",     "not",    "nor",     "none",    "never",
                                                         "nobody", "cannot", "nothing", "nowhere", "neither"};
// Dropped from both lines before their words are compared, so a rewrite may remove or add them
// without using up its allowance.
constexpr std::array<std::string_view, 18> kFillers = {"um",   "uh",   "er",    "ah",       "mm",        "ok",
                                                       "so",   "hmm",  "yep",   "like",     "okay",      "yeah",
                                                       "well", "just", "right", "actually", "basically", "literally"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kFillerPairs = {
    {{"i", "mean"}, {"you", "know"}, {"sort", "of"}, {"kind", "of"}}};
// Words a rewrite may add without being counted as additions, mostly small verbs that complete a
// clipped sentence. "not" can be among them because the negation count is compared earlier.
constexpr std::array<std::string_view, 21> kFreeAdditions = {
    "do",  "is",   "am",   "us",   "to",   "did",   "are",   "has",   "had",    "can",    "not",
    "got", "does", "will", "have", "want", "would", "could", "going", "should", "because"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view w) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

// Unused replacement slots stay empty views, and comparison_words skips them.
struct Informal {
  std::string_view word;
  std::array<std::string_view, 3> replacement;
};
constexpr Informal kInformal[] = {
    {"cuz", {"because"}},       {"cause", {"because"}},    {"'cause", {"because"}},
    {"gonna", {"going", "to"}}, {"wanna", {"want", "to"}}, {"gotta", {"got", "to"}},
    {"kinda", {"kind", "of"}},  {"sorta", {"sort", "of"}}, {"dunno", {"do", "not", "know"}},
};

// One ASCII digit anywhere is enough, so "3rd" and "q4" count as numbers.
bool is_number_word(std::string_view w) {
  return std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }) || among(kNumberWords, w);
}

std::size_t scalars(std::string_view s) { return text::uni::scalar_count(s); }

}  // namespace

std::string_view kept_reason_text(KeptReason reason) {
  switch (reason) {
    case KeptReason::over_budget:
      return "over_budget";
    case KeptReason::non_english:
      return "non_english";
    case KeptReason::already_clean:
      return "already_clean";
    case KeptReason::not_returned:
      return "not_returned";
    case KeptReason::empty:
      return "empty";
    case KeptReason::number_lost:
      return "number_lost";
    case KeptReason::negation_changed:
      return "negation_changed";
    case KeptReason::words_lost:
      return "words_lost";
    case KeptReason::words_added:
      return "words_added";
    case KeptReason::too_short:
      return "too_short";
    case KeptReason::too_long:
      return "too_long";
  }
  // Reached only for a value outside the named enumerators.
  return {};
}

// Reduces text to lower-case words in which contracted and written-out forms compare alike. "Don't
// worry, she's gonna win." becomes do, not, worry, she, going, to, win.
std::vector<std::string> comparison_words(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& piece : split_white_space(text)) {
    const std::string lowered = text::uni::lower_full(piece);
    std::string w;
    for (std::size_t k = 0; k < lowered.size(); ++k) {
      // Folds this three-byte sequence to a plain apostrophe, so the suffix tests below need one
      // form only. The loop's own step supplies the third byte of the advance.
      if (lowered.compare(k, 3, "\xE2\x80\x99") == 0) {
        w.push_back('\'');
        k += 2;
      } else {
        w.push_back(lowered[k]);
      }
    }
    // Trim everything that is neither alphanumeric nor an apostrophe from both ends.
    std::size_t b = 0, e = w.size();
    auto keep = [](char32_t c) { return c == U'\'' || text::uni::is_alphanumeric(c); };
    // Works by whole code points: `i` runs ahead, and `b` follows only once the character is known
    // to be dropped, so no UTF-8 sequence is cut.
    while (b < e) {
      std::size_t i = b;
      if (keep(text::uni::next(w, i))) break;
      b = i;
    }
    while (e > b) {
      std::size_t i = e;
      if (keep(text::uni::prev(w, i))) break;
      e = i;
    }
    std::string cleaned = w.substr(b, e - b);
    if (cleaned.empty()) continue;
    bool informal = false;
    // Looked up before the suffix rules and while a leading apostrophe is still there, since
    // "'cause" is an entry of its own.
    for (const auto& inf : kInformal) {
      if (cleaned != inf.word) continue;
      for (auto r : inf.replacement)
        if (!r.empty()) out.emplace_back(r);
      informal = true;
      break;
    }
    if (informal) continue;
    if (cleaned.size() >= 3 && cleaned.ends_with("n't")) {
      // A bare "n't" has no stem and gives only "not".
      if (cleaned.size() > 3) out.push_back(cleaned.substr(0, cleaned.size() - 3));
      out.emplace_back("not");
      continue;
    }
    // At most one ending is removed, and possessives go the same way as contractions: "anna's" and
    // "anna" compare equal.
    if (cleaned.ends_with("'s")) {
      cleaned.resize(cleaned.size() - 2);
    } else if (cleaned.size() >= 3 &&
               (cleaned.ends_with("'ll") || cleaned.ends_with("'re") || cleaned.ends_with("'ve"))) {
      cleaned.resize(cleaned.size() - 3);
    } else if (cleaned.ends_with("'d") || cleaned.ends_with("'m")) {
      cleaned.resize(cleaned.size() - 2);
    }
    // Apostrophes survived the first trim for the sake of the tests above; now quoting ones go, so
    // "'hello'" gives hello. A word made only of apostrophes is skipped.
    std::size_t s = cleaned.find_first_not_of('\'');
    if (s == std::string::npos) continue;
    std::size_t t = cleaned.find_last_not_of('\'');
    out.push_back(cleaned.substr(s, t - s + 1));
  }
  return out;
}

// Returns views into `words`, which has to outlive them. Pairs are tested before single words and
// both halves are dropped: "i mean it" leaves "it". "kinda" goes too, as comparison_words has
// already made it "kind", "of".
std::vector<std::string_view> drop_filler_words(const std::vector<std::string>& words) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i + 1 < words.size()) {
      bool pair = false;
      for (const auto& [a, b] : kFillerPairs) pair = pair || (words[i] == a && words[i + 1] == b);
      if (pair) {
        ++i;
        continue;
      }
    }
    if (among(kFillers, words[i])) continue;
    out.push_back(words[i]);
  }
  return out;
}

// Counts occurrences, not distinct words: "not" twice is two.
std::size_t count_negations(const std::vector<std::string>& words) {
  return static_cast<std::size_t>(
      std::count_if(words.begin(), words.end(), [](const std::string& w) { return among(kNegations, w); }));
}

std::unordered_set<std::string_view> distinct_words(const std::vector<std::string_view>& words) {
  return {words.begin(), words.end()};
}

// Returns nothing when the candidate may replace the input, otherwise the first reason that
// applies; the order of the tests therefore decides which reason is reported.
std::optional<KeptReason> check_polished_line(std::string_view input, std::string_view candidate) {
  const std::string_view cand = trim_unicode_space(candidate);
  if (cand.empty()) return KeptReason::empty;
  const auto in_words = comparison_words(input);
  const auto out_words = comparison_words(cand);
  for (const auto& w : in_words) {
    if (!is_number_word(w)) continue;
    // Compares occurrences, so a number said twice must come back at least twice. Spellings are
    // not equated: "five" rewritten as "5" is number_lost.
    if (std::count(out_words.begin(), out_words.end(), w) < std::count(in_words.begin(), in_words.end(), w))
      return KeptReason::number_lost;
  }
  if (count_negations(in_words) != count_negations(out_words)) return KeptReason::negation_changed;
  const auto in_content = drop_filler_words(in_words);
  const auto out_content = drop_filler_words(out_words);
  const auto I = distinct_words(in_content);
  const auto R = distinct_words(out_content);
  // A tenth of the distinct input words, rounded down: below ten words nothing may be lost or
  // added, 25 words allow two of each.
  const std::size_t allowance = I.size() / 10;
  std::size_t both = 0;
  // Each word adds 0 or 1, so `both` cannot exceed I.size() and the unsigned subtraction below
  // cannot wrap.
  for (auto w : I) both += R.count(w);
  if (I.size() - both > allowance) return KeptReason::words_lost;
  std::size_t added = 0;
  for (auto w : R)
    if (!I.count(w) && !among(kFreeAdditions, w)) ++added;
  if (added > allowance) return KeptReason::words_added;
  const std::size_t in_chars = scalars(trim_unicode_space(input));
  const std::size_t out_chars = scalars(cand);
  // The 5 is added on the left because subtracting it on the right could wrap for short inputs.
  // For 100 characters of input, lengths from 35 to 130 pass both tests.
  if (out_chars + 5 < 2 * in_chars / 5) return KeptReason::too_short;
  if (out_chars > 6 * in_chars / 5 + 10) return KeptReason::too_long;
  return std::nullopt;
}

}  // namespace kivo::llm
