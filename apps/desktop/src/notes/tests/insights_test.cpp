// The store-reading answers: stored notes, the readable-transcript state, usage and meeting insights.
#include "notes/insights.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/store/history.hpp"
#include "kivo/store/meeting_jobs.hpp"

#include "notes_support.hpp"

using namespace kivo;
using namespace kivo::notes;
using Json = nlohmann::ordered_json;

namespace {
// The answer's JSON text as the command writes it from the record's field list.
template <class T>
AppResult<std::string> text(const AppResult<T>& r) {
  // An answer that failed keeps its own error, so a test can check the message as well as the
  // JSON.
  if (!r) return std::unexpected(r.error());
  JsonWriter w;
  write_field_value(w, *r);
  return std::move(w).finish().value();
}
}  // namespace

// One meeting is taken through no job, queued, finished with unreadable notes and finished with
// good ones, and each step builds on the row the step before it left. The table renames break the
// store for whatever runs after them, so they stay at the end, with the polish table first because
// the notes are not read again until the second rename.
TEST(NotesAnswers, MeetingNotesAndPolishState) {
  notes::testing::Fixture f;
  const auto m = f.meeting({{"you", "a"}, {"them", "b"}});
  auto db = f.store.lock();
  EXPECT_EQ(text(meeting_notes_answer(*db, m)).value(), "null");
  EXPECT_EQ(text(meeting_polish_answer(*db, m)).value(), "null");
  // A meeting id that was never inserted answers null as well, not an error.
  EXPECT_EQ(text(meeting_polish_answer(*db, 999)).value(), "null");

  ASSERT_TRUE(store::queue_meeting_notes_job(*db, m, "manual"));
  // The whole text is compared, so the order of the fields and the explicit nulls are part of what
  // is checked.
  EXPECT_EQ(
      text(meeting_notes_answer(*db, m)).value(),
      R"({"state":"queued","trigger":"manual","model_version":"","prompt_version":"","generated_at":null,"notes":null,"error":null,"source":"spoken"})");
  // The empty third argument stands where the serialized notes go. The job is completed in the
  // store, yet the answer reads as failed because that text holds no notes; the model, source and
  // time of the row are still reported.
  ASSERT_TRUE(store::complete_meeting_notes_job(*db, m, "", "old", "0", "readable"));
  auto stale = Json::parse(text(meeting_notes_answer(*db, m)).value());
  EXPECT_EQ(stale["state"], "failed");
  EXPECT_EQ(stale["error"], "These notes were written by an older version of Kivo. Generate them again.");
  EXPECT_TRUE(stale["notes"].is_null());
  EXPECT_EQ(stale["model_version"], "old");
  EXPECT_EQ(stale["source"], "readable");
  EXPECT_FALSE(stale["generated_at"].is_null());
  llm::Notes n;
  n.summary = "ok";
  // Completing again without queueing replaces the unreadable result, and the same meeting now
  // answers ready.
  ASSERT_TRUE(store::complete_meeting_notes_job(*db, m, llm::serialize_meeting_notes(n), "m", "1", "spoken"));
  auto ready = Json::parse(text(meeting_notes_answer(*db, m)).value());
  EXPECT_EQ(ready["state"], "ready");
  EXPECT_EQ(ready["notes"]["summary"], "ok");

  ASSERT_TRUE(store::queue_meeting_polish_job(*db, m, "auto"));
  // The total of 2 comes from the meeting's two lines; no line has been polished yet, so the other
  // counts are 0.
  EXPECT_EQ(
      text(meeting_polish_answer(*db, m)).value(),
      R"({"state":"queued","trigger":"auto","model_version":"","prompt_version":"","generated_at":null,"error":null,"lines_total":2,"lines_done":0,"lines_changed":0,"lines_kept":0})");
  // A store that fails is an error, not "no job" or zero lines.
  ASSERT_TRUE(db->execute_batch("ALTER TABLE meeting_segment_clean RENAME TO gone"));
  auto broken = meeting_polish_answer(*db, m);
  ASSERT_FALSE(broken);
  // Only the start of the message is compared, since the rest is the database's own wording.
  EXPECT_TRUE(broken.error().message().starts_with("the readable transcript could not be read: database: "))
      << broken.error();
  // Likewise for the notes: a failed read is not "no notes yet".
  ASSERT_TRUE(db->execute_batch("ALTER TABLE meeting_notes RENAME TO notes_gone"));
  auto unread = meeting_notes_answer(*db, m);
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().message().starts_with("the meeting's notes could not be read: database: "))
      << unread.error();
}

