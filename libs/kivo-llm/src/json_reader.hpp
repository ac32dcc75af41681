#pragma once
// Model replies as their readers see them: the one strict reader of kivo-core (the whole text is one
// value with only JSON white space around it, every fault described with the line and column where
// reading stopped: "EOF while parsing an object at line 1 column 7"), building a value that knows
// where each of its parts ends. Objects keep their members in order, duplicates included, so each
// reply reader applies its own rule.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::llm::json {

struct Member;

struct Value {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;      // a string's value, or a number as written
  bool integer = false;  // a number written without fraction or exponent
  double number = 0;
  std::vector<Value> items;
  std::vector<Member> members;
  std::size_t line = 1, column = 0;  // where the value ends
};

struct Member {
  std::string key;
  Value value;
};

std::expected<Value, std::string> parse(std::string_view text);

// "<what> at line L column C"
std::string at(std::string_view what, const Value& where);
// "invalid type: <kind>, expected <expected>"
std::string invalid_type(const Value& v, std::string_view expected);

// The last member named `key`, or null.
const Value* find_last(const Value& object, std::string_view key);

}  // namespace kivo::llm::json
