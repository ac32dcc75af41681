#include "kivo/core/settings.hpp"

#include <array>

namespace kivo {

namespace {

constexpr std::array<std::string_view, 5> kPushToTalk{"right-ctrl", "left-ctrl", "right-alt", "right-shift", "f13"};
constexpr std::array<std::string_view, 2> kInjection{"send-input", "clipboard"};
constexpr std::array<std::string_view, 5> kStyle{"camel", "pascal", "snake", "kebab", "screaming-snake"};
constexpr std::array<std::string_view, 4> kClass{"editor", "ai-chat", "terminal", "prose"};
constexpr std::array<std::string_view, 9> kCategory{"ai-chat", "code",    "terminal", "chat",        "mail",
                                                    "docs",    "browser", "other",    "unidentified"};

template <class E, std::size_t N>
std::optional<E> find_text(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::string_view enum_text(PushToTalkKey v) { return kPushToTalk.at(static_cast<std::size_t>(v)); }
std::string_view enum_text(InjectionMode v) { return kInjection.at(static_cast<std::size_t>(v)); }
std::string_view enum_text(IdentifierStyle v) { return kStyle.at(static_cast<std::size_t>(v)); }
std::string_view enum_text(AppClass v) { return kClass.at(static_cast<std::size_t>(v)); }
std::string_view enum_text(AppCategoryKind v) { return kCategory.at(static_cast<std::size_t>(v)); }

std::span<const std::string_view> enum_texts(PushToTalkKey) { return kPushToTalk; }
std::span<const std::string_view> enum_texts(InjectionMode) { return kInjection; }
std::span<const std::string_view> enum_texts(IdentifierStyle) { return kStyle; }
std::span<const std::string_view> enum_texts(AppClass) { return kClass; }
std::span<const std::string_view> enum_texts(AppCategoryKind) { return kCategory; }

template <>
std::optional<PushToTalkKey> enum_from_text<PushToTalkKey>(std::string_view t) {
  return find_text<PushToTalkKey>(kPushToTalk, t);
}
template <>
std::optional<InjectionMode> enum_from_text<InjectionMode>(std::string_view t) {
  return find_text<InjectionMode>(kInjection, t);
}
template <>
std::optional<IdentifierStyle> enum_from_text<IdentifierStyle>(std::string_view t) {
  return find_text<IdentifierStyle>(kStyle, t);
}
template <>
std::optional<AppClass> enum_from_text<AppClass>(std::string_view t) {
  return find_text<AppClass>(kClass, t);
}
template <>
std::optional<AppCategoryKind> enum_from_text<AppCategoryKind>(std::string_view t) {
  return find_text<AppCategoryKind>(kCategory, t);
}

MeetingOptions default_meeting_options() { return MeetingOptions{}; }

Settings default_settings() {
  Settings s;
  s.meeting = default_meeting_options();
  return s;
}

std::filesystem::path resolve_models_folder(const Settings& settings, std::filesystem::path default_folder) {
  if (!settings.models_dir) return default_folder;
  const std::string_view trimmed = trim_unicode_space(*settings.models_dir);
  if (trimmed.empty()) return default_folder;
  return std::filesystem::path(std::string(trimmed));
}

}  // namespace kivo
