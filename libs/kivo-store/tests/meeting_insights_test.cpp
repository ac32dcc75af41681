/*
 * Seeds meetings, segments and notes documents in a fresh database and compares the insights
 * queries with figures worked out by hand from those rows. The dates passed to the queries are
 * local days while the stored starts are UTC, so the fixture pins the zone before a query runs.
 * Several assertions draw on the same seeded meetings, so changing one seed shifts the figures in
 * more than one place.
 */
#include "kivo/store/meeting_insights.hpp"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "kivo/store/meeting_jobs.hpp"
#include "kivo/store/meetings.hpp"

#include "test_support.hpp"

using namespace kivo::store;
using kivo::store::testing::fresh_db;

namespace {

// The machine's zone fixed at five hours behind UTC for the test, put back afterwards.
class FixedZone : public ::testing::Test {
 protected:
  // EST5 names no daylight time, so the offset stays five hours over the March and April dates
  // below.
  void SetUp() override {
    // Copied into a string before setenv, which may invalidate what getenv points to. An unset TZ
    // leaves saved_ empty, so it can be told from one set to "".
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "EST5", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> saved_;
};

struct Seg {
  const char* speaker;
  std::int64_t start, end;
  const char* text;
};

// Writes the meeting in stages, since NewMeeting carries no start time here: the row, its
// segments, then the remaining columns by SQL. With finished false the duration is ignored and the
// state stays as the insert left it.
std::int64_t meeting(const Connection& db, const char* started_utc, std::int64_t duration, std::vector<Seg> segs,
                     std::optional<std::string> attendees = {}, std::optional<std::string> app = {},
                     bool finished = true) {
  auto id = insert_meeting(db, NewMeeting{"m", "", "", {}, {}, {}, {}, app, false}).value();
  // The speaker's first letter picks the channel: "you" goes to mic, anything else to system.
  for (auto& s : segs)
    EXPECT_TRUE(
        insert_meeting_segment(db, id, {s.speaker[0] == 'y' ? "mic" : "system", s.speaker, s.text, s.start, s.end}));
  if (finished) {
    EXPECT_TRUE(db.execute("UPDATE meetings SET state = 'finished', duration_ms = ?2 WHERE id = ?1", {id, duration}));
  }
  EXPECT_TRUE(
      db.execute("UPDATE meetings SET started_at = ?2, attendees = ?3 WHERE id = ?1", {id, started_utc, attendees}));
  return id;
}

// ASSERT_TRUE needs a void function and returns only from this helper, so the calling test carries
// on after a failure here.
void ready_notes(const Connection& db, std::int64_t id, const std::string& json) {
  ASSERT_TRUE(queue_meeting_notes_job(db, id, "auto"));
  ASSERT_TRUE(complete_meeting_notes_job(db, id, json, "m", "1", "spoken"));
}

}  // namespace

TEST_F(FixedZone, PeriodsFollowLocalDaysAndPreviousRanges) {
  auto db = fresh_db();
  // Both ends count: 1 to 31 March is 31 days, and the 31 days before it run from 30 January to 29
  // February in a leap year.
  EXPECT_EQ(previous_period_range(db, std::string("2024-03-01"), "2024-03-31").value(),
            (std::pair<std::string, std::string>{"2024-01-30", "2024-02-29"}));
  EXPECT_EQ(previous_period_range(db, std::string("2024-03-01"), "2024-03-01").value(),
            (std::pair<std::string, std::string>{"2024-02-29", "2024-02-29"}));
  // An open start or a malformed date is a successful call holding no range, not an error.
  EXPECT_FALSE(previous_period_range(db, std::nullopt, "2024-03-01").value());
  EXPECT_FALSE(previous_period_range(db, std::string("2024/03/01"), "2024-03-01").value());

  // 03:30 UTC on the 2nd is 22:30 on the 1st here: the meeting belongs to the 1st.
  meeting(db, "2024-03-02 03:30:00", 600000, {{"you", 0, 4000, "a b"}, {"you", 5000, 4500, "c"}},
          std::string("Ann, Bob"), std::string("Zoom"));
  const auto failed = meeting(db, "2024-03-02 15:00:00", 0, {{"them", 0, 95000, "d e f"}}, std::string(" Ann "));
  ASSERT_TRUE(db.execute("UPDATE meetings SET state = 'failed' WHERE id = ?1", {failed}));
  meeting(db, "2024-03-02 16:00:00", 0, {}, {}, {}, /*finished=*/false);  // still recording: in no figure
  // Finished with neither duration nor segments: it counts as a meeting of length 0.
  const auto bare = meeting(db, "2024-03-03 16:00:00", 0, {});

  auto first = meeting_time_by_day(db, std::string("2024-03-01"), "2024-03-01").value();
  EXPECT_EQ(first, (std::vector<DayTotal>{{"2024-03-01", 1, 600000}}));
  auto totals = meeting_period_totals(db, std::nullopt, "2024-03-31").value();
  EXPECT_EQ(totals.meetings, 3);
  // The second meeting has a stored duration of 0, so its length is taken from its segment, which
  // ends at 95000.
  EXPECT_EQ(totals.length_ms, 600000 + 95000 + 0);
  // The segment from 5000 to 4500 adds no time, where plain subtraction would give 3500. Its word
  // still counts below.
  EXPECT_EQ(totals.you_ms, 4000);
  EXPECT_EQ(totals.them_ms, 95000);
  EXPECT_EQ(totals.words_you, 3);
  EXPECT_EQ(totals.words_them, 3);
  EXPECT_EQ(totals.busiest_weekday, 0);  // Friday, Saturday and Sunday once each: the lowest number wins
  (void)bare;

  auto attendees = meeting_top_attendees(db, std::nullopt, "2024-03-31", 8).value();
  // " Ann " is trimmed and joins "Ann", and each attendee gets a meeting's full length: 600000 +
  // 95000 = 695000.
  EXPECT_EQ(attendees, (std::vector<AttendeeTotal>{{"Ann", 2, 695000}, {"Bob", 1, 600000}}));
  auto apps = meeting_time_by_app(db, std::nullopt, "2024-03-31").value();
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0], (AppTotal{std::string("Zoom"), 1, 600000}));
  // The failed and the bare meeting name no app and share one entry.
  EXPECT_EQ(apps[1], (AppTotal{std::nullopt, 2, 95000}));

  auto none = meeting_period_totals(db, std::string("2025-01-01"), "2025-01-31").value();
  EXPECT_EQ(none, MeetingTotals{});
  EXPECT_TRUE(meeting_rows_in_period(db, std::string("2025-01-01"), "2025-01-31", 200).value().empty());
}

