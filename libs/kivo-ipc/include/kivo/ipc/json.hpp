#pragma once
// A JSON value as the argument readers see it, and the reader of JSON text from outside the process
// (command arguments, stored JSON columns). Objects keep their members in the order of the text.
// Reading is kivo-core's strict, bounded reader (json_read.hpp): a key given twice, a lone surrogate
// or a text past the size, depth or value bound is refused before anything large is built.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kivo/core/json_read.hpp"

namespace kivo::ipc {

class Value;
using Member = std::pair<std::string, Value>;

class Value {
 public:
  enum class Type : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };
  struct Null {};
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;  // in text order

  Value() = default;
  static Value null() { return Value(); }
  static Value boolean(bool b) { return Value(Repr(b)); }
  // A negative integer (0 and positive integers are unsigned).
  static Value integer(std::int64_t n) { return n >= 0 ? unsigned_integer(std::uint64_t(n)) : Value(Repr(n)); }
  static Value unsigned_integer(std::uint64_t n) { return Value(Repr(n)); }
  static Value floating(double x) { return Value(Repr(x)); }
  static Value string(std::string s) { return Value(Repr(std::move(s))); }
  static Value array(Array a = {}) { return Value(Repr(std::move(a))); }
  static Value object(Object o = {}) { return Value(Repr(std::move(o))); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::null; }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_integer() const { return type() == Type::integer || type() == Type::unsigned_integer; }
  bool is_float() const { return type() == Type::floating; }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // The members of an object with this key, in text order (empty for other types).
  std::vector<const Value*> members(std::string_view key) const;

 private:
  using Repr = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>;
  explicit Value(Repr r) : v_(std::move(r)) {}
  Repr v_;
};

// The same bounds as every other JSON from outside the process.
using ReadLimits = kivo::JsonLimits;

// Reads one JSON value with kivo-core's reader. Integers without fraction or exponent are integers
// when they fit 64 bits (signed below zero, unsigned from zero), else floating point. Fails with the
// reader's lower-case sentence.
std::expected<Value, std::string> parse_json(std::string_view text, const ReadLimits& limits = {});

}  // namespace kivo::ipc
