#include "kivo/store/stats_json.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace kivo::store {

namespace {

using json = nlohmann::ordered_json;

json number_or_null(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

json text_or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

CommandAnswer serialize_usage_insights(std::expected<UsageInsights, std::string> result) {
  if (!result) return std::unexpected(std::move(result).error());
  UsageInsights u = std::move(*result);
  json j;
  j["dictations"] = u.dictations;
  j["words"] = u.words;
  j["wpm"] = number_or_null(u.wpm);
  j["wpm_trailing_30d"] = number_or_null(u.wpm_trailing_30d);
  j["active_days"] = u.active_days;
  j["first_day"] = text_or_null(u.first_day);
  j["day_streak"] = u.day_streak;
  j["longest_streak"] = u.longest_streak;
  j["calendar"] = json::array();
  for (const auto& d : u.calendar) {
    json o;
    o["day"] = d.day;
    o["dictations"] = d.dictations;
    o["words"] = d.words;
    j["calendar"].push_back(std::move(o));
  }
  j["categories"] = json::array();
  for (const auto& c : u.categories) {
    json o;
    o["category"] = c.category;
    o["dictations"] = c.dictations;
    o["words"] = c.words;
    j["categories"].push_back(std::move(o));
  }
  j["apps"] = json::array();
  for (const auto& a : u.apps) {
    json o;
    o["app"] = text_or_null(a.app);
    o["category"] = a.category;
    o["overridden"] = a.overridden;
    o["dictations"] = a.dictations;
    o["words"] = a.words;
    j["apps"].push_back(std::move(o));
  }
  j["stored_dictations"] = u.stored_dictations;
  j["stored_words"] = u.stored_words;
  j["retention"] = u.retention;
  return compact(j);
}

CommandAnswer serialize_meeting_storage(std::expected<MeetingStorageTotals, std::string> result) {
  if (!result) return std::unexpected(std::move(result).error());
  const auto& t = *result;
  json j;
  j["meetings"] = t.meetings;
  j["audio_bytes"] = t.audio_bytes;
  j["video_bytes"] = t.video_bytes;
  j["transcript_bytes"] = t.transcript_bytes;
  j["recorded_ms"] = t.recorded_ms;
  return compact(j);
}

}  // namespace kivo::store
