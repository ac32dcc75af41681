// The setup checklist: what still stands between the user and working dictation, worked out
// afresh from the live state on every call.
#include "kivo/audio/device.hpp"
#include "kivo/core/log.hpp"
#include "kivo/stt/install.hpp"

#include "desktop.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

// Gives the same two warnings as key_warning in settings_commands.cpp, held there as separate
// text. A change of wording here has to be made there too, or the checklist and the key choice
// will disagree.
std::optional<std::string> key_advice(PushToTalkKey key) {
  switch (key) {
    case PushToTalkKey::left_ctrl:
      return "Left Ctrl is the one most shortcuts are held with. Kivo never swallows the key, so shortcuts keep "
             "working, but every Ctrl+C will also start a dictation.";
    case PushToTalkKey::right_alt:
      return "Right Alt is AltGr on many European layouts. Binding it here will break typing @, \u20ac, backslash "
             "and pipe on those keyboards.";
    default:
      return std::nullopt;
  }
}

// Works from the gathered state alone, without asking the system anything. Blocking items are all
// pushed before degraded ones, and the caller gets them in that order, so a new check belongs in
// the group of its severity.
std::vector<SetupItem> build_setup_items(const SetupState& s) {
  std::vector<SetupItem> out;
  // A running install holds this item back, as the download it asks for is already under way.
  if (!s.speech_model_ready && !s.speech_install_running)
    out.push_back({"model-missing",
                   "The speech model is not installed yet, so dictation cannot produce any text. Downloading it is "
                   "a one-off.",
                   "model", SetupSeverity::blocking});
  // An absent list means the microphones could not be read, while an empty one means the system
  // reported none. Only the second may raise "microphone-missing".
  const bool ids_known = s.microphone_ids.has_value();
  const bool none_listed = ids_known && s.microphone_ids->empty();
  if (none_listed)
    out.push_back({"microphone-missing",
                   s.sound_server_missing
                       ? "No sound server is running (PulseAudio, or PipeWire with its PulseAudio service), so Kivo "
                         "has no microphone to record from and no system audio for meetings."
                       : "The system is not reporting any microphone, so there is nothing for Kivo to record from.",
                   "general", SetupSeverity::blocking});
  if (!s.hotkey_installed)
    out.push_back({"hotkey-refused",
                   "Kivo could not install its keyboard hook, so holding the push-to-talk key does nothing. Another "
                   "application may already hold it, or policy may be blocking it.",
                   "general", SetupSeverity::blocking});
  if (!s.chosen_microphone) {
    // With no microphone listed, the blocking item above already covers it, and advice to choose
    // one would be of no use. If the list could not be read, the item is still given.
    if (!none_listed)
      out.push_back({"microphone-unset",
                     "No microphone is chosen, so Kivo records from whichever one the system is defaulting to at the "
                     "time.",
                     "general", SetupSeverity::degraded});
  } else if (ids_known && !s.microphone_ids->empty()) {
    bool found = false;
    for (const auto& id : *s.microphone_ids) found = found || id == *s.chosen_microphone;
    // Reached only with a list that was read and is not empty. Otherwise a chosen microphone is
    // not called disconnected, because there is nothing to compare it with.
    if (!found)
      out.push_back({"microphone-disconnected",
                     "The microphone you chose is not connected, so Kivo is recording from the system default "
                     "instead.",
                     "general", SetupSeverity::degraded});
  }
  if (s.key_advice) out.push_back({"hotkey-conflict", *s.key_advice, "general", SetupSeverity::degraded});
  // "Type each sentence as you pause" is on but cannot happen: say why, where the switch is.
  if (s.inject_on_pause) {
    // The first matching reason is the one given, so paste mode hides the other two. The last one
    // also waits for the speech model to be ready; until then a missing pause model adds no item.
    // If no reason fits, nothing is pushed.
    std::optional<std::string> why;
    if (s.paste_mode)
      why =
          "Sentences are not typed as you pause while \"How text reaches the app\" is set to Paste it: the whole "
          "text is pasted when you release the key.";
    else if (!s.pause_model_pinned)
      why =
          "Sentences are not typed as you pause: this build of Kivo has no verified download of the "
          "voice-activity model that hears your pauses, so the whole text is typed when you release the key.";
    else if (!s.pause_model_installed && s.speech_model_ready)
      why =
          "Sentences are not typed as you pause: the voice-activity model that hears your pauses is missing "
          "from the speech models folder, so the whole text is typed when you release the key.";
    if (why) out.push_back({"streaming-unavailable", std::move(*why), "system", SetupSeverity::degraded});
  }
  return out;
}

std::vector<SetupItem> gather_setup_state(AppState& state) {
  SetupState s;
  // Asked first, and at once: a sound server that came back a moment ago has its microphones listed next.
  s.sound_server_missing = audio::default_device_layer()->unavailable().has_value();
  if (auto ids = platform_link().enumerate_microphone_ids()) {
    // On failure the field stays empty and the failure is only logged, so the checklist makes no
    // claim about missing or disconnected microphones.
    s.microphone_ids = std::move(*ids);
  } else {
    log::warn("cannot enumerate microphones for the setup check", {{"error", ids.error().message()}},
              "kivo_desktop_lib::setup");
  }
  // One copy serves all the settings read below, so the microphone, key and typing options belong
  // to the same moment even if the user changes them meanwhile.
  const Settings copy = state.settings->copy();
  s.chosen_microphone = copy.input_device;
  s.key_advice = key_advice(copy.push_to_talk);
  s.speech_model_ready = selected_speech_model_ready(*state.speech);
  s.speech_install_running = state.speech->install_running();
  s.hotkey_installed = state.hotkey.with([](const std::unique_ptr<HotkeySource>& source) { return source != nullptr; });
  s.inject_on_pause = copy.inject_on_pause;
  s.paste_mode = copy.injection == InjectionMode::clipboard;
  const stt::ModelFileSpec pauses = stt::vad_model_file_spec();
  // A model entry with no SHA-256 counts as having no verified download, which is a different
  // message from a pinned model missing on disk.
  s.pause_model_pinned = !pauses.sha256.empty();
  s.pause_model_installed = stt::model_file_marker_valid(state.speech->models_folder(), pauses);
  return build_setup_items(s);
}

namespace {
// Indexed by the enum's numeric value, so the order here must follow that of SetupSeverity, and a
// new severity needs its text in the matching place.
constexpr std::string_view kSeverityTexts[] = {"blocking", "degraded"};
}  // namespace

std::string_view enum_text(SetupSeverity s) { return kSeverityTexts[static_cast<std::size_t>(s)]; }
std::span<const std::string_view> enum_texts(SetupSeverity) { return kSeverityTexts; }

std::string setup_items_json(const std::vector<SetupItem>& items) {
  JsonWriter w;
  write_field_value(w, items);
  return std::move(w).finish().value_or("[]");  // no path in an item, the one value the writer refuses
}

}  // namespace kivo::desktop
