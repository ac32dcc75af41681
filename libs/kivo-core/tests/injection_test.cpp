#include "kivo/core/injection.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using namespace std::chrono_literals;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Injection, ProfilesTable) {
  auto rows = injection_profiles();
  ASSERT_EQ(rows.size(), 6u);
  const char* exes[] = {"notepad.exe", "slack.exe", "discord.exe", "ms-teams.exe", "teams.exe", "code.exe"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(rows[i].exe, exes[i]);
  EXPECT_TRUE(
      rows[0].quirk.starts_with("Windows 11 Notepad is WinUI behind a classic `Notepad` window class, and "
                                "              it cannot"));
  EXPECT_TRUE(rows[0].quirk.ends_with("Pasting into it works"));
  EXPECT_EQ(
      rows[1].quirk,
      "Electron, and Enter posts the message \xE2\x80\x94 a two-line transcript would send the first line on its own");
  EXPECT_EQ(rows[2].quirk, rows[3].quirk);
  EXPECT_EQ(rows[4].quirk, "the classic Teams client, same behaviour under a different executable name");
  EXPECT_EQ(rows[5].quirk, "Electron. Enter is a real newline here, so only the pacing applies");
}

struct PlanCase {
  const char* name;
  std::optional<std::string> exe;
  bool ours;
  InjectionMode mode;
  bool on_pause;
  std::string text;
  std::string want_text;
  bool paste;
  bool stream;
  bool has_pace;
  bool has_quirk;
};

TEST(Injection, PlanCases) {
  const auto S = InjectionMode::send_input, C = InjectionMode::clipboard;
  const std::string emoji200 = repeat("\xF0\x9F\x98\x80", 200);
  const PlanCase cases[] = {
      {"slack flattens", "slack.exe", false, S, true, "Hello\r\n\r\nWorld", "Hello World", false, true, true, true},
      {"blanks beside a run stay", "slack.exe", false, S, true, "a \n b", "a   b", false, true, true, true},
      {"runs at the ends vanish after trim", "discord.exe", false, S, true, "\n\nx\ny\n", "x y", false, true, true,
       true},
      {"code keeps newlines", "code.exe", false, S, true, "one\ntwo", "one\ntwo", false, true, true, true},
      {"notepad pastes", "notepad.exe", false, S, true, "abc", "abc", true, false, false, true},
      {"no exe", std::nullopt, false, S, true, "  hi\n", "hi", false, true, false, false},
      {"mixed case finds no profile", "Slack.exe", false, S, true, "a\nb", "a\nb", false, true, false, false},
      {"200 chars typed", "x.exe", false, S, true, repeat("a", 200), repeat("a", 200), false, true, false, false},
      {"201 chars pasted", "x.exe", false, S, true, repeat("a", 201), repeat("a", 201), true, false, false, false},
      {"200 emoji typed", "x.exe", false, S, true, emoji200, emoji200, false, true, false, false},
      {"unicode spaces trimmed", "x.exe", false, S, true, "\xE3\x80\x80 hi \xC2\xA0\t", "hi", false, true, false,
       false},
      {"blank only", "x.exe", false, S, true, " \n\t ", "", false, true, false, false},
      {"clipboard mode", "slack.exe", false, C, true, "hi", "hi", true, false, true, true},
      {"no stream without pause setting", "x.exe", false, S, false, "hi", "hi", false, false, false, false},
      {"own window", "kivo-desktop.exe", true, S, true, "hi", "hi", false, false, false, false},
  };
  for (const auto& c : cases) {
    Settings s = default_settings();
    s.injection = c.mode;
    s.inject_on_pause = c.on_pause;
    ForegroundApp target{c.exe, std::nullopt, c.ours};
    InjectionPlan p = plan_injection(c.text, target, s);
    EXPECT_EQ(p.text, c.want_text) << c.name;
    EXPECT_EQ(p.paste, c.paste) << c.name;
    EXPECT_EQ(p.stream, c.stream) << c.name;
    EXPECT_EQ(p.pace.has_value(), c.has_pace) << c.name;
    EXPECT_EQ(p.quirk.has_value(), c.has_quirk) << c.name;
    EXPECT_EQ(p.ours, c.ours) << c.name;
    if (p.pace) {
      EXPECT_EQ(*p.pace, (TypingPace{50, 5ms})) << c.name;
    }
  }
  EXPECT_EQ(kDefaultTypingPace, (TypingPace{40, 4ms}));
}

// The paste keys follow the target's table name: its process, else its window class when the
// process is a runtime the tables do not know; a terminal with no clipboard key is always typed.
TEST(Injection, PasteKeysAndTableNames) {
  struct Case {
    std::optional<std::string> exe, cls;
    InjectionMode mode;
    std::optional<std::string> table_name;
    PasteKeys keys;
    bool paste;
  } cases[] = {
      {"gnome-terminal-server", "Gnome-terminal", InjectionMode::clipboard, "gnome-terminal-server",
       PasteKeys::ctrl_shift_v, true},
      {"python3", "Terminator", InjectionMode::clipboard, "terminator", PasteKeys::ctrl_shift_v, true},
      {"java", "jetbrains-idea", InjectionMode::clipboard, "jetbrains-idea", PasteKeys::ctrl_v, true},
      {"xterm", "XTerm", InjectionMode::clipboard, "xterm", PasteKeys::none, false},
      {"xterm", "XTerm", InjectionMode::send_input, "xterm", PasteKeys::none, false},
      {"python3", "SomeTool", InjectionMode::clipboard, "python3", PasteKeys::ctrl_v, true},
      {std::nullopt, "XTerm", InjectionMode::clipboard, "xterm", PasteKeys::none, false},
      {std::nullopt, std::nullopt, InjectionMode::clipboard, std::nullopt, PasteKeys::ctrl_v, true},
      {"cmd.exe", std::nullopt, InjectionMode::clipboard, "cmd.exe", PasteKeys::ctrl_v, true},
  };
  for (const auto& c : cases) {
    Settings s = default_settings();
    s.injection = c.mode;
    ForegroundApp target{c.exe, c.cls, false};
    const std::string label = c.exe.value_or("-") + "/" + c.cls.value_or("-");
    EXPECT_EQ(app_table_name(target), c.table_name) << label;
    InjectionPlan p = plan_injection(std::string(300, 'a'), target, s);
    EXPECT_EQ(p.paste_keys, c.keys) << label;
    EXPECT_EQ(p.paste, c.paste) << label;
  }
}

}  // namespace
}  // namespace kivo
