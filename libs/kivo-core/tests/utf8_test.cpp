/*
 * Checks UTF-8 validation, repair and trimming, and the choice of the models folder that depends
 * on trimming, mostly through tables of input and expected result. The validator is tested on its
 * own and then used to judge the repaired text. The two trims differ on spaces outside ASCII,
 * which one removes at the ends and the other keeps. The tests share no state and touch no files.
 */
#include "kivo/core/utf8.hpp"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "kivo/core/settings.hpp"

TEST(Utf8, WellFormedOnly) {
  // The last entry gives its length because a view built from the bare literal would end at the
  // NUL.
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

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  // The literals are split because a hex escape takes in every hex digit after it, so \xA0
  // followed by b would read as one escape.
  EXPECT_EQ(kivo::trim_unicode_space("\xE3\x80\x80 a\xC2\xA0"
                                     "b \t\n\xC2\xA0"),
            "a\xC2\xA0"
            "b");
  EXPECT_EQ(kivo::trim_unicode_space(" \t\r\n\v\f"), "");
  EXPECT_EQ(kivo::trim_unicode_space("x"), "x");
}

TEST(Utf8, AsciiTrimLeavesOtherSpacesAsContent) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \t\r\n\v\fa b\f\v\n", "a b"},
      {" \t\n", ""},
      {"", ""},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break spaces stay
      {"\xE3\x80\x80 y", "\xE3\x80\x80 y"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(kivo::trim_ascii_space(in), out) << testing::PrintToString(std::string(in));
}

TEST(ModelsFolder, TheTrimmedSettingWhenNotBlankElseTheDefault) {
  struct Case {
    std::optional<std::string> setting;
    std::filesystem::path folder;
  };
  // A setting of only white space, no-break space included, counts as absent. The space inside
  // "/my models" survives.
  const Case cases[] = {
      {std::nullopt, "/data/models"},
      {"", "/data/models"},
      {" \t\xC2\xA0", "/data/models"},
      {"/m", "/m"},
      {"  /my models\xE3\x80\x80\n", "/my models"},
  };
  for (const auto& c : cases) {
    kivo::Settings s = kivo::default_settings();
    s.models_dir = c.setting;
    EXPECT_EQ(kivo::resolve_models_folder(s, "/data/models"), c.folder) << c.setting.value_or("(absent)");
  }
}

TEST(Utf8, IllFormedSequencesBecomeTheReplacementCharacter) {
  // ED can't be followed by A0 in well-formed text, so each of the three surrogate bytes is
  // replaced alone. F0 9F 98 is a correct start that ends early and gives one replacement.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"x\xED\xA0\x80y", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},  // a surrogate: three bad bytes
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                              // a cut four-byte form
  };
  for (auto [in, out] : cases) {
    EXPECT_EQ(kivo::to_valid_utf8(in), out) << testing::PrintToString(std::string(in));
    EXPECT_TRUE(kivo::is_valid_utf8(kivo::to_valid_utf8(in)));
  }
}
