// Reading a settings record from a parsed TOML document. The rules follow a strict, positional reader:
// keys are visited in document order (the TOML library keeps tables sorted by key, so the order is
// recovered from the source positions), unknown keys are skipped unseen, and the first fault ends
// the read with one fixed text.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "kivo/core/json_writer.hpp"

#include "settings_toml.hpp"

namespace kivo::settings_toml {

namespace {

using R = std::optional<Fault>;

Fault fault_at(const toml::node& n, std::string text) { return Fault{std::move(text), n.source().begin}; }

bool is_datetime(const toml::node& n) { return n.is_date() || n.is_time() || n.is_date_time(); }

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// What was found, as the fault texts describe it.
std::string found(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", n.as_boolean()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", n.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", float_text(n.as_floating_point()->get()));
    case toml::node_type::string:
      return "string " + debug_quoted(n.as_string()->get());
    case toml::node_type::array:
      return "sequence";
    default:
      return "map";  // tables, and date-times (a table with one unnamed key)
  }
}

Fault invalid_type(const toml::node& n, std::string_view expected) {
  return fault_at(n, fmt::format("invalid type: {}, expected {}", found(n), expected));
}
Fault invalid_value(const toml::node& n, std::string_view expected) {
  return fault_at(n, fmt::format("invalid value: {}, expected {}", found(n), expected));
}

// ---- plain values ----

R read_bool(const toml::node& n, bool& out) {
  if (!n.is_boolean()) return invalid_type(n, "a boolean");
  out = n.as_boolean()->get();
  return std::nullopt;
}

template <class I>
R read_int(const toml::node& n, I& out, std::string_view expected) {
  if (!n.is_integer()) return invalid_type(n, expected);
  const std::int64_t v = n.as_integer()->get();
  if constexpr (std::is_unsigned_v<I>) {
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<I>::max()) return invalid_value(n, expected);
  } else {
    if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) return invalid_value(n, expected);
  }
  out = static_cast<I>(v);
  return std::nullopt;
}

template <class I>
R read_opt_int(const toml::node& n, std::optional<I>& out, std::string_view expected) {
  I v{};
  if (auto f = read_int(n, v, expected)) return f;
  out = v;
  return std::nullopt;
}

R read_string(const toml::node& n, std::string& out, std::string_view expected = "a string") {
  if (!n.is_string()) return invalid_type(n, expected);
  out = n.as_string()->get();
  return std::nullopt;
}

R read_opt_string(const toml::node& n, std::optional<std::string>& out) {
  std::string s;
  if (auto f = read_string(n, s)) return f;
  out = std::move(s);
  return std::nullopt;
}

R read_path(const toml::node& n, std::optional<std::filesystem::path>& out) {
  std::string s;
  if (auto f = read_string(n, s, "path string")) return f;
  out = std::filesystem::path(s);
  return std::nullopt;
}

R read_retention(const toml::node& n, Retention& out) {
  std::string s;
  if (auto f = read_string(n, s)) return f;
  out = parse_retention(s);
  return std::nullopt;
}

template <class E, std::size_t N>
std::string expected_variants(const std::array<E, N>& all) {
  std::string list;
  if (N == 2) return fmt::format("`{}` or `{}`", enum_text(all[0]), enum_text(all[1]));
  for (std::size_t i = 0; i < N; ++i) {
    if (i) list += ", ";
    list += fmt::format("`{}`", enum_text(all[i]));
  }
  return "one of " + list;
}

template <class E>
auto all_values() {
  if constexpr (std::is_same_v<E, PushToTalkKey>)
    return std::array{PushToTalkKey::right_ctrl, PushToTalkKey::left_ctrl, PushToTalkKey::right_alt,
                      PushToTalkKey::right_shift, PushToTalkKey::f13};
  else if constexpr (std::is_same_v<E, InjectionMode>)
    return std::array{InjectionMode::send_input, InjectionMode::clipboard};
  else if constexpr (std::is_same_v<E, IdentifierStyle>)
    return std::array{IdentifierStyle::camel, IdentifierStyle::pascal, IdentifierStyle::snake, IdentifierStyle::kebab,
                      IdentifierStyle::screaming_snake};
  else if constexpr (std::is_same_v<E, AppClass>)
    return std::array{AppClass::editor, AppClass::ai_chat, AppClass::terminal, AppClass::prose};
  else
    return std::array{AppCategoryKind::ai_chat, AppCategoryKind::code,  AppCategoryKind::terminal,
                      AppCategoryKind::chat,    AppCategoryKind::mail,  AppCategoryKind::docs,
                      AppCategoryKind::browser, AppCategoryKind::other, AppCategoryKind::unidentified};
}

