// Reading a settings record from a parsed TOML document. The rules follow a strict, positional reader:
// keys are visited in document order (the TOML library keeps tables sorted by key, so the order is
// recovered from the source positions), unknown keys are skipped unseen, and the first fault ends
// the read with one fixed text.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "kivo/core/json_writer.hpp"

#include "settings_toml.hpp"

namespace kivo::settings_toml {

namespace {

using R = std::optional<Fault>;

Fault fault_at(const toml::node& n, std::string text) { return Fault{std::move(text), n.source().begin}; }

bool is_datetime(const toml::node& n) { return n.is_date() || n.is_time() || n.is_date_time(); }

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// What was found, as the fault texts describe it.
std::string found(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", n.as_boolean()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", n.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", float_text(n.as_floating_point()->get()));
    case toml::node_type::string:
      return "string " + debug_quoted(n.as_string()->get());
    case toml::node_type::array:
      return "sequence";
    default:
      return "map";  // tables, and date-times (a table with one unnamed key)
  }
}

Fault invalid_type(const toml::node& n, std::string_view expected) {
  return fault_at(n, fmt::format("invalid type: {}, expected {}", found(n), expected));
}
Fault invalid_value(const toml::node& n, std::string_view expected) {
  return fault_at(n, fmt::format("invalid value: {}, expected {}", found(n), expected));
}

// ---- plain values ----

template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
}

R read_bool(const toml::node& n, bool& out) {
  if (!n.is_boolean()) return invalid_type(n, "a boolean");
  out = n.as_boolean()->get();
  return std::nullopt;
}

template <class I>
R read_int(const toml::node& n, I& out, std::string_view expected) {
  if (!n.is_integer()) return invalid_type(n, expected);
  const std::int64_t v = n.as_integer()->get();
  if constexpr (std::is_unsigned_v<I>) {
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<I>::max()) return invalid_value(n, expected);
  } else {
    if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) return invalid_value(n, expected);
  }
  out = static_cast<I>(v);
  return std::nullopt;
}

template <class I>
R read_opt_int(const toml::node& n, std::optional<I>& out, std::string_view expected) {
  I v{};
  if (auto f = read_int(n, v, expected)) return f;
  out = v;
  return std::nullopt;
}

R read_string(const toml::node& n, std::string& out, std::string_view expected = "a string") {
  if (!n.is_string()) return invalid_type(n, expected);
  out = n.as_string()->get();
  return std::nullopt;
}

R read_opt_string(const toml::node& n, std::optional<std::string>& out) {
  std::string s;
  if (auto f = read_string(n, s)) return f;
  out = std::move(s);
  return std::nullopt;
}

R read_path(const toml::node& n, std::optional<std::filesystem::path>& out) {
  std::string s;
  if (auto f = read_string(n, s, "path string")) return f;
  out = std::filesystem::path(s);
  return std::nullopt;
}

R read_retention(const toml::node& n, Retention& out) {
  std::string s;
  if (auto f = read_string(n, s)) return f;
  out = parse_retention(s);
  return std::nullopt;
}

// "`a` or `b`", or "one of `a`, `b`, `c`".
std::string expected_variants(std::span<const std::string_view> all) {
  if (all.size() == 2) return fmt::format("`{}` or `{}`", all[0], all[1]);
  std::string list;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i) list += ", ";
    list += fmt::format("`{}`", all[i]);
  }
  return "one of " + list;
}

template <class E>
R variant_by_name(const toml::node& at, std::string_view name, E& out) {
  if (auto v = enum_from_text<E>(name)) {
    out = *v;
    return std::nullopt;
  }
  return fault_at(at, fmt::format("unknown variant `{}`, expected {}", name, expected_variants(enum_texts(E{}))));
}

template <class E>
R read_enum(const toml::node& n, E& out) {
  if (n.is_string()) return variant_by_name(n, n.as_string()->get(), out);
  if (const toml::table* t = n.as_table()) {
    // The one-entry table form: { variant = {} }.
    if (t->empty()) return fault_at(n, "wanted exactly 1 element, found 0 elements");
    if (t->size() > 1) return fault_at(n, "wanted exactly 1 element, more than 1 element");
    auto entry = t->begin();
    const toml::key& key = entry->first;
    const toml::node& value = entry->second;
    if (auto f = variant_by_name(n, key.str(), out)) return f;
    const toml::table* inner = value.as_table();
    if (!inner || !inner->empty()) return invalid_type(value, "unit variant");
    return std::nullopt;
  }
  return fault_at(n, "wanted string or table");
}

template <class E>
R read_opt_enum(const toml::node& n, std::optional<E>& out) {
  E v{};
  if (auto f = read_enum(n, v)) return f;
  out = v;
  return std::nullopt;
}

// The feed addresses often carry secret tokens, and a load fault ends up in the log: a fault over
// that key never repeats a text found there.
Fault redacted_invalid_type(const toml::node& n, std::string_view expected) {
  if (n.is_string()) return fault_at(n, fmt::format("invalid type: string \"\u2026\", expected {}", expected));
  return invalid_type(n, expected);
}

