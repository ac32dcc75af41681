#include "kivo/core/app_tables.hpp"

#include <array>

namespace kivo {

namespace {

constexpr std::array<CallApp, 11> kCallApps{{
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
}};

struct CategoryRow {
  std::string_view exe;
  AppCategoryKind category;
};
using K = AppCategoryKind;
constexpr std::array<CategoryRow, 23> kCategories{{
    {"slack.exe", K::chat},    {"teams.exe", K::chat},       {"ms-teams.exe", K::chat},     {"discord.exe", K::chat},
    {"telegram.exe", K::chat}, {"whatsapp.exe", K::chat},    {"signal.exe", K::chat},       {"outlook.exe", K::mail},
    {"olk.exe", K::mail},      {"thunderbird.exe", K::mail}, {"mailspring.exe", K::mail},   {"winword.exe", K::docs},
    {"onenote.exe", K::docs},  {"notion.exe", K::docs},      {"obsidian.exe", K::docs},     {"typora.exe", K::docs},
    {"notepad.exe", K::docs},  {"chrome.exe", K::browser},   {"msedge.exe", K::browser},    {"firefox.exe", K::browser},
    {"brave.exe", K::browser}, {"arc.exe", K::browser},      {"kivo-desktop.exe", K::docs},
}};

constexpr std::array<CodingTool, 20> kCodeTools{{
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
}};

}  // namespace

std::span<const CodingTool> coding_tools() { return kCodeTools; }

std::string normalise_app_name(std::string_view name) {
  std::string out(trim_unicode_space(name));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::span<const CallApp> call_apps() { return kCallApps; }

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
  return "off";
}

std::optional<DetectMode> parse_detect_calls(std::string_view text) {
  const std::string t = normalise_app_name(text);
  if (t.empty() || t == "off") return DetectMode::off;
  if (t == "notify") return DetectMode::notify;
  if (t == "record" || t == "auto") return DetectMode::record;
  return std::nullopt;
}

AppClass classify_code_app(std::optional<std::string_view> name) {
  if (!name) return AppClass::prose;
  const std::string n = normalise_app_name(*name);
  if (n.empty()) return AppClass::prose;
  for (const auto& row : kCodeTools)
    if (row.exe == n) return row.cls;
  return AppClass::prose;
}

AppCategoryKind classify_app_category(std::optional<std::string_view> name, std::span<const AppCategory> overrides) {
  if (!name) return AppCategoryKind::unidentified;
  const std::string n = normalise_app_name(*name);
  if (n.empty()) return AppCategoryKind::unidentified;
  for (const auto& entry : overrides)
    if (entry.app == n) return entry.category;
  for (const auto& row : kCategories)
    if (row.exe == n) return row.category;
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

AppCategoryKind parse_app_category(std::string_view text) {
  return enum_from_text<AppCategoryKind>(text).value_or(AppCategoryKind::other);
}

const CodeApp* find_app_override(std::optional<std::string_view> name, std::span<const CodeApp> overrides) {
  if (!name) return nullptr;
  const std::string n = normalise_app_name(*name);
  for (const auto& entry : overrides)
    if (entry.app == n) return &entry;
  return nullptr;
}

}  // namespace kivo
