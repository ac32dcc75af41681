/*
 * Carries out the shared helpers that copy the settings, word a setter's answer, and rebuild or
 * describe the text pipeline.
 */
#include "command_support.hpp"

#include "subsystems.hpp"

namespace kivo::desktop {

Settings settings_copy(AppState& state) {
  return with_app_settings(state, [](const Settings& s) { return s; });
}

ipc::Answer answer_settings_change(const SettingsChange& c, std::string_view sentence) {
  if (!c.saved) return fail(sentence, c.saved.error().message());
  return answer_settings(c.copy);
}

AppClass pipeline_app_class(AppState& state) { return state.pipeline->app_class(); }

void rebuild_pipeline_with(AppState& state, const Settings& held) {
  rebuild_text_pipeline(*state.pipeline, held, pipeline_app_class(state), state.store);
}

void refresh_text_pipeline(AppState& state) {
  // The copy lets the settings lock go before the rebuild, so others can use the settings
  // meanwhile; a change made after the copy is not in this rebuild.
  const Settings copy = settings_copy(state);
  rebuild_pipeline_with(state, copy);
}

ipc::Answer answer_pipeline(AppState& state) {
  return ipc::answer_record(text::describe_text_pipeline(*state.pipeline));
}

}  // namespace kivo::desktop
