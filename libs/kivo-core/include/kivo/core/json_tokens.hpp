#pragma once
// The token reader under the one JSON reader (json_read.hpp): strict RFC 8259, bounded as it
// reads, no recursion, every fault placed by line and column. A record reader that reports its own
// faults at the places of the tokens (the ontology pack reader) walks it directly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kivo {

struct JsonLimits {
  std::size_t max_bytes = std::size_t(32) << 20;  // 32 MiB: a pasted note or an ontology pack fits
  std::size_t max_depth = 128;                    // arrays and objects inside one another
  std::size_t max_values = std::size_t(1) << 22;  // every value counts, containers and members alike
};

// Where reading stands: just after the character read last. Lines count from 1; the column counts
// the characters (not bytes) of the line read so far, so it is 0 at the start of a line.
struct JsonPlace {
  std::size_t line = 1;
  std::size_t column = 0;
  std::size_t byte = 0;
};

struct JsonFault {
  enum class Kind { syntax, too_large, too_deep, too_many_values, repeated_key };
  Kind kind = Kind::syntax;
  std::string what;  // "EOF while parsing a string", "the JSON text nests deeper than 128 levels", ...
  JsonPlace where;
  std::string key;  // the key given twice, for `repeated_key`
  // "<what> at line L column C"
  std::string placed() const;
};

// Whether the reader refuses an object that gives one key twice, or passes every member on so
// that a record reader applies its own rule (a later value wins, or "duplicate field").
enum class RepeatedKeys { refuse, pass };

// The reader itself, one token at a time: values, keys and closing brackets in text order, each
// with the places just after its first and its last character. A record reader walks it directly
// and reports its own faults at those places; `read_json_events` and `read_json` build values.
class JsonReader {
 public:
  enum class Token { none, null, boolean, number, string, begin_array, end_array, begin_object, key, end_object, end };

  explicit JsonReader(std::string_view text, const JsonLimits& limits = {},
                      RepeatedKeys repeated = RepeatedKeys::refuse);

  // Reads the next token; `end` once the whole value and the white space after it are read. False
  // at a fault (then `fault()` says which and where), and every later call is false too.
  bool next();

  Token token() const { return token_; }
  bool boolean() const { return boolean_; }
  // A string's or a key's value with its escapes resolved, or a number as written.
  std::string& text() { return text_; }
  const std::string& text() const { return text_; }
  // For a number: whether it was written without fraction or exponent, and its value as a double
  // (finite: a magnitude beyond a double is a fault).
  bool integer() const { return integer_; }
  double number() const { return number_; }
  const JsonPlace& first() const { return first_; }
  const JsonPlace& last() const { return place_; }
  const JsonFault& fault() const { return fault_; }

 private:
  enum class Expect : std::uint8_t { root, done, ended, array_first, array_next, object_first, object_next, colon };

  bool value();
  bool string_token(Token kind);
  bool number_token();
  bool literal(std::string_view word, Token kind, bool b);
  bool escape();
  bool hex4(std::uint32_t& out);
  bool open(Token kind, bool object);
  bool close(Token kind);
  void skip_space();
  void step();  // past one byte, counting the line and the column
  bool fail(std::string what);
  bool fail_at_next(std::string what);  // the character ahead is read first, then the fault
  bool bound(JsonFault::Kind kind, std::string what);
  bool after_value();

  std::string_view s_;
  JsonLimits limits_;
  RepeatedKeys repeated_;
  JsonPlace place_, first_;
  Expect expect_ = Expect::root;
  Token token_ = Token::none;
  bool boolean_ = false, integer_ = false, failed_ = false;
  double number_ = 0;
  std::string text_;
  JsonFault fault_;
  std::size_t values_ = 0, objects_ = 0;
  std::vector<bool> open_;  // true for an object, innermost last
  // The keys of each open object, innermost last; kept for reuse by the next object at that depth.
  std::vector<std::unordered_set<std::string>> keys_;
};

}  // namespace kivo
