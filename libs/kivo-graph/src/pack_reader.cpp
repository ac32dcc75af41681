// The pack reader: walks the one strict JSON reader's tokens and builds the records as it goes, so
// each fault is the first in text order and is placed where it was met (line and column). It
// refuses duplicate member names, keeps integers apart from numbers written with a fraction or an
// exponent, and bounds the nesting depth. The size limit is checked before the first byte is read.
#include <functional>
#include <limits>
#include <set>

#include "kivo/core/json_tokens.hpp"
#include "kivo/graph/pack.hpp"

#include "unicode.hpp"

namespace kivo::graph {

namespace {

// Leaves the enclosing function or lambda, which must return bool, as soon as a read fails. The
// message has been stored by fail by then, so callers just pass false upwards.
#define KIVO_READ(expr)        \
  do {                         \
    if (!(expr)) return false; \
  } while (0)

using Token = JsonReader::Token;

// Every method below starts with the token of the value it reads current, and leaves the last
// token of that value current.
class Reader {
 public:
  // Member names are passed on twice when given twice: the record reading names the field.
  explicit Reader(std::string_view text)
      : in_(text, JsonLimits{.max_bytes = kMaxPackTextBytes, .max_depth = std::size_t(kMaxPackDepth)},
            RepeatedKeys::pass) {}

  // Empty as long as no read has failed.
  const std::string& error() const { return error_; }

  bool fail(std::string_view fault, const JsonPlace& at) {
    // The first fault wins; later calls leave the message alone. The result is false in every
    // case, so a caller can report and leave in one return statement.
    if (error_.empty())
      error_ = std::string(fault) + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
    return false;
  }

  // The next token, or the reader's own fault.
  bool next() {
    if (in_.next()) return true;
    const JsonFault& f = in_.fault();
    // Excessive nesting gets its own wording here; other faults pass through as the token reader
    // phrased them. Both carry the place the token reader gives.
    return fail(f.kind == JsonFault::Kind::too_deep ? "recursion limit exceeded" : f.what, f.where);
  }

  Token token() const { return in_.token(); }
  bool null() const { return in_.token() == Token::null; }

  // Names the scalar value met for a type fault ("string \"x\"", "integer `5`", ...).
  std::string scalar_name() const {
    switch (in_.token()) {
      case Token::string: {
        const std::string& v = in_.text();
        // At most 60 characters of the string are quoted. The view is shorter than the string only
        // if something was cut, and that decides whether the dots are added.
        const std::string_view shown = uni::prefix_chars(v, 60);
        return "string \"" + std::string(shown) + (shown.size() < v.size() ? "...\"" : "\"");
      }
      case Token::number:
        return (in_.integer() ? "integer `" : "floating point `") + in_.text() + "`";
      case Token::boolean:
        return in_.boolean() ? "boolean `true`" : "boolean `false`";
      default:
        return "null";
    }
  }

  // A type fault for the value met: a container is named at its opening bracket, a scalar after it.
  bool type_fault(std::string_view expected) {
    const Token t = in_.token();
    if (t == Token::begin_object || t == Token::begin_array)
      return fail(std::string("invalid type: ") + (t == Token::begin_object ? "map" : "sequence") + ", expected " +
                      std::string(expected),
                  in_.first());
    return fail("invalid type: " + scalar_name() + ", expected " + std::string(expected), in_.last());
  }

  // A member name (its token current); `names` refuses a name given twice.
  bool member_name(std::string& name, std::set<std::string>& names) {
    // A copy is taken because record compares the name only after it has moved on to the member's
    // value.
    name = in_.text();
    if (!names.insert(name).second) return fail("duplicate field `" + name + "`", in_.last());
    return true;
  }

  // Skips a value of any kind (an unknown member), duplicate member names refused.
  bool skip_value() {
    if (in_.token() == Token::begin_object) {
      // Each object gets its own set, so the same name may appear again in a nested object. The
      // recursion is bounded by the depth limit handed to the JSON reader.
      std::set<std::string> names;
      while (true) {
        KIVO_READ(next());
        if (in_.token() == Token::end_object) return true;
        std::string name;
        KIVO_READ(member_name(name, names));
        KIVO_READ(next());
        KIVO_READ(skip_value());
      }
    }
    if (in_.token() == Token::begin_array) {
      while (true) {
        KIVO_READ(next());
        if (in_.token() == Token::end_array) return true;
        KIVO_READ(skip_value());
      }
    }
    // A scalar is a single token, so it is already the last token of its value and nothing needs
    // to be read.
    return true;
  }

  bool text(std::string& out) {
    if (in_.token() != Token::string) return type_fault("a string");
    // The string is moved out of the reader, so treat the token's text as used up after this call.
    out = std::move(in_.text());
    return true;
  }

