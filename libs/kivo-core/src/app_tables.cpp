/*
 * Answers questions about a program from its name: whether it can carry a call, which category it
 * falls in, whether it is an editor, terminal or AI chat, and which keys paste into it. The three
 * built-in tables are constant, and each lookup brings the name to one trimmed, lower-case form
 * and then scans for an exact match. Category lookup combines sources: the caller's overrides
 * first, then the category table, then the coding-tool table. Unmatched names get a neutral answer
 * such as none, prose or other, so callers need no error path. The text forms of the detection
 * mode are also converted here.
 */
#include "kivo/core/app_tables.hpp"

#include <algorithm>
#include <array>

namespace kivo {

namespace {

// Names must be written in lower case with no outer space, because lookups normalise only the name
// they are given and compare it with the row as it stands. The array's count has to follow the
// rows: too many rows do not compile, while too few would leave trailing rows with an empty name.
// The last value is true on the browser rows.
constexpr std::array<CallApp, 29> kCallApps{{
    {"ms-teams.exe", "Teams", false},
    {"teams.exe", "Teams", false},
    {"zoom.exe", "Zoom", false},
    {"slack.exe", "Slack", false},
    {"discord.exe", "Discord", false},
    {"webexmta.exe", "Webex", false},
    {"atmgr.exe", "Webex", false},
    {"chrome.exe", "Chrome", true},
    {"msedge.exe", "Edge", true},
    {"firefox.exe", "Firefox", true},
    {"brave.exe", "Brave", true},
    // Linux: the process names the sound server reports for the same programs.
    {"teams-for-linux", "Teams", false},
    {"teams", "Teams", false},
    {"zoom", "Zoom", false},
    {"slack", "Slack", false},
    {"discord", "Discord", false},
    {"webex", "Webex", false},
    {"ciscocollabhost", "Webex", false},
    {"chrome", "Chrome", true},
    {"google-chrome", "Chrome", true},
    {"chromium", "Chromium", true},
    {"chromium-browser", "Chromium", true},
    {"msedge", "Edge", true},
    {"microsoft-edge", "Edge", true},
    {"firefox", "Firefox", true},
    {"firefox-esr", "Firefox", true},
    {"firefox-bin", "Firefox", true},
    {"brave", "Brave", true},
    {"brave-browser", "Brave", true},
}};

struct CategoryRow {
  std::string_view exe;
  AppCategoryKind category;
};
using K = AppCategoryKind;
// Consulted before the coding tools, so a name listed in both tables would take its category from
// here. Editors and terminals are left out on purpose of that order: "konsole" gets its category
// through kCodeTools.
constexpr std::array<CategoryRow, 57> kCategories{{
    {"slack.exe", K::chat},
    {"teams.exe", K::chat},
    {"ms-teams.exe", K::chat},
    {"discord.exe", K::chat},
    {"telegram.exe", K::chat},
    {"whatsapp.exe", K::chat},
    {"signal.exe", K::chat},
    {"outlook.exe", K::mail},
    {"olk.exe", K::mail},
    {"thunderbird.exe", K::mail},
    {"mailspring.exe", K::mail},
    {"winword.exe", K::docs},
    {"onenote.exe", K::docs},
    {"notion.exe", K::docs},
    {"obsidian.exe", K::docs},
    {"typora.exe", K::docs},
    {"notepad.exe", K::docs},
    {"chrome.exe", K::browser},
    {"msedge.exe", K::browser},
    {"firefox.exe", K::browser},
    {"brave.exe", K::browser},
    {"arc.exe", K::browser},
    {"kivo-desktop.exe", K::docs},
    // Linux: process names, and the window classes (lower-cased) where the process is a runtime.
    {"slack", K::chat},
    {"teams-for-linux", K::chat},
    {"teams", K::chat},
    {"discord", K::chat},
    {"telegram-desktop", K::chat},
    {"telegram", K::chat},
    {"telegramdesktop", K::chat},
    {"whatsapp-for-linux", K::chat},
    {"signal-desktop", K::chat},
    {"signal", K::chat},
    {"thunderbird", K::mail},
    {"thunderbird-bin", K::mail},
    {"mailspring", K::mail},
    {"evolution", K::mail},
    {"soffice.bin", K::docs},
    {"libreoffice-writer", K::docs},
    {"notion-app", K::docs},
    {"obsidian", K::docs},
    {"typora", K::docs},
    {"gedit", K::docs},
    {"gnome-text-editor", K::docs},
    {"mousepad", K::docs},
    {"chrome", K::browser},
    {"google-chrome", K::browser},
    {"chromium", K::browser},
    {"chromium-browser", K::browser},
    {"msedge", K::browser},
    {"microsoft-edge", K::browser},
    {"firefox", K::browser},
    {"firefox-esr", K::browser},
    {"firefox-bin", K::browser},
    {"brave", K::browser},
    {"brave-browser", K::browser},
    {"kivo", K::docs},
}};

// Serves both the class of a tool and its paste keys, so a new terminal row decides two behaviours
// at once. A terminal's process name and its window class need separate rows, as with "kgx" and
// "org.gnome.console", since matching is exact.
constexpr std::array<CodingTool, 69> kCodeTools{{
    {"code.exe", AppClass::editor},
    {"code - insiders.exe", AppClass::editor},
    {"cursor.exe", AppClass::editor},
    {"windsurf.exe", AppClass::editor},
    {"zed.exe", AppClass::editor},
    {"sublime_text.exe", AppClass::editor},
    {"idea64.exe", AppClass::editor},
    {"pycharm64.exe", AppClass::editor},
    {"webstorm64.exe", AppClass::editor},
    {"rustrover64.exe", AppClass::editor},
    {"clion64.exe", AppClass::editor},
    {"goland64.exe", AppClass::editor},
    {"windowsterminal.exe", AppClass::terminal},
    {"wt.exe", AppClass::terminal},
    {"powershell.exe", AppClass::terminal},
    {"pwsh.exe", AppClass::terminal},
    {"cmd.exe", AppClass::terminal},
    {"alacritty.exe", AppClass::terminal},
    {"wezterm-gui.exe", AppClass::terminal},
    {"claude.exe", AppClass::ai_chat},
    // Linux: process names, and the window classes (lower-cased) where the process is a runtime
    // (the JetBrains IDEs run in java, several terminals in python3).
    {"code", AppClass::editor},
    {"code-insiders", AppClass::editor},
    {"cursor", AppClass::editor},
    {"windsurf", AppClass::editor},
    {"zed", AppClass::editor},
    {"zed-editor", AppClass::editor},
    {"dev.zed.zed", AppClass::editor},
    {"sublime_text", AppClass::editor},
    {"jetbrains-idea", AppClass::editor},
    {"jetbrains-idea-ce", AppClass::editor},
    {"jetbrains-pycharm", AppClass::editor},
    {"jetbrains-pycharm-ce", AppClass::editor},
    {"jetbrains-webstorm", AppClass::editor},
    {"jetbrains-rustrover", AppClass::editor},
    {"jetbrains-clion", AppClass::editor},
    {"jetbrains-goland", AppClass::editor},
    // Terminals paste the clipboard with Ctrl+Shift+V (Ctrl+V reaches the shell as ^V).
    {"gnome-terminal-server", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"gnome-terminal", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"konsole", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"xfce4-terminal", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"mate-terminal", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"lxterminal", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"qterminal", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"tilix", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"terminator", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"kitty", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"alacritty", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"wezterm-gui", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"org.wezfurlong.wezterm", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"terminology", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"sakura", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"guake", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"tilda", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"kgx", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"org.gnome.console", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"ptyxis", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"org.gnome.ptyxis", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"st", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"st-256color", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"cool-retro-term", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"deepin-terminal", AppClass::terminal, PasteKeys::ctrl_shift_v},
    {"io.elementary.terminal", AppClass::terminal, PasteKeys::ctrl_shift_v},
    // The xterm family pastes only the primary selection from the keyboard: its text is typed.
    {"xterm", AppClass::terminal, PasteKeys::none},
    {"uxterm", AppClass::terminal, PasteKeys::none},
    {"lxterm", AppClass::terminal, PasteKeys::none},
    {"koi8rxterm", AppClass::terminal, PasteKeys::none},
    {"rxvt", AppClass::terminal, PasteKeys::none},
    {"urxvt", AppClass::terminal, PasteKeys::none},
    {"rxvt-unicode", AppClass::terminal, PasteKeys::none},
}};

}  // namespace

// The span views a table with static storage, so it stays valid for the whole run.
std::span<const CodingTool> coding_tools() { return kCodeTools; }

// The common key for the lookups here: " Zoom.EXE " becomes "zoom.exe". The extension is kept,
// which is why the tables list "zoom.exe" and "zoom" separately.
std::string normalise_app_name(std::string_view name) {
  std::string out(trim_unicode_space(name));
  // Only ASCII letters are lowered, independent of the locale. Bytes of multi-byte UTF-8
  // characters lie outside A to Z and pass unchanged, so the text stays well-formed if it was
  // before.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::span<const CallApp> call_apps() { return kCallApps; }

// The match is on the whole name, never on a part of it: "zoom.exe" is found, "zoom.exe.bak" or a
// full path is not.
std::optional<CallApp> lookup_call_app(std::string_view name) {
  const std::string n = normalise_app_name(name);
  if (n.empty()) return std::nullopt;
  for (const auto& row : kCallApps)
    if (row.exe == n) return row;
  return std::nullopt;
}

std::string_view detect_mode_text(DetectMode m) {
  switch (m) {
    case DetectMode::off:
      return "off";
    case DetectMode::notify:
      return "notify";
    case DetectMode::record:
      return "record";
  }
  // Reached only by a value outside the enumerators; the default is then the mode that does
  // nothing.
  return "off";
}

// Tells an absent setting from a wrong one: empty or blank text means off, while an unknown word
// such as "maybe" gives no value and leaves the decision to the caller.
std::optional<DetectMode> parse_detect_calls(std::string_view text) {
  const std::string t = normalise_app_name(text);
  if (t.empty() || t == "off") return DetectMode::off;
  if (t == "notify") return DetectMode::notify;
  // "auto" is accepted as a second spelling of record. It does not survive a round trip, since
  // detect_mode_text() writes "record".
  if (t == "record" || t == "auto") return DetectMode::record;
  return std::nullopt;
}

// Prose stands for everything that is not a listed coding tool, including a missing or blank name.
AppClass classify_code_app(std::optional<std::string_view> name) {
  if (!name) return AppClass::prose;
  const std::string n = normalise_app_name(*name);
  if (n.empty()) return AppClass::prose;
  for (const auto& row : kCodeTools)
    if (row.exe == n) return row.cls;
  return AppClass::prose;
}

// An unlisted program is taken to paste with Ctrl+V. A blank name needs no check of its own, since
// no row has an empty name and the scan falls through to the same default.
PasteKeys paste_keys_of(std::string_view name) {
  const std::string n = normalise_app_name(name);
  for (const auto& row : kCodeTools)
    if (row.exe == n) return row.paste;
  return PasteKeys::ctrl_v;
}

// Looks at the built-in tables only; a name that appears just in a user's overrides is not known
// here.
bool known_app_name(std::string_view name) {
  const std::string n = normalise_app_name(name);
  if (n.empty()) return false;
  // Generic because the three tables have different row types; all it needs of a row is an `exe`
  // member.
  auto has = [&](const auto& table) {
    return std::any_of(table.begin(), table.end(), [&](const auto& row) { return row.exe == n; });
  };
  return has(kCallApps) || has(kCategories) || has(kCodeTools);
}

// Keeps two kinds of not knowing apart: unidentified when there is no name to judge, other when
// there is a name but no source lists it.
AppCategoryKind classify_app_category(std::optional<std::string_view> name, std::span<const AppCategory> overrides) {
  if (!name) return AppCategoryKind::unidentified;
  const std::string n = normalise_app_name(*name);
  if (n.empty()) return AppCategoryKind::unidentified;
  // Overrides come first so that they can replace a built-in category. Their `app` is compared as
  // stored, so it must already be in normalised form: an entry "Slack.exe" would never match
  // "slack.exe". With duplicate entries the first one wins.
  for (const auto& entry : overrides)
    if (entry.app == n) return entry.category;
  for (const auto& row : kCategories)
    if (row.exe == n) return row.category;
  // Falls back on the coding tools: "code.exe" has no category row, is classed as editor and so
  // becomes code. Normalising the name a second time changes nothing. With no default case,
  // compilers can warn when a new AppClass is not handled.
  switch (classify_code_app(n)) {
    case AppClass::editor:
      return AppCategoryKind::code;
    case AppClass::ai_chat:
      return AppCategoryKind::ai_chat;
    case AppClass::terminal:
      return AppCategoryKind::terminal;
    case AppClass::prose:
      break;
  }
  return AppCategoryKind::other;
}

// Unrecognised text is not reported as an error but read as other.
AppCategoryKind parse_app_category(std::string_view text) {
  return enum_from_text<AppCategoryKind>(text).value_or(AppCategoryKind::other);
}

// Returns a pointer into the caller's `overrides`, so it is valid only as long as that storage is
// neither freed nor reallocated. Null means no name or no entry; as with the categories, entries
// must be stored normalised and the first match wins.
const CodeApp* find_app_override(std::optional<std::string_view> name, std::span<const CodeApp> overrides) {
  if (!name) return nullptr;
  const std::string n = normalise_app_name(*name);
  for (const auto& entry : overrides)
    if (entry.app == n) return &entry;
  return nullptr;
}

}  // namespace kivo
