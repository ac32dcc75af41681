// The symbols pass: spoken symbol phrases become the symbols themselves.
#include <unordered_map>

#include "kivo/text/code.hpp"

#include "scan.hpp"

namespace kivo::text {

namespace code {

// Matching takes the first row that fits, so a phrase that begins a longer one must stand after it
// in the table. Every row needs at least one word, since symbol_row_at files rows under
// words.front().
const std::vector<SymbolRow>& symbol_rows() {
  static const std::vector<SymbolRow> rows{
      {{"left", "curly", "brace"}, "{"},
      {{"right", "curly", "brace"}, "}"},
      {{"left", "square", "bracket"}, "["},
      {{"right", "square", "bracket"}, "]"},
      {{"open", "curly", "brace"}, "{"},
      {{"close", "curly", "brace"}, "}"},
      {{"fat", "arrow"}, "=>"},
      {{"thin", "arrow"}, "->"},
      {{"triple", "equals"}, "==="},
      {{"double", "equals"}, "=="},
      {{"not", "equals"}, "!="},
      {{"open", "paren"}, "("},
      {{"close", "paren"}, ")"},
      {{"open", "bracket"}, "["},
      {{"close", "bracket"}, "]"},
      {{"open", "brace"}, "{"},
      {{"close", "brace"}, "}"},
      {{"double", "colon"}, "::"},
      {{"double", "pipe"}, "||"},
      {{"double", "ampersand"}, "&&"},
      {{"back", "tick"}, "`"},
      {{"backslash"}, "\\"},
      {{"underscore"}, "_"},
      {{"semicolon"}, ";"},
      {{"ampersand"}, "&"},
      {{"asterisk"}, "*"},
      {{"backtick"}, "`"},
      {{"percent"}, "%"},
      {{"caret"}, "^"},
      {{"tilde"}, "~"},
      {{"dollar"}, "$"},
      {{"arrow"}, "->"},
      {{"colon"}, ":"},
      {{"equals"}, "="},
      {{"pipe"}, "|"},
      {{"bang"}, "!"},
      {{"hash"}, "#"},
      {{"at", "sign"}, "@"},
      {{"plus"}, "+"},
      {{"star"}, "*"},
  };
  return rows;
}

// Returns the index in symbol_rows() of the phrase starting at token k, or -1 when k is past the
// end, the token is not a word or no row fits.
int symbol_row_at(const std::vector<Token>& toks, std::size_t k) {
  // The rows by their first word, each list in table order.
  static const auto by_first = [] {
    std::unordered_map<std::string_view, std::vector<std::size_t>> m;
    const auto& rows = symbol_rows();
    for (std::size_t r = 0; r < rows.size(); ++r) m[rows[r].words.front()].push_back(r);
    return m;
  }();
  if (k >= toks.size() || !toks[k].word) return -1;
  const auto it = by_first.find(toks[k].form);
  if (it == by_first.end()) return -1;
  const auto& rows = symbol_rows();
  for (const std::size_t r : it->second) {
    const auto& words = rows[r].words;
    // A phrase longer than the tokens left is passed over; a shorter row with the same first word
    // can still match.
    if (k + words.size() > toks.size()) continue;
    bool ok = true;
    for (std::size_t j = 1; j < words.size() && ok; ++j) ok = toks[k + j].word && toks[k + j].form == words[j];
    if (ok) return static_cast<int>(r);
  }
  return -1;
}

}  // namespace code

std::string symbols_pass(std::string_view text) {
  using namespace code;
  const Tokens t = tokenize(text);
  const auto& toks = t.list;
  if (toks.empty()) return std::string(text);
  std::string out(t.lead);
  bool changed = false;
  for (std::size_t k = 0; k < toks.size();) {
    if (k > 0 && is_determiner(toks[k - 1])) {
      out.append(toks[k].text).append(toks[k].gap);
      ++k;
      continue;
    }
    const int r = symbol_row_at(toks, k);
    if (r >= 0) {
      const auto& row = symbol_rows()[static_cast<std::size_t>(r)];
      const std::size_t n = row.words.size();
      bool inner_tail = false;
      // A tail on a word before the last blocks the phrase, because only the last word's tail is
      // written after the symbol and an inner one would be lost. The first word is then copied
      // alone and the search resumes at the next token.
      for (std::size_t j = k; j + 1 < k + n; ++j) inner_tail |= toks[j].has_tail();
      if (!inner_tail) {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        // The gap after the phrase is not written and the spaces before it were just removed, so
        // the symbol joins both neighbours: with single spaces, "a double colon b" becomes "a::b".
        out.append(row.symbol).append(toks[k + n - 1].tail);
        changed = true;
        k += n;
        continue;
      }
    }
    out.append(toks[k].text).append(toks[k].gap);
    ++k;
  }
  return changed ? out : std::string(text);
}

}  // namespace kivo::text
