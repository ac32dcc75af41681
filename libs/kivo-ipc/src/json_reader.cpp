// The bounded JSON reader: recursive descent whose depth is capped, so no input can exhaust the
// stack, and whose input size is checked before the first byte is looked at.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "kivo/core/utf8.hpp"
#include "kivo/ipc/json.hpp"

namespace kivo::ipc {

std::vector<const Value*> Value::members(std::string_view key) const {
  std::vector<const Value*> out;
  if (!is_object()) return out;
  for (const auto& [k, v] : as_object())
    if (k == key) out.push_back(&v);
  return out;
}

namespace {

class Parser {
 public:
  Parser(std::string_view text, const ReadLimits& limits) : s_(text), limits_(limits) {}

  std::expected<Value, std::string> run() {
    skip_ws();
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    if (pos_ != s_.size()) return fail("trailing characters");
    return v;
  }

 private:
  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(std::string(what) + " at byte " + std::to_string(pos_));
  }
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::expected<Value, std::string> value(std::size_t depth) {
    if (pos_ >= s_.size()) return fail("unexpected end of the text");
    switch (s_[pos_]) {
      case 'n':
        if (literal("null")) return Value::null();
        return fail("expected a value");
      case 't':
        if (literal("true")) return Value::boolean(true);
        return fail("expected a value");
      case 'f':
        if (literal("false")) return Value::boolean(false);
        return fail("expected a value");
      case '"': {
        auto str = string();
        if (!str) return std::unexpected(str.error());
        return Value::string(std::move(*str));
      }
      case '[':
        return array(depth + 1);
      case '{':
        return object(depth + 1);
      default:
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return number();
        return fail("expected a value");
    }
  }

  std::expected<Value, std::string> array(std::size_t depth) {
    if (depth > limits_.max_depth) return fail("nesting deeper than " + std::to_string(limits_.max_depth) + " levels");
    ++pos_;  // [
    Value::Array items;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Value::array(std::move(items));
    }
    for (;;) {
      skip_ws();
      auto v = value(depth);
      if (!v) return v;
      items.push_back(std::move(*v));
      skip_ws();
      if (pos_ >= s_.size()) return fail("unexpected end of the text");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return Value::array(std::move(items));
      }
      return fail("expected , or ]");
    }
  }

  std::expected<Value, std::string> object(std::size_t depth) {
    if (depth > limits_.max_depth) return fail("nesting deeper than " + std::to_string(limits_.max_depth) + " levels");
    ++pos_;  // {
    Value::Object members;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return Value::object(std::move(members));
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a key");
      auto key = string();
      if (!key) return std::unexpected(key.error());
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected :");
      ++pos_;
      skip_ws();
      auto v = value(depth);
      if (!v) return v;
      members.emplace_back(std::move(*key), std::move(*v));
      skip_ws();
      if (pos_ >= s_.size()) return fail("unexpected end of the text");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return Value::object(std::move(members));
      }
      return fail("expected , or }");
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  std::expected<std::uint32_t, std::string> hex4() {
    if (pos_ + 4 > s_.size()) return fail("unexpected end of the text");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(s_[pos_ + i]);
      if (h < 0) return fail("invalid \\u escape");
      v = v * 16 + std::uint32_t(h);
    }
    pos_ += 4;
    return v;
  }
  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  std::expected<std::string, std::string> string() {
    ++pos_;  // "
    std::string out;
    for (;;) {
      std::size_t run = pos_;
      while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' && static_cast<unsigned char>(s_[pos_]) >= 0x20)
        ++pos_;
      out.append(s_.data() + run, pos_ - run);
      if (pos_ >= s_.size()) return fail("unterminated string");
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') return fail("control character in a string");
      ++pos_;
      if (pos_ >= s_.size()) return fail("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::unexpected(cp.error());
          std::uint32_t code = *cp;
          if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone trailing surrogate in a \\u escape");
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in a \\u escape");
            pos_ += 2;
            auto low = hex4();
            if (!low) return std::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in a \\u escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          put_utf8(out, code);
          break;
        }
        default:
          --pos_;
          return fail("invalid escape");
      }
    }
  }

  std::expected<Value, std::string> number() {
    const std::size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) return fail("invalid number");
    if (s_[pos_] == '0') {
      ++pos_;
      if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') return fail("invalid number");
    } else {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    bool is_float = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) return fail("invalid number");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) return fail("invalid number");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (!is_float) {
      if (negative) {
        std::int64_t n = 0;
        auto [p, ec] = std::from_chars(first, last, n);
        if (ec == std::errc() && p == last) return Value::integer(n);
      } else {
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(first, last, n);
        if (ec == std::errc() && p == last) return Value::unsigned_integer(n);
      }
    }
    double x = 0;
    auto [p, ec] = std::from_chars(first, last, x);
    if (p != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) return fail("invalid number");
    if (ec == std::errc::result_out_of_range) x = std::strtod(std::string(first, last).c_str(), nullptr);
    if (!std::isfinite(x)) return fail("number out of range");
    return Value::floating(x);
  }

  std::string_view s_;
  const ReadLimits& limits_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<Value, std::string> parse_json(std::string_view text, const ReadLimits& limits) {
  if (text.size() > limits.max_bytes)
    return std::unexpected("the JSON text is larger than " + std::to_string(limits.max_bytes) + " bytes");
  if (!is_valid_utf8(text)) return std::unexpected(std::string("the JSON text is not valid UTF-8"));
  return Parser(text, limits).run();
}

}  // namespace kivo::ipc
