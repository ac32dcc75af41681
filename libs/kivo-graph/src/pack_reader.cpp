// The pack reader: a token-level JSON reader that builds the records as it goes, tracks line and
// column, refuses duplicate member names, keeps integers apart from numbers written with a fraction or
// an exponent, and bounds the nesting depth. The size limit is checked before the first byte is read.
#include <functional>
#include <limits>
#include <set>

#include "kivo/graph/pack.hpp"

#include "unicode.hpp"

namespace kivo::graph {

namespace {

#define KIVO_READ(expr)        \
  do {                         \
    if (!(expr)) return false; \
  } while (0)

// A number as written: its literal text, and whether it is a whole number without fraction or exponent.
struct Number {
  std::string literal;
  bool integer = false;
  bool negative = false;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  const std::string& error() const { return error_; }

  // A fault at the character ahead, which is counted in the column.
  bool fail_here(std::string_view fault) {
    skip_ws();
    if (pos_ < s_.size()) advance();
    return fail(fault);
  }

  bool fail(std::string_view fault) {
    if (error_.empty()) {
      error_ = std::string(fault) + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
    }
    return false;
  }

  void skip_ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      advance();
    }
  }

  // The next significant character, or 0 at the end of the text.
  char peek() {
    skip_ws();
    return pos_ < s_.size() ? s_[pos_] : '\0';
  }
  bool at_end() {
    skip_ws();
    return pos_ >= s_.size();
  }

  void advance() {
    const auto c = static_cast<unsigned char>(s_[pos_++]);
    if (c == '\n') {
      ++line_;
      column_ = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++column_;
    }
  }

  bool enter() {
    if (++depth_ > kMaxPackDepth) return fail("recursion limit exceeded");
    return true;
  }
  void leave() { --depth_; }

