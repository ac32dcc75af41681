/*
 * Brings entity names to comparable forms and judges whether a text can be or contain a name. Text
 * is walked by code point through uni::next but cut by byte offset, and the pieces are views, so
 * the string behind them must outlive them. Suffix handling works on lower-cased text:
 * strip_org_suffix finds the bare name, and name_variants builds candidate spellings from it. The
 * key helpers share a limit of 40 bytes, and make_key_from_label takes its words from
 * split_name_words. No state is kept between calls.
 */
#include <algorithm>
#include <array>

#include "kivo/graph/names.hpp"
#include "kivo/graph/phrases.hpp"

#include "unicode.hpp"

namespace kivo::graph {

namespace {

// name_variants builds from this list, while is_org_word spells out the same four words itself, so
// a new suffix has to be entered in both places.
constexpr std::array<std::string_view, 4> kLatinSuffixes = {"project", "corp", "inc", "team"};
constexpr std::array<std::string_view, 5> kCjkSuffixes = {"项目", "公司", "集团", "部门", "团队"};

constexpr std::array<std::string_view, 20> kSentenceVerbs = {"is",   "was",  "are",  "has",   "had",    "did",   "were",
                                                             "have", "will", "said", "says",  "went",   "came",  "does",
                                                             "gave", "took", "made", "would", "showed", "became"};

// Splits at runs of white space, dropping empty pieces.
std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < s.size();) {
    // uni::next moves pos past the character, so its first byte is kept here; a piece then ends
    // before the white space, however many bytes that takes.
    const std::size_t here = pos;
    const char32_t c = uni::next(s, pos);
    if (uni::is_white_space(c)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// The word with every non-alphanumeric character stripped from both ends.
std::string_view alnum_core(std::string_view word) {
  // These opposite starting values make a word without alphanumeric characters come out empty.
  // Marks inside the word stay: "(Bob's)," gives "Bob's".
  std::size_t begin = word.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < word.size();) {
    const std::size_t here = pos;
    if (uni::is_alphanumeric(uni::next(word, pos))) {
      begin = std::min(begin, here);
      end = pos;
    }
  }
  if (begin >= end) return {};
  return word.substr(begin, end - begin);
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string join(const std::vector<std::string_view>& pieces, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out.push_back(' ');
    out += pieces[i];
  }
  return out;
}

bool has_cjk_ideograph(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = uni::next(s, pos);
    // Kana and Hangul lie outside this range, so a name written only in them takes the Latin
    // branch of name_variants.
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
  }
  return false;
}

// "I", "I'..." or (at least 4 bytes) "I’...": forms of the pronoun, never a name.
bool is_pronoun_i(std::string_view core) {
  if (core == "I") return true;
  if (core.starts_with("I'")) return true;
  return core.size() >= 4 && core.starts_with("I\u2019");
}

}  // namespace

std::string normalize_entity_name(std::string_view name) {
  std::string mapped;
  mapped.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t c = uni::next(name, pos);
    if (c == 0x3000) {
      c = U' ';
    } else if (c >= 0xFF01 && c <= 0xFF5E) {
      // Full-width forms sit 0xFEE0 above their ASCII counterparts: U+FF21 becomes U+0041, "A".
      c -= 0xFEE0;
    }
    uni::append(mapped, c);
  }
  std::string out;
  out.reserve(mapped.size());
  // The pieces look into mapped, so the result needs a string of its own. Joining them with one
  // space also drops white space at both ends; letter case is kept.
  for (const auto piece : split_white(mapped)) {
    if (!out.empty()) out.push_back(' ');
    out += piece;
  }
  return out;
}

bool is_plausible_entity_name(std::string_view name) {
  const std::string_view trimmed = uni::trim(name);
  if (trimmed.empty()) return false;
  if (uni::scalar_count(trimmed) > 100) return false;
  std::vector<std::string> words;
  // A piece made of punctuation alone becomes an empty word but still counts, so "a - b" has three
  // words.
  for (const auto piece : split_white(trimmed)) words.push_back(uni::lower(alnum_core(piece)));
  if (words.size() > 12) return false;
  // The sentence checks start at three words, so "Made Simple" passes although "made" is in the
  // verb list.
  if (words.size() >= 3) {
    for (const auto& w : words) {
      if (std::find(kSentenceVerbs.begin(), kSentenceVerbs.end(), w) != kSentenceVerbs.end()) return false;
    }
    const auto& first = words[0];
    // Turns away counts such as "3 of 10". The empty check is needed because all_of is true for an
    // empty range.
    if (words[1] == "of" && !first.empty() &&
        std::all_of(first.begin(), first.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      return false;
    }
  }
  return true;
}

bool has_name_like_word(std::string_view text) {
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t nl = text.find('\n', line_start);
    std::string_view line =
        text.substr(line_start, nl == std::string_view::npos ? std::string_view::npos : nl - line_start);
    line_start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    const std::size_t colon = line.find(':');
    // A label of at most 12 bytes without a space, such as "Alice:", is cut off so that it does
    // not count as a name itself.
    if (colon != std::string_view::npos && colon < 13 && line.substr(0, colon).find(' ') == std::string_view::npos) {
      line.remove_prefix(colon + 1);
    }

    bool at_sentence_start = true;
    for (const auto word : split_white(line)) {
      const std::string_view core = alnum_core(word);
      if (core.empty()) continue;
      bool digit = false;
      bool lower = false;
      std::size_t letters = 0;
      for (std::size_t pos = 0; pos < core.size();) {
        const char32_t c = uni::next(core, pos);
        if (c >= '0' && c <= '9') digit = true;
        if (uni::is_alphabetic(c)) ++letters;
        if (uni::is_lowercase(c)) lower = true;
      }
      if (digit) return true;
      // An all-capitals word such as "NASA" counts even at the start of a sentence.
      if (letters >= 2 && !lower) return true;
      std::size_t first_pos = 0;
      const char32_t first = uni::next(core, first_pos);
      if (uni::is_uppercase(first) && !at_sentence_start && !is_pronoun_i(core)) return true;
      // The raw word is examined because alnum_core has stripped the closing mark. In "Done. Bob
      // left" both capitals open a sentence, so the line has no name-like word; "Ask Bob" has one.
      const char last = word.back();
      at_sentence_start = last == '.' || last == '!' || last == '?';
    }
  }
  return false;
}

