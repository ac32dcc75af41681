#pragma once
// The settings record: every choice the user can make, as `config.toml` holds it. Plain data only;
// the parts that use a value give it its meaning. Reading and writing the file: settings_file.hpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/retention.hpp"

namespace kivo {

// Enumerations are held as one byte (their position in the text table) and written as their text.
enum class PushToTalkKey : std::uint8_t { right_ctrl = 0, left_ctrl, right_alt, right_shift, f13 };
enum class InjectionMode : std::uint8_t { send_input = 0, clipboard };
enum class IdentifierStyle : std::uint8_t { camel = 0, pascal, snake, kebab, screaming_snake };
enum class AppClass : std::uint8_t { editor = 0, ai_chat, terminal, prose };
enum class AppCategoryKind : std::uint8_t {
  ai_chat = 0,
  code,
  terminal,
  chat,
  mail,
  docs,
  browser,
  other,
  unidentified
};

// The text of an enumeration value ("right-ctrl", "send-input", "screaming-snake", ...).
std::string_view enum_text(PushToTalkKey v);
std::string_view enum_text(InjectionMode v);
std::string_view enum_text(IdentifierStyle v);
std::string_view enum_text(AppClass v);
std::string_view enum_text(AppCategoryKind v);

// Exact, case-sensitive match of one of the enumeration's texts; nothing for any other text.
template <class E>
std::optional<E> enum_from_text(std::string_view text);
template <>
std::optional<PushToTalkKey> enum_from_text<PushToTalkKey>(std::string_view);
template <>
std::optional<InjectionMode> enum_from_text<InjectionMode>(std::string_view);
template <>
std::optional<IdentifierStyle> enum_from_text<IdentifierStyle>(std::string_view);
template <>
std::optional<AppClass> enum_from_text<AppClass>(std::string_view);
template <>
std::optional<AppCategoryKind> enum_from_text<AppCategoryKind>(std::string_view);

// Table [hold]: timing of a push-to-talk hold (the policy itself is hold_policy.hpp).
struct HoldPolicy {
  std::uint64_t min_hold_ms = 150;
  std::uint64_t max_hold_ms = 300000;
  friend bool operator==(const HoldPolicy&, const HoldPolicy&) = default;
};

// One entry of [[vibe.apps]].
struct CodeApp {
  std::string app;
  AppClass class_ = AppClass::editor;  // key "class"
  std::optional<IdentifierStyle> style;
  friend bool operator==(const CodeApp&, const CodeApp&) = default;
};

struct VibeOptions {
  bool enabled = true;
  bool identifiers = true;
  bool file_tagging = true;
  IdentifierStyle default_style = IdentifierStyle::camel;
  std::optional<std::filesystem::path> workspace;
  std::vector<CodeApp> apps;
  friend bool operator==(const VibeOptions&, const VibeOptions&) = default;
};

// One entry of [[insights.apps]].
struct AppCategory {
  std::string app;
  AppCategoryKind category = AppCategoryKind::other;
  friend bool operator==(const AppCategory&, const AppCategory&) = default;
};

struct InsightOptions {
  std::vector<AppCategory> apps;
  friend bool operator==(const InsightOptions&, const InsightOptions&) = default;
};

struct MeetingOptions {
  bool keep_audio = false;
  Retention audio_retention = Retention::for_days(7);
  Retention video_retention = Retention::for_days(7);
  Retention transcript_retention = Retention::for_days(90);
  std::string loopback_role = "communications";
  std::string loopback_device = "auto";
  bool allow_software_video_encoder = false;
  std::string detect_calls = "off";
  std::vector<std::string> calendar_feeds;  // may carry secret tokens: never log them
  bool auto_stop = true;
  bool notes_auto = false;
  bool polish_auto = false;
  friend bool operator==(const MeetingOptions&, const MeetingOptions&) = default;
};

struct GraphOptions {
  bool enabled = false;
  bool auto_extract = true;
  bool read_dictations = true;
  bool read_notes = true;
  bool read_outlines = true;
  bool read_transcripts = false;
  std::uint32_t inference_minutes = 60;
  bool auto_extend_ontology = true;
  friend bool operator==(const GraphOptions&, const GraphOptions&) = default;
};

struct WindowState {
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool maximized = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

struct BadgeState {
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  bool hidden = false;
  friend bool operator==(const BadgeState&, const BadgeState&) = default;
};

struct OnboardingState {
  bool completed = true;
  friend bool operator==(const OnboardingState&, const OnboardingState&) = default;
};

struct Settings {
  PushToTalkKey push_to_talk = PushToTalkKey::right_ctrl;
  HoldPolicy hold;
  std::optional<std::string> input_device;
  bool debug_audio = false;
  InjectionMode injection = InjectionMode::send_input;
  bool inject_on_pause = true;
  bool remove_fillers = true;
  bool aggressive_fillers = false;
  bool spoken_punctuation = true;
  bool auto_punctuation = true;
  bool use_dictionary = true;
  bool expand_snippets = true;
  bool near_miss_corrections = true;
  Retention history_retention = Retention::for_days(30);
  Retention dictation_audio_retention = Retention::for_days(7);
  bool context_awareness = true;
  std::optional<std::string> speech_model;
  std::optional<std::string> speech_language;
  std::optional<std::string> language_model;
  std::optional<std::string> models_dir;
  bool launch_at_login = false;
  bool hud_enabled = true;
  bool notifications_enabled = true;
  VibeOptions vibe;
  InsightOptions insights;
  MeetingOptions meeting;
  GraphOptions graph;
  WindowState window;
  BadgeState badge;
  OnboardingState onboarding;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The defaults of table [meeting]; the one source of those values.
MeetingOptions default_meeting_options();
// The default record (onboarding completed).
Settings default_settings();

// The models folder: the `models_dir` setting trimmed, when present and not blank, else
// `default_folder`. The one rule for the speech models, the language models and the graph.
std::filesystem::path resolve_models_folder(const Settings& settings, std::filesystem::path default_folder);

}  // namespace kivo