template <class E>
R variant_by_name(const toml::node& at, std::string_view name, E& out) {
  if (auto v = enum_from_text<E>(name)) {
    out = *v;
    return std::nullopt;
  }
  return fault_at(at, fmt::format("unknown variant `{}`, expected {}", name, expected_variants(all_values<E>())));
}

template <class E>
R read_enum(const toml::node& n, E& out) {
  if (n.is_string()) return variant_by_name(n, n.as_string()->get(), out);
  if (const toml::table* t = n.as_table()) {
    // The one-entry table form: { variant = {} }.
    if (t->empty()) return fault_at(n, "wanted exactly 1 element, found 0 elements");
    if (t->size() > 1) return fault_at(n, "wanted exactly 1 element, more than 1 element");
    auto entry = t->begin();
    const toml::key& key = entry->first;
    const toml::node& value = entry->second;
    if (auto f = variant_by_name(n, key.str(), out)) return f;
    const toml::table* inner = value.as_table();
    if (!inner || !inner->empty()) return invalid_type(value, "unit variant");
    return std::nullopt;
  }
  return fault_at(n, "wanted string or table");
}

template <class E>
R read_opt_enum(const toml::node& n, std::optional<E>& out) {
  E v{};
  if (auto f = read_enum(n, v)) return f;
  out = v;
  return std::nullopt;
}

// The feed addresses often carry secret tokens, and a load fault ends up in the log: a fault over
// that key never repeats a text found there.
Fault redacted_invalid_type(const toml::node& n, std::string_view expected) {
  if (n.is_string()) return fault_at(n, fmt::format("invalid type: string \"\u2026\", expected {}", expected));
  return invalid_type(n, expected);
}

R read_secret_string_list(const toml::node& n, std::vector<std::string>& out) {
  const toml::array* a = n.as_array();
  if (!a) return redacted_invalid_type(n, "a sequence");
  std::vector<std::string> items;
  for (const toml::node& e : *a) {
    if (!e.is_string()) return invalid_type(e, "a string");
    items.push_back(std::string(e.as_string()->get()));
  }
  out = std::move(items);
  return std::nullopt;
}

// ---- records ----

template <class T>
struct Field {
  std::string_view name;
  std::function<R(const toml::node&, T&)> read;
  bool required = false;
};

enum class Shape { nested, entry };

template <class T>
struct RecordDef {
  std::string_view expect;         // "struct HoldPolicy"
  std::string_view length_expect;  // entries only: "struct CodeApp with 3 elements"
  Shape shape;
  std::vector<Field<T>> fields;
};

// Entries of a table in the order they stand in the document.
std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& t) {
  std::vector<std::pair<const toml::key*, const toml::node*>> items;
  for (auto&& [k, v] : t) items.emplace_back(&k, &v);
  auto pos = [](const auto& item) {
    const auto& src = item.first->source().begin ? item.first->source() : item.second->source();
    return std::pair{src.begin.line, src.begin.column};
  };
  std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) { return pos(a) < pos(b); });
  return items;
}

template <class T>
R read_record(const toml::node& n, T& out, const RecordDef<T>& def) {
  T rec{};
  if (const toml::table* t = n.as_table()) {
    std::vector<bool> set(def.fields.size(), false);
    for (const auto& [key, value] : in_document_order(*t)) {
      const std::string_view name = key->str();
      auto it = std::find_if(def.fields.begin(), def.fields.end(), [&](const Field<T>& f) { return f.name == name; });
      if (it == def.fields.end()) continue;  // unknown keys are skipped unseen
      const auto idx = static_cast<std::size_t>(it - def.fields.begin());
      if (set[idx]) return fault_at(*value, fmt::format("duplicate field `{}`", name));
      if (auto f = it->read(*value, rec)) return f;
      set[idx] = true;
    }
    for (std::size_t i = 0; i < def.fields.size(); ++i)
      if (def.fields[i].required && !set[i]) return fault_at(n, fmt::format("missing field `{}`", def.fields[i].name));
    out = std::move(rec);
    return std::nullopt;
  }
  if (const toml::array* a = n.as_array()) {
    // Array form: the fields in declaration order; extra elements are skipped unread.
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
      if (i >= a->size()) {
        if (def.fields[i].required)
          return fault_at(n, fmt::format("invalid length {}, expected {}", a->size(), def.length_expect));
        continue;
      }
      if (auto f = def.fields[i].read(*a->get(i), rec)) return f;
    }
    out = std::move(rec);
    return std::nullopt;
  }
  if (is_datetime(n)) {
    // A date-time reads as a table with one key that no record names.
    if (def.shape == Shape::entry) return fault_at(n, "missing field `app`");
    out = T{};
    return std::nullopt;
  }
  return invalid_type(n, def.expect);
}

