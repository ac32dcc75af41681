#pragma once
// The settings record: every choice the user can make, as `config.toml` holds it. Plain data only;
// the code that uses a value gives it its meaning. Each record's field list (`describe`) stands beside
// it and drives the file's reader and writer, the settings answer and the argument readers
// (fields.hpp). Reading and writing the file: settings_file.hpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/fields.hpp"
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

// Every text of the enumeration, in the order of its values (the argument only picks the list).
std::span<const std::string_view> enum_texts(PushToTalkKey);
std::span<const std::string_view> enum_texts(InjectionMode);
std::span<const std::string_view> enum_texts(IdentifierStyle);
std::span<const std::string_view> enum_texts(AppClass);
std::span<const std::string_view> enum_texts(AppCategoryKind);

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
template <class F>
void describe(F& f, HoldPolicy& r) {
  f.record("HoldPolicy");
  f("min_hold_ms", r.min_hold_ms);
  f("max_hold_ms", r.max_hold_ms);
}

// One entry of [[vibe.apps]].
struct CodeApp {
  std::string app;
  AppClass class_ = AppClass::editor;  // key "class"
  std::optional<IdentifierStyle> style;
  friend bool operator==(const CodeApp&, const CodeApp&) = default;
};
template <class F>
void describe(F& f, CodeApp& r) {
  f.record("CodeApp");
  f("app", r.app, field_required);
  f("class", r.class_, field_required);
  f("style", r.style);
}

struct VibeOptions {
  bool enabled = true;
  bool identifiers = true;
  bool file_tagging = true;
  IdentifierStyle default_style = IdentifierStyle::camel;
  std::optional<std::filesystem::path> workspace;
  std::vector<CodeApp> apps;
  friend bool operator==(const VibeOptions&, const VibeOptions&) = default;
};
template <class F>
void describe(F& f, VibeOptions& r) {
  f.record("VibeOptions");
  f("enabled", r.enabled);
  f("identifiers", r.identifiers);
  f("file_tagging", r.file_tagging);
  f("default_style", r.default_style);
  f("workspace", r.workspace);
  f("apps", r.apps);
}

// One entry of [[insights.apps]].
struct AppCategory {
  std::string app;
  AppCategoryKind category = AppCategoryKind::other;
  friend bool operator==(const AppCategory&, const AppCategory&) = default;
};
template <class F>
void describe(F& f, AppCategory& r) {
  f.record("AppCategory");
  f("app", r.app, field_required);
  f("category", r.category, field_required);
}

struct InsightOptions {
  std::vector<AppCategory> apps;
  friend bool operator==(const InsightOptions&, const InsightOptions&) = default;
};
template <class F>
void describe(F& f, InsightOptions& r) {
  f.record("InsightOptions");
  f("apps", r.apps);
}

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
template <class F>
void describe(F& f, MeetingOptions& r) {
  f.record("MeetingOptions");
  f("keep_audio", r.keep_audio);
  f("audio_retention", r.audio_retention);
  f("video_retention", r.video_retention);
  f("transcript_retention", r.transcript_retention);
  f("loopback_role", r.loopback_role);
  f("loopback_device", r.loopback_device);
  f("allow_software_video_encoder", r.allow_software_video_encoder);
  f("detect_calls", r.detect_calls);
  f("calendar_feeds", r.calendar_feeds, field_secret);
  f("auto_stop", r.auto_stop);
  f("notes_auto", r.notes_auto);
  f("polish_auto", r.polish_auto);
}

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
template <class F>
void describe(F& f, GraphOptions& r) {
  f.record("GraphOptions");
  f("enabled", r.enabled);
  f("auto_extract", r.auto_extract);
  f("read_dictations", r.read_dictations);
  f("read_notes", r.read_notes);
  f("read_outlines", r.read_outlines);
  f("read_transcripts", r.read_transcripts);
  f("inference_minutes", r.inference_minutes);
  f("auto_extend_ontology", r.auto_extend_ontology);
}

struct WindowState {
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool maximized = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};
template <class F>
void describe(F& f, WindowState& r) {
  f.record("WindowState");
  f("x", r.x);
  f("y", r.y);
  f("width", r.width);
  f("height", r.height);
  f("maximized", r.maximized);
}

struct BadgeState {
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  bool hidden = false;
  friend bool operator==(const BadgeState&, const BadgeState&) = default;
};
template <class F>
void describe(F& f, BadgeState& r) {
  f.record("BadgeState");
  f("x", r.x);
  f("y", r.y);
  f("hidden", r.hidden);
}

struct OnboardingState {
  bool completed = true;
  friend bool operator==(const OnboardingState&, const OnboardingState&) = default;
};
template <class F>
void describe(F& f, OnboardingState& r) {
  f.record("OnboardingState");
  f("completed", r.completed);
}

// The formatters of the text pipeline: in the settings, and as `set_text_options` takes them (a
// missing key takes its default).
struct TextOptions {
  bool remove_fillers = true;
  bool aggressive_fillers = false;
  bool spoken_punctuation = true;
  bool auto_punctuation = true;
  bool use_dictionary = true;
  bool expand_snippets = true;
  bool near_miss_corrections = true;
  friend bool operator==(const TextOptions&, const TextOptions&) = default;
};
template <class F>
void describe(F& f, TextOptions& r) {
  f.record("TextOptions");
  f("remove_fillers", r.remove_fillers);
  f("aggressive_fillers", r.aggressive_fillers);
  f("spoken_punctuation", r.spoken_punctuation);
  f("auto_punctuation", r.auto_punctuation);
  f("use_dictionary", r.use_dictionary);
  f("expand_snippets", r.expand_snippets);
  f("near_miss_corrections", r.near_miss_corrections);
}

struct Settings {
  PushToTalkKey push_to_talk = PushToTalkKey::right_ctrl;
  HoldPolicy hold;
  std::optional<std::string> input_device;
  bool debug_audio = false;
  InjectionMode injection = InjectionMode::send_input;
  bool inject_on_pause = true;
  TextOptions text;  // plain keys of the settings, not a table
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
// The one field list of the settings: the order of `config.toml` (plain keys first, then each table)
// and of the settings answer.
template <class F>
void describe(F& f, Settings& r) {
  f.record("Settings");
  f("push_to_talk", r.push_to_talk);
  f("hold", r.hold);
  f("input_device", r.input_device);
  f("debug_audio", r.debug_audio);
  f("injection", r.injection);
  f("inject_on_pause", r.inject_on_pause);
  include_fields(f, r.text);
  f("history_retention", r.history_retention);
  f("dictation_audio_retention", r.dictation_audio_retention);
  f("context_awareness", r.context_awareness);
  f("speech_model", r.speech_model);
  f("speech_language", r.speech_language);
  f("language_model", r.language_model);
  f("models_dir", r.models_dir);
  f("launch_at_login", r.launch_at_login);
  f("hud_enabled", r.hud_enabled);
  f("notifications_enabled", r.notifications_enabled);
  f("vibe", r.vibe);
  f("insights", r.insights);
  f("meeting", r.meeting);
  f("graph", r.graph);
  f("window", r.window);
  f("badge", r.badge);
  f("onboarding", r.onboarding);
}

// The defaults of table [meeting]; the one source of those values.
MeetingOptions default_meeting_options();
// The default record (onboarding completed).
Settings default_settings();

// The models folder: the `models_dir` setting trimmed, when present and not blank, else
// `default_folder`. The one rule for the speech models, the language models and the graph.
std::filesystem::path resolve_models_folder(const Settings& settings, std::filesystem::path default_folder);

}  // namespace kivo
