#pragma once
// Fetching a calendar feed over https (webcal read as https): conditional GET, redirect and size limits,
// the UTF-8 check, and addresses shown as scheme and host only.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivo/calendar/error.hpp"
#include "kivo/calendar/events.hpp"

namespace kivo::calendar {

inline constexpr size_t kMaxFeedBytes = 32u << 20;  // a body of this size is refused
// Calendar feeds a user can keep in the settings; the poll reads no more than these.
inline constexpr size_t kMaxCalendarFeeds = 20;

struct FeedValidators {
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};

struct Fetched {
  std::string text;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};
struct NotModified {};
using FetchOutcome = std::variant<Fetched, NotModified>;

struct FetchOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds body_timeout{30'000};    // from the response head on
  std::chrono::milliseconds total_timeout{120'000};  // the whole exchange, redirects included
  int max_redirects = 10;
  std::string ca_file;   // empty: the system's public roots
  std::stop_token stop;  // a stop asked for ends the exchange within about a second
};

std::expected<std::string, FeedError> normalize_feed_url(std::string_view address);
// The scheme and host of an address, the only part of it that errors and logs may show.
std::string redact_feed_url(std::string_view address);

std::expected<FetchOutcome, FeedError> fetch_feed(std::string_view address,
                                                  const std::optional<FeedValidators>& validators,
                                                  const FetchOptions& options = {});
std::expected<std::string, FeedError> fetch_feed_unconditional(std::string_view address,
                                                               const FetchOptions& options = {});
std::expected<std::vector<CalendarEvent>, FeedError> load_calendar_feed_events(
    std::string_view address, int64_t now, const FetchOptions& options = {},
    const ZoneContext& zones = system_zone_context());

}  // namespace kivo::calendar
