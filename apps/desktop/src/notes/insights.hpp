#pragma once
// The answers of the notes and insights commands that read the store: the stored notes of a
// meeting, the readable-transcript state, the usage insights and the meeting insights. Each takes
// the locked connection (or the handle, where it holds the lock for a group of reads) and answers
// JSON text or the command's error text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kivo/core/retention.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/llm/notes.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/meeting_insights.hpp"
#include "kivo/store/stats_json.hpp"

#include "app_error.hpp"

namespace kivo::notes {

using desktop::AppResult;

// The notes job of a meeting and the notes it wrote (none while they are not written, or when they
// no longer read).
struct MeetingNotesView {
  std::string state;
  std::string trigger;
  std::string model_version;
  std::string prompt_version;
  std::optional<std::string> generated_at;
  std::optional<llm::Notes> notes;
  std::optional<std::string> error;
  std::string source;
};
template <class F>
void describe(F& f, MeetingNotesView& v) {
  f.record("MeetingNotesView");
  f("state", v.state);
  f("trigger", v.trigger);
  f("model_version", v.model_version);
  f("prompt_version", v.prompt_version);
  f("generated_at", v.generated_at);
  f("notes", v.notes);
  f("error", v.error);
  f("source", v.source);
}
// The readable-transcript job of a meeting with its line counts.
struct MeetingPolishView {
  std::string state;
  std::string trigger;
  std::string model_version;
  std::string prompt_version;
  std::optional<std::string> generated_at;
  std::optional<std::string> error;
  std::int64_t lines_total = 0;
  std::int64_t lines_done = 0;
  std::int64_t lines_changed = 0;
  std::int64_t lines_kept = 0;
};
template <class F>
void describe(F& f, MeetingPolishView& v) {
  f.record("MeetingPolishView");
  f("state", v.state);
  f("trigger", v.trigger);
  f("model_version", v.model_version);
  f("prompt_version", v.prompt_version);
  f("generated_at", v.generated_at);
  f("error", v.error);
  f("lines_total", v.lines_total);
  f("lines_done", v.lines_done);
  f("lines_changed", v.lines_changed);
  f("lines_kept", v.lines_kept);
}

// The stored notes of a meeting, none when there is no row; a store failure is the error "the
// meeting's notes could not be read: {}".
AppResult<std::optional<MeetingNotesView>> meeting_notes_answer(const store::Connection& db, std::int64_t meeting_id);
// The readable-transcript job with its line counts, none without a job row; a store failure is the
// error "the readable transcript could not be read: {}".
AppResult<std::optional<MeetingPolishView>> meeting_polish_answer(const store::Connection& db,
                                                                 std::int64_t meeting_id);

// The usage insights, or the store error.
AppResult<store::UsageInsights> compute_usage_insights(const store::Connection& db, const std::vector<AppCategory>& overrides,
                                              const Retention& retention);
// The edit of `set_app_category` on the override list; true when the list changed.
bool apply_app_category(std::vector<AppCategory>& overrides, std::string_view app,
                        const std::optional<std::string>& category);

// The meetings of a period and of the period as long before it: the totals, per day, attendee and
// application, the user's action items, the topics and the meeting list.
struct MeetingInsights {
  std::optional<std::string> from;
  std::string to;
  std::optional<std::string> previous_from;
  std::optional<std::string> previous_to;
  store::MeetingTotals totals;
  std::optional<store::MeetingTotals> previous;
  std::vector<store::DayTotal> days;
  std::vector<store::AttendeeTotal> attendees;
  std::vector<store::AppTotal> apps;
  std::vector<store::ActionItemRow> action_items;
  std::vector<store::TopicCount> topics;
  std::vector<store::MeetingInsightRow> meetings;
};
template <class F>
void describe(F& f, MeetingInsights& m) {
  f.record("MeetingInsights");
  f("from", m.from);
  f("to", m.to);
  f("previous_from", m.previous_from);
  f("previous_to", m.previous_to);
  f("totals", m.totals);
  f("previous", m.previous);
  f("days", m.days);
  f("attendees", m.attendees);
  f("apps", m.apps);
  f("action_items", m.action_items);
  f("topics", m.topics);
  f("meetings", m.meetings);
}
// The meeting insights over [from, to] (to absent: today), or one of the refusal texts.
AppResult<MeetingInsights> meeting_insights_answer(const store::StoreHandle& store, const std::optional<std::string>& from,
                                               const std::optional<std::string>& to);

}  // namespace kivo::notes
