#include "json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "kivo/core/json_read.hpp"
#include "kivo/text/unicode.hpp"

namespace kivo::llm::json {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::expected<Value, std::string> document() {
    skip_ws();
    auto v = value();
    if (!v) return v;
    skip_ws();
    if (i_ < s_.size()) return fail("trailing characters", i_);
    return v;
  }

 private:
  // Lists and objects inside one another: the 128th opening bracket is refused, so no reply can
  // exhaust the stack of this recursive reader (or of the value's destruction).
  static constexpr std::size_t kMaxDepth = 127;

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // Line and column of byte `pos` (1-based); at the end, the column of the last byte.
  void position(std::size_t pos, std::size_t& line, std::size_t& column) const {
    line = 1;
    std::size_t start = 0;
    for (std::size_t k = 0; k < pos && k < s_.size(); ++k)
      if (s_[k] == '\n') ++line, start = k + 1;
    column = pos >= s_.size() ? s_.size() - start : pos - start + 1;
  }

  std::unexpected<std::string> fail(std::string_view what, std::size_t pos) const {
    std::size_t line, column;
    position(pos, line, column);
    return std::unexpected(fmt::format("{} at line {} column {}", what, line, column));
  }

  void mark_end(Value& v) const { position(i_ == 0 ? 0 : i_ - 1, v.line, v.column); }

  std::expected<Value, std::string> value() {
    if (i_ >= s_.size()) return fail("EOF while parsing a value", i_);
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      if (depth_ == kMaxDepth) return fail("recursion limit exceeded", i_);
      ++depth_;
      auto v = c == '{' ? object() : array();
      --depth_;
      return v;
    }
    if (c == '"') {
      Value v;
      v.kind = Value::Kind::string;
      auto str = string();
      if (!str) return std::unexpected(str.error());
      v.text = std::move(*str);
      mark_end(v);
      return v;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (auto [word, kind, b] :
         {std::tuple{"null", Value::Kind::null, false}, std::tuple{"true", Value::Kind::boolean, true},
          std::tuple{"false", Value::Kind::boolean, false}}) {
      const std::string_view w = word;
      if (c == w[0]) {
        for (std::size_t k = 0; k < w.size(); ++k) {
          if (i_ + k >= s_.size()) return fail("EOF while parsing a value", s_.size());
          if (s_[i_ + k] != w[k]) return fail("expected ident", i_ + k);
        }
        i_ += w.size();
        Value v;
        v.kind = kind;
        v.boolean = b;
        mark_end(v);
        return v;
      }
    }
    return fail("expected value", i_);
  }

