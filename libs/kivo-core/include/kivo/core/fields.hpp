#pragma once
// One field list per record. A record type says once, beside its declaration, which fields it has,
// under which keys and in which order:
//
//   template <class F>
//   void describe(F& f, GraphOptions& g) {
//     f.record("GraphOptions");
//     f("enabled", g.enabled);
//     f("inference_minutes", g.inference_minutes);
//   }
//
// and every reader and writer of the record walks that list: the `config.toml` reader and writer,
// the JSON writer of the answers (`write_fields` below), the argument reader of the commands, the
// front end's type list and the fields of a log line (`log_fields` below). A field may carry flags
// and a second key its readers also accept (writers always use the first):
//
//     f("app", r.app, field_required);
//     f("color", r.color, field_alias("color_index"));
//
// and a list may take in another record's fields whole (`include_fields` below).
//
// A visitor is any type with `record(name)` and a call operator `(key, member, FieldOptions = {})` for
// the member types it supports; the list always passes members by reference, and the writing visitors
// only read them.
//
// Besides values, lists, optionals and records, an answer's fields may be a map (an object under the
// keys' text), one of several records (`std::variant`, written as the one it holds) and a
// `ConstantText` (the same text always, which tells the records of a `std::variant` apart).
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kivo/core/json_writer.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/retention.hpp"

