// The one reader of outside JSON: what it builds, what it refuses (a key given twice, a lone
// surrogate, ill-formed UTF-8, raw control characters, trailing text), and its bounds on size,
// depth and the number of values, held as the text is read.
#include "kivo/core/json_read.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(ReadJson, BuildsValuesInTextOrderWithTheirNumberKinds) {
  auto v = read_json(R"( {"b":0,"a":-5,"c":18446744073709551615,"d":3.0,"e":[true,false,null,{}],
                          "f":18446744073709551616,"g":"x\u00e9\ud83d\ude00\u0000\n","h":{"z":[[1]]}} )");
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
  EXPECT_EQ((*v)["g"].get<std::string>(), std::string("x\xC3\xA9\xF0\x9F\x98\x80\0\n", 9));
  EXPECT_EQ((*v)["h"]["z"][0][0], 1);
  // The same text into the sorted kind of value.
  auto sorted = read_json<nlohmann::json>(R"({"b":1,"a":{"y":2,"x":[3]}})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->dump(), R"({"a":{"x":[3],"y":2},"b":1})");
  EXPECT_EQ(read_json("  7 ")->get<int>(), 7);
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
  EXPECT_TRUE(read_json("1e-400"));  // underflows to zero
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

}  // namespace
}  // namespace kivo