  // A text with the white space at its ends taken off (labels and descriptions).
  bool trimmed_text(std::string& out) {
    KIVO_READ(text(out));
    const auto kept = uni::trim(out);
    // The trimmed view points into out, so a separate string is built before out is overwritten.
    // Equal sizes mean nothing was trimmed, which saves the copy.
    if (kept.size() != out.size()) out = std::string(kept);
    return true;
  }

  bool optional_text(std::optional<std::string>& out) {
    // An explicit null clears the value, whereas a member that is left out does not get here and
    // keeps the record's default.
    if (null()) {
      out.reset();
      return true;
    }
    std::string v;
    KIVO_READ(text(v));
    out = std::move(v);
    return true;
  }

  bool boolean(bool& out) {
    if (in_.token() != Token::boolean) return type_fault("a boolean");
    out = in_.boolean();
    return true;
  }

  // A whole number 0..max; a fraction or exponent is a type fault, a value out of range a value fault.
  bool unsigned_number(std::uint64_t max, std::string_view expected, std::uint64_t& out) {
    if (in_.token() != Token::number) return type_fault(expected);
    const std::string& literal = in_.text();
    if (!in_.integer())
      return fail("invalid type: floating point `" + literal + "`, expected " + std::string(expected), in_.last());
    // "-0" is let through as zero; every other literal with a minus sign is out of range.
    bool in_range = !literal.starts_with('-') || literal == "-0";
    std::uint64_t v = 0;
    for (const char d : literal) {
      if (d < '0' || d > '9' || !in_range) continue;
      const auto digit = static_cast<std::uint64_t>(d - '0');
      // Tested before multiplying, so v cannot overflow. With max 255 and v at 25, digit 5 passes
      // since (255 - 5) / 10 is 25, but digit 6 fails since (255 - 6) / 10 is 24. The subtraction
      // needs max to be at least 9.
      if (v > (max - digit) / 10) {
        in_range = false;
        continue;
      }
      v = v * 10 + digit;
    }
    if (!in_range)
      return fail("invalid value: integer `" + literal + "`, expected " + std::string(expected), in_.last());
    // Written only on success, so a failed read leaves the caller's number as it was.
    out = v;
    return true;
  }

  bool key_list(std::vector<std::string>& out) {
    if (in_.token() != Token::begin_array) return type_fault("a sequence");
    // A list that is given replaces what out held. After a fault partway, out holds the keys read
    // so far.
    out.clear();
    while (true) {
      KIVO_READ(next());
      if (in_.token() == Token::end_array) return true;
      std::string v;
      KIVO_READ(text(v));
      out.push_back(std::move(v));
    }
  }

  // Describes one field of a record. The position in the table matters as well as the name,
  // because the array shape assigns values by position.
  template <typename Record>
  struct Field {
    std::string_view name;
    bool required;
    // Called with the first token of the value current; it must leave the value's last token
    // current, or record loses its place.
    std::function<bool(Reader&, Record&)> read;
    std::function<void(Record&)> absent = nullptr;  // run when the record leaves the field out
  };

  // One record in the object or the array shape.
  template <typename Record>
  bool record(std::string_view what, const std::vector<Field<Record>>& fields, Record& out) {
    // Object shape: members may come in any order, and names not in the table are skipped.
    // Required fields can be checked only once the closing brace is reached.
    if (in_.token() == Token::begin_object) {
      std::set<std::string> names;
      while (true) {
        KIVO_READ(next());
        if (in_.token() == Token::end_object) break;
        std::string name;
        KIVO_READ(member_name(name, names));
        KIVO_READ(next());
        std::size_t i = 0;
        while (i < fields.size() && fields[i].name != name) ++i;
        if (i == fields.size()) {
          // The value still has to be walked to its end, so that the next token is a member name
          // or the closing brace. Faults inside it are reported too.
          KIVO_READ(skip_value());
          continue;
        }
        KIVO_READ(fields[i].read(*this, out));
      }
      // Goes in table order, so with several required fields missing the first one in the table is
      // named, at the closing brace.
      for (const auto& field : fields) {
        const bool given = names.contains(std::string(field.name));
        if (field.required && !given) return fail("missing field `" + std::string(field.name) + "`", in_.last());
        if (!given && field.absent) field.absent(out);
      }
      return true;
    }
    if (in_.token() == Token::begin_array) {
      // Values in an array cannot skip a position, so everything up to the last required field
      // must be present. A relation needs five elements because "temporal" is fifth, which makes
      // "description" obligatory here though it is optional in an object.
      std::size_t needed = 0;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required) needed = i + 1;
      }
      std::size_t given = 0;
      while (true) {
        KIVO_READ(next());
        if (in_.token() == Token::end_array) break;
        // There is no field for this element; the fault is placed at its start, before its content
        // is read.
        if (given == fields.size()) return fail("trailing characters", in_.first());
        KIVO_READ(fields[given].read(*this, out));
        ++given;
      }
      if (given < needed) {
        return fail("invalid length " + std::to_string(given) + ", expected " + std::string(what) + " with " +
                        std::to_string(fields.size()) + " elements",
                    in_.last());
      }
      // Fields beyond the end of the array count as left out, just like absent members of an
      // object.
      for (std::size_t i = given; i < fields.size(); ++i)
        if (fields[i].absent) fields[i].absent(out);
      return true;
    }
    return type_fault(what);
  }

