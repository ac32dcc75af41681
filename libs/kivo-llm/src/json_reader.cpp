#include "json_reader.hpp"

#include <fmt/format.h>

#include "kivo/core/json_tokens.hpp"

namespace kivo::llm::json {

namespace {

// Lists and objects inside one another: the 128th opening bracket is refused, so no reply can
// exhaust the stack when its value is taken apart again.
constexpr std::size_t kMaxDepth = 127;

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  using Token = JsonReader::Token;
  // Every member is passed on, repeated keys included: each reply reader applies its own rule.
  JsonReader in(text, JsonLimits{.max_depth = kMaxDepth}, RepeatedKeys::pass);
  Value root;
  std::vector<Value*> open;  // the containers being filled, innermost last
  std::vector<std::string> keys;
  const auto mark_end = [&](Value& v) {
    v.line = in.last().line;
    v.column = in.last().column;
  };
  // Places a value in the open container (or as the whole reply) and answers where it now is; a
  // container stays open only while nothing else is placed in its parent.
  const auto put = [&](Value&& v) -> Value& {
    if (open.empty()) {
      root = std::move(v);
      return root;
    }
    Value& top = *open.back();
    if (top.kind == Value::Kind::array) {
      top.items.push_back(std::move(v));
      return top.items.back();
    }
    top.members.push_back({std::move(keys.back()), std::move(v)});
    keys.pop_back();
    return top.members.back().value;
  };
  while (in.next()) {
    Value v;
    switch (in.token()) {
      case Token::end:
        return root;
      case Token::key:
        keys.push_back(std::move(in.text()));
        continue;
      case Token::end_array:
      case Token::end_object:
        mark_end(*open.back());
        open.pop_back();
        continue;
      case Token::begin_array:
      case Token::begin_object:
        v.kind = in.token() == Token::begin_array ? Value::Kind::array : Value::Kind::object;
        open.push_back(&put(std::move(v)));
        continue;
      case Token::null:
        v.kind = Value::Kind::null;
        break;
      case Token::boolean:
        v.kind = Value::Kind::boolean;
        v.boolean = in.boolean();
        break;
      case Token::number:
        v.kind = Value::Kind::number;
        v.integer = in.integer();
        v.number = in.number();
        v.text = std::move(in.text());
        break;
      case Token::string:
        v.kind = Value::Kind::string;
        v.text = std::move(in.text());
        break;
      case Token::none:
        continue;
    }
    mark_end(put(std::move(v)));
  }
  const JsonFault& fault = in.fault();
  switch (fault.kind) {
    case JsonFault::Kind::too_large:
      return std::unexpected(fault.what);
    case JsonFault::Kind::too_deep:
      return std::unexpected(fmt::format("recursion limit exceeded at line {} column {}", fault.where.line, fault.where.column));
    default:
      return std::unexpected(fault.placed());
  }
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
