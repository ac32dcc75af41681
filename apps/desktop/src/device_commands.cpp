// The audio device family: the microphones and outputs for the two pickers, and the choices of the
// microphone (`input_device`) and of the output a meeting records (`meeting.loopback_device`), each
// saved and passed on to a meeting being recorded.
#include "kivo/audio/loopback.hpp"
#include "kivo/audio/microphone.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/meeting/devices.hpp"

#include "command_interface.hpp"
#include "command_support.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

// Asks the audio layer at each call and keeps no list here. A failed enumeration is answered as an
// error, never as an empty list.
ipc::Answer list_microphones() {
  auto mics = audio::enumerate_microphones();
  if (!mics) return fail("the microphones could not be listed", mics.error().message());
  return ipc::answer_value(*mics);
}

ipc::Answer list_outputs() {
  auto outs = audio::enumerate_output_devices();
  if (!outs) return fail("the outputs could not be listed", outs.error().message());
  return ipc::answer_value(*outs);
}

// The microphone chosen: its id, or none for the system's default.
struct MicrophoneChoice {
  // An absent id is a real choice, not a missing argument: it is stored as it stands and clears an
  // earlier `input_device`.
  std::optional<std::string> id;
};
template <class F>
void describe(F& f, MicrophoneChoice& a) {
  f.record("MicrophoneChoice");
  f("id", a.id);
}

// Works in a fixed order: check the id's length, save the setting, then offer the choice to the
// meeting being recorded. The id is not compared with the listed microphones.
ipc::Answer set_microphone(const shell::AppHandle&, AppState& state, const ipc::Call&, const MicrophoneChoice& a) {
  const auto& id = a.id;
  // Checked before change_settings, so an overlong id never reaches the settings. No id leaves
  // nothing to measure.
  if (id)
    if (auto e = too_long(kDeviceIdBound, *id)) return fail(*e);
  auto change = change_settings(state, [&](Settings& s) { s.input_device = id; });
  if (!change.saved)
    return fail("the microphone is in use but the choice could not be saved", change.saved.error().message());
  log::info("microphone changed", {{"chosen", id.has_value()}}, kCommandsTarget);
  // Three outcomes: an error when the meeting could not open the device, an empty value when
  // nothing was switched, or the device now in use, which is logged. The setting is already saved
  // here, so the error text says so.
  auto switched = meeting::switch_meeting_microphone(*state.meeting_recorder, id);
  if (!switched) return fail("saved for next time, but the meeting could not open it", switched.error());
  if (*switched) log::info("the live meeting switched microphone", {{"device", **switched}}, kCommandsTarget);
  return answer_settings(change.copy);
}

// The output a meeting records: "auto" or a device id.
struct CallAudioChoice {
  std::string device;
};
template <class F>
void describe(F& f, CallAudioChoice& a) {
  f.record("CallAudioChoice");
  f("device", a.device);
}

// Trims before anything else, so " auto " is stored as "auto" and matches the comparison in the
// log line below, while a device of spaces only is refused as empty.
ipc::Answer set_call_audio(const shell::AppHandle&, AppState& state, const ipc::Call&, const CallAudioChoice& a) {
  const std::string trimmed(trim_unicode_space(a.device));
  if (trimmed.empty()) return fail("meeting audio must be auto or a device id");
  if (auto e = too_long(kDeviceIdBound, trimmed)) return fail(*e);
  auto change = change_settings(state, [&](Settings& s) { s.meeting.loopback_device = trimmed; });
  if (!change.saved) return fail("the choice is in force but could not be saved", change.saved.error().message());
  // The result is only logged: the choice is already saved, so the command succeeds whether or not
  // a meeting took it.
  const bool live = meeting::send_meeting_control(*state.meeting_recorder, trimmed);
  log::info("meeting audio changed", {{"follow", trimmed == "auto"}, {"live", live}}, kCommandsTarget);
  return answer_settings(change.copy);
}

}  // namespace

// The two lists need neither the state nor arguments, so they are bound with on_app and
// takes_nothing. The two setters go through `on`, receive the state and a described argument
// struct, and both answer the whole Settings.
void bind_device_choice_commands(CommandBinder& c) {
  c.on_app("list_microphones", Kind::asynchronous,
           [](const shell::AppHandle&, const ipc::Call&) { return list_microphones(); })
      .takes_nothing()
      .answers<std::vector<audio::MicrophoneInfo>>();
  c.on_app("list_outputs", Kind::asynchronous, [](const shell::AppHandle&, const ipc::Call&) { return list_outputs(); })
      .takes_nothing()
      .answers<std::vector<audio::OutputDeviceInfo>>();
  c.on("set_microphone", Kind::asynchronous, set_microphone).answers<Settings>();
  c.on("set_call_audio", Kind::asynchronous, set_call_audio).answers<Settings>();
}

}  // namespace kivo::desktop
