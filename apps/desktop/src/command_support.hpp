#pragma once
// What the command families share: the settings lock taken in the one allowed order, the settings
// setters' shape, and the refresh of the text pipeline after a change to what formatting uses.
//
// Lock order: the settings lock may be held while the store lock is taken (the pipeline rebuild, the
// history retention setter), never the other way round; with_settings() checks it (lock_order.hpp).
#include <string>
#include <string_view>
#include <utility>

#include "kivo/core/lock_order.hpp"
#include "kivo/core/settings_file.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/ipc/dispatch.hpp"
#include "kivo/ipc/records.hpp"
#include "kivo/store/error.hpp"

#include "app_state.hpp"

namespace kivo::desktop {

namespace fs = std::filesystem;

// The log target of the command handlers.
inline constexpr std::string_view kCommandsTarget = "kivo_desktop_lib::commands";

// "{sentence}: {cause}" as an error answer.
[[nodiscard]] inline ipc::Answer fail(std::string_view sentence, std::string_view cause) {
  return std::unexpected(std::string(sentence) + ": " + std::string(cause));
}
[[nodiscard]] inline ipc::Answer fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The arguments of a command about one stored record: its id.
struct RecordId {
  std::int64_t id = 0;
};
template <class F>
void describe(F& f, RecordId& a) {
  f.record("RecordId");
  f("id", a.id);
}

// Runs fn(settings) under the settings lock, taken in the one allowed order.
template <class F>
decltype(auto) with_app_settings(AppState& state, F&& fn) {
  return with_settings(*state.settings, std::forward<F>(fn));
}

// The first `n` characters (not bytes) of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

// The longest free texts the commands store: what a person could need in each field, so that no
// text can swell the settings file, the word lists, the lists the pages show or the text pipeline.
inline constexpr TextBound kLanguageBound{"Language", 35};  // the longest language tags are far shorter
inline constexpr TextBound kSpokenFormBound{"Spoken form", 200};
inline constexpr TextBound kWrittenFormBound{"Written form", 200};
inline constexpr TextBound kTriggerPhraseBound{"Trigger phrase", 200};
inline constexpr TextBound kExpansionBound{"Expansion", 10000};  // a few paragraphs
inline constexpr TextBound kAppNameBound{"App name", 255};       // a file name's length
inline constexpr TextBound kDeviceIdBound{"Device id", 512};     // the sound server's names are much shorter

// A whole copy of the settings, taken under their lock.
Settings settings_copy(AppState& state);

// The settings setters' shape: under the settings lock, apply `change`, save `config.toml`, copy the
// whole record; the change stays in force when the save fails.
struct SettingsChange {
  Settings copy;
  CoreResult<void> saved;
};
template <class F>
SettingsChange change_settings(AppState& state, F&& change) {
  return with_app_settings(state, [&](Settings& s) {
    change(s);
    auto saved = save_settings(s, state.config_path);
    return SettingsChange{s, std::move(saved)};
  });
}

// The answer of a setter: the settings copy, or "{sentence}: {save error}".
[[nodiscard]] ipc::Answer answer_settings_change(const SettingsChange& c, std::string_view sentence);
[[nodiscard]] inline ipc::Answer answer_settings(const Settings& s) { return ipc::answer_record(s); }

// The application class the text pipeline is built for (read under its own lock).
AppClass pipeline_app_class(AppState& state);
// Rebuilds the text pipeline from settings the caller holds under the settings lock.
void rebuild_pipeline_with(AppState& state, const Settings& held);
// The refresh after a change of the dictionary, snippets or voice profile: copies the settings
// (lock taken and let go), reads the class, rebuilds.
void refresh_text_pipeline(AppState& state);
// The description of the active pipeline as an answer.
[[nodiscard]] ipc::Answer answer_pipeline(AppState& state);

}  // namespace kivo::desktop
