/*
 * Reads JSON one token per call of next(), without building a tree. The field expect_ says what
 * may come next, and the stack open_ remembers for each open container whether it is an object, so
 * after_value can restore the right expectation once a value is complete. All reading moves place_
 * forward, which gives faults their line and column. The first fault is final: token_ becomes none
 * and later calls of next() return false. The token's content lives in shared fields such as text_
 * and number_, so callers must use it before the next call.
 */
#include "kivo/core/json_tokens.hpp"

#include <charconv>
#include <cstdlib>

#include <unicode/utf8.h>

#include "kivo/core/utf8.hpp"

namespace kivo {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The macro does not check its input. The one caller has already refused lone surrogates, and a
// surrogate pair reaches at most U+10FFFF, so four bytes are enough.
void append_utf8(std::string& out, std::uint32_t cp) {
  std::uint8_t buf[4];
  std::int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(cp));
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// The length of the well-formed UTF-8 sequence at the start of `s` (a byte of 0x80 or more), or 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  UChar32 c;
  // ICU's macro advances i past the sequence and makes c negative when the bytes are ill-formed.
  U8_NEXT(p, i, n, c);
  return c < 0 ? 0 : static_cast<std::size_t>(i);
}

// Whether a number that a double cannot hold exactly is beyond its range (rather than below its
// smallest step, which reads as zero): the decimal order of its first non-zero digit is positive.
bool too_large_for_double(std::string_view literal) {
  std::size_t i = literal.starts_with('-') ? 1 : 0;
  long long order = 0;
  bool nonzero = false;
  std::size_t whole = 0;
  while (i < literal.size() && is_digit(literal[i])) {
    // Leading zeros do not count: "00" adds nothing, while "120" gives three digits and order 2.
    if (nonzero || literal[i] != '0') nonzero = true, ++whole;
    ++i;
  }
  if (whole > 0) order = static_cast<long long>(whole) - 1;
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    long long zeros = 0;
    while (i < literal.size() && is_digit(literal[i])) {
      if (!nonzero) {
        if (literal[i] == '0')
          ++zeros;
        else
          nonzero = true, order = -(zeros + 1);
      }
      ++i;
    }
  }
  if (!nonzero) return false;
  long long exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    const bool negative = i < literal.size() && literal[i] == '-';
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) ++i;
    // Digits stop being added once the exponent reaches a billion, so a very long exponent cannot
    // overflow.
    for (; i < literal.size(); ++i)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (literal[i] - '0');
    if (negative) exponent = -exponent;
  }
  // For 1e400 the order is 0 and the exponent 400, so it is too large; for 1e-400 the sum is -400,
  // so it reads as zero. The answer is meaningful only for literals already found out of range.
  return order + exponent > 0;
}

}  // namespace

std::string JsonFault::placed() const {
  return what + " at line " + std::to_string(where.line) + " column " + std::to_string(where.column);
}

// An oversized text fails right here, so the first next() returns false without reading a byte.
JsonReader::JsonReader(std::string_view text, const JsonLimits& limits, RepeatedKeys repeated)
    : s_(text), limits_(limits), repeated_(repeated) {
  if (text.size() > limits.max_bytes)
    bound(JsonFault::Kind::too_large, "the JSON text is larger than " + std::to_string(limits.max_bytes) + " bytes");
}

// Consumes one byte. Columns count characters, not bytes: continuation bytes leave the column
// alone, and a line break sets it to 0 so that the next character is in column 1.
void JsonReader::step() {
  const auto c = static_cast<unsigned char>(s_[place_.byte++]);
  if (c == '\n') {
    ++place_.line;
    place_.column = 0;
  } else if ((c & 0xC0) != 0x80) {
    ++place_.column;
  }
}

void JsonReader::skip_space() {
  while (place_.byte < s_.size()) {
    const char c = s_[place_.byte];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    step();
  }
}

// Keeps the first fault only, placed at the last consumed character. It returns false so that
// callers can fail and return in one statement.
bool JsonReader::fail(std::string what) {
  if (!failed_) {
    fault_.kind = JsonFault::Kind::syntax;
    fault_.what = std::move(what);
    fault_.where = place_;
  }
  failed_ = true;
  token_ = Token::none;
  return false;
}

// Consumes the offending character first, so the reported column is that character's own and not
// the one before it.
bool JsonReader::fail_at_next(std::string what) {
  if (place_.byte < s_.size()) step();
  return fail(std::move(what));
}

// The kind is set after fail(), which would otherwise leave it as a syntax fault.
bool JsonReader::bound(JsonFault::Kind kind, std::string what) {
  fail(std::move(what));
  fault_.kind = kind;
  return false;
}

// Called once a value is complete, whether a scalar or a closed container; an empty stack means
// the root value itself is done.
bool JsonReader::after_value() {
  if (open_.empty())
    expect_ = Expect::done;
  else
    expect_ = open_.back() ? Expect::object_next : Expect::array_next;
  return true;
}

