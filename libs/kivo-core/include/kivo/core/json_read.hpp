#pragma once
// The one reader of JSON text from outside the process: a page's envelope, command arguments, a
// model's reply, a JSON column read back from the database, an ontology pack a person gives the
// program.
//
// It reads strictly: one value (RFC 8259) with only white space around it, strings of well-formed
// UTF-8 whose \u escapes pair their surrogates, no raw control characters, no byte order mark, no
// number too large for a double, and (unless the caller applies its own rule) no object that gives
// one key twice. It reads within bounds: the size is checked before the first byte is looked at,
// and the nesting depth and the number of values are counted as the text is read, so reading stops
// the moment a bound is passed, before anything large is built. Reading does not recurse, so no
// text can exhaust the stack whatever the depth bound. Every fault says where reading stopped, by
// line and column ("EOF while parsing an object at line 1 column 7").
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/core/json_tokens.hpp"

namespace kivo {

// What the reader passes on, in text order; a value builder implements it. Integers written
// without fraction or exponent come as integers when they fit 64 bits (signed below zero, unsigned
// from zero), else as floating point.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void negative(std::int64_t n) = 0;
  virtual void unsigned_integer(std::uint64_t n) = 0;
  virtual void floating(double x) = 0;
  virtual void string(std::string&& s) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string&& k) = 0;
  virtual void end_object() = 0;
};

// Reads one value into `out`. Fails with a lower-case sentence: a bound passed names the bound
// ("the JSON text nests deeper than 128 levels"), a key given twice names the key, anything else
// begins "the text is not valid JSON: " and ends with where reading stopped.
std::expected<void, std::string> read_json_events(std::string_view text, JsonEvents& out,
                                                  const JsonLimits& limits = {});

namespace detail {

// Builds an nlohmann value from the reader's events. Keys arrive once each (the reader refuses a
// repeated one), so members are appended without a lookup.
template <class Json>
class JsonValueBuilder final : public JsonEvents {
 public:
  Json take() && { return std::move(root_); }

  void null() override { put(Json(nullptr)); }
  void boolean(bool b) override { put(Json(b)); }
  void negative(std::int64_t n) override { put(Json(n)); }
  void unsigned_integer(std::uint64_t n) override { put(Json(n)); }
  void floating(double x) override { put(Json(x)); }
  void string(std::string&& s) override { put(Json(std::move(s))); }
  void begin_array() override { open(Json::array()); }
  void begin_object() override { open(Json::object()); }
  void end_array() override { close(); }
  void end_object() override { close(); }
  void key(std::string&& k) override { keys_.push_back(std::move(k)); }

 private:
  void put(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return;
    }
    Json& top = *open_.back();
    if (top.is_array()) {
      top.template get_ref<typename Json::array_t&>().push_back(std::move(v));
      return;
    }
    auto& members = top.template get_ref<typename Json::object_t&>();
    if constexpr (std::is_same_v<typename Json::object_t, nlohmann::ordered_json::object_t>)
      static_cast<std::vector<std::pair<const std::string, Json>>&>(members).emplace_back(std::move(keys_.back()),
                                                                                           std::move(v));
    else
      members.emplace(std::move(keys_.back()), std::move(v));
    keys_.pop_back();
  }
  // A container is built where it will stay: in its parent (or as the root) from the start.
  void open(Json&& empty) {
    Json* where = nullptr;
    if (open_.empty()) {
      root_ = std::move(empty);
      where = &root_;
    } else {
      Json& top = *open_.back();
      if (top.is_array()) {
        auto& items = top.template get_ref<typename Json::array_t&>();
        items.push_back(std::move(empty));
        where = &items.back();
      } else {
        auto& members = top.template get_ref<typename Json::object_t&>();
        if constexpr (std::is_same_v<typename Json::object_t, nlohmann::ordered_json::object_t>) {
          auto& list = static_cast<std::vector<std::pair<const std::string, Json>>&>(members);
          list.emplace_back(std::move(keys_.back()), std::move(empty));
          where = &list.back().second;
        } else {
          where = &members.emplace(std::move(keys_.back()), std::move(empty)).first->second;
        }
        keys_.pop_back();
      }
    }
    open_.push_back(where);
  }
  void close() { open_.pop_back(); }

  Json root_;
  std::vector<Json*> open_;
  std::vector<std::string> keys_;
};

}  // namespace detail

// Reads one value as an nlohmann value (`nlohmann::ordered_json` keeps the members in text order).
template <class Json = nlohmann::ordered_json>
std::expected<Json, std::string> read_json(std::string_view text, const JsonLimits& limits = {}) {
  detail::JsonValueBuilder<Json> builder;
  if (auto read = read_json_events(text, builder, limits); !read) return std::unexpected(std::move(read).error());
  return std::move(builder).take();
}

}  // namespace kivo
