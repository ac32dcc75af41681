/*
 * Holds the plain result records of the meeting figures and declares the functions that answer
 * them through `StoreResult`. The period functions take the same two bounds, so a caller settles
 * `start` and `end` once and hands them to each. The totals and the lists come from separate
 * calls: they describe the same state only if the caller keeps the connection locked from the
 * first call to the last. Each record has a `describe` that passes its fields by name to a
 * visitor.
 */
#pragma once
// The figures of the meeting insights over a range of local dates: the meetings of a period (not
// recording, started on a local day between the bounds), their totals, per day, per attendee, per
// application, the user's action items and the topics of ready notes, and the meeting list. Every
// function takes the connection locked by its caller; `start` absent means no lower bound.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivo/core/fields.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store {

struct MeetingTotals {
  // These share one type, so a changed order still compiles but gives positional initialisers
  // other meanings.
  std::int64_t meetings = 0, length_ms = 0, you_ms = 0, them_ms = 0, words_you = 0, words_them = 0, action_items = 0,
               action_items_you = 0, open_questions = 0, notes_ready = 0;
  // Absent differs from 0, in `==` as well: test for a value before using the number.
  std::optional<std::int64_t> busiest_weekday;
  friend bool operator==(const MeetingTotals&, const MeetingTotals&) = default;
};
// The visitor gets mutable references, so it can read the fields or fill them, and a const record
// does not bind. The quoted names are separate from the members: renaming a member leaves its name
// here as it was, and a new member stays invisible to visitors until it is added, although the
// defaulted `==` compares it at once.
template <class F>
void describe(F& f, MeetingTotals& r) {
  f.record("MeetingTotals");
  f("meetings", r.meetings);
  f("length_ms", r.length_ms);
  f("you_ms", r.you_ms);
  f("them_ms", r.them_ms);
  f("words_you", r.words_you);
  f("words_them", r.words_them);
  f("action_items", r.action_items);
  f("action_items_you", r.action_items_you);
  f("open_questions", r.open_questions);
  f("notes_ready", r.notes_ready);
  f("busiest_weekday", r.busiest_weekday);
}
struct DayTotal {
  std::string day;
  std::int64_t meetings = 0, length_ms = 0;
  friend bool operator==(const DayTotal&, const DayTotal&) = default;
};
template <class F>
void describe(F& f, DayTotal& r) {
  f.record("DayTotal");
  f("day", r.day);
  f("meetings", r.meetings);
  f("length_ms", r.length_ms);
}
struct AttendeeTotal {
  std::string name;
  std::int64_t meetings = 0, length_ms = 0;
  friend bool operator==(const AttendeeTotal&, const AttendeeTotal&) = default;
};
template <class F>
void describe(F& f, AttendeeTotal& r) {
  f.record("AttendeeTotal");
  f("name", r.name);
  f("meetings", r.meetings);
  f("length_ms", r.length_ms);
}
struct AppTotal {
  // An absent application and an empty name are two different values, also for `==`.
  std::optional<std::string> app;
  std::int64_t meetings = 0, length_ms = 0;
  friend bool operator==(const AppTotal&, const AppTotal&) = default;
};
template <class F>
void describe(F& f, AppTotal& r) {
  f.record("AppTotal");
  f("app", r.app);
  f("meetings", r.meetings);
  f("length_ms", r.length_ms);
}
// `meeting_id` is no unique key: two tasks of one meeting give two rows with the same id.
struct ActionItemRow {
  std::int64_t meeting_id = 0;
  std::optional<std::string> meeting_title;
  std::string started_at;
  std::string task;
  // Plain text: the type does not promise that it parses or sorts as a date.
  std::optional<std::string> due;
};
template <class F>
void describe(F& f, ActionItemRow& r) {
  f.record("ActionItemRow");
  f("meeting_id", r.meeting_id);
  f("meeting_title", r.meeting_title);
  f("started_at", r.started_at);
  f("task", r.task);
  f("due", r.due);
}
struct TopicCount {
  std::string topic;
  std::int64_t meetings = 0;
  friend bool operator==(const TopicCount&, const TopicCount&) = default;
};
template <class F>
void describe(F& f, TopicCount& r) {
  f.record("TopicCount");
  f("topic", r.topic);
  f("meetings", r.meetings);
}
struct MeetingInsightRow {
  std::int64_t id = 0;
  std::optional<std::string> title;
  std::string started_at;
  std::string state;
  std::int64_t length_ms = 0, you_ms = 0, them_ms = 0, words = 0, action_items = 0;
  // A flag for one meeting, where the field of the same name in `MeetingTotals` is a number.
  bool notes_ready = false;
};
template <class F>
void describe(F& f, MeetingInsightRow& r) {
  f.record("MeetingInsightRow");
  f("id", r.id);
  f("title", r.title);
  f("started_at", r.started_at);
  f("state", r.state);
  f("length_ms", r.length_ms);
  f("you_ms", r.you_ms);
  f("them_ms", r.them_ms);
  f("words", r.words);
  f("action_items", r.action_items);
  f("notes_ready", r.notes_ready);
}

using OptDay = std::optional<std::string>;

StoreResult<std::string> local_today(const Connection& db);
// Two layers to check: the outer result reports a failure, the inner optional a successful call
// that has no earlier range to give.
StoreResult<std::optional<std::pair<std::string, std::string>>> previous_period_range(const Connection& db,
                                                                                      const OptDay& start,
                                                                                      const std::string& end);
StoreResult<MeetingTotals> meeting_period_totals(const Connection& db, const OptDay& start, const std::string& end);
StoreResult<std::vector<DayTotal>> meeting_time_by_day(const Connection& db, const OptDay& start,
                                                       const std::string& end);
StoreResult<std::vector<AttendeeTotal>> meeting_top_attendees(const Connection& db, const OptDay& start,
                                                              const std::string& end, std::uint32_t limit);
StoreResult<std::vector<AppTotal>> meeting_time_by_app(const Connection& db, const OptDay& start,
                                                       const std::string& end);
StoreResult<std::vector<ActionItemRow>> meeting_action_items_you(const Connection& db, const OptDay& start,
                                                                 const std::string& end, std::uint32_t limit);
StoreResult<std::vector<TopicCount>> meeting_top_topics(const Connection& db, const OptDay& start,
                                                        const std::string& end, std::uint32_t limit);
// Only rows come back, with no total: 50 rows for a `limit` of 50 may be the whole period or a
// part of it. `MeetingTotals::meetings` for the same bounds tells the two apart.
StoreResult<std::vector<MeetingInsightRow>> meeting_rows_in_period(const Connection& db, const OptDay& start,
                                                                   const std::string& end, std::uint32_t limit);

}  // namespace kivo::store
