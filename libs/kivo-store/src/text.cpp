#include "kivo/store/text.hpp"

#include <cstdint>
#include <vector>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kivo::store {

namespace {

// Walks UTF-8 text code point by code point; an ill-formed byte reads as U+FFFD.
template <class F>
void for_each_char(std::string_view text, F&& f) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) c = 0xFFFD;
    f(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

bool is_space(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

bool is_alnum(UChar32 c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::vector<std::string> alnum_words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for_each_char(text, [&](UChar32 c, std::string_view bytes) {
    if (is_alnum(c)) {
      cur.append(bytes);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  });
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// White space runs become one blank; the ends are trimmed.
std::string collapse_space(std::string_view text) {
  std::string out;
  bool pending = false;
  for_each_char(text, [&](UChar32 c, std::string_view bytes) {
    if (is_space(c)) {
      pending = !out.empty();
      return;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.append(bytes);
  });
  return out;
}

std::string nfc_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (U_SUCCESS(status) && nfc) {
    icu::UnicodeString n = nfc->normalize(u, status);
    if (U_SUCCESS(status)) u = n;
  }
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::uint64_t count_words(std::string_view text) {
  std::uint64_t n = 0;
  bool in_word = false;
  for_each_char(text, [&](UChar32 c, std::string_view) {
    if (is_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++n;
    }
  });
  return n;
}

std::optional<std::string> fts_match_query(std::string_view text) {
  auto words = alnum_words(text);
  if (words.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    out += '"';
    out += words[i];
    out += '"';
    out += (i + 1 < words.size()) ? " " : "*";
  }
  return out;
}

std::optional<std::string> fts_or_query(std::span<const std::string> words) {
  std::vector<std::string> kept;
  for (const auto& w : words) {
    std::string clean;
    for_each_char(w, [&](UChar32 c, std::string_view bytes) {
      if (is_alnum(c)) clean.append(bytes);
    });
    if (clean.empty()) continue;
    std::string quoted = "\"" + clean + "\"";
    if (!kept.empty() && kept.back() == quoted) continue;
    kept.push_back(std::move(quoted));
  }
  if (kept.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += " OR ";
    out += kept[i];
  }
  return out;
}

std::string dictionary_match_key(std::string_view spoken) { return nfc_lower(spoken); }

std::string derive_snippet_match_key(std::string_view phrase) {
  std::string s = collapse_space(phrase);
  // Trailing blanks and sentence marks.
  for (;;) {
    if (s.empty()) break;
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::int32_t end = static_cast<std::int32_t>(s.size());
    UChar32 c;
    U8_PREV(p, 0, end, c);
    const bool strip = c == ' ' || c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?' ||
                       c == 0x2026 || (c >= 0 && is_space(c));
    if (!strip) break;
    s.resize(static_cast<std::size_t>(end));
  }
  return nfc_lower(s);
}

std::string note_preview(std::string_view body) {
  std::string joined = collapse_space(body);
  std::size_t chars = 0;
  std::size_t cut = joined.size();
  bool longer = false;
  for_each_char(joined, [&](UChar32, std::string_view bytes) {
    if (chars == 240 && !longer) {
      longer = true;
      cut = static_cast<std::size_t>(bytes.data() - joined.data());
    }
    ++chars;
  });
  if (!longer) return joined;
  joined.resize(cut);
  joined += "\u2026";
  return joined;
}

std::uint64_t char_count(std::string_view text) {
  std::uint64_t n = 0;
  for_each_char(text, [&](UChar32, std::string_view) { ++n; });
  return n;
}

}  // namespace kivo::store
