/*
 * Pins down how retention text is read and written back, driving parse_retention and
 * format_retention through one table. Reading does not report errors: text that is neither a known
 * word nor a valid day count comes back as 30 days. Each row also checks that the written form
 * parses to the same value again.
 */
#include "kivo/core/retention.hpp"

#include <gtest/gtest.h>

using kivo::format_retention;
using kivo::parse_retention;
using kivo::Retention;

TEST(Retention, ReadsForgivinglyAndWritesCanonically) {
  struct Case {
    const char* in;
    Retention want;
    // What format_retention gives for the parsed value, not for the input: "007d" parses to 7 days
    // and is written "7d".
    const char* written;
  };
  // Day counts stop at 4294967295, the largest unsigned 32-bit value; one more falls back to 30
  // days instead of wrapping to 0.
  const Case cases[] = {
      {"never", Retention::never_keep(), "never"},
      {"Never", Retention::never_keep(), "never"},
      {"  NEVER \t", Retention::never_keep(), "never"},
      {"\u3000never\u00a0", Retention::never_keep(), "never"},  // Unicode white space trimmed
      {"forever", Retention::keep_forever(), "forever"},
      {"FoReVeR", Retention::keep_forever(), "forever"},
      {"for ever", Retention::for_days(30), "30d"},
      {"30d", Retention::for_days(30), "30d"},
      {"1d", Retention::for_days(1), "1d"},
      {"0d", Retention::for_days(0), "0d"},
      {"7D", Retention::for_days(7), "7d"},
      {" 7d ", Retention::for_days(7), "7d"},
      {"+7d", Retention::for_days(7), "7d"},
      {"007d", Retention::for_days(7), "7d"},
      {"4294967295d", Retention::for_days(4294967295u), "4294967295d"},
      {"4294967296d", Retention::for_days(30), "30d"},
      {"99999999999999999999d", Retention::for_days(30), "30d"},
      {"d", Retention::for_days(30), "30d"},
      {"+d", Retention::for_days(30), "30d"},
      {"++5d", Retention::for_days(30), "30d"},
      {"-5d", Retention::for_days(30), "30d"},
      {"5", Retention::for_days(30), "30d"},
      {"5 d", Retention::for_days(30), "30d"},
      {"5days", Retention::for_days(30), "30d"},
      {"five d", Retention::for_days(30), "30d"},
      {"1_000d", Retention::for_days(30), "30d"},
      {"", Retention::for_days(30), "30d"},
      {"   ", Retention::for_days(30), "30d"},
      {"5\u0501", Retention::for_days(30), "30d"},  // Cyrillic komi de, looks like d
      {"5\xff", Retention::for_days(30), "30d"},    // invalid UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Retention r = parse_retention(c.in);
    EXPECT_EQ(r, c.want);
    EXPECT_EQ(format_retention(r), c.written);
    EXPECT_EQ(parse_retention(format_retention(r)), r) << "round trip";
  }
}

// Both could pass for "keep nothing", so the kind is checked as well to stop one being folded into
// the other.
TEST(Retention, ZeroDaysIsNotNever) {
  EXPECT_NE(parse_retention("0d"), parse_retention("never"));
  EXPECT_EQ(parse_retention("0d").kind, Retention::Kind::days);
}
