/*
 * Reads and writes UTF-8 one scalar value at a time, with plain byte tests for ASCII and ICU for
 * the rest. Decoding, counting, trimming, prefixes and the UTF-16 conversion all step through
 * next, so they agree on where a character ends. Lowercasing beyond ASCII goes through UTF-16 and
 * comes back through append. The views returned by trimming and prefixes point into the caller's
 * text, which must outlive them.
 */
#include "unicode.hpp"

#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace kivo::graph::uni {

// The caller must ensure pos < s.size(), as the first byte is read unchecked. pos then moves by at
// least one byte, which is what ends the loops built on this.
char32_t next(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int32_t i = static_cast<int32_t>(pos);
  const auto len = static_cast<int32_t>(s.size());
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, len, c);
  if (c < 0) {
    // U8_NEXT skips a whole ill-formed prefix; one replacement per sequence it skipped.
    pos = static_cast<std::size_t>(i);
    return kReplacement;
  }
  pos = static_cast<std::size_t>(i);
  return static_cast<char32_t>(c);
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  // U8_APPEND_UNSAFE checks nothing, so surrogates and values past U+10FFFF are replaced first;
  // four bytes then suffice.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  uint8_t buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) out.push_back(next(s, pos));
  return out;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) next(s, pos);
  return n;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // The mask holds the one bit of the character's category, so the Roman numeral U+2167 (Nl) and
  // the half sign U+00BD (No) count too.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

namespace {

std::u16string to_u16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = next(s, pos);
    // next yields no surrogates, so a value is one unit or a proper pair: U+1F600 becomes D83D
    // DE00.
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

void append_u16(std::string& out, const char16_t* s, int32_t n) {
  for (int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U16_NEXT(s, i, n, c);
    append(out, static_cast<char32_t>(c));
  }
}

std::string lower_u16(const std::u16string& src) {
  std::vector<UChar> buf(src.size() * 3 + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(buf.data(), static_cast<int32_t>(buf.size()), reinterpret_cast<const UChar*>(src.data()),
                           static_cast<int32_t>(src.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow n is the full length needed; one more unit leaves room for the terminator. The
    // status must be reset, as ICU calls return at once when handed a failure.
    buf.assign(static_cast<std::size_t>(n) + 1, 0);
    status = U_ZERO_ERROR;
    n = u_strToLower(buf.data(), static_cast<int32_t>(buf.size()), reinterpret_cast<const UChar*>(src.data()),
                     static_cast<int32_t>(src.size()), "", &status);
  }
  std::string out;
  if (U_FAILURE(status)) return out;
  append_u16(out, reinterpret_cast<const char16_t*>(buf.data()), n);
  return out;
}

}  // namespace

std::string lower(std::string_view s) {
  bool ascii = true;
  for (const char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(s);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  // One non-ASCII byte sends the whole text to ICU in one piece, since neighbours matter: a
  // capital sigma becomes U+03C2 at the end of a word, U+03C3 elsewhere.
  return lower_u16(to_u16(s));
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return;
  }
  std::string one;
  append(one, c);
  // Mapped without neighbours, a capital sigma gives U+03C3 here; U+0130 gives two characters, i
  // and U+0307.
  out += lower_u16(to_u16(one));
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t pos = start;
    if (!is_white_space(next(s, pos))) break;
    start = pos;
  }
  return trim_end(s.substr(start));
}

std::string_view trim_end(std::string_view s) {
  // Walk forward, remembering where the last non-space character ended.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = next(s, pos);
    // For "a b " end becomes 1, then 3, so inner spaces survive; text of spaces alone leaves 0 and
    // gives an empty view.
    if (!is_white_space(c)) end = pos;
  }
  return s.substr(0, end);
}

std::string_view prefix_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  // The cut falls between characters: with n = 2, "aéb" stops at byte 3, as é takes two bytes.
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) next(s, pos);
  return s.substr(0, pos);
}

}  // namespace kivo::graph::uni
