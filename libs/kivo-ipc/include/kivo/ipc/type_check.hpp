/*
 * Walks a JSON value and a C++ type in step and returns the first mismatch as a sentence, or
 * nothing when they agree. `type_fault` picks its branch at compile time and calls itself for list
 * items, map values, pair halves and optionals; for a record, `describe` drives a
 * `FieldTypeCheck`, which calls back into `type_fault` for the fields. `where` grows on the way
 * down, so the sentence names the exact place. The branches follow the order of those in
 * `type_text`, so a kind of type added there needs its branch here too.
 */
#pragma once
// Whether a JSON value is of the type the front end is told a command answers (`type_text<T>`, the
// answer form: every field of a record present, absent values null, no key beyond the field list).
// The dispatcher holds each answer to its command's declaration with it while answer checking is on
// (the tests turn it on), so a handler that answers another shape than its binder declares fails the
// first test that calls it.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "kivo/core/fields.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/ipc/json.hpp"
#include "kivo/ipc/types.hpp"

namespace kivo::ipc {

// "at `.rows[3].title`: expected a string, found null".
std::string type_fault_text(std::string_view where, std::string_view expected, const Value& found);

// Declared ahead because the helpers below call it and it uses them in turn. The default for
// `where` may be given only once, so the definition leaves it out.
template <class T>
std::optional<std::string> type_fault(const Value& v, const std::string& where = "");

template <class T>
struct FieldTypeCheck {
  // Borrowed from the running `type_fault` call, so a check must not outlive it.
  const Value::Object& members;
  const std::string& where;
  std::optional<std::string> fault;
  // Described keys found so far; compared with the object's size afterwards to notice extra keys.
  std::size_t matched = 0;
  void record(std::string_view) {}
  // `M` is taken from the probe's member, whose value is never read.
  template <class M>
  void operator()(std::string_view key, M&, FieldOptions = {}) {
    // `describe` goes on to the remaining fields after a fault; skipping them keeps the first one.
    if (fault) return;
    const Value* found = nullptr;
    for (const auto& [k, value] : members)
      if (k == key) found = &value;
    const std::string at = where + "." + std::string(key);
    if (!found) {
      fault = "at `" + at + "`: the key is missing";
      return;
    }
    ++matched;
    fault = type_fault<M>(*found, at);
  }
};

// The pointer only carries the alternatives' types and is never dereferenced.
template <class... A>
std::optional<std::string> variant_type_fault(const Value& v, const std::string& where, std::variant<A...>*) {
  // Stops at the first alternative that fits. The alternatives' own faults are dropped, so a
  // mismatch is told for the variant as a whole.
  if (((!type_fault<A>(v, where)) || ...)) return std::nullopt;
  TypeCatalog scratch;
  return type_fault_text(where, variant_type_text(scratch, TypeUse::answer, static_cast<std::variant<A...>*>(nullptr)),
                         v);
}

template <class T>
std::optional<std::string> type_fault(const Value& v, const std::string& where) {
  using Type = Value::Type;
  if constexpr (std::is_same_v<T, void> || std::is_same_v<T, std::nullptr_t>) {
    if (!v.is_null()) return type_fault_text(where, "null", v);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_bool()) return type_fault_text(where, "a boolean", v);
  } else if constexpr (std::is_arithmetic_v<T>) {
    // `bool` is arithmetic too, so its branch must come first. Range and sign are not checked: 1.5
    // passes for an integer field.
    if (!v.is_integer() && !v.is_float()) return type_fault_text(where, "a number", v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path> ||
                       std::is_same_v<T, Retention>) {
    if (!v.is_string()) return type_fault_text(where, "a string", v);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    // Any value: its shape is not the program's to fix.
  } else if constexpr (ConstantTextField<T>) {
    // The string test comes first because `as_string` throws on another type.
    if (!v.is_string() || v.as_string() != T::constant_text)
      return type_fault_text(where, "\"" + std::string(T::constant_text) + "\"", v);
  } else if constexpr (is_variant<T>::value) {
    return variant_type_fault(v, where, static_cast<T*>(nullptr));
  } else if constexpr (KeyedMap<T>) {
    if (!v.is_object()) return type_fault_text(where, "a map", v);
    for (const auto& [k, value] : v.as_object())
      if (auto f = type_fault<typename T::mapped_type>(value, where + "[\"" + k + "\"]")) return f;
  } else if constexpr (requires {
                         typename T::first_type;
                         typename T::second_type;
                       }) {
    if (!v.is_array() || v.as_array().size() != 2) return type_fault_text(where, "a pair", v);
    if (auto f = type_fault<typename T::first_type>(v.as_array()[0], where + "[0]")) return f;
    return type_fault<typename T::second_type>(v.as_array()[1], where + "[1]");
  } else if constexpr (std::is_enum_v<T>) {
    if (v.is_string())
      for (auto text : enum_texts(T{}))
        if (text == v.as_string()) return std::nullopt;
    TypeCatalog scratch;
    return type_fault_text(where, type_text<T>(scratch), v);
  } else if constexpr (is_optional_type<T>) {
    // Null falls through to the final return and is accepted.
    if (!v.is_null()) return type_fault<typename T::value_type>(v, where);
  } else if constexpr (requires {
                         typename T::value_type;
                         std::declval<T>().begin();
                       }) {
    if (!v.is_array()) return type_fault_text(where, "a list", v);
    for (std::size_t i = 0; i < v.as_array().size(); ++i)
      if (auto f = type_fault<typename T::value_type>(v.as_array()[i], where + "[" + std::to_string(i) + "]")) return f;
  } else {
    static_assert(Described<T>, "a declared type is a value, an optional, a list or a described record");
    if (v.type() != Type::object) return type_fault_text(where, "a " + std::string(field_names<T>().name), v);
    FieldTypeCheck<T> check{v.as_object(), where, std::nullopt};
    // Exists only to give `describe` members to name, so a record must be default-constructible.
    T probe{};
    describe(check, probe);
    if (check.fault) return check.fault;
    // With 3 described fields and 4 members, 3 differs from 4 and the members are searched for the
    // undeclared key.
    if (check.matched != v.as_object().size()) {
      const FieldNames names = field_names<T>();
      for (const auto& [k, value] : v.as_object())
        if (std::none_of(names.fields.begin(), names.fields.end(), [&](const FieldInfo& f) { return f.key == k; }))
          return "at `" + where + "." + k + "`: " + std::string(names.name) + " has no such key";
    }
  }
  return std::nullopt;
}

}  // namespace kivo::ipc
