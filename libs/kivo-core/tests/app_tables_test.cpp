/*
 * Pins the program tables and the lookups over them: call apps, code tools, categories, paste keys
 * and the texts of the enums. Many checks are rows of input and wanted result walked by one loop,
 * which streams the input into the failure text so that a failing row can be told apart. The name
 * being looked up is folded to lower case, while entries the caller supplies are compared as they
 * stand. The tests share no state and can run in any order.
 */
#include "kivo/core/app_tables.hpp"

#include <set>

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(AppTables, CallApps) {
  // Blanks and tabs at both ends are cut and the case is folded, so this text is looked up as
  // zoom.exe.
  auto zoom = lookup_call_app("  Zoom.EXE \t");
  ASSERT_TRUE(zoom);
  EXPECT_EQ(zoom->display_name, "Zoom");
  EXPECT_FALSE(zoom->browser);
  // A path is not cut down to its last part: the caller has to pass the bare program name.
  EXPECT_FALSE(lookup_call_app("C:\\Program Files\\Zoom\\zoom.exe"));
  auto chrome = lookup_call_app("chrome.exe");
  ASSERT_TRUE(chrome);
  EXPECT_TRUE(chrome->browser);
  // The display name comes from the row and need not resemble the program name.
  EXPECT_EQ(lookup_call_app("atmgr.exe")->display_name, "Webex");
  // Blanks alone trim to an empty name, which matches no row.
  EXPECT_FALSE(lookup_call_app("   "));
  // The size is pinned, so adding or removing a row means changing this number too. A row put in
  // before index 10 also breaks the check below.
  EXPECT_EQ(call_apps().size(), 29u);
  // The Windows rows keep their place at the head of the table.
  EXPECT_EQ(call_apps()[10].exe, "brave.exe");
  // Only ASCII letters are folded.
  EXPECT_FALSE(lookup_call_app("ZOOM.EX\xC3\x89"));
}

