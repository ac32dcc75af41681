// The one reader of outside JSON: what it builds, what it refuses (a key given twice, a lone
// surrogate, ill-formed UTF-8, raw control characters, trailing text), where it says it stopped,
// and its bounds on size, depth and the number of values, held as the text is read.
#include "kivo/core/json_read.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(ReadJson, BuildsValuesInTextOrderWithTheirNumberKinds) {
  auto v = read_json(R"( {"b":0,"a":-5,"c":18446744073709551615,"d":3.0,"e":[true,false,null,{}],
                          "f":18446744073709551616,"g":"x\u00e9\ud83d\ude00\u0001\n","h":{"z":[[1]]}} )");
  ASSERT_TRUE(v) << v.error();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c", "d", "e", "f", "g", "h"}));
  EXPECT_TRUE((*v)["b"].is_number_unsigned());
  EXPECT_EQ((*v)["a"].get<std::int64_t>(), -5);
  EXPECT_EQ((*v)["c"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE((*v)["d"].is_number_float());
  EXPECT_EQ((*v)["e"].dump(), "[true,false,null,{}]");
  EXPECT_TRUE((*v)["f"].is_number_float());  // too large for 64 bits
  EXPECT_EQ((*v)["g"].get<std::string>(), std::string("x\xC3\xA9\xF0\x9F\x98\x80\x01\n", 9));
  EXPECT_EQ((*v)["h"]["z"][0][0], 1);
  // The same text into the sorted kind of value.
  auto sorted = read_json<nlohmann::json>(R"({"b":1,"a":{"y":2,"x":[3]}})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->dump(), R"({"a":{"x":[3],"y":2},"b":1})");
  EXPECT_EQ(read_json("  7 ")->get<int>(), 7);
}

TEST(ReadJson, ReadsEveryEscapeAndEveryHexDigit) {
  struct Case {
    std::string text;
    std::string value;
  };
  const std::vector<Case> cases = {
      {R"("\b\f\n\r\t\"\\\/")", "\b\f\n\r\t\"\\/"},
      {R"("\u0123\u4567\u89ab\ucdef")", "\u0123\u4567\u89ab\ucdef"},
      {R"("\u89AB\uCDEF\u00ff\u00FF")", "\u89AB\uCDEF\u00ff\u00FF"},
      {R"("\uDBFF\uDFFF\udbff\udfff")", "\U0010FFFF\U0010FFFF"},  // the last code point, either case
  };
  for (const auto& c : cases) {
    auto v = read_json(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->get<std::string>(), c.value) << c.text;
  }
}

TEST(ReadJson, RefusesWhatIsNotStrictJson) {
  struct Case {
    std::string text;
    std::string starts;
  };
  const std::string invalid = "the text is not valid JSON";
  const std::vector<Case> cases = {
      {R"({"cmd":"app_info","cmd":"clear_history"})", R"(the JSON text gives the key "cmd" more than once)"},
      {R"({"a":{"k":1,"j":2,"k":3}})", R"(the JSON text gives the key "k" more than once)"},
      {R"([{"k":1},{"k":2},{"k":1,"k":1}])", R"(the JSON text gives the key "k" more than once)"},
      {R"({"\u0063md":1,"cmd":2})", R"(the JSON text gives the key "cmd" more than once)"},
      {"\"\\ud800\"", invalid},
      {"\"\\udc00\"", invalid},
      {"\"\\ud800\\u0041\"", invalid},
      {"\"\xC3\x28\"", invalid},
      {"\"\xED\xA0\x80\"", invalid},  // a surrogate written as UTF-8
      {"\"\xC0\xAF\"", invalid},      // an overlong form
      {std::string("{\"id\":1,\"cmd\":\"a\0b\"}", 20), invalid},
      {std::string("{\"id\":1}\0{\"id\":2}", 17), invalid},  // read as the end of the text by nlohmann
      {std::string("[1,\0 2]", 7), invalid},
      {"\"\x01\"", invalid},
      {"\xEF\xBB\xBF{}", invalid},
      {"", invalid},
      {"{", invalid},
      {"[1,]", invalid},
      {"{\"a\":1,}", invalid},
      {"01", invalid},
      {"1.", invalid},
      {"nul", invalid},
      {"[1] 2", invalid},
      {"{} {}", invalid},
      {"// c\n{}", invalid},
      {"1e400", invalid},
      {"[-1e400]", invalid},
      {"NaN", invalid},
  };
  for (const auto& c : cases) {
    auto r = read_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.starts)) << c.text << ": " << r.error();
  }
  EXPECT_TRUE(read_json("1e-400"));                                        // underflows to zero
  EXPECT_TRUE(read_json(R"({"k":{"k":{"k":1}},"j":[{"k":1},{"k":2}]})"));  // one key per object, not per text
}

TEST(ReadJson, HoldsItsBoundsAsItReads) {
  const JsonLimits limits{.max_bytes = 1000, .max_depth = 10, .max_values = 20};
  EXPECT_TRUE(read_json(std::string(10, '[') + std::string(10, ']'), limits));
  EXPECT_EQ(read_json(std::string(11, '[') + std::string(11, ']'), limits).error(),
            "the JSON text nests deeper than 10 levels");
  EXPECT_EQ(read_json("\"" + std::string(999, 'a') + "\"", limits).error(), "the JSON text is larger than 1000 bytes");
  // Twenty values (the array and its nineteen members) pass, twenty-one do not; members count too.
  std::string nineteen = "[0";
  for (int i = 1; i < 19; ++i) nineteen += ",0";
  EXPECT_TRUE(read_json(nineteen + "]", limits));
  EXPECT_EQ(read_json(nineteen + ",0]", limits).error(), "the JSON text holds more than 20 values");
  EXPECT_EQ(read_json(R"({"a":{},"b":{},"c":[[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[]]})", limits).error(),
            "the JSON text holds more than 20 values");
  // A bound is met where it is passed: a text that breaks later is refused for the bound.
  EXPECT_EQ(read_json(std::string(11, '[') + "oops", limits).error(), "the JSON text nests deeper than 10 levels");
  // The default bounds stop a hostile nesting long before the stack is at risk, and the reader
  // itself does not recurse: a depth bound of millions reads a million levels.
  EXPECT_EQ(read_json(std::string(1'000'000, '[')).error(), "the JSON text nests deeper than 128 levels");
  const JsonLimits deep{.max_bytes = 4'000'000, .max_depth = 2'000'000, .max_values = 2'000'000};
  EXPECT_TRUE(read_json(std::string(1'000'000, '[') + std::string(1'000'000, ']'), deep));
}

