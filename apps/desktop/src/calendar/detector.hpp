#pragma once
// Calendar poll and call detection of the application: the shared `DetectorState` (the merged
// occurrences of the configured feeds, the last poll error, the feed cache, the poll-request
// channel), one poll over every configured feed, the meeting under way, the status for the front
// end, and the `kivo-detect` loop that polls, reminds, names recordings from the calendar and turns
// call events into prompts or recordings.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/calendar/events.hpp"
#include "kivo/calendar/fetch.hpp"
#include "kivo/core/app_tables.hpp"
#include "kivo/core/chan.hpp"
#include "kivo/core/clock.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/meeting/recorder.hpp"
#include "kivo/meeting/start.hpp"
#include "kivo/platform/calls.hpp"

namespace kivo::desktop {

struct CalendarEvents {
  std::vector<calendar::CalendarEvent> events;  // ordered by start
  std::int64_t fetched_at = 0;                  // unix seconds; 0 until a poll replaced the list
};

struct FeedCacheEntry {
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::string body;
};

// One per process, shared by the poll, the detect thread and the commands; each member is locked
// on its own.
struct DetectorState {
  DetectorState();
  // Asks the detect thread for a poll now; never waits.
  void request_poll();
  // The configured feeds were replaced: the poll under way stops (its fetch within about a second)
  // without keeping what it read, and a poll of the new list is asked for. Never waits.
  void feeds_replaced();
  // A poll's start: the token that feeds_replaced() stops from now on.
  std::stop_token begin_poll();

  chan::Sender<std::monostate> poll_tx;
  chan::Receiver<std::monostate> poll_rx;  // read only by the detect thread
  platform::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  Guarded<CalendarEvents> calendar_events;
  Guarded<std::optional<std::string>> last_error;
  Guarded<std::map<std::string, FeedCacheEntry>> feed_cache;  // keyed by the feed as configured
  Guarded<std::stop_source> poll_stop;                        // the poll under way's, replaced at each start
};

// What a poll reads feeds with and reports through; `stop` is asked for when the feeds are replaced.
using FeedFetcher = std::function<std::expected<calendar::FetchOutcome, calendar::FeedError>(
    std::string_view address, const std::optional<calendar::FeedValidators>& validators, std::stop_token stop)>;
struct PollContext {
  std::function<std::vector<std::string>()> feeds;  // the configured list, copied under the settings lock
  std::shared_ptr<DetectorState> detector;
  std::function<void(std::string_view title, std::string_view body)> notify;  // a "meeting" notification
  FeedFetcher fetch;                                                          // empty: calendar::fetch_feed
  std::function<std::int64_t()> now;                                          // empty: the system clock
  const calendar::ZoneContext* zones = nullptr;                               // null: the system's
};

void poll_calendar_feeds(const PollContext& ctx);

// The occurrence under way at `now` (two minutes before its start to five after its end), not
// all-day and not cancelled; the latest start wins, and of equal starts the later in the list.
std::optional<calendar::CalendarEvent> find_current_meeting(DetectorState& d, std::int64_t now);

struct CalendarStatus {
  std::optional<std::int64_t> fetched_at_ms;
  std::optional<std::string> error;
  std::uint64_t events = 0;
  std::vector<calendar::UpcomingEvent> upcoming;  // at most 5
};
template <class F>
void describe(F& f, CalendarStatus& s) {
  f.record("CalendarStatus");
  f("fetched_at_ms", s.fetched_at_ms);
  f("error", s.error);
  f("events", s.events);
  f("upcoming", s.upcoming);
}
CalendarStatus calendar_status_snapshot(DetectorState& d, std::int64_t now);

// ---- The detect thread.

// The detect mode of a `meeting.detect_calls` text; an unrecognised text reads as off and is warned
// about once (again only after another text was read).
class DetectModeReader {
 public:
  DetectMode read(const std::string& text);

 private:
  std::optional<std::string> warned_;
};

struct DetectContext {
  std::shared_ptr<DetectorState> detector;
  std::shared_ptr<meeting::MeetingHost> host;  // events, indicator, notifications
  std::shared_ptr<meeting::MeetingRecorder> recorder;
  store::StoreHandle store;
  std::function<Settings()> settings;  // a whole copy
  // Starts a recording (the application's start routine over its services).
  std::function<std::expected<meeting::MeetingState, meeting::MeetingStartError>(const Settings&,
                                                                                 meeting::MeetingStartRequest)>
      start;
  PollContext poll;
  std::function<std::int64_t()> now;  // empty: the system clock
  const Clock* clock = nullptr;       // the timers; null: the system's
};

// The loop's own state and its handlers, one event at a time.
class DetectLoop {
 public:
  explicit DetectLoop(DetectContext ctx);
  void poll_timer();        // every 300 s: a poll, then the reminder check
  void poll_request();      // a poll
  bool half_second_tick();  // false when the stop flag is set
  void call_event(const platform::CallEvent& event);
  void check_meeting_reminder();
  // Runs until the stop flag is seen, waiting on the call channel, the poll requests and both timers.
  // Polls run on a thread of their own (`kivo-cal-poll`), so a feed that is slow to answer never
  // holds up call events, reminders or the naming of a recording.
  void run(chan::Receiver<platform::CallEvent> calls);

  std::optional<std::int64_t> detect_started_meeting() const { return detect_started_; }
  std::size_t reminded_count() const { return reminded_.size(); }

 private:
  std::int64_t now() const;
  DetectMode mode();
  void name_live_recording();
  void on_detected(const platform::CallDetected& call);
  void on_ended();

  // A poll: handed to the poll thread while run() has one, else done here.
  void poll();

  DetectContext ctx_;
  DetectModeReader mode_reader_;
  chan::Sender<std::monostate> poll_jobs_;  // to the poll thread, while run() has one
  std::set<std::pair<std::string, std::int64_t>> reminded_;
  std::optional<std::int64_t> detect_started_;
  std::optional<std::int64_t> naming_failed_;  // the recording whose naming was refused, warned of once
};

// The body of `kivo-detect`: starts the call monitor over `sessions`, polls once, then loops.
void run_detect_loop(DetectContext ctx, platform::AudioSessionSystem& sessions);

// `dismiss_detected_call`: clears the detected call and publishes the state.
meeting::MeetingState dismiss_detected_call(meeting::MeetingHost& host, meeting::MeetingRecorder& recorder);

}  // namespace kivo::desktop