  std::expected<Value, std::string> number() {
    const std::size_t start = i_;
    Value v;
    v.kind = Value::Kind::number;
    v.integer = true;
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return fail("EOF while parsing a value", i_);
    if (s_[i_] == '0') {
      ++i_;
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return fail("invalid number", i_);
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      v.integer = false;
      ++i_;
      if (i_ >= s_.size()) return fail("EOF while parsing a value", i_);
      if (s_[i_] < '0' || s_[i_] > '9') return fail("invalid number", i_);
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      v.integer = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return fail("EOF while parsing a value", i_);
      if (s_[i_] < '0' || s_[i_] > '9') return fail("invalid number", i_);
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    v.text = std::string(s_.substr(start, i_ - start));
    // Independent of the process locale; a magnitude beyond a double reads as infinite.
    const auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), v.number);
    if (ec == std::errc::result_out_of_range) v.number = v.text.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    mark_end(v);
    return v;
  }

  std::expected<std::string, std::string> string() {
    ++i_;  // opening quote
    std::string out;
    while (true) {
      if (i_ >= s_.size()) return fail("EOF while parsing a string", i_);
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", i_);
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return fail("EOF while parsing a string", i_);
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::unexpected(cp.error());
          char32_t code = *cp;
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              if (i_ >= s_.size()) return fail("EOF while parsing a string", i_);
              return fail("unexpected end of hex escape", i_);
            }
            i_ += 2;
            auto low = hex4();
            if (!low) return std::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape", i_ - 1);
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return fail("lone leading surrogate in hex escape", i_ - 1);
          }
          text::uni::append(out, code);
          break;
        }
        default:
          return fail("invalid escape", i_ - 1);
      }
    }
  }

  std::expected<char32_t, std::string> hex4() {
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return fail("EOF while parsing a string", i_);
      const char h = s_[i_];
      int d = h >= '0' && h <= '9'   ? h - '0'
              : h >= 'a' && h <= 'f' ? h - 'a' + 10
              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                     : -1;
      if (d < 0) return fail("invalid escape", i_);
      v = v * 16 + static_cast<char32_t>(d);
      ++i_;
    }
    return v;
  }

  std::expected<Value, std::string> array() {
    ++i_;
    Value v;
    v.kind = Value::Kind::array;
    skip_ws();
    if (i_ >= s_.size()) return fail("EOF while parsing a list", i_);
    if (s_[i_] == ']') {
      ++i_;
      mark_end(v);
      return v;
    }
    while (true) {
      auto item = value();
      if (!item) return std::unexpected(item.error());
      v.items.push_back(std::move(*item));
      skip_ws();
      if (i_ >= s_.size()) return fail("EOF while parsing a list", i_);
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        if (i_ >= s_.size()) return fail("EOF while parsing a value", i_);
        if (s_[i_] == ']') return fail("trailing comma", i_);
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        mark_end(v);
        return v;
      }
      return fail("expected `,` or `]`", i_);
    }
  }

  std::expected<Value, std::string> object() {
    ++i_;
    Value v;
    v.kind = Value::Kind::object;
    skip_ws();
    if (i_ >= s_.size()) return fail("EOF while parsing an object", i_);
    if (s_[i_] == '}') {
      ++i_;
      mark_end(v);
      return v;
    }
    while (true) {
      if (s_[i_] != '"') return fail("key must be a string", i_);
      auto key = string();
      if (!key) return std::unexpected(key.error());
      skip_ws();
      if (i_ >= s_.size()) return fail("EOF while parsing an object", i_);
      if (s_[i_] != ':') return fail("expected `:`", i_);
      ++i_;
      skip_ws();
      auto item = value();
      if (!item) return std::unexpected(item.error());
      v.members.push_back({std::move(*key), std::move(*item)});
      skip_ws();
      if (i_ >= s_.size()) return fail("EOF while parsing an object", i_);
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        if (i_ >= s_.size()) return fail("EOF while parsing a value", i_);
        if (s_[i_] == '}') return fail("trailing comma", i_);
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        mark_end(v);
        return v;
      }
      return fail("expected `,` or `}`", i_);
    }
  }
};

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  // The size bound of every JSON from outside the process, checked before a byte is read.
  if (const std::size_t limit = JsonLimits{}.max_bytes; text.size() > limit)
    return std::unexpected(fmt::format("the JSON text is larger than {} bytes", limit));
  return Reader(text).document();
}

std::string at(std::string_view what, const Value& where) {
  return fmt::format("{} at line {} column {}", what, where.line, where.column);
}

std::string invalid_type(const Value& v, std::string_view expected) {
  std::string got;
  switch (v.kind) {
    case Value::Kind::null:
      got = "null";
      break;
    case Value::Kind::boolean:
      got = fmt::format("boolean `{}`", v.boolean ? "true" : "false");
      break;
    case Value::Kind::number:
      got = v.integer ? (v.text.starts_with('-') ? "integer `" : "integer `") + v.text + "`"
                      : "floating point `" + v.text + "`";
      break;
    case Value::Kind::string:
      got = "string \"" + v.text + "\"";
      break;
    case Value::Kind::array:
      got = "sequence";
      break;
    case Value::Kind::object:
      got = "map";
      break;
  }
  return at(fmt::format("invalid type: {}, expected {}", got, expected), v);
}

const Value* find_last(const Value& object, std::string_view key) {
  const Value* found = nullptr;
  for (const auto& m : object.members)
    if (m.key == key) found = &m.value;
  return found;
}

}  // namespace kivo::llm::json