// Reads tokens until the end or the first fault; the fault as the record readers show it.
std::string first_fault(std::string_view text, const JsonLimits& limits = {}) {
  JsonReader in(text, limits, RepeatedKeys::pass);
  while (in.next())
    if (in.token() == JsonReader::Token::end) return "read";
  return in.fault().placed();
}

TEST(JsonReader, EveryFaultSaysWhereReadingStopped) {
  struct Case {
    std::string text;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"a":1} x)", "trailing characters at line 1 column 9"},
      {std::string("{}\0{}", 5), "trailing characters at line 1 column 3"},
      {R"({"a":1,)", "EOF while parsing an object at line 1 column 7"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {"[1,", "EOF while parsing a list at line 1 column 3"},
      {"[\n1,\n", "EOF while parsing a list at line 3 column 0"},
      {R"({"a":"b)", "EOF while parsing a string at line 1 column 7"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 1"},
      {"-x", "invalid number at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[trux]", "expected ident at line 1 column 5"},
      {"[\n\n  @", "expected value at line 3 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte order mark
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("\u00g0")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      // A NUL written as an escape, as well as raw.
      {R"("a\u0000/x")", "NUL (\\u0000) found while parsing a string at line 1 column 8"},
      {R"({"a\u0000":1})", "NUL (\\u0000) found while parsing a string at line 1 column 9"},
      // A raw control character is named at itself, a line break on its own line too.
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"a\0\"", 4),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      // Columns count characters: the \xC3\xA9 before the fault is one.
      {"\"\xC3\xA9\xFF\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},      // a surrogate written as UTF-8
      {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2"},          // an overlong form
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},  // above U+10FFFF
      {"{\"\xC3\xA9\":1,\xC3\xA9}", "key must be a string at line 1 column 8"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"-1e309", "number out of range at line 1 column 6"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
      {"[[[[", "the JSON text nests deeper than 3 levels at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_fault(c.text, {.max_depth = 3}), c.fault) << c.text;
  // What reads: a key given twice is passed on in this mode, a tiny number is zero.
  for (const std::string text : {R"({"a":1,"a":2})", "1e-400", "0.000001e-320", "0e999", "[[[]]]"})
    EXPECT_EQ(first_fault(text, {.max_depth = 3}), "read") << text;
  // Beyond a double's range either way, told apart by the order of the first digit that is not zero,
  // the zeros after the point counted: 1e-401 and 1e-330 are zero, 1e309 is too large.
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const std::string tiny_raised = "0." + std::string(729, '0') + "1e+400";
  EXPECT_EQ(first_fault(tiny), "read");
  EXPECT_EQ(first_fault(tiny_raised), "read");
  EXPECT_EQ(first_fault("0.001e+312"), "number out of range at line 1 column 10");
}

TEST(JsonReader, TokensComeInTextOrderWithTheirPlaces) {
  using T = JsonReader::Token;
  JsonReader in("{\"ab\": [12, \"\xC3\xA9\"],\n \"ab\": true}", {}, RepeatedKeys::pass);
  struct Seen {
    T token;
    std::string text;
    std::size_t first_line, first_column, last_line, last_column;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  while (in.next() && in.token() != T::end) {
    const bool has_text = in.token() == T::key || in.token() == T::string || in.token() == T::number;
    seen.push_back(
        {in.token(), has_text ? in.text() : "", in.first().line, in.first().column, in.last().line, in.last().column});
  }
  const std::vector<Seen> want = {
      {T::begin_object, "", 1, 1, 1, 1},
      {T::key, "ab", 1, 2, 1, 5},
      {T::begin_array, "", 1, 8, 1, 8},
      {T::number, "12", 1, 9, 1, 10},
      {T::string, "\xC3\xA9", 1, 13, 1, 15},
      {T::end_array, "", 1, 16, 1, 16},
      {T::key, "ab", 2, 2, 2, 5},
      {T::boolean, "", 2, 8, 2, 11},
      {T::end_object, "", 2, 12, 2, 12},
  };
  EXPECT_EQ(seen.size(), want.size());
  for (std::size_t i = 0; i < std::min(seen.size(), want.size()); ++i) EXPECT_TRUE(seen[i] == want[i]) << "token " << i;
  EXPECT_EQ(in.token(), T::end);
  // Refusing repeated keys, the second "ab" stops the reading at its place, naming the key.
  JsonReader strict("{\"ab\": [12, \"\xC3\xA9\"],\n \"ab\": true}");
  while (strict.next()) {
  }
  EXPECT_EQ(strict.fault().kind, JsonFault::Kind::repeated_key);
  EXPECT_EQ(strict.fault().key, "ab");
  EXPECT_EQ(strict.fault().placed(), "the JSON text gives the key \"ab\" more than once at line 2 column 5");
}

}  // namespace
}  // namespace kivo