  // After an opening bracket: the first element, or the end of an empty list.
  // `first` is true before the first element; answers whether an element follows.
  bool next_element(bool& first, bool& more, char close, std::string_view eof_what) {
    const char c = peek();
    if (c == '\0') return fail(std::string("EOF while parsing ") + std::string(eof_what));
    if (c == close) {
      advance();
      more = false;
      return true;
    }
    if (!first) {
      if (c != ',') return fail_here(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
      advance();
      const char after = peek();
      if (after == '\0') return fail(std::string("EOF while parsing ") + std::string(eof_what));
      if (after == close) return fail_here("trailing comma");
    }
    first = false;
    more = true;
    return true;
  }

  // Reads a member name (the reader stands before it); `names` refuses a name given twice.
  bool member_name(std::string& name, std::set<std::string>& names) {
    const char c = peek();
    if (c == '\0') return fail("EOF while parsing an object");
    if (c != '"') return fail_here("key must be a string");
    KIVO_READ(string(name));
    if (!names.insert(name).second) return fail("duplicate field `" + name + "`");
    const char colon = peek();
    if (colon == '\0') return fail("EOF while parsing an object");
    if (colon != ':') return fail_here("expected `:`");
    advance();
    return true;
  }

  bool string(std::string& out) {
    out.clear();
    advance();  // the opening quote
    while (true) {
      if (pos_ >= s_.size()) return fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        advance();
        return true;
      }
      if (c < 0x20) {
        advance();
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        advance();
        KIVO_READ(escape(out));
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        advance();
        continue;
      }
      const std::size_t start = pos_;
      std::size_t p = pos_;
      const char32_t cp = uni::next(s_, p);
      const std::size_t len = p - start;
      // A replacement character that was not written as one marks an ill-formed sequence.
      if (cp == uni::kReplacement && s_.substr(start, len) != "\xEF\xBF\xBD") {
        advance();
        return fail("invalid UTF-8 in string");
      }
      out.append(s_.substr(start, len));
      for (std::size_t i = 0; i < len; ++i) advance();
    }
  }

  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return fail("EOF while parsing a string");
      const char c = s_[pos_];
      advance();
      std::uint32_t d = 0;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail("invalid escape");
      }
      out = out * 16 + d;
    }
    return true;
  }

  bool escape(std::string& out) {
    if (pos_ >= s_.size()) return fail("EOF while parsing a string");
    const char c = s_[pos_];
    advance();
    switch (c) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return fail("invalid escape");
    }
    std::uint32_t cp = 0;
    KIVO_READ(hex4(cp));
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
        return fail("lone leading surrogate in hex escape");
      }
      advance();
      advance();
      std::uint32_t low = 0;
      KIVO_READ(hex4(low));
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    uni::append(out, static_cast<char32_t>(cp));
    return true;
  }

  bool number(Number& out) {
    out = Number{};
    const std::size_t start = pos_;
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (s_[pos_] == '-') {
      out.negative = true;
      advance();
    }
    if (!digit()) return fail("invalid number");
    if (s_[pos_] == '0') {
      advance();
      if (digit()) return fail("invalid number");
    } else {
      while (digit()) advance();
    }
    out.integer = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      out.integer = false;
      advance();
      if (!digit()) return fail("invalid number");
      while (digit()) advance();
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      out.integer = false;
      advance();
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) advance();
      if (!digit()) return fail("invalid number");
      while (digit()) advance();
    }
    out.literal = std::string(s_.substr(start, pos_ - start));
    return true;
  }

  bool literal(std::string_view word) {
    for (const char expected : word) {
      if (pos_ >= s_.size()) return fail("EOF while parsing a value");
      if (s_[pos_] != expected) {
        advance();
        return fail("expected ident");
      }
      advance();
    }
    return true;
  }

  // Reads one scalar value and names it for a type fault ("string \"x\"", "integer `5`", ...).
  bool scalar_name(std::string& name) {
    const char c = peek();
    if (c == '"') {
      std::string v;
      KIVO_READ(string(v));
      const std::string_view shown = uni::prefix_chars(v, 60);
      name = "string \"" + std::string(shown) + (shown.size() < v.size() ? "...\"" : "\"");
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      KIVO_READ(number(n));
      name = (n.integer ? "integer `" : "floating point `") + n.literal + "`";
      return true;
    }
    if (c == 't') {
      KIVO_READ(literal("true"));
      name = "boolean `true`";
      return true;
    }
    if (c == 'f') {
      KIVO_READ(literal("false"));
      name = "boolean `false`";
      return true;
    }
    if (c == 'n') {
      KIVO_READ(literal("null"));
      name = "null";
      return true;
    }
    if (c == '\0') return fail("EOF while parsing a value");
    advance();
    return fail("expected value");
  }

  // A type fault for the value ahead: containers are named by their opening bracket.
  bool type_fault(std::string_view expected) {
    const char c = peek();
    std::string met;
    if (c == '{') {
      advance();
      met = "map";
    } else if (c == '[') {
      advance();
      met = "sequence";
    } else {
      KIVO_READ(scalar_name(met));
    }
    return fail("invalid type: " + met + ", expected " + std::string(expected));
  }

  // Skips a well-formed value of any kind (an unknown member), duplicate member names refused.
  bool skip_value() {
    const char c = peek();
    if (c == '{') {
      advance();
      KIVO_READ(enter());
      std::set<std::string> names;
      bool first = true;
      bool more = true;
      while (true) {
        KIVO_READ(next_element(first, more, '}', "an object"));
        if (!more) break;
        std::string name;
        KIVO_READ(member_name(name, names));
        KIVO_READ(skip_value());
      }
      leave();
      return true;
    }
    if (c == '[') {
      advance();
      KIVO_READ(enter());
      bool first = true;
      bool more = true;
      while (true) {
        KIVO_READ(next_element(first, more, ']', "a list"));
        if (!more) break;
        KIVO_READ(skip_value());
      }
      leave();
      return true;
    }
    std::string ignored;
    return scalar_name(ignored);
  }

  bool text(std::string& out) {
    if (peek() != '"') return type_fault("a string");
    return string(out);
  }

  // A text with the white space at its ends taken off (labels and descriptions).
  bool trimmed_text(std::string& out) {
    KIVO_READ(text(out));
    const auto kept = uni::trim(out);
    if (kept.size() != out.size()) out = std::string(kept);
    return true;
  }

  bool optional_text(std::optional<std::string>& out) {
    if (peek() == 'n') {
      KIVO_READ(literal("null"));
      out.reset();
      return true;
    }
    std::string v;
    KIVO_READ(text(v));
    out = std::move(v);
    return true;
  }

  bool boolean(bool& out) {
    const char c = peek();
    if (c == 't') {
      KIVO_READ(literal("true"));
      out = true;
      return true;
    }
    if (c == 'f') {
      KIVO_READ(literal("false"));
      out = false;
      return true;
    }
    return type_fault("a boolean");
  }

  // A whole number 0..max; a fraction or exponent is a type fault, a value out of range a value fault.
  bool unsigned_number(std::uint64_t max, std::string_view expected, std::uint64_t& out) {
    const char c = peek();
    if (c != '-' && !(c >= '0' && c <= '9')) return type_fault(expected);
    Number n;
    KIVO_READ(number(n));
    if (!n.integer) return fail("invalid type: floating point `" + n.literal + "`, expected " + std::string(expected));
    bool in_range = !n.negative || n.literal == "-0";
    std::uint64_t v = 0;
    for (const char d : n.literal) {
      if (d < '0' || d > '9' || !in_range) continue;
      const auto digit = static_cast<std::uint64_t>(d - '0');
      if (v > (max - digit) / 10) {
        in_range = false;
        continue;
      }
      v = v * 10 + digit;
    }
    if (!in_range) return fail("invalid value: integer `" + n.literal + "`, expected " + std::string(expected));
    out = v;
    return true;
  }

  bool key_list(std::vector<std::string>& out) {
    if (peek() != '[') return type_fault("a sequence");
    advance();
    KIVO_READ(enter());
    out.clear();
    bool first = true;
    bool more = true;
    while (true) {
      KIVO_READ(next_element(first, more, ']', "a list"));
      if (!more) break;
      std::string v;
      KIVO_READ(text(v));
      out.push_back(std::move(v));
    }
    leave();
    return true;
  }

  template <typename Record>
  struct Field {
    std::string_view name;
    bool required;
    std::function<bool(Reader&, Record&)> read;
    std::function<void(Record&)> absent = nullptr;  // run when the record leaves the field out
  };

  // One record in the object or the array shape.
  template <typename Record>
  bool record(std::string_view what, const std::vector<Field<Record>>& fields, Record& out) {
    const char c = peek();
    if (c == '{') {
      advance();
      KIVO_READ(enter());
      std::set<std::string> names;
      bool first = true;
      bool more = true;
      while (true) {
        KIVO_READ(next_element(first, more, '}', "an object"));
        if (!more) break;
        std::string name;
        KIVO_READ(member_name(name, names));
        std::size_t i = 0;
        while (i < fields.size() && fields[i].name != name) ++i;
        if (i == fields.size()) {
          KIVO_READ(skip_value());
          continue;
        }
        KIVO_READ(fields[i].read(*this, out));
      }
      leave();
      for (const auto& field : fields) {
        const bool given = names.contains(std::string(field.name));
        if (field.required && !given) {
          return fail("missing field `" + std::string(field.name) + "`");
        }
        if (!given && field.absent) field.absent(out);
      }
      return true;
    }
    if (c == '[') {
      advance();
      KIVO_READ(enter());
      std::size_t needed = 0;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required) needed = i + 1;
      }
      std::size_t given = 0;
      bool first = true;
      bool more = true;
      while (true) {
        KIVO_READ(next_element(first, more, ']', "a list"));
        if (!more) break;
        if (given == fields.size()) return fail_here("trailing characters");
        KIVO_READ(fields[given].read(*this, out));
        ++given;
      }
      leave();
      if (given < needed) {
        return fail("invalid length " + std::to_string(given) + ", expected " + std::string(what) + " with " +
                    std::to_string(fields.size()) + " elements");
      }
      for (std::size_t i = given; i < fields.size(); ++i)
        if (fields[i].absent) fields[i].absent(out);
      return true;
    }
    return type_fault(what);
  }

  template <typename Record>
  bool record_list(std::string_view what, const std::vector<Field<Record>>& fields, std::vector<Record>& out) {
    if (peek() != '[') return type_fault("a sequence");
    advance();
    KIVO_READ(enter());
    out.clear();
    bool first = true;
    bool more = true;
    while (true) {
      KIVO_READ(next_element(first, more, ']', "a list"));
      if (!more) break;
      Record r;
      KIVO_READ(record(what, fields, r));
      out.push_back(std::move(r));
    }
    leave();
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  int depth_ = 0;
  std::string error_;
};

