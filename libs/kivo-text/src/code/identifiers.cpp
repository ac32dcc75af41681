// Dictated identifiers: case-style commands ("camel case user name") and known code symbols.
#include <algorithm>
#include <array>
#include <unordered_map>

#include "kivo/text/code.hpp"

#include "scan.hpp"

namespace kivo::text {

namespace {

using code::Token;

// A row holds the command's words in lower case, because they are compared with token forms, and
// the style the command selects.
struct CaseRow {
  std::vector<std::string_view> words;
  IdentifierStyle style;
};

// One shared table: the index in case_style_at keeps pointers to its rows, so it must stay
// unchanged once built.
const std::vector<CaseRow>& case_rows() {
  using S = IdentifierStyle;
  static const std::vector<CaseRow> rows{
      {{"screaming", "snake", "case"}, S::screaming_snake},
      {{"upper", "snake", "case"}, S::screaming_snake},
      {{"upper", "camel", "case"}, S::pascal},
      {{"constant", "case"}, S::screaming_snake},
      {{"pascal", "case"}, S::pascal},
      {{"camel", "case"}, S::camel},
      {{"snake", "case"}, S::snake},
      {{"kebab", "case"}, S::kebab},
      {{"dash", "case"}, S::kebab},
      {{"camelcase"}, S::camel},
      {{"pascalcase"}, S::pascal},
      {{"snakecase"}, S::snake},
      {{"kebabcase"}, S::kebab},
  };
  return rows;
}

// The case-style command starting at token s: the row, or nothing.
const CaseRow* case_style_at(const std::vector<Token>& toks, std::size_t s) {
  // The rows by their first word, each list in table order.
  static const auto by_first = [] {
    // Only "upper" begins two rows, so most lookups test a single candidate, and a token that
    // begins no command costs one hash lookup.
    std::unordered_map<std::string_view, std::vector<const CaseRow*>> m;
    for (const auto& row : case_rows()) m[row.words.front()].push_back(&row);
    return m;
  }();
  const Token& first = toks[s];
  // Punctuation inside the command cancels it: "camel, case" is ordinary text. The loop below asks
  // the same of the later words.
  if (!first.word || first.has_tail()) return nullptr;
  const auto it = by_first.find(first.form);
  if (it == by_first.end()) return nullptr;
  // After a determiner the words are talk about a style, not a command: "the snake case" stays as
  // spoken. The list also holds prepositions such as "to" and "in".
  if (s > 0 && code::is_determiner(toks[s - 1])) return nullptr;
  for (const CaseRow* row : it->second) {
    if (s + row->words.size() > toks.size()) continue;
    bool ok = true;
    for (std::size_t j = 1; j < row->words.size() && ok; ++j) {
      const Token& t = toks[s + j];
      ok = t.word && !t.has_tail() && t.form == row->words[j];
    }
    if (ok) return row;
  }
  return nullptr;
}

// Always returns at least one element, an empty string for empty input, so the constructor below
// can take the front without a check. Two adjacent spaces would give an empty word, which
// identifier_spoken_form never produces.
std::vector<std::string> split_spaces(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == ' ') {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

}  // namespace

// Expects words already in lower case, as token forms are: only first letters are raised here,
// nothing is lowered. "user", "name" gives userName, UserName, user_name, USER_NAME or user-name.
// A word that begins with a digit passes through cap unchanged.
std::string join_identifier(const std::vector<std::string>& words, IdentifierStyle style) {
  std::string out;
  auto cap = [](std::string w) {
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    switch (style) {
      case IdentifierStyle::camel:
        out += i == 0 ? words[i] : cap(words[i]);
        break;
      case IdentifierStyle::pascal:
        out += cap(words[i]);
        break;
      case IdentifierStyle::snake:
      case IdentifierStyle::screaming_snake:
        if (i) out += '_';
        out += words[i];
        break;
      case IdentifierStyle::kebab:
        if (i) out += '-';
        out += words[i];
        break;
    }
  }
  // The screaming style is joined exactly like snake above and raised as a whole here, ASCII
  // letters only.
  if (style == IdentifierStyle::screaming_snake)
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Turns an identifier into the lower-case words a speaker would say, with single spaces and none
// at either end. Word counts, sorting and the symbol index all depend on that exact spacing.
std::string identifier_spoken_form(std::string_view id) {
  std::string out;
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto space = [&] {
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
  };
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (c == ' ' || c == '-' || c == '_') {
      space();
    } else if (code::ascii_alnum(c)) {
      // A capital starts a word after anything but a capital, or when a lower-case letter follows
      // it. The second case splits an acronym from the next word: in XMLHttpRequest the H follows
      // L but precedes t, giving "xml http request". Digits never start a word, so utf8Name gives
      // "utf8 name".
      if (upper(c) && i > 0 && (!upper(id[i - 1]) || (i + 1 < id.size() && lower(id[i + 1])))) space();
      out.push_back(code::ascii_lower(c));
    }
    // every other byte (punctuation, letters outside ASCII) is dropped without a break
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Counts separators, so it is right only for the single-spaced output of identifier_spoken_form.
std::size_t spoken_word_count(std::string_view spoken) {
  if (spoken.empty()) return 0;
  return static_cast<std::size_t>(std::count(spoken.begin(), spoken.end(), ' ')) + 1;
}

// Separators decide before capitals: User_name counts as snake, since it holds a lower-case
// letter. An all-lower-case name without separators has no style and so never equals a requested
// one.
std::optional<IdentifierStyle> identifier_style_of(std::string_view id) {
  auto has = [&](auto pred) { return std::any_of(id.begin(), id.end(), pred); };
  if (id.find('_') != std::string_view::npos)
    return has([](char c) { return c >= 'a' && c <= 'z'; }) ? IdentifierStyle::snake : IdentifierStyle::screaming_snake;
  if (id.find('-') != std::string_view::npos) return IdentifierStyle::kebab;
  if (!has([](char c) { return c >= 'A' && c <= 'Z'; })) return std::nullopt;
  // Reading the first character is valid because the test above found a capital, so the identifier
  // is not empty.
  return (id[0] >= 'A' && id[0] <= 'Z') ? IdentifierStyle::pascal : IdentifierStyle::camel;
}

// The list must arrive in the order make_code_symbols gives it: longest spoken form first, equal
// spoken forms adjacent. match relies on both. Each bucket receives its indices in ascending
// order, which lets a scan stop early.
CodeSymbols::CodeSymbols(std::vector<CodeSymbol> symbols) : list_(std::move(symbols)) {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    max_words_ = std::max(max_words_, list_[i].words);
    spoken_words_.push_back(split_spaces(list_[i].spoken));
    const auto& parts = spoken_words_.back();
    by_first_word_[parts.front()].push_back(i);
    if (parts.size() >= 2)
      by_first_two_words_[parts[0] + ' ' + parts[1]].push_back(i);
    else
      by_only_word_[parts[0]].push_back(i);
  }
}

// Finds the symbol whose spoken form begins w and returns it with the number of words it uses. The
// pointer refers to this object's own list. As longer forms come first, the lowest matching index
// is also the longest match.
std::optional<std::pair<const CodeSymbol*, std::size_t>> CodeSymbols::match(const std::vector<std::string>& w,
                                                                            IdentifierStyle style) const {
  if (w.empty() || list_.empty()) return std::nullopt;
  // The first entry in list order whose spoken words are a prefix of w (and no longer than it), from
  // the two lists where such an entry can be.
  const std::size_t f = std::min(w.size(), max_words_);
  std::optional<std::size_t> first;
  auto scan = [&](const std::vector<std::size_t>& bucket) {
    for (std::size_t i : bucket) {
      // Indices ascend within a bucket, so nothing after this one can beat a match found in the
      // other bucket.
      if (first && i > *first) return;
      const CodeSymbol& s = list_[i];
      if (s.words > f) continue;
      const auto& parts = spoken_words_[i];
      if (parts.size() <= w.size() && std::equal(parts.begin(), parts.end(), w.begin())) {
        first = i;
        return;
      }
    }
  };
  if (w.size() >= 2)
    if (auto it = by_first_two_words_.find(w[0] + ' ' + w[1]); it != by_first_two_words_.end()) scan(it->second);
  if (auto it = by_only_word_.find(w[0]); it != by_only_word_.end()) scan(it->second);
  if (!first) return std::nullopt;
  // Identifiers that share the spoken form sit side by side, for example userName and user_name,
  // both "user name". The run from first to end holds them all.
  std::size_t end = *first + 1;
  while (end < list_.size() && list_[end].spoken == list_[*first].spoken) ++end;
  const std::size_t n = list_[*first].words;
  // A sole candidate wins whatever its style; the requested style only chooses between rivals.
  if (end - *first == 1) return std::pair{&list_[*first], n};
  std::vector<const CodeSymbol*> cands;
  for (std::size_t i = *first; i < end; ++i)
    if (identifier_style_of(list_[i].identifier) == style) cands.push_back(&list_[i]);
  // No rival has the requested style, so weight decides among all of them.
  if (cands.empty())
    for (std::size_t i = *first; i < end; ++i) cands.push_back(&list_[i]);
  if (cands.size() == 1) return std::pair{cands[0], n};
  const CodeSymbol* best = nullptr;
  bool shared = false;
  for (const CodeSymbol* c : cands) {
    if (!best || c->weight > best->weight) {
      best = c;
      shared = false;
    } else if (c->weight == best->weight) {
      shared = true;
    }
  }
  // A tie at the highest weight gives no match, and the words stay as spoken instead of becoming
  // an arbitrary pick. Weights 5, 5, 7 still choose the 7, because a new best clears the flag.
  if (shared) return std::nullopt;
  return std::pair{best, n};
}

// Merges the built-in names with the workspace's and puts them in the order CodeSymbols needs.
CodeSymbols make_code_symbols(const std::vector<WorkspaceSymbol>& workspace) {
  static constexpr std::array<std::string_view, 13> kBuiltIn{
      "useLayoutEffect",   "useImperativeHandle",  "addEventListener",       "removeEventListener",
      "querySelectorAll",  "getElementById",       "getElementsByClassName", "requestAnimationFrame",
      "componentDidMount", "componentWillUnmount", "encodeURIComponent",     "decodeURIComponent",
      "XMLHttpRequest"};
  std::vector<CodeSymbol> list;
  list.reserve(kBuiltIn.size() + workspace.size());
  auto add = [&](std::string_view id, std::uint32_t weight) {
    std::string spoken = identifier_spoken_form(id);
    const std::size_t words = spoken_word_count(spoken);
    // One-word identifiers are left out, or ordinary speech such as "user" would match them.
    if (words < 2) return;
    list.push_back({std::string(id), std::move(spoken), words, weight});
  };
  for (auto id : kBuiltIn) add(id, 1);
  for (const auto& w : workspace) add(w.identifier, w.weight);
  // Equal identifiers become neighbours with the heaviest first, so the unique step keeps the
  // greatest weight. A built-in name also found in the workspace with weight 6 keeps 6, not 1.
  std::stable_sort(list.begin(), list.end(), [](const CodeSymbol& a, const CodeSymbol& b) {
    if (a.identifier != b.identifier) return a.identifier < b.identifier;
    return a.weight > b.weight;
  });
  list.erase(std::unique(list.begin(), list.end(),
                         [](const CodeSymbol& a, const CodeSymbol& b) { return a.identifier == b.identifier; }),
             list.end());
  // This is the order match depends on: more words first, then equal spoken forms together.
  std::stable_sort(list.begin(), list.end(), [](const CodeSymbol& a, const CodeSymbol& b) {
    if (a.words != b.words) return a.words > b.words;
    if (a.spoken != b.spoken) return a.spoken < b.spoken;
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.identifier < b.identifier;
  });
  return CodeSymbols(std::move(list));
}

// Walks the tokens once, trying a style command first, then a known symbol, and otherwise copying
// the token with its gap.
std::string identifiers_pass(std::string_view text, IdentifierStyle style, const CodeSymbols& symbols) {
  const code::Tokens t = code::tokenize(text);
  const auto& toks = t.list;
  if (toks.empty()) return std::string(text);
  std::string out(t.lead);
  bool changed = false;
  for (std::size_t s = 0; s < toks.size();) {
    if (const CaseRow* row = case_style_at(toks, s)) {
      const std::size_t k = row->words.size();
      std::vector<std::string> words;
      std::size_t last = 0;
      bool abandoned = false;
      for (std::size_t c = s + k; c < toks.size(); ++c) {
        const Token& tok = toks[c];
        // These words are left for the later path and symbol passes, so they end the identifier.
        if (!tok.word || tok.form == "slash" || tok.form == "dash" || tok.form == "dot") break;
        if (c != s + k && case_style_at(toks, c)) break;
        if (code::symbol_row_at(toks, c) >= 0) break;
        words.emplace_back(tok.form);
        last = c;
        // A tail, a line break or the end of the text closes the identifier with the current word
        // included. "camel case user name, then" gives "userName, then".
        const bool ended = tok.has_tail() || tok.gap.find('\n') != std::string_view::npos || c + 1 == toks.size();
        if (ended) break;
        // Eight words with no natural end look like running prose, so the command is given up. An
        // eighth word that closes the phrase has already left the loop above.
        if (words.size() == 8) {
          abandoned = true;
          break;
        }
      }
      // Only the command's first word is copied; the scan resumes at the next token, so the rest
      // can still match a symbol.
      if (abandoned || words.size() < 2) {
        out.append(toks[s].text).append(toks[s].gap);
        ++s;
        continue;
      }
      out.append(join_identifier(words, row->style)).append(toks[last].tail).append(toks[last].gap);
      changed = true;
      s = last + 1;
      continue;
    }
    // Only a word that begins some symbol's spoken form can start a match.
    if (toks[s].word && symbols.has_first_word(toks[s].form)) {
      std::vector<std::string> words;
      // Collection stops after a word with a tail, so only the last matched token can carry
      // punctuation, which is put back after the identifier.
      for (std::size_t c = s; c < toks.size() && words.size() < 8; ++c) {
        if (!toks[c].word) break;
        words.emplace_back(toks[c].form);
        if (toks[c].has_tail()) break;
      }
      if (auto m = symbols.match(words, style)) {
        const Token& nth = toks[s + m->second - 1];
        out.append(m->first->identifier).append(nth.tail).append(nth.gap);
        changed = true;
        s += m->second;
        continue;
      }
    }
    out.append(toks[s].text).append(toks[s].gap);
    ++s;
  }
  return changed ? out : std::string(text);
}

}  // namespace kivo::text