// The same store is read empty and then with three dictations, one of them deleted; the category
// edits at the end work on a plain list and need no store. The inner block lets go of the first
// database lock before the second is taken.
TEST(UsageInsights, CategoriesOverridesAndTheEdit) {
  notes::testing::Fixture f;
  std::vector<AppCategory> overrides{{"slack.exe", AppCategoryKind::docs}};
  {
    auto db = f.store.lock();
    auto empty = Json::parse(text(compute_usage_insights(*db, overrides, Retention::never_keep())).value());
    EXPECT_EQ(empty["dictations"], 0);
    // With nothing dictated, the counts are 0 but the speed and first day are null, and all nine
    // categories are still listed.
    EXPECT_TRUE(empty["wpm"].is_null());
    EXPECT_TRUE(empty["first_day"].is_null());
    EXPECT_EQ(empty["categories"].size(), 9u);
    EXPECT_EQ(empty["categories"][0]["category"], "code");
    EXPECT_EQ(empty["categories"][8]["category"], "unidentified");
    EXPECT_TRUE(empty["apps"].empty());
    EXPECT_EQ(empty["retention"], "never");

    // The app name has spaces and capitals on purpose: it must still match the override for
    // "slack.exe".
    ASSERT_TRUE(store::insert_history_entry(*db, {"one two three", " Slack.EXE ", 1000, {}}));
    ASSERT_TRUE(store::insert_history_entry(*db, {"four", std::nullopt, std::nullopt, {}}));
    auto gone = store::insert_history_entry(*db, {"five six", "code.exe", 0, {}}).value();
    ASSERT_TRUE(store::remove_history_entry(*db, gone.id));
  }
  auto db = f.store.lock();
  auto j = Json::parse(text(compute_usage_insights(*db, overrides, Retention::for_days(30))).value());
  EXPECT_EQ(j["dictations"], 3);  // the rollup keeps the deleted dictation
  EXPECT_EQ(j["stored_dictations"], 2);
  EXPECT_EQ(j["stored_words"], 4);
  // Only the entry with a real duration counts: 3 words in 1000 ms is 3 * 60 = 180 a minute.
  // Adding the word that has no duration would give 240.
  EXPECT_DOUBLE_EQ(j["wpm"].get<double>(), 180.0);
  EXPECT_EQ(j["retention"], "30d");
  // The deleted dictation's code.exe is missing here, although the dictation still counts in the
  // total of 3.
  ASSERT_EQ(j["apps"].size(), 2u);
  EXPECT_EQ(j["apps"][0]["category"], "docs");
  EXPECT_EQ(j["apps"][0]["overridden"], true);
  EXPECT_TRUE(j["apps"][1]["app"].is_null());
  EXPECT_EQ(j["apps"][1]["category"], "unidentified");
  EXPECT_EQ(j["apps"][1]["overridden"], false);
  EXPECT_EQ(j["categories"][5], (Json{{"category", "docs"}, {"dictations", 1}, {"words", 3}}));

  std::vector<AppCategory> list;
  // The result tells whether the list changed. The name is trimmed and lowercased before it is
  // stored, so the later calls find the same entry in any spelling.
  EXPECT_TRUE(apply_app_category(list, "  Code.exe ", std::string("chat")));
  EXPECT_EQ(list, (std::vector<AppCategory>{{"code.exe", AppCategoryKind::chat}}));
  EXPECT_FALSE(apply_app_category(list, "code.exe", std::string("chat")));
  // A category that is not known is stored as other instead of being refused.
  EXPECT_TRUE(apply_app_category(list, "code.exe", std::string("games")));
  EXPECT_EQ(list[0].category, AppCategoryKind::other);
  // No category takes the override away.
  EXPECT_TRUE(apply_app_category(list, "CODE.EXE", std::nullopt));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(apply_app_category(list, " \t", std::string("chat")));
  EXPECT_FALSE(apply_app_category(list, "x.exe", std::nullopt));
}

TEST(MeetingInsightsAnswer, DateChecksAndShape) {
  notes::testing::Fixture f;
  struct Case {
    std::optional<std::string> from, to;
    const char* error;
  };
  // The rows fix the order of the checks: the start date's form, then start against end, then the
  // end date's form. In the fourth row the end is malformed too, but the order error wins; in the
  // third, "2024-" sorts before "2024/" as text, so the check of the end is reached. The last row
  // has no end date and is measured against today.
  const Case cases[] = {
      {std::string("2024/03/01"), std::string("2024-03-31"), "the start date is not a calendar day"},
      {std::string("2024-04-02"), std::string("2024-04-01"), "the start date is after the end date"},
      {std::string("2024-03-01"), std::string("2024/4/1"), "the end date is not a calendar day"},
      {std::string("2025-01-01"), std::string("2024/4/1"), "the start date is after the end date"},
      {std::string("2999-01-01"), std::nullopt, "the start date is after the end date"},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_insights_answer(f.store, c.from, c.to).error(), c.error);

  // Without a start there is no period of equal length to compare with, so the previous fields are
  // null; the end is still filled in as a ten-character day.
  auto none = Json::parse(text(meeting_insights_answer(f.store, std::nullopt, std::nullopt)).value());
  EXPECT_TRUE(none["from"].is_null());
  EXPECT_EQ(none["to"].get<std::string>().size(), 10u);
  EXPECT_TRUE(none["previous"].is_null());
  EXPECT_TRUE(none["previous_from"].is_null());
  EXPECT_TRUE(none["totals"]["busiest_weekday"].is_null());

  f.meeting({{"you", "hello"}});
  auto month =
      Json::parse(text(meeting_insights_answer(f.store, std::string("2024-03-01"), std::string("2024-03-31"))).value());
  // The previous period has the same length and ends the day before the start: March has 31 days,
  // and 29 of February 2024 plus January 30 and 31 make 31.
  EXPECT_EQ(month["previous_from"], "2024-01-30");
  EXPECT_EQ(month["previous_to"], "2024-02-29");
  EXPECT_EQ(month["previous"]["meetings"], 0);
  std::vector<std::string> keys;
  for (auto& [k, v] : month.items()) keys.push_back(k);
  // The parsed JSON keeps the order of its keys, so this checks their order as well as their
  // names.
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "to", "previous_from", "previous_to", "totals", "previous", "days",
                                            "attendees", "apps", "action_items", "topics", "meetings"}));
  auto all = Json::parse(text(meeting_insights_answer(f.store, std::nullopt, std::nullopt)).value());
  EXPECT_EQ(all["totals"]["meetings"], 1);
  EXPECT_EQ(all["meetings"][0]["words"], 1);
}
