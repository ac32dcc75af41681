#pragma once
// Retention values: keep nothing, keep for n days, or keep for ever; one canonical text form and a
// forgiving reader that never fails (unreadable text means 30 days).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/core/utf8.hpp"  // trim_unicode_space

namespace kivo {

struct Retention {
  enum class Kind : std::uint8_t { never = 0, days = 1, forever = 2 };
  Kind kind = Kind::days;
  std::uint32_t days = 30;  // meaningful for Kind::days only

  static Retention never_keep() { return {Kind::never, 0}; }
  static Retention for_days(std::uint32_t n) { return {Kind::days, n}; }
  static Retention keep_forever() { return {Kind::forever, 0}; }

  friend bool operator==(const Retention& a, const Retention& b) {
    return a.kind == b.kind && (a.kind != Kind::days || a.days == b.days);
  }
};

// The forgiving reader of `config.toml`: any text it cannot read is 30 days.
Retention parse_retention(std::string_view text);
// The same forms, but nothing for a text that is none of them (white space around it ignored):
// "never" or "forever" in any letter case, or an unsigned day count (optional "+") followed by d or D.
std::optional<Retention> parse_retention_strict(std::string_view text);
std::string format_retention(const Retention& r);
// Parses a retention text received as a command argument.
inline Retention parse_retention_argument(std::string text) { return parse_retention(text); }

}  // namespace kivo