namespace kivo {

// What a field asks of its readers beyond its type.
enum FieldFlags : unsigned {
  field_plain = 0,
  field_required = 1,  // a record without it cannot be read
  field_secret = 2,    // may carry secret tokens: its text is never repeated in a fault
};

// The third argument of a field: its flags and its second key (none when empty).
struct FieldOptions {
  unsigned flags = field_plain;
  std::string_view alias;
  constexpr FieldOptions(unsigned f = field_plain, std::string_view a = {}) : flags(f), alias(a) {}
};

// A second key the readers accept for the field, as if it were the key itself: a record that gives
// both has given the field twice.
constexpr FieldOptions field_alias(std::string_view alias, unsigned flags = field_plain) { return {flags, alias}; }

struct FieldInfo {
  std::string_view key;
  unsigned flags = field_plain;
  std::string_view alias;
  // True when `k` names this field, by its key or by its second key.
  bool named(std::string_view k) const { return k == key || (!alias.empty() && k == alias); }
};

// Collects the record's name and the keys of its fields, in order.
struct FieldNames {
  std::string_view name;
  std::vector<FieldInfo> fields;
  void record(std::string_view n) { name = n; }
  template <class M>
  void operator()(std::string_view key, M&, FieldOptions o = {}) {
    fields.push_back({key, o.flags, o.alias});
  }
};

// A text fixed at compile time, as a template argument.
template <std::size_t N>
struct FixedText {
  char chars[N]{};
  constexpr FixedText(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

// A field whose value is always `Text`: its type is that text alone.
template <FixedText Text>
struct ConstantText {
  static constexpr std::string_view constant_text = Text.view();
};

template <class T>
concept ConstantTextField = requires {
  { T::constant_text } -> std::convertible_to<std::string_view>;
};

template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};

template <class T>
concept KeyedMap = requires {
  typename T::key_type;
  typename T::mapped_type;
} && (std::is_integral_v<typename T::key_type> || std::is_same_v<typename T::key_type, std::string>);

template <class T>
concept Described = std::is_default_constructible_v<T> && requires(T& r, FieldNames& f) {
  describe(f, r);
};

template <Described T>
FieldNames field_names() {
  FieldNames names;
  T probe{};
  describe(names, probe);
  return names;
}

// Walks a record that is only read (the list takes its members by reference).
template <class F, Described T>
void describe_const(F& f, const T& r) {
  describe(f, const_cast<T&>(r));
}

// Takes another record's fields into the list being walked, in their order, as if they were
// written there: a record whose form is flat (another record's fields beside its own) lists them
// once, where they are declared.
//
//   f("inject_on_pause", r.inject_on_pause);
//   include_fields(f, r.text);  // the text options, plain keys of the settings
//   f("history_retention", r.history_retention);
template <class F>
struct IncludedFields {
  F& f;
  void record(std::string_view) {}
  template <class M>
  void operator()(std::string_view key, M& member, FieldOptions o = {}) {
    f(key, member, o);
  }
};
template <class F, class T>
void include_fields(F& f, T& inner) {
  IncludedFields<F> included{f};
  describe(included, inner);
}

// As `include_fields`, but the inner record's fields in byte order of their keys, for an answer whose
// objects carry their keys sorted while the record itself keeps the order it is declared in.
struct FieldKeys {
  std::vector<std::string_view> keys;
  void record(std::string_view) {}
  template <class M>
  void operator()(std::string_view key, M&, FieldOptions = {}) {
    keys.push_back(key);
  }
};
template <class F, class T>
void include_fields_by_key(F& f, T& inner);

// Calls `fn(member, info)` for the field at `index` only.
template <class Fn>
struct OneField {
  std::size_t index;
  Fn fn;
  std::size_t at = 0;
  void record(std::string_view) {}
  template <class M>
  void operator()(std::string_view key, M& member, FieldOptions o = {}) {
    if (at++ == index) fn(member, FieldInfo{key, o.flags, o.alias});
  }
};
template <Described T, class Fn>
void visit_field(T& r, std::size_t index, Fn fn) {
  OneField<Fn> one{index, std::move(fn)};
  describe(one, r);
}

template <class F, class T>
void include_fields_by_key(F& f, T& inner) {
  FieldKeys listed;
  describe(listed, inner);
  std::vector<std::size_t> order(listed.keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return listed.keys[i]; });
  for (const auto i : order)
    visit_field(inner, i, [&](auto& member, const FieldInfo& info) { f(info.key, member, {info.flags, info.alias}); });
}

// ---- the JSON form: an object of every field in order, absent values as null ----
//
// A `float` is written in its own shortest form (0.8, not the 0.800000011920929 it widens to); a pair
// as an array of its two values; an `nlohmann::json` member is a value whose shape the program does
// not fix (a document stored as it was given), written as it is.

template <class T>
void write_field_value(JsonWriter& w, const T& v);

template <class T>
void write_fields(JsonWriter& w, const T& r);

struct JsonFieldWriter {
  JsonWriter& w;
  void record(std::string_view) {}
  template <class M>
  void operator()(std::string_view key, M& member, FieldOptions = {}) {
    w.key(key);
    write_field_value(w, member);
  }
};

template <class T>
void write_field_value(JsonWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>)
      w.integer(static_cast<std::int64_t>(v));
    else
      w.unsigned_integer(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_same_v<T, float>) {
    w.float32(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.floating(v);
  } else if constexpr (std::is_enum_v<T>) {
    w.text(enum_text(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.text(v);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    w.path(v);
  } else if constexpr (std::is_same_v<T, Retention>) {
    w.retention(v);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    w.raw(v.dump(-1, ' ', false, T::error_handler_t::replace));
  } else if constexpr (ConstantTextField<T>) {
    w.text(T::constant_text);
  } else if constexpr (is_variant<T>::value) {
    std::visit([&](const auto& held) { write_field_value(w, held); }, v);
  } else if constexpr (KeyedMap<T>) {
    w.begin_object();
    for (const auto& [k, value] : v) {
      if constexpr (std::is_same_v<typename T::key_type, std::string>)
        w.key(k);
      else
        w.key(std::to_string(k));
      write_field_value(w, value);
    }
    w.end_object();
  } else if constexpr (requires {
                         v.first;
                         v.second;
                       }) {
    w.begin_array();
    write_field_value(w, v.first);
    write_field_value(w, v.second);
    w.end_array();
  } else if constexpr (requires {
                         v.has_value();
                         *v;
                       }) {
    if (v)
      write_field_value(w, *v);
    else
      w.null();
  } else if constexpr (requires {
                         v.begin();
                         v.end();
                       }) {
    w.begin_array();
    for (const auto& e : v) write_field_value(w, e);
    w.end_array();
  } else {
    static_assert(Described<T>, "a field of a record is a value, a list, an optional or a described record");
    write_fields(w, v);
  }
}

template <class T>
void write_fields(JsonWriter& w, const T& r) {
  w.begin_object();
  JsonFieldWriter fw{w};
  describe_const(fw, r);
  w.end_object();
}

// ---- the log form: each field under its key, in order; secret fields left out ----

template <class T>
log::Value log_field_value(const T& v) {
  if constexpr (std::is_enum_v<T>) {
    return log::Value(enum_text(v));
  } else if constexpr (std::is_same_v<T, Retention>) {
    return log::Value(format_retention(v));
  } else if constexpr (requires {
                         v.has_value();
                         *v;
                       }) {
    return v ? log_field_value(*v) : log::Value();
  } else {
    static_assert(std::is_constructible_v<log::Value, const T&>,
                  "a record logged by its field list has single values only (no lists, no records)");
    return log::Value(v);
  }
}

struct LogFieldWriter {
  std::vector<log::Field>& out;
  void record(std::string_view) {}
  template <class M>
  void operator()(std::string_view key, M& member, FieldOptions o = {}) {
    if (o.flags & field_secret) return;
    out.push_back({key, log_field_value(member)});
  }
};

// The record's fields for a log line (`log::info("options changed", log_fields(o))`). Text fields are
// shown, not copied: the record must outlive the line's call.
template <Described T>
std::vector<log::Field> log_fields(const T& r) {
  std::vector<log::Field> out;
  LogFieldWriter lw{out};
  describe_const(lw, r);
  return out;
}

}  // namespace kivo