// Returns true with a token ready, or false once a fault is recorded. After the root value it
// yields the end token, and yields it again if called further.
bool JsonReader::next() {
  if (failed_) return false;
  const auto at_end = [&] { return place_.byte >= s_.size(); };
  const auto ahead = [&] { return s_[place_.byte]; };
  switch (expect_) {
    case Expect::root:
      return value();
    case Expect::done:
      skip_space();
      if (!at_end()) return fail_at_next("trailing characters");
      expect_ = Expect::ended;
      [[fallthrough]];
    case Expect::ended:
      first_ = place_;
      token_ = Token::end;
      return true;
    case Expect::array_first:
    case Expect::array_next:
      skip_space();
      if (at_end()) return fail("EOF while parsing a list");
      if (ahead() == ']') return close(Token::end_array);
      // A first element needs no comma. After later ones the comma is required, and a bracket
      // right behind it is refused, so "[1,]" fails while "[]" passes.
      if (expect_ == Expect::array_first) return value();
      if (ahead() != ',') return fail_at_next("expected `,` or `]`");
      step();
      skip_space();
      if (at_end()) return fail("EOF while parsing a list");
      if (ahead() == ']') return fail_at_next("trailing comma");
      return value();
    case Expect::object_first:
    case Expect::object_next:
      skip_space();
      if (at_end()) return fail("EOF while parsing an object");
      if (ahead() == '}') return close(Token::end_object);
      if (expect_ == Expect::object_next) {
        if (ahead() != ',') return fail_at_next("expected `,` or `}`");
        step();
        skip_space();
        if (at_end()) return fail("EOF while parsing an object");
        if (ahead() == '}') return fail_at_next("trailing comma");
      }
      if (ahead() != '"') return fail_at_next("key must be a string");
      if (!string_token(Token::key)) return false;
      // keys_ holds one set per open object, and objects_ - 1 is the innermost. The same key in a
      // nested object is therefore no repeat.
      if (repeated_ == RepeatedKeys::refuse && !keys_[objects_ - 1].insert(text_).second) {
        bound(JsonFault::Kind::repeated_key,
              "the JSON text gives the key \"" +
                  to_valid_utf8(text_.size() > 64 ? text_.substr(0, 64) + "..." : text_) + "\" more than once");
        fault_.key = text_;
        return false;
      }
      expect_ = Expect::colon;
      return true;
    case Expect::colon:
      skip_space();
      if (at_end()) return fail("EOF while parsing an object");
      if (ahead() != ':') return fail_at_next("expected `:`");
      step();
      return value();
  }
  return false;
}

bool JsonReader::value() {
  skip_space();
  if (place_.byte >= s_.size()) return fail("EOF while parsing a value");
  // Containers and scalars both count, keys do not. With a limit of 3, the fourth value is refused
  // before it is read.
  if (++values_ > limits_.max_values)
    return bound(JsonFault::Kind::too_many_values,
                 "the JSON text holds more than " + std::to_string(limits_.max_values) + " values");
  // Every token begins with an ASCII character.
  first_ = place_;
  // first_ names the position just after the first character, as place_ would be once it is
  // consumed, which matches the convention used for keys and closing brackets.
  ++first_.column;
  ++first_.byte;
  switch (s_[place_.byte]) {
    case '{':
      return open(Token::begin_object, true);
    case '[':
      return open(Token::begin_array, false);
    case '"':
      // String and number readers also leave room for other uses or checks, so after_value runs
      // only when they succeed.
      return string_token(Token::string) && after_value();
    case 't':
      return literal("true", Token::boolean, true);
    case 'f':
      return literal("false", Token::boolean, false);
    case 'n':
      return literal("null", Token::null, false);
    default:
      if (s_[place_.byte] == '-' || is_digit(s_[place_.byte])) return number_token() && after_value();
      return fail_at_next("expected value");
  }
}

bool JsonReader::open(Token kind, bool object) {
  step();
  // Checked before the push: with max_depth 2, the third nested bracket fails, and the fault
  // points at it.
  if (open_.size() >= limits_.max_depth)
    return bound(JsonFault::Kind::too_deep,
                 "the JSON text nests deeper than " + std::to_string(limits_.max_depth) + " levels");
  open_.push_back(object);
  if (object) {
    if (repeated_ == RepeatedKeys::refuse) {
      // Sets are kept when an object closes and cleared for the next object at the same depth, so
      // siblings do not see each other's keys.
      if (keys_.size() <= objects_)
        keys_.emplace_back();
      else
        keys_[objects_].clear();
    }
    ++objects_;
    expect_ = Expect::object_first;
  } else {
    expect_ = Expect::array_first;
  }
  token_ = kind;
  return true;
}

bool JsonReader::close(Token kind) {
  step();
  first_ = place_;
  // Must read the top of the stack before it is popped; only objects were counted in objects_.
  if (open_.back()) --objects_;
  open_.pop_back();
  token_ = kind;
  return after_value();
}

// Compares character by character so the fault lands on the first wrong one. In "nullx" the word
// itself matches, and the x is refused by the next call.
bool JsonReader::literal(std::string_view word, Token kind, bool b) {
  for (const char expected : word) {
    if (place_.byte >= s_.size()) return fail("EOF while parsing a value");
    if (s_[place_.byte] != expected) return fail_at_next("expected ident");
    step();
  }
  token_ = kind;
  boolean_ = b;
  return after_value();
}

