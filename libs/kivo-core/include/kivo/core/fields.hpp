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
// the JSON writer of the answers (`write_fields` below), the argument reader of the commands and the
// front end's type list. A visitor is any type with `record(name)` and a call operator
// `(key, member)` or `(key, member, flags)` for the member types it supports; the list always passes
// members by reference, and the writing visitors only read them.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kivo/core/json_writer.hpp"
#include "kivo/core/retention.hpp"

namespace kivo {

// What a field asks of its readers beyond its type.
enum FieldFlags : unsigned {
  field_plain = 0,
  field_required = 1,  // a record without it cannot be read
  field_secret = 2,    // may carry secret tokens: its text is never repeated in a fault
};

struct FieldInfo {
  std::string_view key;
  unsigned flags = field_plain;
};

// Collects the record's name and the keys of its fields, in order.
struct FieldNames {
  std::string_view name;
  std::vector<FieldInfo> fields;
  void record(std::string_view n) { name = n; }
  template <class M>
  void operator()(std::string_view key, M&, unsigned flags = field_plain) {
    fields.push_back({key, flags});
  }
};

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

// Calls `fn(member, info)` for the field at `index` only.
template <class Fn>
struct OneField {
  std::size_t index;
  Fn fn;
  std::size_t at = 0;
  void record(std::string_view) {}
  template <class M>
  void operator()(std::string_view key, M& member, unsigned flags = field_plain) {
    if (at++ == index) fn(member, FieldInfo{key, flags});
  }
};
template <Described T, class Fn>
void visit_field(T& r, std::size_t index, Fn fn) {
  OneField<Fn> one{index, std::move(fn)};
  describe(one, r);
}

// ---- the JSON form: an object of every field in order, absent values as null ----

template <class T>
void write_field_value(JsonWriter& w, const T& v);

template <class T>
void write_fields(JsonWriter& w, const T& r);

struct JsonFieldWriter {
  JsonWriter& w;
  void record(std::string_view) {}
  template <class M>
  void operator()(std::string_view key, M& member, unsigned = field_plain) {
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

}  // namespace kivo
