#pragma once
// The sixteen meeting commands (live control, the recording notice, the meeting library, playback)
// bound into the command registry. They hold no state: every answer is read fresh from the recorder
// or the store.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/calendar/fetch.hpp"
#include "kivo/core/error.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/ipc/dispatch.hpp"
#include "kivo/meeting/start.hpp"

#include "app_error.hpp"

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
  std::string media_base = "kivo-media://localhost";                    // where the shell serves the scheme
  // For `set_meeting_options`: the shared settings, where they are saved, and what tells the
  // calendar poll its feeds were replaced (empty: no calendar poll runs).
  std::shared_ptr<Guarded<Settings>> shared_settings;
  std::filesystem::path config_path;
  std::function<void()> wake_calendar;
  // For `calendar_test_feed`: how feeds are fetched (tests hand in their own certificate
  // authority) and the current time in whole seconds (empty: the system clock).
  calendar::FetchOptions feed_fetch;
  std::function<std::int64_t()> now_secs;
  // Starts a named thread that the quit stops and joins, handing it the stop token (the
  // application's threads). A feed being tried out is read on one, never on a command worker:
  // a slow server would hold the worker other commands need. Empty: read on the calling worker.
  std::function<CoreResult<void>(std::string, std::function<void(std::stop_token)>)> start_thread;
};

// Feeds being tried out at once; a further try is refused until one has ended.
inline constexpr int kMaxFeedTrials = 4;

// The system clock in whole seconds since 1970 (0 before it).
std::int64_t unix_now_secs();

inline constexpr std::string_view kAppVersion = "0.1.0";

// Finds the context of a call (the running application's, from its state), or the error to answer.
using MeetingContextResolver = std::function<AppResult<std::shared_ptr<MeetingCommandContext>>(const ipc::Call&)>;

// The sixteen meeting commands and `set_meeting_options`.
void bind_meeting_commands(ipc::Registry& registry, MeetingContextResolver resolve);
// The same over one fixed context.
void bind_meeting_commands(ipc::Registry& registry, std::shared_ptr<MeetingCommandContext> ctx);

}  // namespace kivo::desktop
