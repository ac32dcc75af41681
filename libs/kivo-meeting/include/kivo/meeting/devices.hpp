#pragma once
// The threads between the captures and a meeting's session: `kivo-meeting-mic` (microphone audio and
// events, level readings, the microphone switch), `kivo-meeting-system` (system audio and events,
// the followed output recorded on the row) and `kivo-meeting-screen` (screen recorder events as video
// events, never waiting on the session); and the two calls that reach a running meeting from outside.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kivo/audio/loopback.hpp"
#include "kivo/audio/microphone.hpp"
#include "kivo/meeting/recorder.hpp"
#include "kivo/meeting/session.hpp"
#include "kivo/store/database.hpp"

namespace kivo::meeting {

// What the screen recorder reports about its video.
struct ScreenEvent {
  struct Resized {
    std::uint32_t width = 0, height = 0;
  };
  struct Behind {
    std::uint64_t ms = 0;
  };
  struct DiskFull {};
  struct Failed {
    std::string text;
  };
  std::variant<Resized, Behind, DiskFull, Failed> value;
};

struct DeviceThreadContext {
  std::shared_ptr<MeetingHost> host;
  store::StoreHandle store;
  std::shared_ptr<MeetingRecorder> recorder;
  std::int64_t meeting_id = 0;
  audio::AudioContext audio;     // where a switched microphone is opened
  const Clock* clock = nullptr;  // the microphone thread's 250 ms tick; null: the system's
};

struct DeviceThreadLinks {
  MeetingSessionInputs inputs;
  chan::Sender<MicSwitchRequest> mic_switch;
  std::optional<chan::Sender<std::optional<std::string>>> system_device;
  std::shared_ptr<MeetingLevels> levels;
};

inline constexpr auto kMicTick = std::chrono::milliseconds(250);
// How often a channel whose capture has gone tries to open it again.
inline constexpr auto kCaptureRetry = std::chrono::seconds(1);
inline constexpr auto kMicSwitchWait = std::chrono::seconds(6);
// How long a capture's first chunks wait for the device to time them (the session places a channel's
// first audio by its capture time; untimed, by when it arrived). An idle output's monitor may take two
// seconds to deliver its first audio, filler standing in until then.
inline constexpr auto kCaptureTimingWait = std::chrono::seconds(3);
inline constexpr auto kScreenPoll = std::chrono::milliseconds(100);

// The threads are kept by the recorder of `ctx`. Never fails: a thread that cannot start leaves its
// channels closed.
DeviceThreadLinks spawn_meeting_device_threads(const DeviceThreadContext& ctx, audio::MicrophoneCapture mic,
                                               audio::StopFlag mic_stop, std::optional<audio::SystemAudioCapture> sys,
                                               CancelFlag capture_stop,
                                               std::optional<chan::Receiver<VideoEvent>> screen_events);

// None when no meeting is live; the name of the microphone now recording; or an error text.
std::expected<std::optional<std::string>, std::string> switch_meeting_microphone(MeetingRecorder& r,
                                                                                 std::optional<std::string> device,
                                                                                 const Clock& clock = system_clock());
// Queues a system-audio device choice ("", "auto" and "default" mean the automatic choice).
bool send_meeting_control(MeetingRecorder& r, std::string_view choice);

// Starts `kivo-meeting-screen` in `threads`; returns the session's video event input. The thread
// ends when `capture_stop` is raised or `events` closes.
chan::Receiver<VideoEvent> spawn_screen_event_forwarder(ThreadGroup& threads, CancelFlag capture_stop,
                                                        chan::Receiver<ScreenEvent> events,
                                                        const Clock& clock = system_clock());

// A level reading (0..1) as the 0..1000 value of the level pair.
std::uint16_t level_value(float reading);

}  // namespace kivo::meeting
