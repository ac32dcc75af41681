#pragma once
// The one reader of JSON text from outside the process: a page's envelope, command arguments, a
// model's reply, a JSON column read back from the database, an ontology pack a person gives the
// program.
//
// It reads strictly: one value (RFC 8259) with only white space around it, strings of well-formed
// UTF-8 whose \u escapes pair their surrogates, no raw control characters, no byte order mark, no
// number too large for a double, and (unless the caller applies its own rule) no object that gives
// one key twice. It reads within bounds: the size is checked before the first byte is looked at,
// and the nesting depth and the number of values are counted as the text is read, so reading stops
// the moment a bound is passed, before anything large is built. Reading does not recurse, so no
// text can exhaust the stack whatever the depth bound. Every fault says where reading stopped, by
// line and column ("EOF while parsing an object at line 1 column 7").
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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

// What the reader passes on, in text order; a value builder implements it. Integers written
// without fraction or exponent come as integers when they fit 64 bits (signed below zero, unsigned
// from zero), else as floating point.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void negative(std::int64_t n) = 0;
  virtual void unsigned_integer(std::uint64_t n) = 0;
  virtual void floating(double x) = 0;
  virtual void string(std::string&& s) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string&& k) = 0;
  virtual void end_object() = 0;
};

// Reads one value into `out`. Fails with a lower-case sentence: a bound passed names the bound
// ("the JSON text nests deeper than 128 levels"), a key given twice names the key, anything else
// begins "the text is not valid JSON: " and ends with where reading stopped.
std::expected<void, std::string> read_json_events(std::string_view text, JsonEvents& out,
                                                  const JsonLimits& limits = {});

namespace detail {

// Builds an nlohmann value from the reader's events. Keys arrive once each (the reader refuses a
// repeated one), so members are appended without a lookup.
template <class Json>
class JsonValueBuilder final : public JsonEvents {
 public:
  Json take() && { return std::move(root_); }

  void null() override { put(Json(nullptr)); }
  void boolean(bool b) override { put(Json(b)); }
  void negative(std::int64_t n) override { put(Json(n)); }
  void unsigned_integer(std::uint64_t n) override { put(Json(n)); }
  void floating(double x) override { put(Json(x)); }
  void string(std::string&& s) override { put(Json(std::move(s))); }
  void begin_array() override { open(Json::array()); }
  void begin_object() override { open(Json::object()); }
  void end_array() override { close(); }
  void end_object() override { close(); }
  void key(std::string&& k) override { keys_.push_back(std::move(k)); }

 private:
  void put(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return;
    }
    Json& top = *open_.back();
    if (top.is_array()) {
      top.template get_ref<typename Json::array_t&>().push_back(std::move(v));
      return;
    }
    auto& members = top.template get_ref<typename Json::object_t&>();
    if constexpr (std::is_same_v<typename Json::object_t, nlohmann::ordered_json::object_t>)
      static_cast<std::vector<std::pair<const std::string, Json>>&>(members).emplace_back(std::move(keys_.back()),
                                                                                           std::move(v));
    else
      members.emplace(std::move(keys_.back()), std::move(v));
    keys_.pop_back();
  }
  // A container is built where it will stay: in its parent (or as the root) from the start.
  void open(Json&& empty) {
    Json* where = nullptr;
    if (open_.empty()) {
      root_ = std::move(empty);
      where = &root_;
    } else {
      Json& top = *open_.back();
      if (top.is_array()) {
        auto& items = top.template get_ref<typename Json::array_t&>();
        items.push_back(std::move(empty));
        where = &items.back();
      } else {
        auto& members = top.template get_ref<typename Json::object_t&>();
        if constexpr (std::is_same_v<typename Json::object_t, nlohmann::ordered_json::object_t>) {
          auto& list = static_cast<std::vector<std::pair<const std::string, Json>>&>(members);
          list.emplace_back(std::move(keys_.back()), std::move(empty));
          where = &list.back().second;
        } else {
          where = &members.emplace(std::move(keys_.back()), std::move(empty)).first->second;
        }
        keys_.pop_back();
      }
    }
    open_.push_back(where);
  }
  void close() { open_.pop_back(); }

  Json root_;
  std::vector<Json*> open_;
  std::vector<std::string> keys_;
};

}  // namespace detail

// Reads one value as an nlohmann value (`nlohmann::ordered_json` keeps the members in text order).
template <class Json = nlohmann::ordered_json>
std::expected<Json, std::string> read_json(std::string_view text, const JsonLimits& limits = {}) {
  detail::JsonValueBuilder<Json> builder;
  if (auto read = read_json_events(text, builder, limits); !read) return std::unexpected(std::move(read).error());
  return std::move(builder).take();
}

}  // namespace kivo
