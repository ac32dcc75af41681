#pragma once
// The sixteen meeting commands (live control, the recording notice, the meeting library, playback)
// bound into the command registry. They hold no state: every answer is read fresh from the recorder
// or the store.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivo/core/guarded.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/ipc/dispatch.hpp"
#include "kivo/meeting/start.hpp"

namespace kivo::desktop {

// The calendar event under way, as the start takes its title and attendees.
struct CurrentCalendarEvent {
  std::string title;
  std::vector<std::string> attendees;
};

struct MeetingCommandContext {
  meeting::MeetingServices services;
  std::function<Settings()> settings;                                   // a whole copy
  std::function<std::optional<CurrentCalendarEvent>()> calendar_event;  // empty: no calendar
  std::string media_host = "kivo-media.localhost";                      // the web views' host of the scheme
  // For `set_meeting_options`: the shared settings, where they are saved, and the calendar poll's
  // wake-up (empty: no calendar poll runs).
  std::shared_ptr<Guarded<Settings>> shared_settings;
  std::filesystem::path config_path;
  std::function<void()> wake_calendar;
};

inline constexpr std::string_view kAppVersion = "0.1.0";

// The sixteen meeting commands and `set_meeting_options`.
void bind_meeting_commands(ipc::Registry& registry, std::shared_ptr<MeetingCommandContext> ctx);

}  // namespace kivo::desktop
