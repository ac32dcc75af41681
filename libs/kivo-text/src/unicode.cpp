/*
 * Decodes and encodes UTF-8 and answers questions about case, normal form and character class,
 * with ICU doing the work beyond ASCII. Decoding runs through next and a byte position that moves
 * forward, and ill-formed input becomes kReplacement instead of an error. The string functions
 * take a shortcut for pure ASCII, and comparison_form chains nfc and lower_full to give text a
 * form fit for matching.
 */
#include "kivo/text/unicode.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "kivo/core/retention.hpp"

namespace kivo::text::uni {

// U8_NEXT reads a byte before it checks the end, so pos must be below s.size(). Afterwards pos is
// just past the sequence; a negative c marks an ill-formed one. Positions pass through int32_t,
// which bounds the string length.
char32_t next_multibyte(std::string_view s, std::size_t& pos) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c;
  U8_NEXT(p, i, n, c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

// The mirror of next: pos must be above 0 and ends on the first byte of the character before it.
char32_t prev(std::string_view s, std::size_t& pos) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c;
  U8_PREV(p, 0, i, c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

std::u32string decode(std::string_view s) {
  std::u32string out(s.size(), U'\0');  // never more characters than bytes
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) out[n++] = next(s, i);
  out.resize(n);
  return out;
}

// Expects a Unicode scalar value. For U+00E9 the two-byte branch writes 0xC0 | 3 = 0xC3, then 0x80
// | 0x29 = 0xA9.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view s) {
  std::size_t bytes = 0;
  // These thresholds must agree with the branches below, since the second pass writes through a
  // bare pointer into exactly this many bytes.
  for (char32_t c : s) bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  std::string out(bytes, '\0');
  char* p = out.data();
  for (char32_t c : s) {
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    next(s, i);
    ++n;
  }
  return n;
}

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string nfc(std::string_view s) {
  // ASCII text is already in NFC, so ICU is not needed.
  if (is_ascii(s)) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  // Tested before n is used, because a failed getNFCInstance gives no normalizer to call.
  if (U_FAILURE(status)) return to_valid_utf8(s);
  // Already composed text is returned from its own bytes, which saves the conversion back from
  // UTF-16.
  if (n->isNormalized(u, status) && U_SUCCESS(status)) return to_valid_utf8(s);
  // ICU calls do nothing when handed a failing status, so it is cleared to let normalize run even
  // if the quick check failed.
  status = U_ZERO_ERROR;
  icu::UnicodeString out = n->normalize(u, status);
  if (U_FAILURE(status)) return to_valid_utf8(s);
  std::string r;
  out.toUTF8String(r);
  return r;
}

std::string lower_full(std::string_view s) {
  if (is_ascii(s)) {
    std::string r(s);
    for (char& c : r)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string r;
  u.toUTF8String(r);
  return r;
}

std::string comparison_form(std::string_view s) {
  if (is_ascii(s)) return lower_full(s);  // ASCII is its own NFC
  // Composing comes first, so that an e with a combining accent and the single character U+00E9
  // end up equal.
  return lower_full(nfc(s));
}

// Gives back exactly one character for one, so callers can lower a decoded string in place and
// keep their indices.
char32_t lower_single(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  UChar src[2] = {};
  std::int32_t len = 0;
  UBool err = false;
  // Writes one or two UTF-16 units and moves len; a value above 0x10FFFF sets err.
  U16_APPEND(src, len, 2, static_cast<UChar32>(c), err);
  if (err) return c;
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t n = u_strToLower(dst, 8, src, len, "", &status);
  if (U_FAILURE(status) || n <= 0) return c;
  std::int32_t i = 0;
  UChar32 first;
  U16_NEXT(dst, i, n, first);
  // U+0130 lowers to i plus a combining dot: n is 2 but i is 1 after the first character, so
  // U+0130 itself is returned.
  if (i != n) return c;  // the mapping has more than one character
  return static_cast<char32_t>(first);
}

// May return several characters: U+00DF gives SS. Where no mapping can be had, the character
// itself comes back.
std::u32string upper_full(char32_t c) {
  if (c < 0x80) return std::u32string(1, (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  UChar src[2] = {};
  std::int32_t len = 0;
  UBool err = false;
  U16_APPEND(src, len, 2, static_cast<UChar32>(c), err);
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t n = u_strToUpper(dst, 8, src, len, "", &status);
  if (err || U_FAILURE(status) || n <= 0) return std::u32string(1, c);
  std::u32string out;
  for (std::int32_t i = 0; i < n;) {
    UChar32 x;
    U16_NEXT(dst, i, n, x);
    out.push_back(static_cast<char32_t>(x));
  }
  return out;
}

bool is_white_space_beyond_ascii(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphabetic_beyond_ascii(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_uppercase_beyond_ascii(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }

bool is_numeric_beyond_ascii(char32_t c) {
  // Goes by general category, so U+0663, Roman numeral characters and U+00BD count, while an
  // ideograph for a number is a letter and does not.
  const auto gc = u_charType(static_cast<UChar32>(c));
  return gc == U_DECIMAL_DIGIT_NUMBER || gc == U_LETTER_NUMBER || gc == U_OTHER_NUMBER;
}

bool is_word_beyond_ascii(char32_t c) {
  const auto x = static_cast<UChar32>(c);
  // The join controls U+200C and U+200D count as word characters, as do the marks below, so a word
  // is not cut at a joiner or a combining accent.
  if (u_hasBinaryProperty(x, UCHAR_ALPHABETIC) || u_hasBinaryProperty(x, UCHAR_JOIN_CONTROL)) return true;
  const auto gc = u_charType(x);
  return gc == U_NON_SPACING_MARK || gc == U_ENCLOSING_MARK || gc == U_COMBINING_SPACING_MARK ||
         gc == U_DECIMAL_DIGIT_NUMBER || gc == U_CONNECTOR_PUNCTUATION;
}

}  // namespace kivo::text::uni
