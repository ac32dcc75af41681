#pragma once
// Internal: the token model of the code stage. A leading run of Unicode white space, then tokens
// (runs of characters that are not ASCII white space) each followed by its gap of ASCII white space.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kivo/text/unicode.hpp"

namespace kivo::text::code {

inline bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct Token {
  std::string_view text;
  std::string_view gap;
  bool word = false;      // begins with an ASCII letter/digit and its tail holds none
  std::string_view core;  // leading ASCII letters and digits
  std::string_view tail;  // the rest
  std::string_view form;  // core in ASCII lower case (words only), kept by the Tokens
  bool has_tail() const { return !tail.empty(); }
};

struct Tokens {
  Tokens() = default;
  Tokens(Tokens&&) = default;
  Tokens(const Tokens&) = delete;  // the forms point into this object's `lower`
  std::string_view lead;
  std::vector<Token> list;
  std::vector<char> lower;  // the text in ASCII lower case, which the forms are slices of
};

inline Tokens tokenize(std::string_view s) {
  Tokens t;
  t.lower.resize(s.size());
  std::transform(s.begin(), s.end(), t.lower.begin(), ascii_lower);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!uni::is_white_space(uni::next(s, j))) break;
    i = j;
  }
  t.lead = s.substr(0, i);
  // At most one token more than there are gaps.
  t.list.reserve(1 + static_cast<std::size_t>(std::count_if(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(),
                                                            [](char c) { return ascii_space(c); })));
  while (i < s.size()) {
    std::size_t e = i;
    while (e < s.size() && !ascii_space(s[e])) ++e;
    std::size_t g = e;
    while (g < s.size() && ascii_space(s[g])) ++g;
    Token& tok = t.list.emplace_back();
    tok.text = s.substr(i, e - i);
    tok.gap = s.substr(e, g - e);
    std::size_t c = 0;
    while (c < tok.text.size() && ascii_alnum(tok.text[c])) ++c;
    tok.core = tok.text.substr(0, c);
    tok.tail = tok.text.substr(c);
    tok.word = c > 0 && std::none_of(tok.tail.begin(), tok.tail.end(), ascii_alnum);
    if (tok.word) tok.form = std::string_view(t.lower.data() + i, c);
    i = g;
  }
  return t;
}

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

inline constexpr std::array<std::string_view, 50> kDeterminers{
    "a",    "an",    "the",   "this",  "that",    "these", "those", "my",   "your",  "his",
    "her",  "its",   "our",   "their", "whose",   "word",  "words", "no",   "some",  "any",
    "each", "every", "few",   "many",  "several", "both",  "one",   "two",  "three", "four",
    "five", "six",   "seven", "eight", "nine",    "ten",   "to",    "of",   "in",    "on",
    "at",   "by",    "for",   "with",  "from",    "into",  "about", "over", "under", "through"};

inline bool is_determiner(const Token& t) {
  static const std::unordered_set<std::string_view> set(kDeterminers.begin(), kDeterminers.end());
  return t.word && set.contains(t.form);
}

struct SymbolRow {
  std::vector<std::string_view> words;
  std::string_view symbol;
};
const std::vector<SymbolRow>& symbol_rows();
// The first symbol row matching the word forms from token k on: its index, or -1.
int symbol_row_at(const std::vector<Token>& toks, std::size_t k);

}  // namespace kivo::text::code
