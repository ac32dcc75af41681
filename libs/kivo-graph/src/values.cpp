/*
 * Turns loosely written dates, times, flags and numbers into fixed forms. Validity bounds, SQL
 * datetimes and date attributes all go through parse_partial_date, which fills a missing month or
 * day with 01 and records in the precision how much was given. Numbers take their own path:
 * separators are dropped, a scan checks the grammar, and only then is the text converted. No state
 * is kept between calls.
 */
#include "kivo/graph/values.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "unicode.hpp"

namespace kivo::graph {

namespace {

// True for empty text too, so both callers test the length first.
bool all_digits(std::string_view s) {
  for (const char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

// Empty parts are kept and there is at least one part, so parts[0] can be read for any input;
// "2021-" gives "2021" and an empty part.
std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// A decimal floating-point number: optional sign, digits with an optional fraction or a fraction
// alone, optional exponent; the words inf, infinity and nan are recognised so they can be refused.
std::optional<double> parse_decimal(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    // from_chars takes no leading plus, so the sign is removed here and applied at the end. A
    // second sign leaves the scan without digits and is refused.
    body.remove_prefix(1);
  }
  const std::string word = ascii_lower(body);
  if (word == "inf" || word == "infinity" || word == "nan") return std::nullopt;
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
  }
  // "5." and ".5" pass, a lone point does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large is refused below; too small rounds towards zero as every decimal reader does.
    const std::string copy(body);
    // from_chars reports too large and too small alike and leaves value untouched. strtod tells
    // them apart: 1e400 becomes infinity, 1e-400 becomes zero. It needs the terminator that the
    // copy supplies.
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::string_view date_precision_text(DatePrecision p) {
  switch (p) {
    case DatePrecision::year:
      return "year";
    case DatePrecision::month:
      return "month";
    case DatePrecision::day:
      return "day";
    case DatePrecision::unknown:
      break;
  }
  return "unknown";
}

// The match is exact and case-sensitive; other text gives unknown, so the names written by
// date_precision_text read back unchanged.
DatePrecision parse_date_precision(std::string_view text) {
  if (text == "year") return DatePrecision::year;
  if (text == "month") return DatePrecision::month;
  if (text == "day") return DatePrecision::day;
  return DatePrecision::unknown;
}

std::optional<int> parse_two_digits(std::string_view text) {
  if (text.size() != 2 || !all_digits(text)) return std::nullopt;
  return (text[0] - '0') * 10 + (text[1] - '0');
}

// "2021" gives 2021-01-01 with year, "2021-03" gives 2021-03-01 with month. Only the precision
// tells a filled-in 01 from a given one, so keep the two together.
std::optional<PartialDate> parse_partial_date(std::string_view text) {
  const std::string_view t = uni::trim(text);
  if (t.empty() || ascii_lower(t) == "null") return std::nullopt;
  const auto parts = split_on(t, '-');
  if (parts[0].size() != 4 || !all_digits(parts[0])) return std::nullopt;
  const std::string year(parts[0]);
  if (parts.size() == 1) return PartialDate{year + "-01-01", DatePrecision::year};
  const auto month = parse_two_digits(parts[1]);
  if (!month || *month < 1 || *month > 12) return std::nullopt;
  const std::string ym = year + "-" + std::string(parts[1]);
  if (parts.size() == 2) return PartialDate{ym + "-01", DatePrecision::month};
  // One and two parts have returned by now, so parts[2] exists; the size test below refuses a
  // fourth part.
  const auto day = parse_two_digits(parts[2]);
  if (!day || *day < 1 || *day > 31 || parts.size() != 3) return std::nullopt;
  return PartialDate{ym + "-" + std::string(parts[2]), DatePrecision::day};
}

FactValidity parse_fact_validity(const std::optional<std::string>& start, const std::optional<std::string>& end) {
  FactValidity v;
  if (start) {
    if (auto d = parse_partial_date(*start)) {
      v.valid_from = d->text;
      v.valid_from_precision = d->precision;
    }
  }
  if (end) {
    // Tested first, as the date parser would refuse the word; valid_to stays unset. A date that
    // fails to parse leaves the fields of its side at their defaults.
    if (ascii_lower(uni::trim(*end)) == "unknown") {
      v.valid_to_precision = DatePrecision::unknown;
    } else if (auto d = parse_partial_date(*end)) {
      v.valid_to = d->text;
      v.valid_to_precision = d->precision;
    }
  }
  return v;
}

std::optional<std::string> format_sql_datetime(std::string_view text) {
  const std::string_view t = uni::trim(text);
  const std::size_t cut = t.find_first_of("T ");
  const std::string_view date_part = t.substr(0, cut);
  const auto date = parse_partial_date(date_part);
  // A time of day needs a full date, so "2021-03" is refused here although it parses.
  if (!date || date->precision != DatePrecision::day) return std::nullopt;
  if (cut == std::string_view::npos) return date->text + " 00:00:00";
  const auto parts = split_on(t.substr(cut + 1), ':');
  // Exactly hh:mm:ss: "07:08" lacks a part, and "09Z" or "09.5" is not two digits, so zones and
  // fractions are refused.
  if (parts.size() != 3) return std::nullopt;
  const auto h = parse_two_digits(parts[0]);
  const auto m = parse_two_digits(parts[1]);
  const auto s = parse_two_digits(parts[2]);
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  return date->text + " " + std::string(parts[0]) + ":" + std::string(parts[1]) + ":" + std::string(parts[2]);
}

std::optional<nlohmann::json> normalize_attribute_value(std::string_view datatype, std::string_view value) {
  const std::string_view v = uni::trim(value);
  if (datatype == "date") {
    if (!parse_partial_date(v)) return std::nullopt;
    // The trimmed text is kept as written, not the filled-in form: "2021-03" stays "2021-03".
    return nlohmann::json(std::string(v));
  }
  if (datatype == "bool") {
    const std::string w = ascii_lower(v);
    if (w == "true" || w == "yes") return nlohmann::json(true);
    if (w == "false" || w == "no") return nlohmann::json(false);
    return std::nullopt;
  }
  if (datatype == "number") {
    std::string digits;
    for (const char ch : v) {
      // Separators are dropped wherever they stand: "1,234_567" reads as 1234567.
      if (ch != ' ' && ch != ',' && ch != '_') digits.push_back(ch);
    }
    const auto number = parse_decimal(digits);
    if (!number) return std::nullopt;
    const double x = *number;
    // Whole values become JSON integers, so "3.0" is stored as 3. The bound lies just under 2^53
    // (about 9.007e15), up to which a double holds each integer exactly, and it keeps the cast in
    // range.
    if (std::fabs(x) < 9e15 && std::trunc(x) == x) return nlohmann::json(static_cast<std::int64_t>(x));
    return nlohmann::json(x);
  }
  // Other datatypes are taken as text. The limit of 500 counts characters, not bytes, so the cut
  // never splits a UTF-8 sequence.
  if (v.empty()) return std::nullopt;
  return nlohmann::json(std::string(uni::prefix_chars(v, 500)));
}

}  // namespace kivo::graph