using ClassField = Reader::Field<PackClass>;
using RelationField = Reader::Field<PackRelation>;
using PackField = Reader::Field<Pack>;

constexpr std::string_view kU8 = "an unsigned 8-bit integer";
constexpr std::string_view kU32 = "an unsigned 32-bit integer";

const std::vector<ClassField>& class_fields() {
  static const std::vector<ClassField> fields = {
      {"key", true, [](Reader& r, PackClass& c) { return r.text(c.key); }},
      {"label", true, [](Reader& r, PackClass& c) { return r.trimmed_text(c.label); }},
      {"description", false, [](Reader& r, PackClass& c) { return r.trimmed_text(c.description); },
       [](PackClass& c) { c.description_left_out = true; }},
      {"shape", false, [](Reader& r, PackClass& c) { return r.optional_text(c.shape); }},
      {"color", false,
       [](Reader& r, PackClass& c) {
         if (r.peek() == 'n') {
           KIVO_READ(r.literal("null"));
           c.color.reset();
           return true;
         }
         std::uint64_t v = 0;
         KIVO_READ(r.unsigned_number(255, kU8, v));
         c.color = static_cast<std::uint8_t>(v);
         return true;
       }},
      {"parents", false, [](Reader& r, PackClass& c) { return r.key_list(c.parents); }},
      {"disjoint", false, [](Reader& r, PackClass& c) { return r.key_list(c.disjoint); }},
      {"pinned", false, [](Reader& r, PackClass& c) { return r.boolean(c.pinned); }},
  };
  return fields;
}