bool is_org_word(std::string_view word) {
  // CJK words must match exactly, while the Latin ones may carry trailing commas and full stops:
  // "inc.," is read as "inc". The word must already be in lower case.
  if (std::find(kCjkSuffixes.begin(), kCjkSuffixes.end(), word) != kCjkSuffixes.end()) return true;
  while (!word.empty() && (word.back() == ',' || word.back() == '.')) word.remove_suffix(1);
  if (word.empty()) return false;
  return word == "inc" || word == "corp" || word == "team" || word == "project";
}

// Yields the lower-cased name with one organization word removed, or nullopt if none can go. CJK
// suffixes may be attached directly and are tried first; then the last space-separated piece, then
// the first. "Acme Inc." gives "acme", "Project Apollo" gives "apollo", and "acme corp inc" loses
// only "inc".
std::optional<std::string> strip_org_suffix(std::string_view name) {
  const std::string lower = uni::lower(name);
  for (const auto suffix : kCjkSuffixes) {
    if (!ends_with(lower, suffix)) continue;
    const std::string_view rest = uni::trim_end(std::string_view(lower).substr(0, lower.size() - suffix.size()));
    // A remainder that is itself an organization word is refused: "项目团队" would leave just "项目", so
    // it stays whole.
    if (!rest.empty() && !is_org_word(rest)) return std::string(rest);
  }
  std::vector<std::string_view> pieces;
  std::string_view sv = lower;
  for (std::size_t start = 0;;) {
    // Unlike split_white, this cuts at each single space, so a run of spaces gives empty pieces;
    // names from normalize_entity_name have no such runs.
    const std::size_t sp = sv.find(' ', start);
    if (sp == std::string_view::npos) {
      pieces.push_back(sv.substr(start));
      break;
    }
    pieces.push_back(sv.substr(start, sp - start));
    start = sp + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  if (is_org_word(pieces.back())) {
    std::string rest = join(pieces, 0, pieces.size() - 1);
    if (!is_org_word(rest)) return rest;
  }
  if (is_org_word(pieces.front())) {
    std::string rest = join(pieces, 1, pieces.size());
    if (!is_org_word(rest)) return rest;
  }
  return std::nullopt;
}

// The lower-cased name comes first, then the bare name, then the bare name with each suffix,
// duplicates dropped. "Acme Corp" gives "acme corp", "acme", "acme project", "project acme", "corp
// acme" and so on, nine in all.
std::vector<std::string> name_variants(std::string_view name) {
  std::string lower = uni::lower(name);
  std::string base = strip_org_suffix(name).value_or(lower);
  std::vector<std::string> out;
  auto push = [&out](std::string s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };
  push(lower);
  push(base);
  if (has_cjk_ideograph(base)) {
    for (const auto suffix : kCjkSuffixes) push(base + std::string(suffix));
  } else {
    for (const auto suffix : kLatinSuffixes) {
      push(base + " " + std::string(suffix));
      push(std::string(suffix) + " " + base);
    }
  }
  return out;
}

TypeAgreement compare_entity_type_keys(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // An unknown type is no evidence against a match, so it counts as agreement.
  if (!a || !b) return TypeAgreement::same;
  if (*a == *b) return TypeAgreement::same;
  auto swappable = [](const std::string& k) { return k == "organization" || k == "project" || k == "product"; };
  if (swappable(*a) && swappable(*b)) return TypeAgreement::interchangeable;
  return TypeAgreement::different;
}

std::optional<std::string> check_ontology_key(std::string_view key) {
  const bool ok = !key.empty() && key.size() <= 40 && std::all_of(key.begin(), key.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
  });
  if (ok) return std::nullopt;
  // The rejected key itself is the result, so an empty key gives a present but empty string; test
  // for presence, not for content.
  return std::string(key);
}

std::string make_key_from_label(std::string_view label) {
  std::string key;
  bool first = true;
  for (const auto& word : split_name_words(label)) {
    std::string kept;
    for (const char ch : word) {
      if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) kept.push_back(ch);
    }
    if (kept.empty()) continue;
    if (first) {
      if (kept.size() > 40) break;
      key = kept;
      first = false;
    } else {
      // The key ends at a whole word: 35 bytes plus "_" and 4 more fit exactly, 5 do not. Later,
      // shorter words are not tried. A first word over 40 bytes, or a label without ASCII letters
      // and digits, gives an empty key, which check_ontology_key rejects.
      if (key.size() + 1 + kept.size() > 40) break;
      key += '_';
      key += kept;
    }
  }
  return key;
}

}  // namespace kivo::graph
