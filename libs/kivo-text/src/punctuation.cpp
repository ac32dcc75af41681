#include <algorithm>
#include <array>
#include <bit>
#include <unordered_map>

#include "kivo/core/log.hpp"
#include "kivo/text/stages.hpp"

#include "words.hpp"

namespace kivo::text {

namespace {

constexpr std::string_view kTarget = "kivo_text::punctuation";

enum class PhraseKind : std::uint8_t { mark, brk, open_quote, close_quote };

struct Phrase {
  std::vector<std::string_view> words;
  std::string_view written;
  PhraseKind kind;
};

const std::vector<Phrase>& phrase_table() {
  static const std::vector<Phrase> t{
      {{"exclamation", "point"}, "!", PhraseKind::mark},
      {{"question", "mark"}, "?", PhraseKind::mark},
      {{"new", "paragraph"}, "\n\n", PhraseKind::brk},
      {{"new", "line"}, "\n", PhraseKind::brk},
      {{"open", "quote"}, "\"", PhraseKind::open_quote},
      {{"close", "quote"}, "\"", PhraseKind::close_quote},
      {{"period"}, ".", PhraseKind::mark},
      {{"comma"}, ",", PhraseKind::mark},
      {{"colon"}, ":", PhraseKind::mark},
      {{"semicolon"}, ";", PhraseKind::mark},
  };
  return t;
}

constexpr std::array<std::string_view, 18> kEscapeWords{"a",     "an",    "my",    "the",   "his",   "her",
                                                        "its",   "our",   "this",  "that",  "your",  "word",
                                                        "these", "those", "their", "whose", "words", "literal"};

bool is_line_break(char32_t c) {
  return c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_clause_mark(char32_t c) {
  return c == '.' || c == ',' || c == ':' || c == ';' || c == '!' || c == '?' || c == 0x2026;
}

bool same_line_space(std::string_view gap) {
  if (gap.empty()) return false;
  for (std::size_t i = 0; i < gap.size();) {
    const char32_t c = uni::next(gap, i);
    if (!uni::is_white_space(c) || is_line_break(c)) return false;
  }
  return true;
}

std::string_view strip_leading_clause_marks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_clause_mark(uni::next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

// Removes trailing characters of `out` while `pred` holds for them.
template <class Pred>
void pop_back_while(std::string& out, Pred pred) {
  while (!out.empty()) {
    std::size_t p = out.size();
    const char32_t c = uni::prev(out, p);
    if (!pred(c)) break;
    out.resize(p);
  }
}

}  // namespace

CoreResult<std::string> SpokenPunctuationStage::apply(std::string_view text, const FormatContext& ctx) const {
  if (detail::all_white(text)) return std::string();
  if (phrases_ == 0) return std::string(text);
  const detail::Split sp = detail::split_words(text);
  const std::size_t n = sp.words.size();
  const auto& table = phrase_table();

  // The first enabled row matching at word i: its index and length.
  // The rows by their first word, each list in table order.
  static const auto by_first = [] {
    std::unordered_map<std::string_view, std::vector<std::size_t>> m;
    const auto& rows = phrase_table();
    for (std::size_t r = 0; r < rows.size(); ++r) m[rows[r].words.front()].push_back(r);
    return m;
  }();
  auto match_at = [&](std::size_t i) -> std::optional<std::size_t> {
    if (i >= n) return std::nullopt;
    const auto candidates = by_first.find(sp.forms[i]);
    if (candidates == by_first.end()) return std::nullopt;
    for (const std::size_t r : candidates->second) {
      if (!(phrases_ & (1u << r))) continue;
      const auto& words = table[r].words;
      if (i + words.size() > n) continue;
      bool ok = true;
      for (std::size_t j = 0; j < words.size() && ok; ++j) {
        if (sp.forms[i + j] != words[j]) ok = false;
        if (ok && j > 0 && !same_line_space(sp.gaps[i + j])) ok = false;
      }
      if (ok) return r;
    }
    return std::nullopt;
  };
  auto escaped = [&](std::size_t i) {
    return i > 0 && same_line_space(sp.gaps[i]) &&
           std::find(kEscapeWords.begin(), kEscapeWords.end(), sp.forms[i - 1]) != kEscapeWords.end();
  };
  auto white_not_break = [](char32_t c) { return uni::is_white_space(c) && !is_line_break(c); };

  std::string out;
  out.reserve(text.size());
  std::string_view pending = sp.gaps[0];
  bool after_phrase = false, drop_gap_spaces = false;
  std::size_t converted = 0, escapes = 0;
  auto write_pending = [&] {
    if (!drop_gap_spaces) {
      out.append(pending);
      return;
    }
    for (std::size_t i = 0; i < pending.size();) {
      const std::size_t s = i;
      if (!uni::is_white_space(uni::next(pending, i))) out.append(pending.substr(s, i - s));
    }
  };

  for (std::size_t i = 0; i < n;) {
    if (literal_escape_ && sp.forms[i] == "literal" && same_line_space(sp.gaps[i + 1]) && !escaped(i)) {
      if (auto r = match_at(i + 1)) {
        const std::size_t k = table[*r].words.size();
        write_pending();
        for (std::size_t j = i + 1; j <= i + k; ++j) {
          if (j > i + 1) out.append(sp.gaps[j]);
          out.append(sp.words[j]);
        }
        pending = sp.gaps[i + k + 1];
        after_phrase = drop_gap_spaces = false;
        ++escapes;
        i += k + 1;
        continue;
      }
    }
    if (auto r = match_at(i); r && !escaped(i)) {
      const Phrase& ph = table[*r];
      const bool was_blank = detail::all_white(pending);
      write_pending();
      i += ph.words.size();
      const std::string_view after = sp.gaps[i];
      switch (ph.kind) {
        case PhraseKind::mark:
          if (after_phrase && was_blank)
            pop_back_while(out, white_not_break);
          else
            pop_back_while(out, [&](char32_t c) { return is_clause_mark(c) || white_not_break(c); });
          out.append(ph.written);
          pending = strip_leading_clause_marks(after);
          drop_gap_spaces = false;
          break;
        case PhraseKind::brk:
          pop_back_while(out, white_not_break);
          out.append(ph.written);
          pending = strip_leading_clause_marks(after);
          drop_gap_spaces = true;
          break;
        case PhraseKind::open_quote:
          out.append(ph.written);
          pending = strip_leading_clause_marks(after);
          drop_gap_spaces = true;
          break;
        case PhraseKind::close_quote:
          pop_back_while(out, white_not_break);
          out.append(ph.written);
          pending = after;
          drop_gap_spaces = false;
          break;
      }
      after_phrase = true;
      ++converted;
      continue;
    }
    write_pending();
    out.append(sp.words[i]);
    pending = sp.gaps[i + 1];
    after_phrase = drop_gap_spaces = false;
    ++i;
  }
  write_pending();

  if (converted == 0 && escapes == 0) return std::string(text);
  if (detail::all_white(out)) out.clear();
  if (log::enabled(log::Level::debug, kTarget))
    log::debug("spoken punctuation applied",
               {{"correlation_id", ctx.correlation_id ? std::string_view(*ctx.correlation_id) : std::string_view("-")},
                {"phrases_enabled", std::popcount(phrases_)},
                {"converted", converted},
                {"escaped", escapes},
                {"chars_in", uni::scalar_count(text)},
                {"chars_out", uni::scalar_count(out)}},
               kTarget);
  return out;
}

}  // namespace kivo::text