template <class T>
R read_record_list(const toml::node& n, std::vector<T>& out, const RecordDef<T>& def) {
  const toml::array* a = n.as_array();
  if (!a) return invalid_type(n, "a sequence");
  std::vector<T> items;
  for (const toml::node& e : *a) {
    T item{};
    if (auto f = read_record(e, item, def)) return f;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return std::nullopt;
}

#define KIVO_FIELD(T, key, expr)                              \
  Field<T> {                                                  \
#key, [](const toml::node& n, T& r) -> R { return expr; } \
  }
#define KIVO_BOOL(T, key) KIVO_FIELD(T, key, read_bool(n, r.key))

const RecordDef<HoldPolicy>& hold_def() {
  static const RecordDef<HoldPolicy> d{"struct HoldPolicy",
                                       "",
                                       Shape::nested,
                                       {
                                           KIVO_FIELD(HoldPolicy, min_hold_ms, read_int(n, r.min_hold_ms, "u64")),
                                           KIVO_FIELD(HoldPolicy, max_hold_ms, read_int(n, r.max_hold_ms, "u64")),
                                       }};
  return d;
}

const RecordDef<CodeApp>& code_app_def() {
  static const RecordDef<CodeApp> d{
      "struct CodeApp",
      "struct CodeApp with 3 elements",
      Shape::entry,
      {
          Field<CodeApp>{"app", [](const toml::node& n, CodeApp& r) -> R { return read_string(n, r.app); }, true},
          Field<CodeApp>{"class", [](const toml::node& n, CodeApp& r) -> R { return read_enum(n, r.class_); }, true},
          KIVO_FIELD(CodeApp, style, read_opt_enum(n, r.style)),
      }};
  return d;
}

const RecordDef<AppCategory>& app_category_def() {
  static const RecordDef<AppCategory> d{
      "struct AppCategory",
      "struct AppCategory with 2 elements",
      Shape::entry,
      {
          Field<AppCategory>{"app", [](const toml::node& n, AppCategory& r) -> R { return read_string(n, r.app); },
                             true},
          Field<AppCategory>{"category",
                             [](const toml::node& n, AppCategory& r) -> R { return read_enum(n, r.category); }, true},
      }};
  return d;
}

const RecordDef<VibeOptions>& vibe_def() {
  static const RecordDef<VibeOptions> d{"struct VibeOptions",
                                        "",
                                        Shape::nested,
                                        {
                                            KIVO_BOOL(VibeOptions, enabled),
                                            KIVO_BOOL(VibeOptions, identifiers),
                                            KIVO_BOOL(VibeOptions, file_tagging),
                                            KIVO_FIELD(VibeOptions, default_style, read_enum(n, r.default_style)),
                                            KIVO_FIELD(VibeOptions, workspace, read_path(n, r.workspace)),
                                            KIVO_FIELD(VibeOptions, apps, read_record_list(n, r.apps, code_app_def())),
                                        }};
  return d;
}

const RecordDef<InsightOptions>& insights_def() {
  static const RecordDef<InsightOptions> d{
      "struct InsightOptions",
      "",
      Shape::nested,
      {
          KIVO_FIELD(InsightOptions, apps, read_record_list(n, r.apps, app_category_def())),
      }};
  return d;
}

const RecordDef<MeetingOptions>& meeting_def() {
  static const RecordDef<MeetingOptions> d{
      "struct MeetingOptions",
      "",
      Shape::nested,
      {
          KIVO_BOOL(MeetingOptions, keep_audio),
          KIVO_FIELD(MeetingOptions, audio_retention, read_retention(n, r.audio_retention)),
          KIVO_FIELD(MeetingOptions, video_retention, read_retention(n, r.video_retention)),
          KIVO_FIELD(MeetingOptions, transcript_retention, read_retention(n, r.transcript_retention)),
          KIVO_FIELD(MeetingOptions, loopback_role, read_string(n, r.loopback_role)),
          KIVO_FIELD(MeetingOptions, loopback_device, read_string(n, r.loopback_device)),
          KIVO_BOOL(MeetingOptions, allow_software_video_encoder),
          KIVO_FIELD(MeetingOptions, detect_calls, read_string(n, r.detect_calls)),
          KIVO_FIELD(MeetingOptions, calendar_feeds, read_secret_string_list(n, r.calendar_feeds)),
          KIVO_BOOL(MeetingOptions, auto_stop),
          KIVO_BOOL(MeetingOptions, notes_auto),
          KIVO_BOOL(MeetingOptions, polish_auto),
      }};
  return d;
}

const RecordDef<GraphOptions>& graph_def() {
  static const RecordDef<GraphOptions> d{
      "struct GraphOptions",
      "",
      Shape::nested,
      {
          KIVO_BOOL(GraphOptions, enabled),
          KIVO_BOOL(GraphOptions, auto_extract),
          KIVO_BOOL(GraphOptions, read_dictations),
          KIVO_BOOL(GraphOptions, read_notes),
          KIVO_BOOL(GraphOptions, read_outlines),
          KIVO_BOOL(GraphOptions, read_transcripts),
          KIVO_FIELD(GraphOptions, inference_minutes, read_int(n, r.inference_minutes, "u32")),
          KIVO_BOOL(GraphOptions, auto_extend_ontology),
      }};
  return d;
}

const RecordDef<WindowState>& window_def() {
  static const RecordDef<WindowState> d{"struct WindowState",
                                        "",
                                        Shape::nested,
                                        {
                                            KIVO_FIELD(WindowState, x, read_opt_int(n, r.x, "i32")),
                                            KIVO_FIELD(WindowState, y, read_opt_int(n, r.y, "i32")),
                                            KIVO_FIELD(WindowState, width, read_opt_int(n, r.width, "u32")),
                                            KIVO_FIELD(WindowState, height, read_opt_int(n, r.height, "u32")),
                                            KIVO_BOOL(WindowState, maximized),
                                        }};
  return d;
}

const RecordDef<BadgeState>& badge_def() {
  static const RecordDef<BadgeState> d{"struct BadgeState",
                                       "",
                                       Shape::nested,
                                       {
                                           KIVO_FIELD(BadgeState, x, read_opt_int(n, r.x, "i32")),
                                           KIVO_FIELD(BadgeState, y, read_opt_int(n, r.y, "i32")),
                                           KIVO_BOOL(BadgeState, hidden),
                                       }};
  return d;
}

const RecordDef<OnboardingState>& onboarding_def() {
  static const RecordDef<OnboardingState> d{"struct OnboardingState",
                                            "",
                                            Shape::nested,
                                            {
                                                KIVO_BOOL(OnboardingState, completed),
                                            }};
  return d;
}

const RecordDef<Settings>& settings_def() {
  static const RecordDef<Settings> d{
      "struct Settings",
      "",
      Shape::nested,
      {
          KIVO_FIELD(Settings, push_to_talk, read_enum(n, r.push_to_talk)),
          KIVO_FIELD(Settings, hold, read_record(n, r.hold, hold_def())),
          KIVO_FIELD(Settings, input_device, read_opt_string(n, r.input_device)),
          KIVO_BOOL(Settings, debug_audio),
          KIVO_FIELD(Settings, injection, read_enum(n, r.injection)),
          KIVO_BOOL(Settings, inject_on_pause),
          KIVO_BOOL(Settings, remove_fillers),
          KIVO_BOOL(Settings, aggressive_fillers),
          KIVO_BOOL(Settings, spoken_punctuation),
          KIVO_BOOL(Settings, auto_punctuation),
          KIVO_BOOL(Settings, use_dictionary),
          KIVO_BOOL(Settings, expand_snippets),
          KIVO_BOOL(Settings, near_miss_corrections),
          KIVO_FIELD(Settings, history_retention, read_retention(n, r.history_retention)),
          KIVO_FIELD(Settings, dictation_audio_retention, read_retention(n, r.dictation_audio_retention)),
          KIVO_BOOL(Settings, context_awareness),
          KIVO_FIELD(Settings, speech_model, read_opt_string(n, r.speech_model)),
          KIVO_FIELD(Settings, speech_language, read_opt_string(n, r.speech_language)),
          KIVO_FIELD(Settings, language_model, read_opt_string(n, r.language_model)),
          KIVO_FIELD(Settings, models_dir, read_opt_string(n, r.models_dir)),
          KIVO_BOOL(Settings, launch_at_login),
          KIVO_BOOL(Settings, hud_enabled),
          KIVO_BOOL(Settings, notifications_enabled),
          KIVO_FIELD(Settings, vibe, read_record(n, r.vibe, vibe_def())),
          KIVO_FIELD(Settings, insights, read_record(n, r.insights, insights_def())),
          KIVO_FIELD(Settings, meeting, read_record(n, r.meeting, meeting_def())),
          KIVO_FIELD(Settings, graph, read_record(n, r.graph, graph_def())),
          KIVO_FIELD(Settings, window, read_record(n, r.window, window_def())),
          KIVO_FIELD(Settings, badge, read_record(n, r.badge, badge_def())),
          KIVO_FIELD(Settings, onboarding, read_record(n, r.onboarding, onboarding_def())),
      }};
  return d;
}

}  // namespace

std::expected<Settings, Fault> deserialize_settings(const toml::table& root) {
  Settings s = default_settings();
  if (auto f = read_record(root, s, settings_def())) return std::unexpected(std::move(*f));
  return s;
}

std::string translate_parse_fault(std::string_view description) {
  if (description.find("is not representable in 64 bits") != std::string_view::npos) return "integer number overflowed";
  if (description.starts_with("Error while parsing floating-point") &&
      description.find("could not be interpreted as a value") != std::string_view::npos)
    return "floating-point number overflowed";
  return std::string(description);
}

}  // namespace kivo::settings_toml
