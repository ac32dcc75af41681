/*
 * Splits and trims text for the rest of the library; the splitters return owned strings, while the
 * trimmers return views that are valid only as long as the caller's text.
 */
#include "text_util.hpp"

#include "kivo/text/unicode.hpp"

namespace kivo::llm {

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = text::uni::next(text, i);
    if (text::uni::is_white_space(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word.
      word.clear();
    } else {
      word.append(text.substr(at, i - at));
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    // The test against start keeps an empty line from reaching back into the previous one:
    // "a\r\n\nb" gives "a", "" and "b".
    if (end > start && text[end - 1] == '\r') --end;
    out.emplace_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return out;
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t p = end;
    const char32_t c = text::uni::prev(text, p);
    if (!text::uni::is_white_space(c)) break;
    // The end moves only past white space, a whole character at a time.
    end = p;
  }
  return text.substr(0, end);
}

std::string_view trim_ascii_space(std::string_view text) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t b = 0, e = text.size();
  while (b < e && ws(text[b])) ++b;
  while (e > b && ws(text[e - 1])) --e;
  return text.substr(b, e - b);
}

}  // namespace kivo::llm