TEST(AppTables, DetectCalls) {
  // Empty and blank texts mean off, while an unknown word gives nullopt, so a caller can tell a
  // missing setting from a mistyped one. The whole word has to match: "recording" is refused
  // although it begins with "record". "Auto" is a second spelling of record.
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
  // Two traps sit in this list. For slack.exe the first entry wins, so mail is wanted and the
  // later other is never reached. "Zoom.exe" has a capital, and entries are not folded, so it does
  // not match the folded name and zoom.exe comes out as other, not docs.
  const std::vector<AppCategory> overrides{
      {"slack.exe", AppCategoryKind::mail}, {"Zoom.exe", AppCategoryKind::docs}, {"slack.exe", AppCategoryKind::other}};
  // No name and a blank name are unidentified. A real name that no table knows, such as game.exe,
  // is other.
  const std::pair<std::optional<std::string_view>, AppCategoryKind> cases[] = {
      {std::nullopt, AppCategoryKind::unidentified}, {" ", AppCategoryKind::unidentified},
      {"Code.exe", AppCategoryKind::code},           {"claude.exe", AppCategoryKind::ai_chat},
      {"wt.exe", AppCategoryKind::terminal},         {"notepad.exe", AppCategoryKind::docs},
      {"kivo-desktop.exe", AppCategoryKind::docs},   {"game.exe", AppCategoryKind::other},
      {" SLACK.EXE", AppCategoryKind::mail},         {"zoom.exe", AppCategoryKind::other},
      {"msedge.exe", AppCategoryKind::browser},      {"olk.exe", AppCategoryKind::mail},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(classify_app_category(name, overrides), want) << name.value_or("-");
  // The same program without overrides is chat, which shows that mail above came from the
  // override.
  EXPECT_EQ(classify_app_category("slack.exe", {}), AppCategoryKind::chat);

  EXPECT_EQ(parse_app_category("docs"), AppCategoryKind::docs);
  // Category texts are compared exactly, without folding or trimming, and whatever does not match
  // falls back to other instead of failing.
  EXPECT_EQ(parse_app_category("Docs"), AppCategoryKind::other);
  EXPECT_EQ(parse_app_category(" docs"), AppCategoryKind::other);
  EXPECT_EQ(parse_app_category("unidentified"), AppCategoryKind::unidentified);
  EXPECT_EQ(parse_app_category("ai-chat"), AppCategoryKind::ai_chat);
}

TEST(AppTables, CodeToolsAndOverrides) {
  EXPECT_EQ(classify_code_app("CURSOR.EXE"), AppClass::editor);
  EXPECT_EQ(classify_code_app("code - insiders.exe"), AppClass::editor);
  // Prose is the fallback, for an unknown program as well as for a missing or empty name below.
  EXPECT_EQ(classify_code_app("notepad.exe"), AppClass::prose);
  EXPECT_EQ(classify_code_app("pwsh.exe"), AppClass::terminal);
  EXPECT_EQ(classify_code_app(std::nullopt), AppClass::prose);
  EXPECT_EQ(classify_code_app(""), AppClass::prose);

  // The first two entries share a name but differ in class, so the result shows which one was
  // taken.
  const std::vector<CodeApp> apps{{"code.exe", AppClass::prose, std::nullopt},
                                  {"code.exe", AppClass::editor, IdentifierStyle::snake},
                                  {"Vim.exe", AppClass::editor, std::nullopt},
                                  {"", AppClass::terminal, std::nullopt}};
  const CodeApp* hit = find_app_override(" CODE.exe ", apps);
  ASSERT_NE(hit, nullptr);
  // Compares addresses, not contents: the result points into the caller's own list, so it is good
  // only while that list lives and is not reallocated.
  EXPECT_EQ(hit, &apps[0]);
  EXPECT_EQ(find_app_override("vim.exe", apps), nullptr);
  EXPECT_EQ(find_app_override("Vim.exe", apps), nullptr);  // the probe is folded, the entry is not
  EXPECT_EQ(find_app_override(std::nullopt, apps), nullptr);
  EXPECT_EQ(find_app_override("  ", apps), &apps[3]);  // an empty result is compared like any other
}

// The Linux names of the same programs: process names as the sound server and /proc give them, and
// lower-cased X11 window classes where the process is only a runtime.
TEST(AppTables, LinuxProgramNames) {
  struct CallCase {
    const char* name;
    const char* display;
    bool browser;
  } calls[] = {
      {"zoom", "Zoom", false},           {"teams-for-linux", "Teams", false}, {"Discord", "Discord", false},
      {"slack", "Slack", false},         {"firefox-esr", "Firefox", true},    {"chromium", "Chromium", true},
      {"google-chrome", "Chrome", true}, {"CiscoCollabHost", "Webex", false},
  };
  for (const auto& c : calls) {
    auto row = lookup_call_app(c.name);
    // Stops the test on a missing row, because the lines below read through the optional.
    ASSERT_TRUE(row) << c.name;
    EXPECT_EQ(row->display_name, c.display) << c.name;
    EXPECT_EQ(row->browser, c.browser) << c.name;
  }
  EXPECT_FALSE(lookup_call_app("xterm"));

  // One name goes through four functions, and each field is the answer wanted from one of them.
  // Paste keys cannot be worked out from the class alone: konsole, xterm and wt.exe are all
  // terminals, yet they want ctrl_shift_v, none and ctrl_v.
  struct AppCase {
    const char* name;
    AppClass cls;
    PasteKeys paste;
    AppCategoryKind category;
  } apps[] = {
      {"gnome-terminal-server", AppClass::terminal, PasteKeys::ctrl_shift_v, AppCategoryKind::terminal},
      {"konsole", AppClass::terminal, PasteKeys::ctrl_shift_v, AppCategoryKind::terminal},
      {"kitty", AppClass::terminal, PasteKeys::ctrl_shift_v, AppCategoryKind::terminal},
      {"Terminator", AppClass::terminal, PasteKeys::ctrl_shift_v, AppCategoryKind::terminal},
      {"xterm", AppClass::terminal, PasteKeys::none, AppCategoryKind::terminal},
      {"URxvt", AppClass::terminal, PasteKeys::none, AppCategoryKind::terminal},
      {"code", AppClass::editor, PasteKeys::ctrl_v, AppCategoryKind::code},
      {"jetbrains-pycharm", AppClass::editor, PasteKeys::ctrl_v, AppCategoryKind::code},
      {"sublime_text", AppClass::editor, PasteKeys::ctrl_v, AppCategoryKind::code},
      {"firefox-esr", AppClass::prose, PasteKeys::ctrl_v, AppCategoryKind::browser},
      {"thunderbird", AppClass::prose, PasteKeys::ctrl_v, AppCategoryKind::mail},
      {"signal-desktop", AppClass::prose, PasteKeys::ctrl_v, AppCategoryKind::chat},
      {"kivo", AppClass::prose, PasteKeys::ctrl_v, AppCategoryKind::docs},
      // Windows terminals keep Ctrl+V.
      {"wt.exe", AppClass::terminal, PasteKeys::ctrl_v, AppCategoryKind::terminal},
      {"cmd.exe", AppClass::terminal, PasteKeys::ctrl_v, AppCategoryKind::terminal},
      {"python3", AppClass::prose, PasteKeys::ctrl_v, AppCategoryKind::other},
  };
  for (const auto& a : apps) {
    EXPECT_EQ(classify_code_app(a.name), a.cls) << a.name;
    EXPECT_EQ(paste_keys_of(a.name), a.paste) << a.name;
    EXPECT_EQ(classify_app_category(a.name, {}), a.category) << a.name;
    // In these rows a name is known exactly when its category is not other, so python3 has to be
    // unknown.
    EXPECT_EQ(known_app_name(a.name), a.category != AppCategoryKind::other) << a.name;
  }
  // No name appears twice in one table.
  for (auto table : {call_apps()}) {
    // The set is made anew for each table; insert reports false in second when the name was
    // already there.
    std::set<std::string_view> seen;
    for (const auto& row : table) EXPECT_TRUE(seen.insert(row.exe).second) << row.exe;
  }
  // A set of its own, so a name may stand in both the call table and the tool table without
  // failing here.
  std::set<std::string_view> tools;
  for (const auto& row : coding_tools()) EXPECT_TRUE(tools.insert(row.exe).second) << row.exe;
}

TEST(AppTables, EnumTexts) {
  EXPECT_EQ(enum_text(IdentifierStyle::screaming_snake), "screaming-snake");
  EXPECT_EQ(enum_text(AppClass::ai_chat), "ai-chat");
  // Enum texts are matched with their case: the capital makes this one unknown, and the answer is
  // nullopt, not a default value.
  EXPECT_EQ(enum_from_text<IdentifierStyle>("Camel"), std::nullopt);
  EXPECT_EQ(enum_from_text<PushToTalkKey>("f13"), PushToTalkKey::f13);
  EXPECT_EQ(detect_mode_text(DetectMode::notify), "notify");
}

}  // namespace
}  // namespace kivo
