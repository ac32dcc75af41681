/*
 * Builds the answers for a meeting's notes and readable transcript, for dictation usage and for a
 * period of meetings, by reading the store and reshaping its rows. A store error ends the function
 * it occurs in and comes back as an AppError, so no half-filled answer leaves. Three of the
 * builders work on a connection passed in, while the meeting insights take the handle and lock it
 * themselves. The category overrides link two functions: one edits the list under a normalized
 * key, the other looks applications up by that same key.
 */
#include "notes/insights.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "kivo/core/app_tables.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/llm/notes.hpp"
#include "kivo/store/insights.hpp"
#include "kivo/store/meeting_insights.hpp"
#include "kivo/store/meeting_jobs.hpp"

namespace kivo::notes {

namespace {

// Trimmed of ASCII white space, ASCII letters lowered: the key overrides are compared with.
std::string app_key(std::string_view app) {
  std::string out(trim_unicode_space(app));
  // Only the bytes A to Z change, so multi-byte UTF-8 characters pass through intact: "Editor.EXE"
  // becomes "editor.exe".
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Checks the form only, digits around two dashes as in 2024-05-02; month and day ranges are not
// looked at.
bool day_shaped(std::string_view d) {
  // The length test comes first because the indexing after it needs ten characters.
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  return true;
}

}  // namespace

AppResult<std::optional<MeetingNotesView>> meeting_notes_answer(const store::Connection& db, std::int64_t meeting_id) {
  auto row = store::get_meeting_notes(db, meeting_id);
  if (!row) return std::unexpected(desktop::AppError(row.error()).within("the meeting's notes could not be read"));
  // No row is a normal answer, an empty optional, and is kept apart from a failed read.
  if (!*row) return std::optional<MeetingNotesView>{};
  const auto& r = **row;
  MeetingNotesView v;
  // JSON that does not deserialize raises no error here; it leaves v.notes empty, which the ready
  // check below relies on.
  if (r.json)
    if (auto n = llm::deserialize_notes(*r.json)) v.notes = std::move(*n);
  v.state = std::string(store::meeting_job_state_text(r.state));
  v.error = r.error;
  // A ready job must come with notes. A row marked ready whose JSON is absent or unreadable is
  // shown as failed, with its stored error replaced; only the view changes, not the row.
  if (r.state == store::MeetingJobState::ready && !v.notes) {
    v.state = "failed";
    v.error = "These notes were written by an older version of Kivo. Generate them again.";
  }
  v.trigger = r.trigger;
  v.model_version = r.model_version;
  v.prompt_version = r.prompt_version;
  v.generated_at = r.generated_at;
  v.source = r.source;
  return v;
}

AppResult<std::optional<MeetingPolishView>> meeting_polish_answer(const store::Connection& db,
                                                                 std::int64_t meeting_id) {
  auto row = store::get_meeting_polish(db, meeting_id);
  if (!row) return std::unexpected(desktop::AppError(row.error()).within("the readable transcript could not be read"));
  if (!*row) return std::optional<MeetingPolishView>{};
  // Counted only once a job row is known to exist, so a meeting without a job is answered without
  // this second read.
  auto counts = store::meeting_polish_progress(db, meeting_id);
  if (!counts)
    return std::unexpected(desktop::AppError(counts.error()).within("the readable transcript could not be read"));
  const auto& r = **row;
  MeetingPolishView v;
  v.state = std::string(store::meeting_job_state_text(r.state));
  v.trigger = r.trigger;
  v.model_version = r.model_version;
  v.prompt_version = r.prompt_version;
  v.generated_at = r.generated_at;
  v.error = r.error;
  v.lines_total = counts->segments;
  v.lines_done = counts->cleaned;
  v.lines_changed = counts->changed;
  v.lines_kept = counts->kept;
  return v;
}

AppResult<store::UsageInsights> compute_usage_insights(const store::Connection& db, const std::vector<AppCategory>& overrides,
                                              const Retention& retention) {
  auto fail = [](const store::StoreError& e) { return std::unexpected(desktop::AppError(e)); };
  auto totals = store::usage_totals(db);
  if (!totals) return fail(totals.error());
  auto streaks = store::day_streaks(db);
  if (!streaks) return fail(streaks.error());
  auto days = store::list_insight_days(db, 371);
  if (!days) return fail(days.error());
  auto apps = store::usage_by_app(db);
  if (!apps) return fail(apps.error());

  // Fixes the order in which categories are listed, independent of the enum's own values. A new
  // kind needs a place here, or its sums never reach the answer.
  constexpr std::array kOrder = {AppCategoryKind::code,    AppCategoryKind::ai_chat, AppCategoryKind::terminal,
                                 AppCategoryKind::chat,    AppCategoryKind::mail,    AppCategoryKind::docs,
                                 AppCategoryKind::browser, AppCategoryKind::other,   AppCategoryKind::unidentified};
  // Dictations and words per category, indexed by the enum value, so each value must stay below 9.
  // Starting from zero lets categories without any application still be listed, with 0 and 0.
  std::array<std::pair<std::int64_t, std::int64_t>, 9> sums{};
  store::UsageInsights u;
  for (const auto& a : *apps) {
    const auto kind =
        classify_app_category(a.target_app ? std::optional<std::string_view>(*a.target_app) : std::nullopt, overrides);
    auto& s = sums[static_cast<std::size_t>(kind)];
    s.first += a.dictations;
    s.second += a.words;
    // Summed from the per-application rows, separately from the overall totals copied in below.
    u.stored_dictations += a.dictations;
    u.stored_words += a.words;
    bool overridden = false;
    if (a.target_app) {
      const auto key = app_key(*a.target_app);
      // o.app is compared as it stands, so an override matches only if stored in app_key form. The
      // flag says that an override exists, not that it changed the category.
      overridden = std::any_of(overrides.begin(), overrides.end(), [&](const AppCategory& o) { return o.app == key; });
    }
    u.apps.push_back({a.target_app, std::string(enum_text(kind)), overridden, a.dictations, a.words});
  }
  u.dictations = totals->dictations;
  u.words = totals->words;
  u.wpm = totals->wpm;  // a number that is not finite is written as null
  u.wpm_trailing_30d = totals->wpm_trailing_30d;
  u.active_days = totals->active_days;
  u.first_day = totals->first_day;
  u.day_streak = streaks->current;
  u.longest_streak = streaks->longest;
  for (const auto& d : *days) u.calendar.push_back({d.day, d.dictations, d.words});
  // Two code applications with 3 dictations of 40 words and 2 of 10 give one code entry of 5 and
  // 50.
  for (auto kind : kOrder) {
    const auto& s = sums[static_cast<std::size_t>(kind)];
    u.categories.push_back({std::string(enum_text(kind)), s.first, s.second});
  }
  u.retention = format_retention(retention);
  return u;
}

// A category sets or replaces the application's override, and no category removes it. Only the
// list is edited; the result tells the caller whether it changed.
bool apply_app_category(std::vector<AppCategory>& overrides, std::string_view app,
                        const std::optional<std::string>& category) {
  const auto key = app_key(app);
  // A blank name has no key and must not become an override.
  if (key.empty()) return false;
  auto it = std::find_if(overrides.begin(), overrides.end(), [&](const AppCategory& o) { return o.app == key; });
  if (it != overrides.end()) {
    if (!category) {
      overrides.erase(it);
      return true;
    }
    const auto kind = parse_app_category(*category);
    // Setting the kind already held counts as no change.
    if (it->category == kind) return false;
    it->category = kind;
    return true;
  }
  // Removing an override that is not there leaves the list as it was.
  if (!category) return false;
  overrides.push_back({key, parse_app_category(*category)});
  return true;
}

AppResult<MeetingInsights> meeting_insights_answer(const store::StoreHandle& store, const std::optional<std::string>& from,
                                               const std::optional<std::string>& to_arg) {
  // Held until the return, so all reads below run under one lock.
  auto db = store.lock();
  auto fail = [](const store::StoreError& e) {
    return std::unexpected(desktop::AppError(e).within("your meetings could not be read"));
  };
  std::string to;
  if (to_arg) {
    to = *to_arg;
  } else {
    auto today = store::local_today(*db);
    if (!today) return fail(today.error());
    to = *today;
  }
  if (from && !day_shaped(*from)) return desktop::app_error("the start date is not a calendar day");
  // In year-month-day form text order is date order: "2024-05-02" is greater than "2024-04-30".
  // Equal days pass, giving a one-day period.
  if (from && *from > to) return desktop::app_error("the start date is after the end date");
  if (!day_shaped(to)) return desktop::app_error("the end date is not a calendar day");

  auto previous = store::previous_period_range(*db, from, to);
  if (!previous) return fail(previous.error());
  MeetingInsights out;
  // Without an earlier period all three previous fields stay empty, which differs from a period
  // whose totals are zero.
  if (*previous) {
    auto t = store::meeting_period_totals(*db, (*previous)->first, (*previous)->second);
    if (!t) return fail(t.error());
    out.previous = *t;
    out.previous_from = (*previous)->first;
    out.previous_to = (*previous)->second;
  }
  auto totals = store::meeting_period_totals(*db, from, to);
  if (!totals) return fail(totals.error());
  auto days = store::meeting_time_by_day(*db, from, to);
  if (!days) return fail(days.error());
  auto attendees = store::meeting_top_attendees(*db, from, to, 8);
  if (!attendees) return fail(attendees.error());
  auto apps = store::meeting_time_by_app(*db, from, to);
  if (!apps) return fail(apps.error());
  auto items = store::meeting_action_items_you(*db, from, to, 50);
  if (!items) return fail(items.error());
  auto topics = store::meeting_top_topics(*db, from, to, 12);
  if (!topics) return fail(topics.error());
  auto meetings = store::meeting_rows_in_period(*db, from, to, 200);
  if (!meetings) return fail(meetings.error());

  out.from = from;
  // The resolved day, so a caller who gave no end date learns which day was used.
  out.to = to;
  out.totals = *totals;
  out.days = std::move(*days);
  out.attendees = std::move(*attendees);
  out.apps = std::move(*apps);
  out.action_items = std::move(*items);
  out.topics = std::move(*topics);
  out.meetings = std::move(*meetings);
  return out;
}

}  // namespace kivo::notes
