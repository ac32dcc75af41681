#pragma once
// Fixed knowledge about programs by executable name: call applications, usage categories, coding
// tools, and the readers of the related setting values. Pure functions.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivo/core/settings.hpp"

namespace kivo {

// Trims Unicode White_Space from both ends and lower-cases ASCII A-Z only.
std::string normalise_app_name(std::string_view name);

struct CallApp {
  std::string_view exe;
  std::string_view display_name;
  bool browser = false;
};
std::span<const CallApp> call_apps();
std::optional<CallApp> lookup_call_app(std::string_view name);

enum class DetectMode : std::uint8_t { off = 0, notify = 1, record = 2 };
std::string_view detect_mode_text(DetectMode m);  // "off", "notify", "record"
// Trimmed, ASCII lower-cased; empty and "off" give off, "auto" gives record; anything else nothing.
std::optional<DetectMode> parse_detect_calls(std::string_view text);

AppCategoryKind classify_app_category(std::optional<std::string_view> name, std::span<const AppCategory> overrides);
// Exactly one of the nine texts (no trimming, no folding); any other text gives other.
AppCategoryKind parse_app_category(std::string_view text);

// The keys that paste the clipboard into a program; none: it has no such key, so its text is typed.
enum class PasteKeys : std::uint8_t { ctrl_v, ctrl_shift_v, none };

// The built-in coding tools: image name (or, on Linux, lower-cased window class), class, and the keys
// that paste into it, in their fixed order.
struct CodingTool {
  std::string_view exe;
  AppClass cls;
  PasteKeys paste = PasteKeys::ctrl_v;
};
std::span<const CodingTool> coding_tools();
AppClass classify_code_app(std::optional<std::string_view> name);
// How the program of that name takes a paste: a table row's keys, else Ctrl+V.
PasteKeys paste_keys_of(std::string_view name);
// Whether any of the tables above holds the name (normalised).
bool known_app_name(std::string_view name);
// The first entry whose `app` equals the normalised name byte for byte (the entry is not normalised).
const CodeApp* find_app_override(std::optional<std::string_view> name, std::span<const CodeApp> overrides);

}  // namespace kivo
