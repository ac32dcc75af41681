#pragma once
// The commands as the front end sees them: the type of each argument and of the answer, written in
// TypeScript's notation from the C++ types and the records' field lists (kivo/core/fields.hpp). A
// binder declares them where it binds the command:
//   c.on("get_settings", Kind::synchronous, get_settings).answers<Settings>();
//   c.on("set_graph_options", Kind::synchronous, set_graph_options).takes<GraphOptions>("options");
// `kivo-list-commands --types` prints them, and the front end's command map is written from that.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kivo/core/fields.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/core/thread.hpp"

namespace kivo::ipc {

// A record as an answer writes it (every field, absent values as null) or as an argument reader reads
// it (a field without `field_required` may be left out and takes its default). The argument form of
// a record is listed under the record's name followed by "Arg".
enum class TypeUse { answer, argument };

// The records named by the declared types, each as an object type ("{ enabled: boolean; ... }"), and
// `JsonValue`, the type of a value whose shape the program does not fix (an `nlohmann::json` member).
struct TypeCatalog {
  std::map<std::string, std::string, std::less<>> records;
  // Which C++ type (and in which form) each record name was written from: two records under one name
  // would leave the front end with only the first, so a second one is a programming error and panics.
  std::map<std::string, std::pair<std::type_index, TypeUse>, std::less<>> sources;
};

// One argument of a command: its key, its type, and whether the call may leave it out.
struct ArgType {
  std::string key;
  std::string type;
  bool optional = false;
  friend bool operator==(const ArgType&, const ArgType&) = default;
};

// What a command takes and gives; an undeclared part is left to the front end's own list.
struct CommandTypes {
  std::optional<std::vector<ArgType>> args;
  std::optional<std::string> answer;
};

template <class T>
std::string type_text(TypeCatalog& catalog, TypeUse use = TypeUse::answer);

template <class T>
struct FieldTypes {
  TypeCatalog& catalog;
  TypeUse use;
  std::string out = "{ ";
  void record(std::string_view) {}
  template <class M>
  void operator()(std::string_view key, M&, FieldOptions o = {}) {
    const bool may_be_left_out = use == TypeUse::argument && (o.flags & field_required) == 0;
    out += std::string(key) + (may_be_left_out ? "?: " : ": ") + type_text<M>(catalog, use) + "; ";
  }
};

// "A | B | C": each record a variant may hold.
template <class... A>
std::string variant_type_text(TypeCatalog& catalog, TypeUse use, std::variant<A...>*) {
  std::string out;
  ((out += (out.empty() ? "" : " | ") + type_text<A>(catalog, use)), ...);
  return out;
}

template <class T>
constexpr bool is_optional_type = requires {
  typename T::value_type;
  std::declval<T>().has_value();
};

template <class T>
std::string type_text(TypeCatalog& catalog, TypeUse use) {
  if constexpr (std::is_same_v<T, void> || std::is_same_v<T, std::nullptr_t>) {
    return "null";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path> ||
                       std::is_same_v<T, Retention>) {
    return "string";
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    catalog.records.try_emplace("JsonValue",
                                "null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue }");
    return "JsonValue";
  } else if constexpr (ConstantTextField<T>) {
    return "\"" + std::string(T::constant_text) + "\"";
  } else if constexpr (is_variant<T>::value) {
    return variant_type_text(catalog, use, static_cast<T*>(nullptr));
  } else if constexpr (KeyedMap<T>) {
    return "{ [key: string]: " + type_text<typename T::mapped_type>(catalog, use) + " }";
  } else if constexpr (requires {
                         typename T::first_type;
                         typename T::second_type;
                       }) {
    return "[" + type_text<typename T::first_type>(catalog, use) + ", " +
           type_text<typename T::second_type>(catalog, use) + "]";
  } else if constexpr (std::is_enum_v<T>) {
    std::string out;
    for (auto text : enum_texts(T{})) out += (out.empty() ? "\"" : " | \"") + std::string(text) + "\"";
    return out;
  } else if constexpr (is_optional_type<T>) {
    return type_text<typename T::value_type>(catalog, use) + " | null";
  } else if constexpr (requires {
                         typename T::value_type;
                         std::declval<T>().begin();
                       }) {
    std::string item = type_text<typename T::value_type>(catalog, use);
    if (item.find(' ') != std::string::npos && item.front() != '{') item = "(" + item + ")";
    return item + "[]";
  } else {
    static_assert(Described<T>, "a declared type is a value, an optional, a list or a described record");
    const FieldNames names = field_names<T>();
    // The argument form is named with "Arg" (a record already named so keeps its name).
    const std::string name =
        std::string(names.name) + (use == TypeUse::argument && !names.name.ends_with("Arg") ? "Arg" : "");
    const std::pair<std::type_index, TypeUse> source{typeid(T), names.name.ends_with("Arg") ? TypeUse::argument : use};
    if (auto [it, fresh] = catalog.sources.try_emplace(name, source); !fresh && it->second != source)
      panic("two records are described under the name " + name);
    if (!catalog.records.contains(name)) {
      catalog.records[name] = "";  // named before its fields, so a record that holds itself ends
      FieldTypes<T> fields{catalog, use};
      T probe{};
      describe(fields, probe);
      catalog.records[name] = fields.out + "}";
    }
    return name;
  }
}

}  // namespace kivo::ipc