  template <typename Record>
  bool record_list(std::string_view what, const std::vector<Field<Record>>& fields, std::vector<Record>& out) {
    if (in_.token() != Token::begin_array) return type_fault("a sequence");
    out.clear();
    while (true) {
      KIVO_READ(next());
      if (in_.token() == Token::end_array) return true;
      // A fresh record for each element, so that fields left out do not keep values from the
      // previous one.
      Record r;
      KIVO_READ(record(what, fields, r));
      out.push_back(std::move(r));
    }
  }

 private:
  JsonReader in_;
  std::string error_;
};

using ClassField = Reader::Field<PackClass>;
using RelationField = Reader::Field<PackRelation>;
using PackField = Reader::Field<Pack>;

constexpr std::string_view kU8 = "an unsigned 8-bit integer";
constexpr std::string_view kU32 = "an unsigned 32-bit integer";

// Built once and shared by later calls. The order is the element order of the array shape, so
// inserting or moving an entry changes how packs in that shape are read; appending an optional one
// keeps the existing positions.
const std::vector<ClassField>& class_fields() {
  static const std::vector<ClassField> fields = {
      {"key", true, [](Reader& r, PackClass& c) { return r.text(c.key); }},
      {"label", true, [](Reader& r, PackClass& c) { return r.trimmed_text(c.label); }},
      {"description", false, [](Reader& r, PackClass& c) { return r.trimmed_text(c.description); },
       [](PackClass& c) { c.description_left_out = true; }},
      {"shape", false, [](Reader& r, PackClass& c) { return r.optional_text(c.shape); }},
      {"color", false,
       [](Reader& r, PackClass& c) {
         // Null means no colour and is accepted, unlike in the number reading itself, which would
         // report a type fault.
         if (r.null()) {
           c.color.reset();
           return true;
         }
         std::uint64_t v = 0;
         KIVO_READ(r.unsigned_number(255, kU8, v));
         // The bound of 255 above makes this cast lossless.
         c.color = static_cast<std::uint8_t>(v);
         return true;
       }},
      {"parents", false, [](Reader& r, PackClass& c) { return r.key_list(c.parents); }},
      {"disjoint", false, [](Reader& r, PackClass& c) { return r.key_list(c.disjoint); }},
      {"pinned", false, [](Reader& r, PackClass& c) { return r.boolean(c.pinned); }},
  };
  return fields;
}

// Works like class_fields, with position significant in the same way. "kind" and "temporal" are
// taken as any string at this stage; nothing here compares them with a set of permitted words.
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

// The top of the nesting: the list entries hand the same reader on to the class and relation
// tables. Only "version" is required, and any unsigned 32-bit value is accepted for it here.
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
  // Comes before the first call of next, so oversized text is refused without being parsed. The
  // reader is used only to word the message, with a default place because no token has been met.
  if (text.size() > kMaxPackTextBytes) {
    reader.fail("pack text of " + std::to_string(text.size()) + " bytes is larger than the limit of " +
                    std::to_string(kMaxPackTextBytes) + " bytes",
                JsonPlace{});
    return reader.error();
  }
  Pack pack;
  // The first call of next makes the opening token current, as record expects.
  if (!reader.next() || !reader.record("struct Pack", pack_fields(), pack)) return reader.error();
  // Only white space may follow the pack.
  if (!reader.next()) return reader.error();
  return pack;
}

// Reads first and validates second, so validate_ontology_pack sees only packs that were read
// completely. Reading faults come back as invalid_json with the message and its place; validation
// problems are passed on unchanged.
std::variant<Pack, PackProblem> load_ontology_pack(std::string_view text) {
  auto read = read_ontology_pack(text);
  if (auto* error = std::get_if<std::string>(&read)) {
    return PackProblem{PackProblem::Kind::invalid_json, std::move(*error), {}};
  }
  auto& pack = std::get<Pack>(read);
  if (auto problem = validate_ontology_pack(pack)) return std::move(*problem);
  // pack is a reference into read, so without the explicit move the whole pack would be copied.
  return std::move(pack);
}

}  // namespace kivo::graph
