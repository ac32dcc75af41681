#pragma once
// The one JSON writer of the program (command answers, event payloads, stored notes, log lines) and
// its string escaper: compact text written in one pass straight from typed values, keys in the order
// the caller writes them, every key present (absent values as null), non-finite numbers as null,
// floats in their shortest round-trip form. Text that is not valid UTF-8 is written with U+FFFD in
// place of each bad sequence; a path that is not valid UTF-8 cannot be written and fails the record.
// Beside it, the one quoting of a found text in error messages (`debug_quoted`).
//
//   JsonWriter w;
//   w.begin_object();
//   w.field("id", entry.id);
//   w.field("title", entry.title);        // std::optional<std::string>: text or null
//   w.end_object();
//   auto text = w.finish();               // std::expected<std::string, std::string>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kivo/core/retention.hpp"

namespace kivo {

// The writer's one failure.
inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

class JsonWriter {
 public:
  JsonWriter() { out_.reserve(128); }

  // Containers. Inside an object every value is preceded by key().
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  // Values (in an array, or after key()).
  void null();
  void boolean(bool b);
  void integer(std::int64_t n);
  void unsigned_integer(std::uint64_t n);
  void floating(double x);  // null when not finite
  // A 32-bit value in its own shortest form (0.8f as 0.8, not as the double it widens to); null when
  // not finite.
  void float32(float x);
  void text(std::string_view s);
  void retention(const Retention& r);
  // Fails the record when the path is not valid UTF-8 (written as null then).
  void path(const std::filesystem::path& p);
  // A value that is already JSON text (written by this writer), copied as it is.
  void raw(std::string_view json);

  // key() followed by the value; optionals give null when empty.
  void field_null(std::string_view k) {
    key(k);
    null();
  }
  void field(std::string_view k, bool b) {
    key(k);
    boolean(b);
  }
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) void field(std::string_view k, I n) {
    key(k);
    if constexpr (std::is_signed_v<I>)
      integer(static_cast<std::int64_t>(n));
    else
      unsigned_integer(static_cast<std::uint64_t>(n));
  }
  void field(std::string_view k, double x) {
    key(k);
    floating(x);
  }
  void field(std::string_view k, std::string_view s) {
    key(k);
    text(s);
  }
  void field(std::string_view k, const std::string& s) { field(k, std::string_view(s)); }
  void field(std::string_view k, const char* s) { field(k, std::string_view(s)); }
  void field(std::string_view k, const Retention& r) {
    key(k);
    retention(r);
  }
  void field(std::string_view k, const std::filesystem::path& p) {
    key(k);
    path(p);
  }
  template <class T>
  void field(std::string_view k, const std::optional<T>& v) {
    if (v)
      field(k, *v);
    else
      field_null(k);
  }
  void field(std::string_view k, std::span<const std::string> list) {
    key(k);
    text_list(list);
  }
  void field(std::string_view k, const std::vector<std::string>& list) { field(k, std::span<const std::string>(list)); }
  void text_list(std::span<const std::string> list);

  // Marks the record as not writable (the writer's error text becomes the answer).
  void fail(std::string text);
  bool failed() const { return error_.has_value(); }
  // The finished text, or the writer's error text.
  std::expected<std::string, std::string> finish() &&;
  const std::string& buffer() const { return out_; }

 private:
  void before_value();
  std::string out_;
  std::vector<bool> has_entry_;  // one per open container
  bool after_key_ = false;
  std::optional<std::string> error_;
};

// Appends `s` to `out` as a JSON string (quotes included), bad UTF-8 as U+FFFD.
void append_json_string(std::string& out, std::string_view s);
// The shortest text that reads back as the same double ("3.0", "0.1", "1e+300"); "null" when not finite.
std::string format_double(double x);
// The same for a 32-bit value: the shortest text that reads back as the same float ("0.8").
std::string format_float(float x);

// A string as error texts quote what was found: in double quotes, with `"`, `\\`, line feed, carriage
// return, tab and NUL as backslash escapes and the other control characters as `\u{1f}`; every other
// byte is copied as it is.
std::string debug_quoted(std::string_view s);

}  // namespace kivo