R read_string_list(const toml::node& n, std::vector<std::string>& out, bool secret = false) {
  const toml::array* a = n.as_array();
  if (!a) return secret ? redacted_invalid_type(n, "a sequence") : invalid_type(n, "a sequence");
  std::vector<std::string> items;
  for (const toml::node& e : *a) {
    if (!e.is_string()) return invalid_type(e, "a string");
    items.push_back(std::string(e.as_string()->get()));
  }
  out = std::move(items);
  return std::nullopt;
}

R read_secret_string_list(const toml::node& n, std::vector<std::string>& out) { return read_string_list(n, out, true); }

// ---- records, driven by their field lists ----

template <class T>
R read_record(const toml::node& n, T& out);
template <class T>
R read_record_list(const toml::node& n, std::vector<T>& out);

// One field's value, by the member's type.
template <class M>
R read_value(const toml::node& n, M& out, unsigned flags) {
  if constexpr (std::is_same_v<M, bool>) {
    return read_bool(n, out);
  } else if constexpr (std::is_integral_v<M>) {
    return read_int(n, out, int_name<M>());
  } else if constexpr (std::is_enum_v<M>) {
    return read_enum(n, out);
  } else if constexpr (std::is_same_v<M, std::string>) {
    return read_string(n, out);
  } else if constexpr (std::is_same_v<M, Retention>) {
    return read_retention(n, out);
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    return read_opt_string(n, out);
  } else if constexpr (std::is_same_v<M, std::optional<std::filesystem::path>>) {
    return read_path(n, out);
  } else if constexpr (requires { out.has_value(); }) {
    using V = typename M::value_type;
    if constexpr (std::is_integral_v<V>)
      return read_opt_int(n, out, int_name<V>());
    else
      return read_opt_enum(n, out);
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    if (flags & field_secret) return read_secret_string_list(n, out);
    return read_string_list(n, out);
  } else if constexpr (requires { out.push_back(std::declval<typename M::value_type>()); }) {
    return read_record_list(n, out);
  } else {
    return read_record(n, out);
  }
}

template <class T>
R read_field(const toml::node& n, T& rec, std::size_t index) {
  R fault;
  visit_field(rec, index, [&](auto& member, FieldInfo info) { fault = read_value(n, member, info.flags); });
  return fault;
}

// Entries of a table in the order they stand in the document.
std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& t) {
  std::vector<std::pair<const toml::key*, const toml::node*>> items;
  for (auto&& [k, v] : t) items.emplace_back(&k, &v);
  auto pos = [](const auto& item) {
    const auto& src = item.first->source().begin ? item.first->source() : item.second->source();
    return std::pair{src.begin.line, src.begin.column};
  };
  std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) { return pos(a) < pos(b); });
  return items;
}

template <class T>
R read_record(const toml::node& n, T& out) {
  static const FieldNames def = field_names<T>();
  const auto& fields = def.fields;
  auto required = [&](std::size_t i) { return (fields[i].flags & field_required) != 0; };
  T rec{};
  if (const toml::table* t = n.as_table()) {
    std::vector<bool> set(fields.size(), false);
    for (const auto& [key, value] : in_document_order(*t)) {
      const std::string_view name = key->str();
      auto it = std::find_if(fields.begin(), fields.end(), [&](const FieldInfo& f) { return f.named(name); });
      if (it == fields.end()) continue;  // unknown keys are skipped unseen
      const auto idx = static_cast<std::size_t>(it - fields.begin());
      if (set[idx]) return fault_at(*value, fmt::format("duplicate field `{}`", fields[idx].key));
      if (auto f = read_field(*value, rec, idx)) return f;
      set[idx] = true;
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (required(i) && !set[i]) return fault_at(n, fmt::format("missing field `{}`", fields[i].key));
    out = std::move(rec);
    return std::nullopt;
  }
  if (const toml::array* a = n.as_array()) {
    // Array form: the fields in declaration order; extra elements are skipped unread.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= a->size()) {
        if (required(i))
          return fault_at(n, fmt::format("invalid length {}, expected struct {} with {} elements", a->size(), def.name,
                                         fields.size()));
        continue;
      }
      if (auto f = read_field(*a->get(i), rec, i)) return f;
    }
    out = std::move(rec);
    return std::nullopt;
  }
  if (is_datetime(n)) {
    // A date-time reads as a table with one key that no record names.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (required(i)) return fault_at(n, fmt::format("missing field `{}`", fields[i].key));
    out = T{};
    return std::nullopt;
  }
  return invalid_type(n, fmt::format("struct {}", def.name));
}

template <class T>
R read_record_list(const toml::node& n, std::vector<T>& out) {
  const toml::array* a = n.as_array();
  if (!a) return invalid_type(n, "a sequence");
  std::vector<T> items;
  for (const toml::node& e : *a) {
    T item{};
    if (auto f = read_record(e, item)) return f;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return std::nullopt;
}

}  // namespace

std::expected<Settings, Fault> deserialize_settings(const toml::table& root) {
  Settings s = default_settings();
  if (auto f = read_record(root, s)) return std::unexpected(std::move(*f));
  return s;
}

std::string translate_parse_fault(std::string_view description) {
  if (description.find("is not representable in 64 bits") != std::string_view::npos) return "integer number overflowed";
  if (description.starts_with("Error while parsing floating-point") &&
      description.find("could not be interpreted as a value") != std::string_view::npos)
    return "floating-point number overflowed";
  return std::string(description);
}

}  // namespace kivo::settings_toml
