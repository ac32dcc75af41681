// The JSON writer's value forms: escapes, integers at their limits, floats, nulls, lists, the
// replacement of bad UTF-8 and the one failure (a path that is not UTF-8).
#include "kivo/core/json_writer.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kivo {
namespace {

std::string text_json(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

TEST(JsonWriter, TextEscapes) {
  EXPECT_EQ(text_json("a\nb\tc\"d\\e"), R"("a\nb\tc\"d\\e")");
  EXPECT_EQ(text_json(std::string("\x01\x08\x0c\x0d\x1f", 5)), R"("\u0001\b\f\r\u001f")");
  EXPECT_EQ(text_json("/\x7f caf\xC3\xA9 \xF0\x9F\x98\x80"), "\"/\x7f caf\xC3\xA9 \xF0\x9F\x98\x80\"");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC3", fffd},  // cut short at the end
      {"\xE2\x82"
       "x",
       fffd + "x"},                                     // maximal subpart replaced once
      {"\xED\xA0\x80", fffd + fffd + fffd},             // an encoded surrogate
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    std::string got = text_json(c.in);
    EXPECT_EQ(got, "\"" + c.out + "\"");
    EXPECT_TRUE(nlohmann::json::accept(got));
  }
}

TEST(DebugQuoted, EscapesWhatAnErrorTextMustNotCarryRaw) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"Right-Ctrl", R"("Right-Ctrl")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l\nr\rt\t", R"("l\nr\rt\t")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\0\u{1}\u{1f}\u{7f}")"},
      {"caf\xC3\xA9 \xFF", "\"caf\xC3\xA9 \xFF\""},  // other bytes as they are
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
}

TEST(JsonWriter, NumbersNullsAndLists) {
  JsonWriter w;
  w.begin_object();
  w.field("min", std::numeric_limits<std::int64_t>::min());
  w.field("max", std::numeric_limits<std::uint64_t>::max());
  w.field("nan", std::nan(""));
  w.field("inf", std::numeric_limits<double>::infinity());
  w.field("third", 1.0 / 3.0);
  w.field("whole", 3.0);
  w.field("tiny", 5e-324);
  w.field("absent", std::optional<std::string>());
  w.field("none", std::optional<std::int32_t>());
  w.field("empty", std::vector<std::string>{});
  w.field("list", std::vector<std::string>{"a", "b"});
  w.field("ret", Retention::for_days(30));
  w.field("never", Retention::never_keep());
  w.field("forever", Retention::keep_forever());
  w.key("nested");
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.integer(-1);
  w.end_array();
  w.end_object();
  auto out = std::move(w).finish();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, R"({"min":-9223372036854775808,"max":18446744073709551615,"nan":null,"inf":null,)"
                  R"("third":0.3333333333333333,"whole":3.0,"tiny":5e-324,"absent":null,"none":null,"empty":[],)"
                  R"("list":["a","b"],"ret":"30d","never":"never","forever":"forever","nested":[{},-1]})");
  // Floats read back exactly.
  EXPECT_EQ(nlohmann::json::parse(*out)["third"].get<double>(), 1.0 / 3.0);
}

// A 32-bit value is written in its own shortest form, never as the double it widens to, and reads
// back as the same float.
TEST(JsonWriter, ThirtyTwoBitValuesKeepTheirOwnShortestForm) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.8F, "0.8"},
      {0.85F, "0.85"},
      {0.8499F, "0.8499"},
      {1.0F, "1.0"},
      {-2.5F, "-2.5"},
      {1e-45F, "1e-45"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    w.begin_array();
    w.float32(c.value);
    w.end_array();
    auto out = std::move(w).finish();
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, std::string("[") + c.text + "]") << c.text;
    EXPECT_EQ(format_float(c.value), c.text);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(nlohmann::json::parse(*out)[0].get<float>(), c.value) << c.text;
    }
  }
}

TEST(JsonWriter, PathThatIsNotUtf8FailsTheRecord) {
  JsonWriter ok;
  ok.begin_object();
  ok.field("workspace", std::optional<std::filesystem::path>(std::filesystem::path("/home/u/caf\xC3\xA9")));
  ok.end_object();
  EXPECT_EQ(*std::move(ok).finish(), "{\"workspace\":\"/home/u/caf\xC3\xA9\"}");

  JsonWriter bad;
  bad.begin_object();
  bad.field("workspace", std::filesystem::path("/home/u/\xFF"));
  bad.end_object();
  auto out = std::move(bad).finish();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace kivo
