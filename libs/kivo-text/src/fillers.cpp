/*
 * Removes hesitations such as "um" and, in aggressive mode, set-off phrases such as "you know",
 * then mends the punctuation and spacing left around them. FillerStage::apply splits the text into
 * words, comparison forms and gaps, marks words for removal and rebuilds the text from the kept
 * words. Gap i stands before word i and gap n after the last word, so matching and rebuilding both
 * read the gaps on either side of a word. Marking is finished before rebuilding starts, because
 * filler marks are undone when no word would be kept.
 */
#include <algorithm>
#include <array>
#include <unordered_map>

#include <re2/re2.h>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/text/stages.hpp"

#include "words.hpp"

namespace kivo::text {

namespace {

constexpr std::string_view kTarget = "kivo_text::fillers";

// Built on the first call and kept for the life of the process. It accepts one or more "u"
// followed by one or more "h" or "m", so "uuuhm" passes and "hum" does not.
const RE2& hesitation_pattern() {
  static const RE2* re = [] {
    auto* r = new RE2("^u+[hm]+$");
    if (!r->ok()) kivo::panic("the pattern is a compile-time constant");
    return r;
  }();
  return *re;
}

bool is_hesitation(const std::string& form) {
  if (form == "um" || form == "uh" || form == "er" || form == "uhm" || form == "erm") return true;
  // Only a word of a "u" and more can match the pattern.
  return form.size() >= 2 && form[0] == 'u' && RE2::FullMatch(form, hesitation_pattern());
}

constexpr std::array<std::string_view, 13> kPhrases{"you know", "i mean",    "like",     "so",   "well",
                                                    "right",    "okay",      "ok",       "yeah", "hmm",
                                                    "actually", "basically", "literally"};

// What may set a filler phrase off from its neighbours. Besides the sentence marks below, that
// covers the comma, the line feed and the en and em dashes.
bool is_boundary_char(char32_t c) {
  switch (c) {
    case '\n':
    case '!':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
    case 0x2013:
    case 0x2014:
    case 0x2026:
      return true;
    default:
      return false;
  }
}

bool is_sentence_mark(char32_t c) { return c == '.' || c == '!' || c == '?' || c == ':' || c == ';' || c == 0x2026; }

bool has_boundary(std::string_view gap) {
  for (std::size_t i = 0; i < gap.size();)
    if (is_boundary_char(uni::next(gap, i))) return true;
  return false;
}

// Drops commas and all white space, so ", ." becomes ".". Line feeds go too, which is why apply
// counts them separately with line_feeds.
std::string squeezed(std::string_view gap) {
  std::string out;
  for (std::size_t i = 0; i < gap.size();) {
    const std::size_t start = i;
    const char32_t c = uni::next(gap, i);
    if (c == ',' || uni::is_white_space(c)) continue;
    out.append(gap.substr(start, i - start));
  }
  return out;
}

bool contains_sentence_mark(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (is_sentence_mark(uni::next(s, i))) return true;
  return false;
}

bool only_sentence_marks(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!is_sentence_mark(uni::next(s, i))) return false;
  return true;
}

std::size_t line_feeds(std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

std::string_view strip_leading_sentence_marks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_sentence_mark(uni::next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

// Hesitations and fillers are kept apart because only fillers are restored when nothing else would
// remain.
enum class Mark : std::uint8_t { keep, hesitation, filler };

std::vector<std::string_view> split_phrase(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= p.size(); ++i)
    if (i == p.size() || p[i] == ' ') {
      out.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

}  // namespace

CoreResult<std::string> FillerStage::apply(std::string_view text, const FormatContext& ctx) const {
  if (detail::all_white(text)) return std::string();
  const detail::Split sp = detail::split_words(text);
  const std::size_t n = sp.words.size();
  if (n == 0) return std::string(text);

  std::vector<Mark> marks(n, Mark::keep);
  for (std::size_t i = 0; i < n; ++i)
    if (is_hesitation(sp.forms[i])) marks[i] = Mark::hesitation;

  if (aggressive_) {
    static const auto rows = [] {
      std::vector<std::vector<std::string_view>> r;
      for (auto p : kPhrases) r.push_back(split_phrase(p));
      return r;
    }();
    // The rows by their first word, each list in table order.
    static const auto by_first = [] {
      // The pointers refer to elements of rows, which must not change after this.
      std::unordered_map<std::string_view, std::vector<const std::vector<std::string_view>*>> m;
      for (const auto& row : rows) m[row.front()].push_back(&row);
      return m;
    }();
    static const std::vector<const std::vector<std::string_view>*> none;
    for (std::size_t i = 0; i < n;) {
      if (marks[i] != Mark::keep) {
        ++i;
        continue;
      }
      std::size_t taken = 0;
      const auto candidates = by_first.find(sp.forms[i]);
      for (const auto* row_ptr : candidates == by_first.end() ? none : candidates->second) {
        const auto& row = *row_ptr;
        const std::size_t k = row.size();
        if (i + k > n) continue;
        bool match = true;
        for (std::size_t j = 0; j < k && match; ++j) {
          if (sp.forms[i + j] != row[j]) match = false;
          // Words of a phrase may be parted by white space only: "you, know" does not match "you
          // know".
          if (match && j > 0 && !detail::all_white(sp.gaps[i + j])) match = false;
        }
        if (!match) continue;
        // The original gaps decide, even beside a word already marked: in "I, um like, it" the gap
        // before "like" is a plain space, so "like" stays.
        const bool before = i == 0 || has_boundary(sp.gaps[i]);
        const bool after = i + k == n || has_boundary(sp.gaps[i + k]);
        if (before && after) {
          taken = k;
          break;
        }
      }
      if (taken) {
        for (std::size_t j = 0; j < taken; ++j) marks[i + j] = Mark::filler;
        i += taken;
      } else {
        ++i;
      }
    }
  }

  // Text of nothing but fillers and hesitations keeps its fillers: "um, okay" becomes "okay",
  // while "um" alone becomes an empty string.
  if (std::all_of(marks.begin(), marks.end(), [](Mark m) { return m != Mark::keep; }))
    for (Mark& m : marks)
      if (m == Mark::filler) m = Mark::keep;

  const auto removed =
      static_cast<std::size_t>(std::count_if(marks.begin(), marks.end(), [](Mark m) { return m != Mark::keep; }));
  if (removed == 0) return std::string(text);

  std::string out;
  if (removed < n) {
    out.reserve(text.size());
    bool merged = false;
    std::string_view input_gap = sp.gaps[0];
    std::string merged_text;
    std::size_t lf = 0;
    bool kept_written = false;
    // Writes the gap before the next kept word or the end. An untouched gap is copied exactly; a
    // merged one gets its collected marks, then its line feeds or, except at the end, one space.
    // Before the first kept word, leading sentence marks, line feeds and the space are left out,
    // since there is no sentence for them to close.
    auto write_pending = [&](bool at_end) {
      if (!merged) {
        out.append(input_gap);
        return;
      }
      if (!kept_written) {
        out.append(strip_leading_sentence_marks(merged_text));
        return;
      }
      out.append(merged_text);
      if (lf > 0)
        out.append(lf, '\n');
      else if (!at_end)
        out.push_back(' ');
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (marks[i] != Mark::keep) {
        std::string a;
        std::size_t lf_max;
        if (!merged) {
          a = squeezed(input_gap);
          lf_max = line_feeds(input_gap);
        } else {
          a = std::move(merged_text);
          lf_max = lf;
        }
        const std::string_view b_gap = sp.gaps[i + 1];
        const std::string b = squeezed(b_gap);
        // Sentence marks on both sides of a removed word would double up, so those before it win:
        // "yes. um. no" becomes "yes. no".
        if ((b.empty() || only_sentence_marks(b)) && contains_sentence_mark(a))
          merged_text = std::move(a);
        else
          merged_text = a + b;
        // The larger count, not the sum, so a hesitation on a line of its own leaves one line
        // break instead of two.
        lf = std::max(lf_max, line_feeds(b_gap));
        merged = true;
      } else {
        write_pending(false);
        out.append(sp.words[i]);
        kept_written = true;
        merged = false;
        input_gap = sp.gaps[i + 1];
      }
    }
    write_pending(true);
  }

  if (log::enabled(log::Level::debug, kTarget))
    log::debug("fillers removed",
               {{"correlation_id", ctx.correlation_id ? std::string_view(*ctx.correlation_id) : std::string_view("-")},
                {"set", aggressive_ ? "aggressive" : "safe"},
                {"removed", removed},
                {"chars_in", uni::scalar_count(text)},
                {"chars_out", uni::scalar_count(out)}},
               kTarget);
  return out;
}

}  // namespace kivo::text
