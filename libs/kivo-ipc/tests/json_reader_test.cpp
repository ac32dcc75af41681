// The argument reader's values over kivo-core's strict reader: values and number kinds, repeated
// keys refused, and the limits on size and depth that keep outside text from exhausting memory or
// the stack.
#include <gtest/gtest.h>

#include "kivo/ipc/json.hpp"

namespace kivo::ipc {
namespace {

TEST(JsonReader, NumberKindsAndStrings) {
  auto v = parse_json(R"( {"a":0,"b":-5,"c":18446744073709551615,"d":3.0,"e":1e3,"f":-9223372036854775808,
                          "g":18446744073709551616,"h":"x\u00e9\ud83d\ude00\n","i":[true,false,null]} )");
  ASSERT_TRUE(v) << v.error();
  const auto& o = v->as_object();
  ASSERT_EQ(o.size(), 9u);
  EXPECT_EQ(o[0].second.type(), Value::Type::unsigned_integer);
  EXPECT_EQ(o[1].second.as_negative(), -5);
  EXPECT_EQ(o[2].second.as_unsigned(), 18446744073709551615ull);
  EXPECT_TRUE(o[3].second.is_float());
  EXPECT_TRUE(o[4].second.is_float());
  EXPECT_EQ(o[5].second.as_negative(), INT64_MIN);
  EXPECT_TRUE(o[6].second.is_float());  // too large for 64 bits
  EXPECT_EQ(o[7].second.as_string(), "x\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(o[8].second.as_array().size(), 3u);
}

TEST(JsonReader, RepeatedKeysAreRefusedAndMembersKeepTheirOrder) {
  auto v = parse_json(R"({"k":1,"j":2,"k":3})");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), R"(the JSON text gives the key "k" more than once)");
  auto nested = parse_json(R"({"k":1,"j":{"a":[{"z":1,"y":2}],"b":{}}})");
  ASSERT_TRUE(nested) << nested.error();
  const auto& o = nested->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].first, "k");
  EXPECT_EQ(o[1].first, "j");
  const auto& inner = o[1].second.as_object()[0].second.as_array()[0].as_object();
  EXPECT_EQ(inner[0].first, "z");
  EXPECT_EQ(inner[1].second.as_unsigned(), 2u);
}

TEST(JsonReader, RefusesMalformedText) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\"}", "01", "1.", "-", "\"\\x\"", "\"\x01\"", "nul", "[1] 2",
                          "\"\\ud800\"", "\"\\udc00\"", "\"\xC3\x28\"", "1e400", "{\"a\":1,}"})
    EXPECT_FALSE(parse_json(bad)) << bad;
  EXPECT_TRUE(parse_json("1e-400"));  // underflows to zero
}

TEST(JsonReader, DepthAndSizeLimits) {
  ReadLimits limits{.max_bytes = 1000, .max_depth = 10};
  EXPECT_TRUE(parse_json(std::string(10, '[') + std::string(10, ']'), limits));
  auto deep = parse_json(std::string(11, '[') + std::string(11, ']'), limits);
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("nests deeper than 10 levels"), std::string::npos);
  auto big = parse_json("\"" + std::string(1000, 'a') + "\"", limits);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "the JSON text is larger than 1000 bytes");
  // The default limits stop a hostile nesting long before the stack is at risk.
  EXPECT_FALSE(parse_json(std::string(1'000'000, '[')));
  EXPECT_FALSE(parse_json(std::string(500'000, '{')));
}

}  // namespace
}  // namespace kivo::ipc