TEST_F(FixedZone, NotesFiguresTopicsAndActionItems) {
  auto db = fresh_db();
  const auto a = meeting(db, "2024-04-01 15:00:00", 1000, {});
  const auto b = meeting(db, "2024-04-02 15:00:00", 1000, {});
  const auto c = meeting(db, "2024-04-03 15:00:00", 1000, {});
  const auto d = meeting(db, "2024-04-04 15:00:00", 1000, {});
  ready_notes(
      db, a,
      R"({"summary":"","topics":["Budget","Hiring"],"decisions":[],"action_items":[{"owner":"you","task":"Send the deck","due":"Friday"},{"owner":"them","task":"Review","due":null}],"open_questions":["When?"],"follow_ups":[]})");
  ready_notes(
      db, b,
      R"({"summary":"","topics":["budget ",3],"decisions":[],"action_items":[{"owner":"you","task":"Book room","due":null}],"open_questions":[],"follow_ups":[]})");
  ready_notes(
      db, c,
      R"({"summary":"","topics":["BUDGET"],"decisions":[],"action_items":[],"open_questions":["a","b"],"follow_ups":[]})");
  ASSERT_TRUE(queue_meeting_notes_job(db, d, "auto"));
  ASSERT_TRUE(complete_meeting_notes_job(db, d, "not json", "m", "1", "spoken"));

  auto t = meeting_period_totals(db, std::nullopt, "2024-04-30").value();
  // Two in a, one in b, none in c; the next figure leaves out the one owned by "them".
  EXPECT_EQ(t.action_items, 3);
  EXPECT_EQ(t.action_items_you, 2);
  EXPECT_EQ(t.open_questions, 3);
  EXPECT_EQ(t.notes_ready, 3);  // the malformed document is left out

  auto topics = meeting_top_topics(db, std::nullopt, "2024-04-30", 12).value();
  ASSERT_EQ(topics.size(), 2u);
  // "Budget", "budget " and "BUDGET" count as one topic, shown in the spelling of c, the latest of
  // the three. The number 3 in b's list yields no topic.
  EXPECT_EQ(topics[0], (TopicCount{"BUDGET", 3}));
  EXPECT_EQ(topics[1], (TopicCount{"Hiring", 1}));
  // A limit of 0 still returns one topic.
  EXPECT_EQ(meeting_top_topics(db, std::nullopt, "2024-04-30", 0).value().size(), 1u);

  auto items = meeting_action_items_you(db, std::nullopt, "2024-04-30", 50).value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].meeting_id, b);  // newest meeting first
  EXPECT_EQ(items[0].task, "Book room");
  EXPECT_FALSE(items[0].due);
  EXPECT_EQ(items[1].due, "Friday");

  auto rows = meeting_rows_in_period(db, std::nullopt, "2024-04-30", 200).value();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].id, d);
  EXPECT_TRUE(rows[0].notes_ready);  // the state is ready even though the document is unreadable
  EXPECT_EQ(rows[0].action_items, 0);
  // The row counts items of both owners, unlike the list above.
  EXPECT_EQ(rows[3].action_items, 2);
}
