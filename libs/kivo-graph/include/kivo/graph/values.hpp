#pragma once
// Fact dates, validity pairs, database time stamps and attribute values read from the texts written by
// the language model, the user or the database. Nothing here fails: what cannot be read is absent.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::graph {

// Stored as "year", "month", "day" and "unknown" (an end that happened at an unknown time).
enum class DatePrecision : int { year = 0, month = 1, day = 2, unknown = 3 };

std::string_view date_precision_text(DatePrecision p);
// Exactly "year", "month" or "day"; every other text (not trimmed) is Unknown.
DatePrecision parse_date_precision(std::string_view text);

// A date padded to YYYY-MM-DD (a year reads YYYY-01-01), so padded texts sort in the order of time.
struct PartialDate {
  std::string text;
  DatePrecision precision = DatePrecision::day;

  friend bool operator==(const PartialDate&, const PartialDate&) = default;
};

// "2024", "2024-03" or "2024-03-09" (trimmed); "null" in any case and everything else give none.
std::optional<PartialDate> parse_partial_date(std::string_view text);

struct FactValidity {
  std::optional<std::string> valid_from;
  std::optional<DatePrecision> valid_from_precision;  // present exactly with valid_from
  std::optional<std::string> valid_to;
  std::optional<DatePrecision> valid_to_precision;  // with valid_to; Unknown without it

  friend bool operator==(const FactValidity&, const FactValidity&) = default;
};

// An end of "unknown" (any ASCII case) says the fact ended at an unknown time.
FactValidity parse_fact_validity(const std::optional<std::string>& start, const std::optional<std::string>& end);

// "YYYY-MM-DD" or "YYYY-MM-DD[T ]HH:MM:SS" to "YYYY-MM-DD HH:MM:SS"; anything else gives none.
std::optional<std::string> format_sql_datetime(std::string_view text);

// Exactly two ASCII digits.
std::optional<int> parse_two_digits(std::string_view text);

// An attribute value by datatype ("date", "bool", "number"; any other word reads text, cut to 500
// characters): a JSON string, boolean or number, or none.
std::optional<nlohmann::json> normalize_attribute_value(std::string_view datatype, std::string_view value);

}  // namespace kivo::graph
