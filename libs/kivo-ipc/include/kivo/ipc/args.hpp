#pragma once
// Reading command arguments by key. Each parameter is read in the command's order; the first that
// cannot be read ends the call with one error text, before the command does any work:
//   "invalid args `{key}` for command `{command}`: {reader error}"
// where the reader error describes the mismatch ("invalid type: null, expected a string",
// "command {command} missing required key {key}", "duplicate field `color`", ...).
//
//   auto id = KIVO_TRY(ipc::required<std::int64_t>(call, "id"));
//   auto limit = KIVO_TRY(ipc::optional<std::uint32_t>(call, "limit"));   // std::optional<u32>
//   auto body = KIVO_TRY(ipc::required<ipc::EntityTypeBody>(call, "body"));
//
// or, for a command whose arguments are one record, all at once (`read_arguments` below).
//
// Records are read field by field from an object (members in ascending byte order of their keys,
// unknown keys skipped unread, a field given twice refused, missing fields at the record's
// defaults) or from an array of the field values in field order.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kivo/core/fields.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/ipc/json.hpp"
#include "kivo/ipc/types.hpp"

namespace kivo::ipc {

// The arguments of one call: the JSON text the page sent (read once, on the first look), or a raw
// byte body, which no command accepts.
class Args {
 public:
  Args();  // an empty object
  static Args json(std::string text);
  static Args bytes(std::string body);
  static Args value(Value v);

