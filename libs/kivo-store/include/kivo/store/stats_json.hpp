/*
 * Plain records of totals, each paired with a free describe template that hands its fields to a
 * visitor F one at a time. The visitor first gets the record's name, then a key and a reference
 * for every field, so one function fixes both the set of keys and their order. UsageInsights is
 * the outer usage record and holds the three smaller ones as lists.
 */
#pragma once
// The records of the statistics commands: usage insights and meeting storage totals, each with its
// field list, from which its JSON is written (keys in fixed order, absent and non-finite numbers as
// null).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivo/core/fields.hpp"

namespace kivo::store {

struct MeetingStorageTotals {
  std::int64_t meetings = 0;
  std::int64_t audio_bytes = 0;
  std::int64_t video_bytes = 0;
  std::int64_t transcript_bytes = 0;
  std::int64_t recorded_ms = 0;
};
// The string is the output key and the call order is the key order, so renaming a member changes
// nothing for readers of the output, while editing a string here does.
template <class F>
void describe(F& f, MeetingStorageTotals& t) {
  f.record("MeetingStorageTotals");
  f("meetings", t.meetings);
  f("audio_bytes", t.audio_bytes);
  f("video_bytes", t.video_bytes);
  f("transcript_bytes", t.transcript_bytes);
  f("recorded_ms", t.recorded_ms);
}

struct UsageCalendarDay {
  std::string day;
  std::int64_t dictations = 0;
  std::int64_t words = 0;
};
template <class F>
void describe(F& f, UsageCalendarDay& d) {
  f.record("UsageCalendarDay");
  f("day", d.day);
  f("dictations", d.dictations);
  f("words", d.words);
}

struct UsageCategory {
  std::string category;
  std::int64_t dictations = 0;
  std::int64_t words = 0;
};
template <class F>
void describe(F& f, UsageCategory& c) {
  f.record("UsageCategory");
  f("category", c.category);
  f("dictations", c.dictations);
  f("words", c.words);
}

struct UsageApp {
  std::optional<std::string> app;  // absent: no known executable name
  std::string category;
  bool overridden = false;
  std::int64_t dictations = 0;
  std::int64_t words = 0;
};
template <class F>
void describe(F& f, UsageApp& a) {
  f.record("UsageApp");
  f("app", a.app);
  f("category", a.category);
  f("overridden", a.overridden);
  f("dictations", a.dictations);
  f("words", a.words);
}

// The plain counters start at 0, while wpm, wpm_trailing_30d and first_day start absent. A value
// that could not be worked out thus stays apart from a real zero: an unfilled record gives
// dictations 0 but wpm null.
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
// A member added to the record also needs a call here, or it is silently left out of everything
// built on describe.
template <class F>
void describe(F& f, UsageInsights& u) {
  f.record("UsageInsights");
  f("dictations", u.dictations);
  f("words", u.words);
  f("wpm", u.wpm);
  f("wpm_trailing_30d", u.wpm_trailing_30d);
  f("active_days", u.active_days);
  f("first_day", u.first_day);
  f("day_streak", u.day_streak);
  f("longest_streak", u.longest_streak);
  f("calendar", u.calendar);
  f("categories", u.categories);
  f("apps", u.apps);
  f("stored_dictations", u.stored_dictations);
  f("stored_words", u.stored_words);
  f("retention", u.retention);
}

}  // namespace kivo::store
