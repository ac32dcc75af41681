/*
 * Builds JSON text by appending to out_ as calls arrive. The stack has_entry_ has one flag per
 * open container telling whether a comma is due, and after_key_ suppresses that comma for the
 * value behind a key. Begin and end calls must pair up, since each end pops a level. Errors are
 * held back until finish(), so callers can write the whole document without checking each step.
 */
#include "kivo/core/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "kivo/core/utf8.hpp"

namespace kivo {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one. A bad sequence is
// replaced as a whole up to the first byte that cannot continue it (the maximal subpart), so the
// replacement count matches what a lossy decoder shows.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t* bad_len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t need;
  // The second byte has a narrower range after some lead bytes: E0 and F0 would otherwise allow
  // overlong forms, ED surrogates, and F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad_len = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    unsigned char d = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) break;
  }
  // For E2 82 41 the loop stops at k = 2, so two bytes become one replacement and the 41 is read
  // again as "A".
  if (k == need + 1) return need + 1;
  *bad_len = k;
  return 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // run marks the start of bytes not yet copied. Text that needs no change is appended in one
  // stretch when an escape, a bad sequence or the end is reached.
  std::size_t run = 0, i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t bad = 0;
      std::size_t len = valid_sequence(s, i, &bad);
      if (len) {
        i += len;
        continue;
      }
      out.append(s.data() + run, i - run);
      // These bytes are U+FFFD, so invalid input still yields valid UTF-8.
      out += "\xEF\xBF\xBD";
      i += bad;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, i - run);
  out += '"';
}

std::string debug_quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >> 4) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Gives the shortest text that reads back as the same double. JSON has no infinity or NaN, so
// these become null. 3.0 would print as "3" and gets ".0" to stay recognisable as a float; "1e+22"
// is left alone.
std::string format_double(double x) {
  if (!std::isfinite(x)) return "null";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, x);
  std::string s(buf, p);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Kept apart from the double version because widening 0.1f first would print 0.10000000149011612
// instead of 0.1.
std::string format_float(float x) {
  if (!std::isfinite(x)) return "null";
  char buf[32];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, x);
  std::string s(buf, p);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Must run before each value is written. Behind a key it adds nothing, as key() has already placed
// the comma; at the top level there is no container to track.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_entry_.empty()) {
    if (has_entry_.back()) out_ += ',';
    has_entry_.back() = true;
  }
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  has_entry_.push_back(false);
}
void JsonWriter::end_object() {
  out_ += '}';
  has_entry_.pop_back();
}
void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  has_entry_.push_back(false);
}
void JsonWriter::end_array() {
  out_ += ']';
  has_entry_.pop_back();
}
// Does the comma work for the whole entry, then sets after_key_ so that the value follows the
// colon directly.
void JsonWriter::key(std::string_view k) {
  if (!has_entry_.empty()) {
    if (has_entry_.back()) out_ += ',';
    has_entry_.back() = true;
  }
  append_json_string(out_, k);
  out_ += ':';
  after_key_ = true;
}
void JsonWriter::null() {
  before_value();
  out_ += "null";
}
void JsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void JsonWriter::integer(std::int64_t n) {
  before_value();
  // The longest 64-bit integer takes 20 characters, sign included.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, p);
}
void JsonWriter::unsigned_integer(std::uint64_t n) {
  before_value();
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, p);
}
void JsonWriter::floating(double x) {
  before_value();
  out_ += format_double(x);
}
void JsonWriter::float32(float x) {
  before_value();
  out_ += format_float(x);
}
void JsonWriter::text(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}
void JsonWriter::retention(const Retention& r) { text(format_retention(r)); }
void JsonWriter::path(const std::filesystem::path& p) {
  const std::string& native = p.native();
  if (!is_valid_utf8(native)) {
    // The null keeps the text well formed so writing can go on, but finish() will return the error
    // instead of the text.
    fail(std::string(kInvalidPathText));
    null();
    return;
  }
  text(native);
}
// The text is inserted unchecked, so the caller must pass exactly one complete JSON value.
void JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
}
void JsonWriter::text_list(std::span<const std::string> list) {
  begin_array();
  for (const auto& s : list) text(s);
  end_array();
}
void JsonWriter::fail(std::string text) {
  // The first error is kept, later ones are dropped.
  if (!error_) error_ = std::move(text);
}
// Moves the text or the error out, so the writer is used up afterwards.
std::expected<std::string, std::string> JsonWriter::finish() && {
  if (error_) return std::unexpected(std::move(*error_));
  return std::move(out_);
}

}  // namespace kivo
