/*
 * Holds a command's arguments as JSON text, a bytes payload or a ready value, and supplies the
 * lookup and the fault texts for reading them by key. The text is parsed on first use and the
 * result is kept in a shared State, so later reads cost no second parse. A lookup asks for the
 * bytes flag first, then the parse result, then walks the members. Faults are returned as strings,
 * and a caller can put the command and key in front with command_error.
 */
#include "kivo/ipc/args.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "kivo/core/log.hpp"
#include "kivo/ipc/writer.hpp"

namespace kivo::ipc {

// `once` guards the single filling of `parsed`, which is read without a lock afterwards.
// `declared` is atomic because it can be set through a const Args at any time; null means that no
// declaration is known, and check_declared then accepts every read.
struct Args::State {
  std::string text;
  bool bytes = false;
  std::once_flag once;
  std::optional<std::expected<Value, std::string>> parsed;
  std::atomic<const std::vector<ArgType>*> declared{nullptr};
};

// Stores the bare pointer and takes no ownership: the vector must outlive every use of these
// arguments.
void Args::declare(const std::vector<ArgType>* declared) const { s_->declared.store(declared); }
const std::vector<ArgType>* Args::declared() const { return s_->declared.load(); }

bool Args::is_bytes() const { return s_->bytes; }
const std::string& Args::text() const { return s_->text; }

// Arguments that were not given read as the empty map, so a lookup finds no key instead of failing
// on empty text.
Args::Args() : s_(std::make_shared<State>()) { s_->text = "{}"; }

Args Args::json(std::string text) {
  Args a;
  a.s_->text = std::move(text);
  return a;
}

Args Args::bytes(std::string body) {
  Args a = json(std::move(body));
  a.s_->bytes = true;
  return a;
}

// Spends the once flag here, so parsed() later returns this value and does not try to parse the
// empty text.
Args Args::value(Value v) {
  Args a = json({});
  std::call_once(a.s_->once, [&] { a.s_->parsed.emplace(std::move(v)); });
  return a;
}

// Threads that arrive together wait in call_once until one of them has filled the result. The
// reference points into the shared State and is valid as long as that lives.
const std::expected<Value, std::string>& Args::parsed() const {
  std::call_once(s_->once, [this] {
    if (s_->bytes)
      s_->parsed.emplace(std::unexpected(std::string("the arguments are a bytes payload")));
    else
      s_->parsed.emplace(parse_json(s_->text));
  });
  return *s_->parsed;
}

namespace {}  // namespace

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::Type::null:
      return "null";
    case Value::Type::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::integer:
      return "integer `" + std::to_string(v.as_negative()) + "`";
    // Kept apart from the signed case so that a number above the i64 range, such as
    // 9223372036854775808, is printed in full.
    case Value::Type::unsigned_integer:
      return "integer `" + std::to_string(v.as_unsigned()) + "`";
    case Value::Type::floating:
      return "floating point `" + format_double(v.as_float()) + "`";
    case Value::Type::string: {
      return "string " + debug_quoted(v.as_string());
    }
    case Value::Type::array:
      return "sequence";
    case Value::Type::object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}
std::string invalid_value(const Value& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}
std::string command_error(std::string_view command, std::string_view key, std::string_view reader_error) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reader_error;
  return out;
}
std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}
std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// The wording follows the count: two names give "`a` or `b`", one gives the name alone, and three
// give "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  std::string out = "unknown variant `" + std::string(name) + "`, expected ";
  if (count == 2) return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  if (count == 1) return out + "`" + std::string(names[0]) + "`";
  out += "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

// Accepts a name as plain text or as a map with that name as its single key and null as its value,
// so "clipboard" and {"clipboard":null} give the same index. The name is checked before the
// content: {"Camel":1} reports the unknown name, not the 1.
std::expected<std::size_t, std::string> read_variant(const Value& v, const std::string_view* names, std::size_t count) {
  const std::string* name = nullptr;
  const Value* content = nullptr;
  if (v.is_string()) {
    name = &v.as_string();
  } else if (v.is_object()) {
    if (v.as_object().size() != 1)
      return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    name = &v.as_object()[0].first;
    content = &v.as_object()[0].second;
  } else {
    return std::unexpected(invalid_type(v, "string or map"));
  }
  std::size_t i = 0;
  while (i < count && names[i] != *name) ++i;
  if (i == count) return std::unexpected(unknown_variant(*name, names, count));
  if (content && !content->is_null()) return std::unexpected(invalid_type(*content, "unit"));
  return i;
}

// Returns positions and leaves the members where they are: keys `label`, `color` give 1, 0. The
// stable sort keeps equal keys in their written order.
std::vector<std::size_t> sorted_member_order(const Value::Object& members) {
  std::vector<std::size_t> order(members.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
  return order;
}

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string invalid_length_struct(std::size_t n, std::string_view name, std::size_t fields) {
  return "invalid length " + std::to_string(n) + ", expected struct " + std::string(name) + " with " +
         std::to_string(fields) + " elements";
}
std::string invalid_length_fewer(std::size_t n) {
  return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
}

// Compares the type text and the may-be-absent flag exactly with what was declared. No value means
// that the read agrees or that nothing was declared.
std::optional<std::string> check_declared(std::string_view command, const Args& args, std::string_view key,
                                          std::string_view type, bool may_be_absent) {
  const auto* declared = args.declared();
  if (!declared) return std::nullopt;
  const auto it = std::find_if(declared->begin(), declared->end(), [&](const ArgType& a) { return a.key == key; });
  std::string fault;
  if (it == declared->end())
    fault = "the command " + std::string(command) + " reads the argument `" + std::string(key) +
            "`, which its binder does not declare";
  else if (it->type != type || it->optional != may_be_absent)
    fault = "the command " + std::string(command) + " reads the argument `" + std::string(key) + "` as " +
            std::string(type) + (may_be_absent ? " (may be left out)" : "") + ", but its binder declares " + it->type +
            (it->optional ? " (may be left out)" : "");
  else
    return std::nullopt;
  log::error("a command reads an argument its binder does not declare", {{"command", command}, {"key", key}});
  return fault;
}

// Has three outcomes: a fault text, a pointer into the parsed value, or neither, which means the
// key is absent. A value that is not a map, such as [1], counts as holding no keys.
Lookup lookup_argument(std::string_view command, const Args& args, std::string_view key) {
  if (args.is_bytes()) return {nullptr, bytes_payload_text(command, key)};
  const auto& parsed = args.parsed();
  if (!parsed) return {nullptr, "the arguments could not be read: " + parsed.error()};
  if (!parsed->is_object()) return {};
  const Value* found = nullptr;
  for (const auto& [k, v] : parsed->as_object()) {
    if (k != key) continue;
    // The JSON reader refuses repeated keys in text, but a value handed in through Args::value has
    // not passed that reader.
    if (found) return {nullptr, duplicate_field(key)};
    found = &v;
  }
  return {found, std::nullopt};
}

}  // namespace kivo::ipc
