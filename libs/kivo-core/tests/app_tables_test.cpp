#include "kivo/core/app_tables.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(AppTables, CallApps) {
  auto zoom = lookup_call_app("  Zoom.EXE \t");
  ASSERT_TRUE(zoom);
  EXPECT_EQ(zoom->display_name, "Zoom");
  EXPECT_FALSE(zoom->browser);
  EXPECT_FALSE(lookup_call_app("C:\\Program Files\\Zoom\\zoom.exe"));
  auto chrome = lookup_call_app("chrome.exe");
  ASSERT_TRUE(chrome);
  EXPECT_TRUE(chrome->browser);
  EXPECT_EQ(lookup_call_app("atmgr.exe")->display_name, "Webex");
  EXPECT_FALSE(lookup_call_app("   "));
  EXPECT_EQ(call_apps().size(), 11u);
  // Only ASCII letters are folded.
  EXPECT_FALSE(lookup_call_app("ZOOM.EX\xC3\x89"));
}

TEST(AppTables, DetectCalls) {
  const std::pair<const char*, std::optional<DetectMode>> cases[] = {
      {" NOTIFY ", DetectMode::notify},
      {"Auto", DetectMode::record},
      {"record", DetectMode::record},
      {"", DetectMode::off},
      {"  ", DetectMode::off},
      {"off", DetectMode::off},
      {"on", std::nullopt},
      {"recording", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_detect_calls(text), want) << text;
}

TEST(AppTables, Categories) {
  const std::vector<AppCategory> overrides{
      {"slack.exe", AppCategoryKind::mail}, {"Zoom.exe", AppCategoryKind::docs}, {"slack.exe", AppCategoryKind::other}};
  const std::pair<std::optional<std::string_view>, AppCategoryKind> cases[] = {
      {std::nullopt, AppCategoryKind::unidentified}, {" ", AppCategoryKind::unidentified},
      {"Code.exe", AppCategoryKind::code},           {"claude.exe", AppCategoryKind::ai_chat},
      {"wt.exe", AppCategoryKind::terminal},         {"notepad.exe", AppCategoryKind::docs},
      {"kivo-desktop.exe", AppCategoryKind::docs},   {"game.exe", AppCategoryKind::other},
      {" SLACK.EXE", AppCategoryKind::mail},         {"zoom.exe", AppCategoryKind::other},
      {"msedge.exe", AppCategoryKind::browser},      {"olk.exe", AppCategoryKind::mail},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(classify_app_category(name, overrides), want) << name.value_or("-");
  EXPECT_EQ(classify_app_category("slack.exe", {}), AppCategoryKind::chat);

  EXPECT_EQ(parse_app_category("docs"), AppCategoryKind::docs);
  EXPECT_EQ(parse_app_category("Docs"), AppCategoryKind::other);
  EXPECT_EQ(parse_app_category(" docs"), AppCategoryKind::other);
  EXPECT_EQ(parse_app_category("unidentified"), AppCategoryKind::unidentified);
  EXPECT_EQ(parse_app_category("ai-chat"), AppCategoryKind::ai_chat);
}

TEST(AppTables, CodeToolsAndOverrides) {
  EXPECT_EQ(classify_code_app("CURSOR.EXE"), AppClass::editor);
  EXPECT_EQ(classify_code_app("code - insiders.exe"), AppClass::editor);
  EXPECT_EQ(classify_code_app("notepad.exe"), AppClass::prose);
  EXPECT_EQ(classify_code_app("pwsh.exe"), AppClass::terminal);
  EXPECT_EQ(classify_code_app(std::nullopt), AppClass::prose);
  EXPECT_EQ(classify_code_app(""), AppClass::prose);

  const std::vector<CodeApp> apps{{"code.exe", AppClass::prose, std::nullopt},
                                  {"code.exe", AppClass::editor, IdentifierStyle::snake},
                                  {"Vim.exe", AppClass::editor, std::nullopt},
                                  {"", AppClass::terminal, std::nullopt}};
  const CodeApp* hit = find_app_override(" CODE.exe ", apps);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit, &apps[0]);
  EXPECT_EQ(find_app_override("vim.exe", apps), nullptr);
  EXPECT_EQ(find_app_override("Vim.exe", apps), nullptr);  // the probe is folded, the entry is not
  EXPECT_EQ(find_app_override(std::nullopt, apps), nullptr);
  EXPECT_EQ(find_app_override("  ", apps), &apps[3]);  // an empty result is compared like any other
}

TEST(AppTables, EnumTexts) {
  EXPECT_EQ(enum_text(IdentifierStyle::screaming_snake), "screaming-snake");
  EXPECT_EQ(enum_text(AppClass::ai_chat), "ai-chat");
  EXPECT_EQ(enum_from_text<IdentifierStyle>("Camel"), std::nullopt);
  EXPECT_EQ(enum_from_text<PushToTalkKey>("f13"), PushToTalkKey::f13);
  EXPECT_EQ(detect_mode_text(DetectMode::notify), "notify");
}

}  // namespace
}  // namespace kivo
