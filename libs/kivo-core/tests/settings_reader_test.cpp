/*
 * Checks deserialize_settings_text on text in memory: what it accepts, what it fills in, and how
 * it words and places its faults. One table pins the fault texts; the other tests read small
 * documents and compare the result with the defaults or with single fields. A value of the wrong
 * type is a fault, while an unknown key is skipped and unknown retention text becomes 30 days. A
 * fault carries its bare text and its line, and describe() joins the text with the position.
 */
#include <gtest/gtest.h>

#include "kivo/core/settings_file.hpp"

namespace kivo {
namespace {

struct FaultCase {
  const char* toml;
  // The reason alone, without the position that describe() adds.
  const char* fault;
};

// Every fault kind of the reader, with its exact text.
TEST(SettingsReader, FaultTexts) {
  // An integer that parses but does not fit its field is an invalid value, as 4294967296 is for a
  // u32. One that the parser itself cannot hold, such as 99999999999999999999, overflows even
  // under a key the reader would skip. A date or time counts as a map where a boolean is wanted,
  // and as an entry without app in the vibe list. An entry given as an array is short if a
  // required element is missing: ["code.exe"] has one of CodeApp's three, so the length 1 is
  // reported.
  const FaultCase cases[] = {
      {"push_to_talk = \"F13\"",
       "unknown variant `F13`, expected one of `right-ctrl`, `left-ctrl`, `right-alt`, `right-shift`, `f13`"},
      {"injection = \"paste\"", "unknown variant `paste`, expected `send-input` or `clipboard`"},
      {"push_to_talk = 5", "wanted string or table"},
      {"push_to_talk = [\"f13\"]", "wanted string or table"},
      {"push_to_talk = 1979-05-27", "wanted string or table"},
      {"push_to_talk = {}", "wanted exactly 1 element, found 0 elements"},
      {"push_to_talk = { f13 = {}, left-ctrl = {} }", "wanted exactly 1 element, more than 1 element"},
      {"debug_audio = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"debug_audio = 1.0", "invalid type: floating point `1.0`, expected a boolean"},
      {"debug_audio = 2.5", "invalid type: floating point `2.5`, expected a boolean"},
      {"debug_audio = [1]", "invalid type: sequence, expected a boolean"},
      {"debug_audio = {a = 1}", "invalid type: map, expected a boolean"},
      {"debug_audio = 07:32:00", "invalid type: map, expected a boolean"},
      {"input_device = true", "invalid type: boolean `true`, expected a string"},
      {"history_retention = 30", "invalid type: integer `30`, expected a string"},
      {"[hold]\nmax_hold_ms = -1", "invalid value: integer `-1`, expected u64"},
      {"[hold]\nmin_hold_ms = \"x\"", "invalid type: string \"x\", expected u64"},
      {"[window]\nwidth = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"[window]\nx = 2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"[graph]\ninference_minutes = -5", "invalid value: integer `-5`, expected u32"},
      {"hold = 5", "invalid type: integer `5`, expected struct HoldPolicy"},
      {"vibe = \"x\"", "invalid type: string \"x\", expected struct VibeOptions"},
      {"insights = false", "invalid type: boolean `false`, expected struct InsightOptions"},
      {"meeting = 1", "invalid type: integer `1`, expected struct MeetingOptions"},
      {"graph = 1", "invalid type: integer `1`, expected struct GraphOptions"},
      {"window = 1", "invalid type: integer `1`, expected struct WindowState"},
      {"badge = 1", "invalid type: integer `1`, expected struct BadgeState"},
      {"onboarding = 1", "invalid type: integer `1`, expected struct OnboardingState"},
      {"[vibe]\nworkspace = 3", "invalid type: integer `3`, expected path string"},
      {"[[vibe.apps]]\napp = \"code.exe\"", "missing field `class`"},
      {"[[vibe.apps]]\nclass = \"editor\"", "missing field `app`"},
      {"[[vibe.apps]]\napp = \"code.exe\"\nclass = \"ide\"",
       "unknown variant `ide`, expected one of `editor`, `ai-chat`, `terminal`, `prose`"},
      {"[vibe]\napps = { app = \"code.exe\" }", "invalid type: map, expected a sequence"},
      {"[vibe]\napps = [\"code.exe\"]", "invalid type: string \"code.exe\", expected struct CodeApp"},
      {"[vibe]\napps = [1979-05-27T07:32:00Z]", "missing field `app`"},
      {"[vibe]\napps = [[\"code.exe\"]]", "invalid length 1, expected struct CodeApp with 3 elements"},
      {"[vibe]\napps = [[]]", "invalid length 0, expected struct CodeApp with 3 elements"},
      {"[insights]\napps = [[\"code.exe\"]]", "invalid length 1, expected struct AppCategory with 2 elements"},
      {"[insights]\napps = [5]", "invalid type: integer `5`, expected struct AppCategory"},
      {"[[insights.apps]]\napp = \"x.exe\"\ncategory = \"games\"",
       "unknown variant `games`, expected one of `ai-chat`, `code`, `terminal`, `chat`, `mail`, `docs`, `browser`, "
       "`other`, `unidentified`"},
      {"[[insights.apps]]\napp = \"x.exe\"", "missing field `category`"},
      // A feed address may carry a secret: the fault never repeats it.
      {"[meeting]\ncalendar_feeds = \"https://x?token=s3cr3t\"",
       "invalid type: string \"\u2026\", expected a sequence"},
      {"[meeting]\ncalendar_feeds = [\"a\", 2]", "invalid type: integer `2`, expected a string"},
      {"[meeting]\nloopback_role = [\"a\\\"b\"]", "invalid type: sequence, expected a string"},
      {"input_device = 1\n# later\n[hold]\nmin_hold_ms = \"slow\"", "invalid type: integer `1`, expected a string"},
      {"unknown = 99999999999999999999", "integer number overflowed"},
      {"[meeting]\nodd = 1e400", "floating-point number overflowed"},
  };
  for (const auto& c : cases) {
    auto r = deserialize_settings_text(c.toml);
    ASSERT_FALSE(r.has_value()) << c.toml;
    EXPECT_EQ(r.error().text, c.fault) << c.toml;
    // Lines count from 1, so this fails for a fault that was given no position.
    EXPECT_GT(r.error().line, 0u) << c.toml;
  }
}

// The library keeps tables sorted by key; faults must still come in the order of the document.
TEST(SettingsReader, FirstFaultInDocumentOrder) {
  auto r = deserialize_settings_text("remove_fillers = 1\ndebug_audio = \"x\"\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(r.error().line, 1u);

  // Three values are wrong here; in key order height would come first, and its -2 would be
  // reported instead of the -1 of width.
  r = deserialize_settings_text("[window]\nwidth = -1\nheight = -2\nx = \"a\"\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "invalid value: integer `-1`, expected u32");

  // A later table before an earlier key name: the table's fault comes first when it stands first.
  r = deserialize_settings_text("[onboarding]\ncompleted = 3\n[hold]\nmin_hold_ms = \"a\"\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "invalid type: integer `3`, expected a boolean");
  // Column 13 is where the value starts, as "completed = " takes up twelve columns.
  EXPECT_EQ(r.error().describe(), "invalid type: integer `3`, expected a boolean at line 2, column 13");
}

TEST(SettingsReader, RecordsAndDefaults) {
  Settings want = default_settings();
  EXPECT_EQ(*deserialize_settings_text(""), want);

  auto r = deserialize_settings_text("[hold]\nmin_hold_ms = 200\n");
  ASSERT_TRUE(r);
  // Only this field is changed in the expected value, so the comparison also proves that the rest
  // of hold and the other tables kept their defaults.
  want.hold.min_hold_ms = 200;
  EXPECT_EQ(*r, want);

  r = deserialize_settings_text("[graph]\n[onboarding]\n[vibe]\nenabled = false\n");
  ASSERT_TRUE(r);
  // A table header with nothing under it is accepted and its fields take their defaults; naming
  // one key under vibe likewise leaves default_style alone.
  EXPECT_FALSE(r->graph.enabled);
  EXPECT_TRUE(r->onboarding.completed);
  EXPECT_EQ(r->vibe.default_style, IdentifierStyle::camel);
  EXPECT_FALSE(r->vibe.enabled);

  // Unknown keys and tables are skipped whatever they hold; a capitalised key is unknown.
  r = deserialize_settings_text(
      "PUSH_TO_TALK = 5\nwhen = 1979-05-27T07:32:00Z\nnested = [[1, [2]], {a = 1}]\n"
      "[mystery]\nx = 1\n[meeting]\nodd = 07:00:00\nodd2 = [[\"a\"], [1.5]]\n");
  ASSERT_TRUE(r) << r.error().text;
  // Equality with the defaults shows that nothing from the skipped keys, dates or nested arrays
  // reached a setting.
  EXPECT_EQ(*r, default_settings());

  r = deserialize_settings_text(
      "push_to_talk = \"f13\"\ninjection = { clipboard = {} }\ninput_device = \"\"\nhistory_retention = \"two weeks\"\n"
      "dictation_audio_retention = \"soon\"\n[window]\nx = -8\n[meeting]\ndetect_calls = \"Record\"\n"
      "audio_retention = \"never\"\n");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->push_to_talk, PushToTalkKey::f13);
  // The choice was given as a table with its name as the one key and an empty table as the value,
  // which reads the same as the plain string.
  EXPECT_EQ(r->injection, InjectionMode::clipboard);
  EXPECT_EQ(r->input_device, std::optional<std::string>(""));
  // Nonsense in a retention field gives 30 days, whereas an unknown word for a choice such as
  // push_to_talk is a fault.
  EXPECT_EQ(r->history_retention, Retention::for_days(30));
  EXPECT_EQ(r->dictation_audio_retention, Retention::for_days(30));
  EXPECT_EQ(r->window.x, -8);
  // Free text as far as the reader is concerned, so the capital letter is kept.
  EXPECT_EQ(r->meeting.detect_calls, "Record");
  EXPECT_EQ(r->meeting.audio_retention, Retention::never_keep());
  // Not named in the document, so it has its own default of 90 days and not the 30 that unknown
  // text turns into.
  EXPECT_EQ(r->meeting.transcript_retention, Retention::for_days(90));

  // Array forms: nested tables positional with defaults and extra elements skipped; entries too.
  r = deserialize_settings_text(
      "hold = [200, 1000, 7]\n[insights]\napps = [[\"code.exe\", \"code\"]]\n"
      "[vibe]\napps = [[\"a.exe\", \"terminal\"], [\"b.exe\", \"editor\", \"snake\", \"extra\"], "
      "{app = \"c.exe\", class = \"prose\"}]\n");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->hold, (HoldPolicy{200, 1000}));
  ASSERT_EQ(r->insights.apps.size(), 1u);
  EXPECT_EQ(r->insights.apps[0], (AppCategory{"code.exe", AppCategoryKind::code}));
  ASSERT_EQ(r->vibe.apps.size(), 3u);
  // The optional style may be left off the end of an array entry; app and class may not.
  EXPECT_EQ(r->vibe.apps[0], (CodeApp{"a.exe", AppClass::terminal, std::nullopt}));
  EXPECT_EQ(r->vibe.apps[1], (CodeApp{"b.exe", AppClass::editor, IdentifierStyle::snake}));
  EXPECT_EQ(r->vibe.apps[2], (CodeApp{"c.exe", AppClass::prose, std::nullopt}));

  r = deserialize_settings_text("hold = [200]\nwindow = 1979-05-27\n[hold2]\n");
  ASSERT_TRUE(r);
  // One element sets min_hold_ms, and max_hold_ms keeps its default of 300000.
  EXPECT_EQ(r->hold, (HoldPolicy{200, 300000}));
  // The date is taken as a map with no known keys, so window gets its defaults and no fault is
  // raised.
  EXPECT_EQ(r->window, WindowState{});

  // The reader does not compare the limits.
  r = deserialize_settings_text("[hold]\nmin_hold_ms = 9000\nmax_hold_ms = 10\n");
  ASSERT_TRUE(r);
  // A minimum of 9000 with a maximum of 10 comes back as written, so code using the policy cannot
  // take their order for granted.
  EXPECT_EQ(r->hold, (HoldPolicy{9000, 10}));
}

TEST(SettingsReader, SyntaxErrorsNameLineAndColumn) {
  auto r = deserialize_settings_text("debug_audio = true\nnot toml at all\n");
  ASSERT_FALSE(r);
  // The position comes through for text that is not TOML as well; the wording of the error is left
  // open here.
  EXPECT_EQ(r.error().line, 2u);
  EXPECT_NE(r.error().describe().find("line 2"), std::string::npos);
}

}  // namespace
}  // namespace kivo
