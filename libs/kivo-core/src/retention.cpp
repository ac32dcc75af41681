#include "kivo/core/retention.hpp"

#include <cstdint>

namespace kivo {

namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Retention parse_retention(std::string_view text) {
  return parse_retention_strict(text).value_or(Retention::for_days(30));
}

std::optional<Retention> parse_retention_strict(std::string_view text) {
  const std::optional<Retention> fallback;
  std::string_view t = trim_unicode_space(text);
  if (t.empty()) return fallback;
  if (equals_ascii_nocase(t, "never")) return Retention::never_keep();
  if (equals_ascii_nocase(t, "forever")) return Retention::keep_forever();
  if (t.back() != 'd' && t.back() != 'D') return fallback;
  std::string_view num = t.substr(0, t.size() - 1);
  if (!num.empty() && num.front() == '+') num.remove_prefix(1);
  if (num.empty()) return fallback;
  std::uint64_t value = 0;
  for (char c : num) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 4294967295ULL) return fallback;
  }
  return Retention::for_days(static_cast<std::uint32_t>(value));
}

std::string format_retention(const Retention& r) {
  switch (r.kind) {
    case Retention::Kind::never:
      return "never";
    case Retention::Kind::forever:
      return "forever";
    case Retention::Kind::days:
      return std::to_string(r.days) + "d";
  }
  return "30d";
}

}  // namespace kivo