const std::vector<RelationField>& relation_fields() {
  static const std::vector<RelationField> fields = {
      {"key", true, [](Reader& r, PackRelation& x) { return r.text(x.key); }},
      {"label", true, [](Reader& r, PackRelation& x) { return r.trimmed_text(x.label); }},
      {"description", false, [](Reader& r, PackRelation& x) { return r.trimmed_text(x.description); },
       [](PackRelation& x) { x.description_left_out = true; }},
      {"kind", true, [](Reader& r, PackRelation& x) { return r.text(x.kind); }},
      {"temporal", true, [](Reader& r, PackRelation& x) { return r.text(x.temporal); }},
      {"functional", false, [](Reader& r, PackRelation& x) { return r.boolean(x.functional); }},
      {"inverse_functional", false, [](Reader& r, PackRelation& x) { return r.boolean(x.inverse_functional); }},
      {"transitive", false, [](Reader& r, PackRelation& x) { return r.boolean(x.transitive); }},
      {"symmetric", false, [](Reader& r, PackRelation& x) { return r.boolean(x.symmetric); }},
      {"asymmetric", false, [](Reader& r, PackRelation& x) { return r.boolean(x.asymmetric); }},
      {"irreflexive", false, [](Reader& r, PackRelation& x) { return r.boolean(x.irreflexive); }},
      {"inverse_of", false, [](Reader& r, PackRelation& x) { return r.optional_text(x.inverse_of); }},
      {"sub_property_of", false, [](Reader& r, PackRelation& x) { return r.optional_text(x.sub_property_of); }},
      {"datatype", false, [](Reader& r, PackRelation& x) { return r.optional_text(x.datatype); }},
      {"unit", false, [](Reader& r, PackRelation& x) { return r.optional_text(x.unit); }},
      {"domains", false, [](Reader& r, PackRelation& x) { return r.key_list(x.domains); }},
      {"ranges", false, [](Reader& r, PackRelation& x) { return r.key_list(x.ranges); }},
  };
  return fields;
}

const std::vector<PackField>& pack_fields() {
  static const std::vector<PackField> fields = {
      {"version", true,
       [](Reader& r, Pack& p) {
         std::uint64_t v = 0;
         KIVO_READ(r.unsigned_number(std::numeric_limits<std::uint32_t>::max(), kU32, v));
         p.version = static_cast<std::uint32_t>(v);
         return true;
       }},
      {"classes", false,
       [](Reader& r, Pack& p) { return r.record_list("struct PackClass", class_fields(), p.classes); }},
      {"relations", false,
       [](Reader& r, Pack& p) { return r.record_list("struct PackRelation", relation_fields(), p.relations); }},
  };
  return fields;
}

}  // namespace

std::variant<Pack, std::string> read_ontology_pack(std::string_view text) {
  Reader reader(text);
  if (text.size() > kMaxPackTextBytes) {
    reader.fail("pack text of " + std::to_string(text.size()) + " bytes is larger than the limit of " +
                std::to_string(kMaxPackTextBytes) + " bytes");
    return reader.error();
  }
  Pack pack;
  if (reader.at_end()) {
    reader.fail("EOF while parsing a value");
    return reader.error();
  }
  if (!reader.record("struct Pack", pack_fields(), pack)) return reader.error();
  if (!reader.at_end()) {
    reader.fail_here("trailing characters");
    return reader.error();
  }
  return pack;
}

std::variant<Pack, PackProblem> load_ontology_pack(std::string_view text) {
  auto read = read_ontology_pack(text);
  if (auto* error = std::get_if<std::string>(&read)) {
    return PackProblem{PackProblem::Kind::invalid_json, std::move(*error), {}};
  }
  auto& pack = std::get<Pack>(read);
  if (auto problem = validate_ontology_pack(pack)) return std::move(*problem);
  return std::move(pack);
}

}  // namespace kivo::graph
