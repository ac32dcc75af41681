#pragma once
// The JSON answers of the statistics commands: usage insights and meeting storage totals. Each
// writer takes the command's result (the record, or a failure text) and gives the success answer
// (one compact JSON object, keys in fixed order, absent and non-finite numbers as null) or the
// failure text unchanged.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kivo::store {

struct MeetingStorageTotals {
  std::int64_t meetings = 0;
  std::int64_t audio_bytes = 0;
  std::int64_t video_bytes = 0;
  std::int64_t transcript_bytes = 0;
  std::int64_t recorded_ms = 0;
};

struct UsageCalendarDay {
  std::string day;
  std::int64_t dictations = 0;
  std::int64_t words = 0;
};

struct UsageCategory {
  std::string category;
  std::int64_t dictations = 0;
  std::int64_t words = 0;
};

struct UsageApp {
  std::optional<std::string> app;  // absent: no known executable name
  std::string category;
  bool overridden = false;
  std::int64_t dictations = 0;
  std::int64_t words = 0;
};

struct UsageInsights {
  std::int64_t dictations = 0;
  std::int64_t words = 0;
  std::optional<double> wpm;
  std::optional<double> wpm_trailing_30d;
  std::int64_t active_days = 0;
  std::optional<std::string> first_day;
  std::int64_t day_streak = 0;
  std::int64_t longest_streak = 0;
  std::vector<UsageCalendarDay> calendar;
  std::vector<UsageCategory> categories;
  std::vector<UsageApp> apps;
  std::int64_t stored_dictations = 0;
  std::int64_t stored_words = 0;
  std::string retention;  // the history_retention setting as text
};

// Success: the JSON text; failure: the failure text as it came.
using CommandAnswer = std::expected<std::string, std::string>;

CommandAnswer serialize_usage_insights(std::expected<UsageInsights, std::string> result);
CommandAnswer serialize_meeting_storage(std::expected<MeetingStorageTotals, std::string> result);

}  // namespace kivo::store
