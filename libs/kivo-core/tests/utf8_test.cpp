#include "kivo/core/utf8.hpp"

#include <gtest/gtest.h>

TEST(Utf8, WellFormedOnly) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\x99", true},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong '/'
      {"\xe0\x80\xaf", false},      // overlong, three bytes
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // a lone continuation byte
      {std::string_view("a\0b", 3), true},
  };
  for (auto [text, ok] : cases) EXPECT_EQ(kivo::is_valid_utf8(text), ok) << testing::PrintToString(std::string(text));
}