// Serves keys and string values alike, leaving the decoded text in text_. It does not set expect_;
// the caller does that, because a key is followed by a colon and a value is not.
bool JsonReader::string_token(Token kind) {
  step();  // the opening quote
  if (kind == Token::key) first_ = place_;
  text_.clear();
  while (true) {
    if (place_.byte >= s_.size()) return fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(s_[place_.byte]);
    if (c == '"') {
      step();
      token_ = kind;
      return true;
    }
    if (c < 0x20) {
      // Named at the character itself, on its own line even when it is a line break.
      ++place_.column;
      ++place_.byte;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c == '\\') {
      step();
      if (!escape()) return false;
      continue;
    }
    if (c < 0x80) {
      // A run of plain ASCII is copied in one piece. It holds no line break and one byte per
      // character, so the column can grow by the byte count.
      std::size_t end = place_.byte + 1;
      while (end < s_.size()) {
        const auto d = static_cast<unsigned char>(s_[end]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++end;
      }
      text_.append(s_.substr(place_.byte, end - place_.byte));
      place_.column += end - place_.byte;
      place_.byte = end;
      continue;
    }
    // Four bytes are the longest UTF-8 sequence, so the decoder need not see more.
    const std::size_t n = utf8_sequence(s_.substr(place_.byte, 4));
    if (n == 0) {
      step();
      return fail("invalid UTF-8 in string");
    }
    text_.append(s_.substr(place_.byte, n));
    place_.byte += n;
    ++place_.column;
  }
}

// Reads exactly four hex digits, consuming each before testing it so that a bad digit is the place
// reported.
bool JsonReader::hex4(std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (place_.byte >= s_.size()) return fail("EOF while parsing a string");
    const int d = hex_digit(s_[place_.byte]);
    step();
    if (d < 0) return fail("invalid escape");
    out = out * 16 + static_cast<std::uint32_t>(d);
  }
  return true;
}

bool JsonReader::escape() {
  if (place_.byte >= s_.size()) return fail("EOF while parsing a string");
  const char e = s_[place_.byte];
  step();
  switch (e) {
    case '"':
    case '\\':
    case '/':
      text_.push_back(e);
      return true;
    case 'b':
      text_.push_back('\b');
      return true;
    case 'f':
      text_.push_back('\f');
      return true;
    case 'n':
      text_.push_back('\n');
      return true;
    case 'r':
      text_.push_back('\r');
      return true;
    case 't':
      text_.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  std::uint32_t cp = 0;
  if (!hex4(cp)) return false;
  // No text the program takes holds a NUL: a path, a name or an SQL text would end at it.
  if (cp == 0) return fail("NUL (\\u0000) found while parsing a string");
  // A low surrogate is valid only as the second half of a pair, which is read further down.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (place_.byte >= s_.size()) return fail("EOF while parsing a string");
    if (place_.byte + 1 >= s_.size() || s_[place_.byte] != '\\' || s_[place_.byte + 1] != 'u')
      return fail("lone leading surrogate in hex escape");
    step();
    step();
    std::uint32_t low = 0;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(text_, cp);
  return true;
}

// Checks the JSON grammar by hand before converting, because from_chars alone would accept forms
// such as "01".
bool JsonReader::number_token() {
  const std::size_t start = place_.byte;
  const auto digit = [&] { return place_.byte < s_.size() && is_digit(s_[place_.byte]); };
  const auto at_end = [&] { return place_.byte >= s_.size(); };
  bool whole = true;
  if (s_[place_.byte] == '-') step();
  if (at_end()) return fail("EOF while parsing a value");
  if (s_[place_.byte] == '0') {
    step();
    if (digit()) return fail("invalid number");
  } else if (digit()) {
    while (digit()) step();
  } else {
    return fail("invalid number");
  }
  if (!at_end() && s_[place_.byte] == '.') {
    whole = false;
    step();
    if (at_end()) return fail("EOF while parsing a value");
    if (!digit()) return fail("invalid number");
    while (digit()) step();
  }
  if (!at_end() && (s_[place_.byte] == 'e' || s_[place_.byte] == 'E')) {
    whole = false;
    step();
    if (!at_end() && (s_[place_.byte] == '+' || s_[place_.byte] == '-')) step();
    if (at_end()) return fail("EOF while parsing a value");
    if (!digit()) return fail("invalid number");
    while (digit()) step();
  }
  text_.assign(s_.substr(start, place_.byte - start));
  // Goes by the spelling, not the value: "1e3" and "1.0" are not integers here.
  integer_ = whole;
  // Independent of the process locale.
  const auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), number_);
  // from_chars leaves number_ unchanged in this case, so the old value must be replaced. Zero
  // keeps the sign of the literal.
  if (ec == std::errc::result_out_of_range) {
    if (too_large_for_double(text_)) return fail("number out of range");
    number_ = text_.starts_with('-') ? -0.0 : 0.0;
  }
  token_ = Token::number;
  return true;
}

}  // namespace kivo