  bool is_bytes() const;
  const std::string& text() const;
  // The parsed arguments, or why the text could not be read.
  const std::expected<Value, std::string>& parsed() const;
  // The arguments the command's binder declares, set before its handler runs: a read of a key it
  // does not declare, or as another type, is then refused (see `required`). Null: nothing declared.
  void declare(const std::vector<ArgType>* declared) const;
  const std::vector<ArgType>* declared() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// ---- descriptions used by the reader errors ----

// What a value is, as reader errors name it: "null", "boolean `true`", "integer `-5`",
// "floating point `3.0`", "string \"text\"", "sequence", "map".
std::string describe(const Value& v);
std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_value(const Value& v, std::string_view expected);
std::string command_error(std::string_view command, std::string_view key, std::string_view reader_error);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);

// ---- value readers ----

template <class T>
struct ArgReader;  // static std::expected<T, std::string> read(const Value&);

template <class T>
std::expected<T, std::string> read_value(const Value& v) {
  return ArgReader<T>::read(v);
}

template <>
struct ArgReader<std::string> {
  static std::expected<std::string, std::string> read(const Value& v) {
    if (v.is_string()) return v.as_string();
    return std::unexpected(invalid_type(v, "a string"));
  }
};

template <>
struct ArgReader<bool> {
  static std::expected<bool, std::string> read(const Value& v) {
    if (v.is_bool()) return v.as_bool();
    return std::unexpected(invalid_type(v, "a boolean"));
  }
};

template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
}

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct ArgReader<I> {
  static std::expected<I, std::string> read(const Value& v) {
    if (v.type() == Value::Type::unsigned_integer) {
      if (v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return static_cast<I>(v.as_unsigned());
      return std::unexpected(invalid_value(v, int_name<I>()));
    }
    if (v.type() == Value::Type::integer) {
      if constexpr (std::is_signed_v<I>) {
        if (v.as_negative() >= static_cast<std::int64_t>(std::numeric_limits<I>::min()))
          return static_cast<I>(v.as_negative());
      }
      return std::unexpected(invalid_value(v, int_name<I>()));
    }
    return std::unexpected(invalid_type(v, int_name<I>()));
  }
};

template <>
struct ArgReader<double> {
  static std::expected<double, std::string> read(const Value& v) {
    if (v.is_float()) return v.as_float();
    if (v.type() == Value::Type::unsigned_integer) return static_cast<double>(v.as_unsigned());
    if (v.type() == Value::Type::integer) return static_cast<double>(v.as_negative());
    return std::unexpected(invalid_type(v, "f64"));
  }
};

template <>
struct ArgReader<std::filesystem::path> {
  static std::expected<std::filesystem::path, std::string> read(const Value& v) {
    if (v.is_string()) return std::filesystem::path(v.as_string());
    return std::unexpected(invalid_type(v, "path string"));
  }
};

template <class T>
struct ArgReader<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> read(const Value& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = ArgReader<T>::read(v);
    if (!inner) return std::unexpected(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct ArgReader<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) {
      auto item = ArgReader<T>::read(e);
      if (!item) return std::unexpected(std::move(item).error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// ---- enumerations ----

// "unknown variant `x`, expected `a` or `b`" / "..., expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);
// The variant name of an enumeration value given as a text or as an object with one member whose
// value is null; the index into `names`, or the reader error.
std::expected<std::size_t, std::string> read_variant(const Value& v, const std::string_view* names, std::size_t count);

// An enumeration with its list of texts (`enum_texts(E)`, position = value).
template <class E>
requires(std::is_enum_v<E>&& requires { enum_texts(E{}); }) struct ArgReader<E> {
  static std::expected<E, std::string> read(const Value& v) {
    const auto names = enum_texts(E{});
    auto i = read_variant(v, names.data(), names.size());
    if (!i) return std::unexpected(std::move(i).error());
    return static_cast<E>(*i);
  }
};

// ---- records ----

// Sorted member order of an object (ascending byte order of the keys, text order among equals).
std::vector<std::size_t> sorted_member_order(const Value::Object& members);
std::string duplicate_field(std::string_view key);
std::string missing_field(std::string_view key);
std::string invalid_length_struct(std::size_t n, std::string_view name, std::size_t fields);
std::string invalid_length_fewer(std::size_t n);

// A record with a field list (kivo/core/fields.hpp) reads from its list: its keys and second keys,
// its order, its required fields.
template <class R>
requires Described<R>
struct ArgReader<R> {
  static std::expected<R, std::string> read(const Value& v) {
    if (v.is_object()) return read_object(v.as_object());
    if (v.is_array()) return read_array(v.as_array());
    return std::unexpected(invalid_type(v, "struct " + std::string(names().name)));
  }

 private:
  static const FieldNames& names() {
    static const FieldNames n = field_names<R>();
    return n;
  }
  static bool required(std::size_t f) { return (names().fields[f].flags & field_required) != 0; }

  // Reads field `index` of `out` from `v`: the reader error, or nothing.
  static std::optional<std::string> read_field(R& out, std::size_t index, const Value& v) {
    std::optional<std::string> error;
    visit_field(out, index, [&](auto& member, FieldInfo) {
      using M = std::remove_cvref_t<decltype(member)>;
      auto m = ArgReader<M>::read(v);
      if (!m)
        error = std::move(m).error();
      else
        member = std::move(*m);
    });
    return error;
  }

  static std::expected<R, std::string> read_object(const Value::Object& members) {
    const auto& fields = names().fields;
    R out{};
    std::vector<bool> filled(fields.size(), false);
    for (std::size_t i : sorted_member_order(members)) {
      const auto& [k, v] = members[i];
      std::size_t f = 0;
      while (f < fields.size() && !fields[f].named(k)) ++f;
      if (f == fields.size()) continue;
      if (filled[f]) return std::unexpected(duplicate_field(fields[f].key));
      if (auto err = read_field(out, f, v)) return std::unexpected(std::move(*err));
      filled[f] = true;
    }
    for (std::size_t f = 0; f < fields.size(); ++f)
      if (!filled[f] && required(f)) return std::unexpected(missing_field(fields[f].key));
    return out;
  }

  static std::expected<R, std::string> read_array(const Value::Array& items) {
    const std::size_t n = names().fields.size();
    R out{};
    std::size_t i = 0;
    for (; i < items.size() && i < n; ++i)
      if (auto err = read_field(out, i, items[i])) return std::unexpected(std::move(*err));
    if (items.size() > n) return std::unexpected(invalid_length_fewer(items.size()));
    for (; i < n; ++i)
      if (required(i)) return std::unexpected(invalid_length_struct(items.size(), names().name, n));
    return out;
  }
};

// ---- reading one parameter of a call ----

// The value of the member `key`, when there is exactly one; null when absent; an error text when the
// arguments cannot be read, came as bytes, or give the key twice.
struct Lookup {
  const Value* value = nullptr;      // absent when null
  std::optional<std::string> error;  // reader error (not yet wrapped)
};
Lookup lookup_argument(std::string_view command, const Args& args, std::string_view key);

// Whether a read of `key` as `type` (one the call may leave out when `may_be_absent`) is what the
// command's binder declares; the error text when it is not. A handler that reads what its binder
// does not declare is a programming error the tests of its command see at once.
std::optional<std::string> check_declared(std::string_view command, const Args& args, std::string_view key,
                                          std::string_view type, bool may_be_absent);

template <class T>
std::optional<std::string> check_read(std::string_view command, const Args& args, std::string_view key,
                                      bool may_be_absent) {
  if (!args.declared()) return std::nullopt;
  static const std::string type = [] {
    TypeCatalog scratch;
    return type_text<T>(scratch, TypeUse::argument);
  }();
  return check_declared(command, args, key, type, may_be_absent);
}

template <class T>
std::expected<T, std::string> required(std::string_view command, const Args& args, std::string_view key) {
  if (auto undeclared = check_read<T>(command, args, key, is_optional_type<T>)) return std::unexpected(*undeclared);
  Lookup l = lookup_argument(command, args, key);
  if (l.error) return std::unexpected(command_error(command, key, *l.error));
  if (!l.value) return std::unexpected(command_error(command, key, missing_key_text(command, key)));
  auto v = ArgReader<T>::read(*l.value);
  if (!v) return std::unexpected(command_error(command, key, v.error()));
  return v;
}

template <class T>
std::expected<std::optional<T>, std::string> optional(std::string_view command, const Args& args,
                                                      std::string_view key) {
  if (auto undeclared = check_read<std::optional<T>>(command, args, key, true)) return std::unexpected(*undeclared);
  Lookup l = lookup_argument(command, args, key);
  if (l.error) return std::unexpected(command_error(command, key, *l.error));
  if (!l.value || l.value->is_null()) return std::optional<T>();
  auto v = ArgReader<T>::read(*l.value);
  if (!v) return std::unexpected(command_error(command, key, v.error()));
  return std::optional<T>(std::move(*v));
}

// ---- the arguments of a call as one record ----
//
// A command whose arguments are one record has them read whole before its handler runs: each field
// is the argument under the field's key, read in the record's order as `required` reads it, or as
// `optional` when the field is an optional (the call may then leave it out or give null). Its binder
// declares the same fields (`Registry::Signature::takes_fields`), so the record is the one place the
// command's keys are written:
//
//   struct SetMicrophoneArgs {
//     std::optional<std::string> id;
//   };
//   template <class F>
//   void describe(F& f, SetMicrophoneArgs& a) {
//     f.record("SetMicrophoneArgs");
//     f("id", a.id);
//   }
//
// An argument has one key: a field with a second key is a programming error and panics.
inline void refuse_second_key(std::string_view record, std::string_view key, const FieldOptions& o) {
  if (!o.alias.empty())
    panic("the argument `" + std::string(key) + "` of " + std::string(record) + " has a second key");
}

struct ArgumentFields {
  std::string_view command;
  const Args& args;
  std::string_view name;
  std::optional<std::string> error;  // the first argument that could not be read
  void record(std::string_view n) { name = n; }
  template <class M>
  void operator()(std::string_view key, M& member, FieldOptions o = {}) {
    refuse_second_key(name, key, o);
    if (error) return;
    if constexpr (is_optional_type<M>) {
      auto v = optional<typename M::value_type>(command, args, key);
      if (v)
        member = std::move(*v);
      else
        error = std::move(v).error();
    } else {
      auto v = required<M>(command, args, key);
      if (v)
        member = std::move(*v);
      else
        error = std::move(v).error();
    }
  }
};

template <Described A>
std::expected<A, std::string> read_arguments(std::string_view command, const Args& args) {
  A out{};
  ArgumentFields fields{command, args, {}, std::nullopt};
  describe(fields, out);
  if (fields.error) return std::unexpected(std::move(*fields.error));
  return out;
}

}  // namespace kivo::ipc
