#include <array>

#include "kivo/text/stages.hpp"
#include "kivo/text/unicode.hpp"

namespace kivo::text {

namespace {

bool attaching(char32_t c) {
  return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?' || c == 0x2026;
}

bool closer(char32_t c) {
  return c == '"' || c == '\'' || c == ')' || c == ']' || c == '}' || c == 0xBB || c == 0x2019 || c == 0x201D;
}

bool invisible(char32_t c) {
  return c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool letter(char32_t c) { return uni::is_alphabetic(c); }
bool digit(char32_t c) { return uni::is_numeric(c); }

constexpr std::array<std::u32string_view, 12> kAbbreviations{U"vs.",  U"cf.",  U"al.",  U"mr.",  U"ms.",   U"dr.",
                                                             U"e.g.", U"i.e.", U"etc.", U"mrs.", U"prof.", U"approx."};

// Pass 1: white space normalised, straight from the UTF-8 text. Every character written stands for
// one read (a run of white space becomes at most as many characters as it has), so the result is
// never longer than the text has bytes.
std::u32string pass_white(std::string_view in) {
  enum class Sep { none, space, one, two } sep = Sep::none;
  std::u32string out(in.size(), U'\0');
  std::size_t n = 0;
  for (std::size_t i = 0; i < in.size();) {
    const char32_t c = uni::next(in, i);
    if (uni::is_white_space(c)) {
      if (c == '\n')
        sep = (sep == Sep::none || sep == Sep::space) ? Sep::one : Sep::two;
      else if (sep == Sep::none)
        sep = Sep::space;
      continue;
    }
    if (n > 0) {
      switch (sep) {
        case Sep::none:
          break;
        case Sep::space:
          if (!attaching(c)) out[n++] = ' ';
          break;
        case Sep::one:
          out[n++] = '\n';
          break;
        case Sep::two:
          out[n++] = '\n';
          out[n++] = '\n';
          break;
      }
    }
    out[n++] = c;
    sep = Sep::none;
  }
  out.resize(n);
  return out;
}

}  // namespace

CoreResult<std::string> SentenceStage::apply(std::string_view text, const FormatContext&) const {
  if (text.empty()) return std::string();
  const std::u32string t = pass_white(text);
  bool visible = false;
  for (char32_t c : t)
    if (!uni::is_white_space(c) && !invisible(c)) {
      visible = true;
      break;
    }
  if (!visible) return std::string();

  enum class Term { none, stop, full_stop } term = Term::none;
  bool capital = true;
  std::size_t dot_at = 0;  // where the "." of a pending full stop stands in `out`
  // At most one character per character of t, and the final period.
  std::u32string out(t.size() + 1, U'\0');
  std::size_t n = 0;
  auto put = [&](char32_t c) { out[n++] = c; };
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char32_t c = t[i];
    if (uni::is_white_space(c)) {
      if (term == Term::stop) {
        capital = true;
      } else if (term == Term::full_stop) {
        // the run of letters and full stops before the "." (at dot_at)
        std::size_t end = dot_at, start = end;
        while (start > 0 && (letter(out[start - 1]) || out[start - 1] == '.')) --start;
        const std::size_t len = end - start;
        bool ends = true;
        if (len == 1) {
          ends = false;
        } else if (len > 0) {
          std::u32string word;
          for (std::size_t j = start; j < end; ++j) word.push_back(uni::lower_single(out[j]));
          word.push_back('.');
          for (auto a : kAbbreviations)
            if (a == word) ends = false;
        }
        if (ends) capital = true;
      }
      if (c == '\n') capital = true;
      term = Term::none;
      put(c);
      continue;
    }
    if (capital) {
      if (letter(c)) {
        const std::u32string up = uni::upper_full(c);
        bool keep = up.size() != 1;
        if (!keep)
          for (std::size_t j = i + 1; j < t.size() && !uni::is_white_space(t[j]); ++j)
            if (uni::is_uppercase(t[j])) {
              keep = true;
              break;
            }
        put(keep ? c : up[0]);
        capital = false;
      } else if (digit(c)) {
        put(c);
        capital = false;
      } else {
        put(c);
      }
    } else {
      put(c);
    }
    if (c == '!' || c == '?' || c == 0x2026)
      term = Term::stop;
    else if (c == '.') {
      term = Term::full_stop;
      dot_at = n - 1;
    } else if (!closer(c))
      term = Term::none;
  }
  if (final_period_ && n > 0 && (letter(out[n - 1]) || digit(out[n - 1]))) put('.');
  out.resize(n);
  return uni::encode(out);
}

}  // namespace kivo::text
