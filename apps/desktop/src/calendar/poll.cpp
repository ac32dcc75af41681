// The calendar poll: every configured feed read with a conditional request, its last body kept,
// the bodies turned into occurrences over one day back and seven ahead, merged by start; the first
// error of a poll kept and notified when it is new. Feed addresses never appear whole in a log line
// or a notification: the fetch's own texts carry scheme and host only.
#include <algorithm>
#include <chrono>

#include "kivo/core/log.hpp"

#include "calendar/detector.hpp"

namespace kivo::desktop {

namespace {
constexpr std::string_view kTarget = "kivo_desktop_lib::calendar";
constexpr std::int64_t kWindowBack = 86'400;
constexpr std::int64_t kWindowAhead = 604'800;
constexpr std::size_t kUpcomingLimit = 5;

std::int64_t system_now_secs() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(s.count(), 0);
}
}  // namespace

DetectorState::DetectorState() {
  auto [tx, rx] = chan::bounded<std::monostate>(4096);
  poll_tx = std::move(tx);
  poll_rx = std::move(rx);
}

// one pending poll request is enough: a full queue already holds one.
void DetectorState::request_poll() { (void)poll_tx.try_send(std::monostate{}); }

void DetectorState::feeds_replaced() {
  poll_stop.with([](std::stop_source& s) { s.request_stop(); });
  request_poll();
}

std::stop_token DetectorState::begin_poll() {
  return poll_stop.with([](std::stop_source& s) {
    s = std::stop_source{};
    return s.get_token();
  });
}

void poll_calendar_feeds(const PollContext& ctx) {
  DetectorState& d = *ctx.detector;
  // Taken before the list is read: a list replaced from here on stops this poll.
  const std::stop_token stop = d.begin_poll();
  std::vector<std::string> feeds = ctx.feeds ? ctx.feeds() : std::vector<std::string>{};
  if (feeds.size() > calendar::kMaxCalendarFeeds) {
    // A hand-edited settings file may list more than the settings page keeps.
    log::warn("only the first calendar feeds of the settings are read",
              {{"feeds", feeds.size()}, {"read", calendar::kMaxCalendarFeeds}}, kTarget);
    feeds.resize(calendar::kMaxCalendarFeeds);
  }
  const std::int64_t now = ctx.now ? ctx.now() : system_now_secs();
  if (feeds.empty()) {
    d.calendar_events.with([](CalendarEvents& c) { c = CalendarEvents{}; });
    d.last_error.with([](std::optional<std::string>& e) { e.reset(); });
    return;
  }
  const auto& zones = ctx.zones ? *ctx.zones : calendar::system_zone_context();
  const std::int64_t from = now - kWindowBack, to = now + kWindowAhead;
  std::vector<calendar::CalendarEvent> merged;
  std::optional<std::string> first_error;
  auto note_error = [&](std::string text) {
    if (!first_error) first_error = std::move(text);
  };
  d.feed_cache.with([&](std::map<std::string, FeedCacheEntry>& cache) {
    std::erase_if(cache,
                  [&](const auto& entry) { return std::find(feeds.begin(), feeds.end(), entry.first) == feeds.end(); });
    for (const auto& feed : feeds) {
      if (stop.stop_requested()) return;
      auto address = calendar::normalize_feed_url(feed);
      std::expected<calendar::FetchOutcome, calendar::FeedError> outcome =
          address ? std::expected<calendar::FetchOutcome, calendar::FeedError>(calendar::NotModified{})
                  : std::unexpected(address.error());
      if (address) {
        std::optional<calendar::FeedValidators> validators;
        if (auto it = cache.find(feed); it != cache.end())
          validators = calendar::FeedValidators{it->second.etag, it->second.last_modified};
        calendar::FetchOptions options;
        options.stop = stop;
        outcome =
            ctx.fetch ? ctx.fetch(*address, validators, stop) : calendar::fetch_feed(*address, validators, options);
      }
      if (stop.stop_requested()) return;
      if (!outcome) {
        const std::string text = outcome.error().message();
        log::warn("a calendar feed could not be read", {{"error", text}, {"feed", calendar::redact_feed_url(feed)}},
                  kTarget);
        note_error(text);
        continue;
      }
      if (std::holds_alternative<calendar::NotModified>(*outcome)) {
        if (cache.find(feed) == cache.end()) {
          // "Not modified" to a request that carried no validators: nothing kept to read again.
          const std::string text =
              "the feed could not be fetched: the server said not modified to an unconditional request";
          log::warn("a calendar feed could not be read", {{"error", text}, {"feed", calendar::redact_feed_url(feed)}},
                    kTarget);
          note_error(text);
          continue;
        }
        log::debug("calendar feed unchanged since the last read", {}, kTarget);
      } else {
        auto& full = std::get<calendar::Fetched>(*outcome);
        cache[feed] = FeedCacheEntry{std::move(full.etag), std::move(full.last_modified), std::move(full.text)};
      }
      auto events = calendar::parse_calendar_events(cache[feed].body, from, to, zones);
      if (!events) {
        const std::string text = events.error().message();
        log::warn("a calendar feed could not be parsed", {{"error", text}}, kTarget);
        note_error(text);
        continue;
      }
      merged.insert(merged.end(), std::make_move_iterator(events->begin()), std::make_move_iterator(events->end()));
    }
  });
  // The list was replaced while it was read: what was read belongs to the old list, and the poll
  // asked for reads the new one.
  if (stop.stop_requested()) {
    log::info("a calendar poll stopped: the feeds were replaced", {}, kTarget);
    return;
  }
  d.last_error.with([&](std::optional<std::string>& last) {
    if (first_error) {
      if (last != first_error && ctx.notify) ctx.notify("Kivo could not read your calendar", *first_error);
      last = first_error;
    } else {
      last.reset();
    }
  });
  if (first_error && merged.empty()) return;
  std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  const std::size_t count = merged.size();
  d.calendar_events.with([&](CalendarEvents& c) {
    c.events = std::move(merged);
    c.fetched_at = now;
  });
  log::info("calendar read", {{"feeds", feeds.size()}, {"events", count}}, kTarget);
}

std::optional<calendar::CalendarEvent> find_current_meeting(DetectorState& d, std::int64_t now) {
  return d.calendar_events.with([&](const CalendarEvents& c) -> std::optional<calendar::CalendarEvent> {
    const calendar::CalendarEvent* best = nullptr;
    for (const auto& e : c.events) {
      if (e.all_day || e.cancelled) continue;
      if (e.start - 120 <= now && now <= e.end + 300 && (!best || e.start >= best->start)) best = &e;
    }
    if (!best) return std::nullopt;
    return *best;
  });
}

CalendarStatus calendar_status_snapshot(DetectorState& d, std::int64_t now) {
  CalendarStatus s;
  d.calendar_events.with([&](const CalendarEvents& c) {
    d.last_error.with([&](const std::optional<std::string>& error) { s.error = error; });
    if (c.fetched_at > 0) s.fetched_at_ms = c.fetched_at * 1000;
    s.events = c.events.size();
    for (const auto* e : calendar::upcoming_events(c.events, now, kUpcomingLimit))
      s.upcoming.push_back(calendar::upcoming_event(*e));
  });
  return s;
}

}  // namespace kivo::desktop
