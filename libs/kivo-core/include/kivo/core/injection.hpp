#pragma once
// How dictated text reaches the target application: the fixed typing profiles and plan_injection.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivo/core/app_tables.hpp"
#include "kivo/core/settings.hpp"

namespace kivo {

struct TypingPace {
  std::uint64_t batch = 40;  // UTF-16 code units per input call
  std::chrono::nanoseconds pause = std::chrono::milliseconds(4);
  friend bool operator==(const TypingPace&, const TypingPace&) = default;
};

// The typist's pace when a plan carries none: 40 units per call, 4 ms apart.
inline constexpr TypingPace kDefaultTypingPace{};

struct AppInjectionProfile {
  std::string_view exe;    // lower-case executable file name
  std::string_view quirk;  // why the application gets this profile (logged by delivery)
  std::optional<TypingPace> pace;
  bool flatten_newlines = false;
  bool force_paste = false;
};

// The six fixed rows, in table order.
std::span<const AppInjectionProfile> injection_profiles();
// Exact, byte-for-byte lookup (no trimming, no case folding).
const AppInjectionProfile* find_injection_profile(std::string_view exe);

// The application in the foreground when a dictation needs its target.
struct ForegroundApp {
  std::optional<std::string> exe;         // executable file name, lower-cased by the foreground query
  std::optional<std::string> class_name;  // window class
  bool ours = false;                      // one of this program's own windows
};

// The name the application tables know the target by: its executable when a table holds it, else its
// lower-cased window class when a table holds that (a program run by an interpreter or a runtime,
// whose process is python3 or java), else its executable.
std::optional<std::string> app_table_name(const ForegroundApp& target);

struct InjectionPlan {
  std::string text;
  std::optional<TypingPace> pace;
  std::optional<std::string_view> quirk;
  bool paste = false;
  PasteKeys paste_keys = PasteKeys::ctrl_v;  // the keys a paste is made with
  bool ours = false;
  bool stream = false;
};

// Pure decision; never fails.
InjectionPlan plan_injection(std::string_view text, const ForegroundApp& target, const Settings& settings);

}  // namespace kivo
