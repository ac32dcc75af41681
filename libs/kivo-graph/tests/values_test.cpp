/*
 * Pins, mostly through tables of inputs and expected results, how text becomes partial dates,
 * validity bounds, SQL date-times and typed JSON attribute values. Text that cannot be read is
 * expected to give an empty optional, so refused forms stand beside the accepted ones. The loop
 * over each table prints the input when a case fails, which names the broken row. The tests share
 * no state and can run in any order.
 */
#include "kivo/graph/values.hpp"

#include <gtest/gtest.h>

namespace kivo::graph {
namespace {

using P = DatePrecision;

TEST(FactValues, PartialDates) {
  struct Case {
    std::string in;
    std::optional<PartialDate> out;
  };
  // Missing parts are filled with 01 and the precision records how much was given, so "2024-03"
  // becomes 2024-03-01 with month precision. The day is checked against 1 to 31 only, not against
  // the month's length: 2023-02-31 passes and 2024-03-32 does not. Outer blanks are dropped, and
  // full-width digits do not count as digits.
  const std::vector<Case> cases = {
      {"2024", PartialDate{"2024-01-01", P::year}},
      {"2024-03", PartialDate{"2024-03-01", P::month}},
      {"2024-03-09", PartialDate{"2024-03-09", P::day}},
      {"2023-02-31", PartialDate{"2023-02-31", P::day}},
      {"  2024-03 \t", PartialDate{"2024-03-01", P::month}},
      {"0000", PartialDate{"0000-01-01", P::year}},
      {"24", std::nullopt},
      {"2024-3", std::nullopt},
      {"2024-13", std::nullopt},
      {"2024-00", std::nullopt},
      {"2024-03-32", std::nullopt},
      {"2024-03-00", std::nullopt},
      {"2024-03-09-1", std::nullopt},
      {"2024-", std::nullopt},
      {"2024/03", std::nullopt},
      {"NULL", std::nullopt},
      {"Null", std::nullopt},
      {"", std::nullopt},
      {"２０２４", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_partial_date(c.in), c.out) << c.in;
}

TEST(FactValues, ValidityPairs) {
  const auto v = parse_fact_validity("2021", "Unknown");
  // The word unknown, in whatever case and with blanks around it, gives no date but leaves
  // P::unknown as the precision of its bound, unlike a missing bound.
  EXPECT_EQ(v, (FactValidity{"2021-01-01", P::year, std::nullopt, P::unknown}));
  EXPECT_EQ(parse_fact_validity(std::nullopt, " UNKNOWN "),
            (FactValidity{std::nullopt, std::nullopt, std::nullopt, P::unknown}));
  EXPECT_EQ(parse_fact_validity("2020-05", "2022-06-30"), (FactValidity{"2020-05-01", P::month, "2022-06-30", P::day}));
  // Words that are neither a date nor unknown give the same result as two missing bounds.
  EXPECT_EQ(parse_fact_validity("soon", "later"), FactValidity{});
  EXPECT_EQ(parse_fact_validity(std::nullopt, std::nullopt), FactValidity{});
}

TEST(FactValues, SqlDateTimes) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // A bare date gets midnight. With a time, hours, minutes and seconds must all be there in two
  // digits, after a capital T or a space; a zone or a fraction of a second refuses the whole text
  // instead of being cut off.
  const std::vector<Case> cases = {
      {"2024-03-09", "2024-03-09 00:00:00"},
      {"2024-03-09T14:05:00", "2024-03-09 14:05:00"},
      {"2024-03-09 14:05:00", "2024-03-09 14:05:00"},
      {" 2024-03-09 23:59:59 ", "2024-03-09 23:59:59"},
      {"2024-03-09T14:05", std::nullopt},
      {"2024-03-09T24:00:00", std::nullopt},
      {"2024-03-09T14:60:00", std::nullopt},
      {"2024-03-09T14:05:00Z", std::nullopt},
      {"2024-03-09T14:05:00.5", std::nullopt},
      {"2024-03-09t14:05:00", std::nullopt},
      {"2024-03-09T4:05:00", std::nullopt},
      {"2024-03-09T", std::nullopt},
      {"2024-03", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(format_sql_datetime(c.in), c.out) << c.in;
}

TEST(FactValues, PrecisionWordsAndTwoDigits) {
  EXPECT_EQ(parse_date_precision("year"), P::year);
  EXPECT_EQ(parse_date_precision("month"), P::month);
  EXPECT_EQ(parse_date_precision("day"), P::day);
  // Matching is exact, with no trimming or case folding, and whatever is not recognised falls back
  // to P::unknown.
  for (const char* other : {"unknown", "", "Year", " day"}) EXPECT_EQ(parse_date_precision(other), P::unknown) << other;
  for (const P p : {P::year, P::month, P::day}) EXPECT_EQ(parse_date_precision(date_precision_text(p)), p);
  EXPECT_EQ(date_precision_text(P::unknown), "unknown");
  EXPECT_EQ(parse_two_digits("07"), 7);
  EXPECT_EQ(parse_two_digits("7"), std::nullopt);
  EXPECT_EQ(parse_two_digits("123"), std::nullopt);
  EXPECT_EQ(parse_two_digits("a1"), std::nullopt);
}

TEST(FactValues, AttributeValues) {
  using nlohmann::json;
  struct Case {
    std::string datatype, in;
    std::optional<json> out;
  };
  const std::string six_hundred(600, 'x');
  // Commas, blanks and underscores are removed as digit grouping, so "2,5" is 25 and not 2.5.
  // Whole results become JSON integers even when written as 12.0 or 1e3, but 9e15 stays a
  // floating-point value. Dates keep their trimmed text without filled-in parts. An unlisted
  // datatype, including "Number" with a capital, is treated as text.
  const std::vector<Case> cases = {
      {"number", "12", json(12)},
      {"number", "12.0", json(12)},
      {"number", "-7", json(-7)},
      {"number", "0.5", json(0.5)},
      {"number", ".5", json(0.5)},
      {"number", "1,250", json(1250)},
      {"number", "1 250", json(1250)},
      {"number", "1_250", json(1250)},
      {"number", "2,5", json(25)},
      {"number", "1e3", json(1000)},
      {"number", "-0", json(0)},
      {"number", "+3", json(3)},
      {"number", "9e15", json(9e15)},
      {"number", "1e400", std::nullopt},
      {"number", "nan", std::nullopt},
      {"number", "Infinity", std::nullopt},
      {"number", "12abc", std::nullopt},
      {"number", "1e", std::nullopt},
      {"number", "", std::nullopt},
      {"number", ".", std::nullopt},
      {"bool", "Yes", json(true)},
      {"bool", "TRUE", json(true)},
      {"bool", "no", json(false)},
      {"bool", " False ", json(false)},
      {"bool", "y", std::nullopt},
      {"bool", "1", std::nullopt},
      {"bool", "on", std::nullopt},
      {"bool", "", std::nullopt},
      {"date", "2024-03", json("2024-03")},
      {"date", " 2024 ", json("2024")},
      {"date", "March", std::nullopt},
      {"text", six_hundred, json(std::string(500, 'x'))},
      {"text", "  open  ", json("open")},
      {"text", "   ", std::nullopt},
      {"colour", "red", json("red")},
      {"Number", "12", json("12")},
  };
  for (const auto& c : cases) {
    const auto got = normalize_attribute_value(c.datatype, c.in);
    // Must be an ASSERT: once both sides agree on having a value, the skip below also protects the
    // dereference of c.out.
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.datatype << ": " << c.in;
    if (!got) continue;
    EXPECT_EQ(*got, *c.out) << c.datatype << ": " << c.in;
    // nlohmann's equality treats the integer 12 and the float 12.0 as equal, so only this
    // comparison notices a wrong number type.
    EXPECT_EQ(got->type(), c.out->type()) << c.datatype << ": " << c.in;
  }
  // Cutting counts characters, not bytes.
  std::string accents;
  for (int i = 0; i < 600; ++i) accents += "\u00e9";
  const auto cut = normalize_attribute_value("text", accents);
  ASSERT_TRUE(cut);
  // 500 characters of two UTF-8 bytes each; a cut at 500 bytes would leave 250 characters.
  EXPECT_EQ(cut->get<std::string>().size(), 1000u);
}

}  // namespace
}  // namespace kivo::graph
