#pragma once
// The one start routine behind the start command and call detection: consent, one meeting at a
// time, a loaded speech model, the microphone (and if it can, the system audio), the meeting row,
// optionally the screen recorder, then the device threads, the session and the pump.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivo/audio/microphone.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/meeting/devices.hpp"
#include "kivo/meeting/pump.hpp"
#include "kivo/meeting/recorder.hpp"
#include "kivo/stt/engine.hpp"

namespace kivo::meeting {

struct MeetingStartRequest {
  std::vector<std::string> attendees;
  std::optional<std::string> title;
  std::optional<std::string> app;
  bool screen = false;
  bool named_from_calendar = false;
};

class MeetingStartError {
 public:
  enum class Kind : std::uint8_t { consent_required, already_recording, no_model, no_microphone, storage };
  MeetingStartError(Kind k, std::string detail = {}) : kind_(k), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  // "consent-required", "already-recording", "no-model", "no-microphone", "storage".
  std::string_view kind_text() const;
  std::string message() const;

 private:
  Kind kind_;
  std::string detail_;
};

// What the screen recorder is started with.
struct ScreenRecorderConfig {
  std::filesystem::path output;
  std::uint32_t fps = 10;
  std::uint32_t bitrate = 2'500'000;
  std::uint32_t keyframe_min_secs = 10;
  std::uint32_t keyframe_max_secs = 60;
  std::uint32_t software_fps = 4;
  std::uint32_t segment_secs = 300;
  bool allow_software_video_encoder = false;
};

struct ScreenStart {
  std::unique_ptr<ScreenRecorder> recorder;
  chan::Receiver<ScreenEvent> events;
};
// Starts a screen recording (the recorder lives with the screen recording code); an error text when
// it cannot.
using ScreenRecorderStarter =
    std::function<std::expected<ScreenStart, std::string>(const ScreenRecorderConfig&, std::function<std::uint64_t()>)>;

// Everything the start needs besides the request and a copy of the settings.
struct MeetingServices {
  std::shared_ptr<MeetingHost> host;
  store::StoreHandle store;
  std::shared_ptr<MeetingRecorder> recorder;
  // The loaded speech model, or null while none is loaded.
  std::function<std::shared_ptr<const stt::LoadedSpeechModel>()> loaded_model;
  std::filesystem::path data_dir;
  audio::AudioContext audio;
  // The call application's active output: (endpoint id, display name), or none.
  std::function<std::optional<std::pair<std::string, std::string>>()> call_app_output;
  ScreenRecorderStarter start_screen;  // empty: no screen recorder on this machine
  DecodeThreadSetup decode_thread_setup;
  ReviewWriter write_review;
  const Clock* clock = nullptr;  // ticks and time-outs of the meeting threads; null: the system's
};

// The label of a configured output device text: "auto"/"call-app", "default" or "device".
struct OutputChoice {
  std::optional<std::string> endpoint;
  std::string label;
  bool follow = false;
};
OutputChoice choose_output(std::string_view loopback_device, const MeetingServices& s);

std::expected<MeetingState, MeetingStartError> start_meeting_recording(const MeetingServices& s,
                                                                       const Settings& settings,
                                                                       MeetingStartRequest request);

}  // namespace kivo::meeting
