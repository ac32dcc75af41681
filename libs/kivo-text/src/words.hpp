#pragma once
// Internal: the word/gap split shared by the fillers and punctuation stages. A word is a maximal run
// of word characters, optionally continued by groups of a hyphen, an apostrophe or U+2019 followed by
// word characters. There is always one gap more than words.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/text/unicode.hpp"

namespace kivo::text::detail {

struct Split {
  std::vector<std::string_view> words;
  std::vector<std::string_view> gaps;
  std::vector<std::string> forms;  // comparison forms of the words
};

inline bool word_at(std::string_view s, std::size_t pos, std::size_t* after = nullptr) {
  if (pos >= s.size()) return false;
  std::size_t p = pos;
  const char32_t c = uni::next(s, p);
  if (after) *after = p;
  return uni::is_word(c);
}

inline Split split_words(std::string_view s) {
  Split out;
  // Words are mostly parted by blanks: room for one more than there are.
  const auto blanks = static_cast<std::size_t>(std::count(s.begin(), s.end(), ' '));
  out.words.reserve(blanks + 1);
  out.gaps.reserve(blanks + 2);
  std::size_t gap_start = 0, i = 0;
  while (i < s.size()) {
    std::size_t after;
    if (!word_at(s, i, &after)) {
      i = after;
      continue;
    }
    const std::size_t start = i;
    i = after;
    for (;;) {
      while (word_at(s, i, &after)) i = after;
      // a joiner followed by a word character continues the word
      if (i < s.size()) {
        std::size_t j = i;
        const char32_t c = uni::next(s, j);
        if ((c == '-' || c == '\'' || c == 0x2019) && word_at(s, j)) {
          i = j;
          continue;
        }
      }
      break;
    }
    out.gaps.push_back(s.substr(gap_start, start - gap_start));
    out.words.push_back(s.substr(start, i - start));
    gap_start = i;
  }
  out.gaps.push_back(s.substr(gap_start));
  out.forms.reserve(out.words.size());
  for (auto w : out.words) {
    if (std::all_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      // ASCII: its own NFC, and its lowercase is letter by letter
      std::string& f = out.forms.emplace_back(w);
      for (char& c : f)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else {
      out.forms.push_back(uni::comparison_form(w));
    }
  }
  return out;
}

inline bool all_white(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!uni::is_white_space(uni::next(s, i))) return false;
  return true;
}

}  // namespace kivo::text::detail
