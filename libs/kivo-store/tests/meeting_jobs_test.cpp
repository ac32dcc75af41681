/*
 * Takes the notes and polish jobs of a meeting through queuing, starting, completing, failing,
 * cancelling and the sweep, checking what each step writes and what it clears. The two kinds share
 * their states but differ on requeue: notes lose their earlier result, while polish keeps its
 * versions and the readable lines. Job rows hang from the meeting and readable lines from its
 * segments, so deleting a meeting removes both. Some steps also mark graph chunks as superseded,
 * which the last test follows through direct SQL.
 */
#include "kivo/store/meeting_jobs.hpp"

#include <gtest/gtest.h>

#include "kivo/store/meetings.hpp"

#include "test_support.hpp"

using namespace kivo::store;
using kivo::store::testing::fresh_db;

namespace {

// Segments start a second apart in insertion order, so the one at index n reads "line n". Zero
// segments is allowed and gives a finished meeting with nothing to polish.
std::int64_t finished_meeting(const Connection& db, int segments) {
  auto id = insert_meeting(db, NewMeeting{"m", "", "", {}, {}, {}, {}, {}, false}).value();
  for (int i = 0; i < segments; ++i)
    EXPECT_TRUE(insert_meeting_segment(db, id, {"mic", "you", "line " + std::to_string(i), i * 1000, i * 1000 + 900}));
  EXPECT_TRUE(mark_meeting_finished(db, id, 60000));
  return id;
}

std::vector<std::int64_t> segment_ids(const Connection& db, std::int64_t meeting) {
  std::vector<std::int64_t> out;
  // Held in a variable because, before C++23, a range-for directly over the call could outlive the
  // temporary result it reads from.
  const auto segments = list_meeting_segments(db, meeting).value();
  for (const auto& s : segments) out.push_back(s.id);
  return out;
}

}  // namespace

TEST(MeetingNotesTable, RowMovesThroughItsStatesAndQueueResetsIt) {
  auto db = fresh_db();
  const auto m = finished_meeting(db, 1);
  // A meeting without a job reads as success with no row, not as an error.
  EXPECT_FALSE(get_meeting_notes(db, m).value());

  ASSERT_TRUE(queue_meeting_notes_job(db, m, "auto"));
  ASSERT_TRUE(queue_meeting_notes_job(db, m, "manual"));  // one row; the second trigger wins
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM meeting_notes").value(), 1);
  auto queued = get_meeting_notes(db, m).value().value();
  EXPECT_EQ(queued.state, MeetingJobState::queued);
  EXPECT_EQ(queued.trigger, "manual");
  // Queuing sets the source to "spoken"; completing replaces it with the one it is given.
  EXPECT_EQ(queued.source, "spoken");

  ASSERT_TRUE(start_meeting_notes_job(db, m));
  ASSERT_TRUE(complete_meeting_notes_job(db, m, "{\"summary\":\"\"}", "fixture", "1", "readable"));
  auto ready = get_meeting_notes(db, m).value().value();
  EXPECT_EQ(ready.state, MeetingJobState::ready);
  EXPECT_EQ(ready.json, "{\"summary\":\"\"}");
  EXPECT_EQ(ready.model_version, "fixture");
  EXPECT_EQ(ready.source, "readable");
  EXPECT_TRUE(ready.generated_at);

  // Queuing over ready notes empties everything again.
  ASSERT_TRUE(queue_meeting_notes_job(db, m, "auto"));
  auto again = get_meeting_notes(db, m).value().value();
  EXPECT_EQ(again.state, MeetingJobState::queued);
  // The versions are plain strings and go back to empty, while the time, the JSON and the error
  // are optional and lose their value.
  EXPECT_EQ(again.model_version, "");
  EXPECT_EQ(again.prompt_version, "");
  EXPECT_FALSE(again.generated_at);
  EXPECT_FALSE(again.json);
  EXPECT_FALSE(again.error);
  EXPECT_EQ(again.source, "spoken");

  // Failing works straight from queued, with no start before it.
  ASSERT_TRUE(fail_meeting_notes_job(db, m, "the notes model is not installed"));
  EXPECT_EQ(get_meeting_notes(db, m).value()->error, "the notes model is not installed");
  // A failed job can be started without being queued again, and starting clears the old error.
  ASSERT_TRUE(start_meeting_notes_job(db, m));
  EXPECT_FALSE(get_meeting_notes(db, m).value()->error);

  // An unknown state text reads as failed; deleting the meeting deletes the row.
  ASSERT_TRUE(db.execute("UPDATE meeting_notes SET state = 'weird'"));
  EXPECT_EQ(get_meeting_notes(db, m).value()->state, MeetingJobState::failed);
  ASSERT_TRUE(delete_meeting_record(db, m));
  EXPECT_FALSE(get_meeting_notes(db, m).value());
  // No meeting: the foreign key refuses the row.
  EXPECT_FALSE(queue_meeting_notes_job(db, 999, "manual"));
}

TEST(MeetingNotesTable, ReadyListAndLaunchSweep) {
  auto db = fresh_db();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(finished_meeting(db, 1));
  for (auto id : ids) ASSERT_TRUE(queue_meeting_notes_job(db, id, "auto"));
  // Completing needs no start first. After these steps 0 and 3 are ready, 1 is running, 2 is
  // queued and 4 is cancelled.
  ASSERT_TRUE(complete_meeting_notes_job(db, ids[0], "{}", "m", "1", "spoken"));
  ASSERT_TRUE(complete_meeting_notes_job(db, ids[3], "{\"a\":1}", "m", "1", "spoken"));
  ASSERT_TRUE(start_meeting_notes_job(db, ids[1]));
  ASSERT_TRUE(cancel_meeting_notes_job(db, ids[4]));
  auto ready = list_ready_meeting_notes(db).value();
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[0].first, ids[3]);  // newest meeting first
  EXPECT_EQ(ready[1].first, ids[0]);
  // ids[1] running and ids[2] queued are swept.
  EXPECT_EQ(sweep_unfinished_notes_jobs(db).value(), 2);
  // Swept rows become cancelled, which the sweep passes over, so a second run finds nothing. That
  // is also why ids[4] was not counted.
  EXPECT_EQ(sweep_unfinished_notes_jobs(db).value(), 0);
  EXPECT_EQ(get_meeting_notes(db, ids[1]).value()->state, MeetingJobState::cancelled);
}

TEST(MeetingPolishTables, CountsClearAndRequeueKeepLines) {
  auto db = fresh_db();
  const auto m = finished_meeting(db, 5);
  const auto other = finished_meeting(db, 2);
  const auto empty = finished_meeting(db, 0);
  // In order: segments, segments with a line, and of those the changed and the kept ones. A
  // meeting without segments gives zeros.
  EXPECT_EQ(meeting_polish_progress(db, m).value(), (PolishCounts{5, 0, 0, 0}));
  EXPECT_EQ(meeting_polish_progress(db, empty).value(), (PolishCounts{0, 0, 0, 0}));

  auto seg = segment_ids(db, m);
  ASSERT_OK(upsert_segment_clean_rows(db, {{seg[0], "Line zero.", true, std::nullopt},
                                           {seg[1], "Line one.", true, std::nullopt},
                                           {seg[2], "line 2", false, std::string("already_clean")}}));
  auto oseg = segment_ids(db, other);
  ASSERT_TRUE(upsert_segment_clean_rows(db, {{oseg[0], "Other.", true, std::nullopt}}));
  // Three of five segments have lines: two changed, one kept with the code "already_clean". The
  // other meeting's line is not counted.
  EXPECT_EQ(meeting_polish_progress(db, m).value(), (PolishCounts{5, 3, 2, 1}));

  // A line for a segment that has one replaces it, kept code included.
  ASSERT_TRUE(upsert_segment_clean_rows(db, {{seg[2], "Line two.", true, std::nullopt}}));
  // Still three lines, but the replaced one moves from kept to changed.
  EXPECT_EQ(meeting_polish_progress(db, m).value(), (PolishCounts{5, 3, 3, 0}));
  auto segs = list_meeting_segments(db, m).value();
  EXPECT_EQ(segs[2].clean_text, "Line two.");
  EXPECT_FALSE(segs[2].clean_kept);

  // A batch whose third line names a missing segment writes nothing.
  EXPECT_FALSE(upsert_segment_clean_rows(
      db, {{seg[3], "x", true, std::nullopt}, {seg[4], "y", true, std::nullopt}, {999999, "z", true, std::nullopt}}));
  // The first two lines of the batch were valid, so a count still at 3 shows they were rolled back
  // with the third.
  EXPECT_EQ(meeting_polish_progress(db, m).value().cleaned, 3);
  // A transaction left open by the failure would swallow the writes that follow.
  EXPECT_FALSE(db.in_transaction());
  // An empty batch succeeds and changes nothing.
  ASSERT_TRUE(upsert_segment_clean_rows(db, {}));

  // Requeue after ready keeps the versions and the readable lines.
  ASSERT_TRUE(queue_meeting_polish_job(db, m, "manual"));
  ASSERT_TRUE(start_meeting_polish_job(db, m));
  ASSERT_TRUE(complete_meeting_polish_job(db, m, "fixture", "1"));
  ASSERT_TRUE(queue_meeting_polish_job(db, m, "auto"));
  auto row = get_meeting_polish(db, m).value().value();
  EXPECT_EQ(row.state, MeetingJobState::queued);
  EXPECT_EQ(row.trigger, "auto");
  EXPECT_EQ(row.model_version, "fixture");
  EXPECT_EQ(row.prompt_version, "1");
  // Only the time is cleared here, whereas requeued notes lose their versions too.
  EXPECT_FALSE(row.generated_at);
  EXPECT_EQ(meeting_polish_progress(db, m).value().cleaned, 3);

  // Clearing one meeting leaves the other's lines.
  EXPECT_EQ(clear_meeting_segment_clean(db, m).value(), 3);
  EXPECT_EQ(clear_meeting_segment_clean(db, empty).value(), 0);
  EXPECT_EQ(meeting_polish_progress(db, other).value().cleaned, 1);

  ASSERT_TRUE(fail_meeting_polish_job(db, m, "boom"));
  EXPECT_EQ(get_meeting_polish(db, m).value()->error, "boom");
  ASSERT_TRUE(queue_meeting_polish_job(db, other, "auto"));
  // Only the other meeting's job is still queued; m has failed, and the sweep leaves it alone.
  EXPECT_EQ(sweep_unfinished_polish_jobs(db).value(), 1);
  EXPECT_EQ(get_meeting_polish(db, other).value()->state, MeetingJobState::cancelled);

  // Deleting the meeting takes its job row and, through its segments, its lines.
  ASSERT_TRUE(delete_meeting_record(db, other));
  EXPECT_FALSE(get_meeting_polish(db, other).value());
  // The lines of m were cleared above, so an empty table shows that the other meeting's line went
  // with its segments.
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM meeting_segment_clean").value(), 0);
}

TEST(MeetingPolishTables, CompletingMarksTheMeetingsGraphChunksSuperseded) {
  auto db = fresh_db();
  const auto m = finished_meeting(db, 1);
  auto live_chunks = [&] {
    return db
        .query_int(
            "SELECT COUNT(*) FROM graph_chunks WHERE source_kind = 'meeting' AND source_id = ?1 AND "
            "superseded_at IS NULL",
            {m})
        .value();
  };
  ASSERT_TRUE(
      db.execute("INSERT INTO graph_chunks (source_kind, source_id, seq, text, text_hash) VALUES "
                 "('meeting', ?1, 0, 't', 'h')",
                 {m}));
  ASSERT_EQ(live_chunks(), 1);
  ASSERT_TRUE(queue_meeting_polish_job(db, m, "manual"));
  ASSERT_TRUE(complete_meeting_polish_job(db, m, "fixture", "1"));
  // The chunk row stays in the table; it leaves this count because superseded_at is now set.
  EXPECT_EQ(live_chunks(), 0);
  // Queuing notes over ready notes supersedes the notes' chunks; over a row without JSON it does not.
  ASSERT_TRUE(
      db.execute("INSERT INTO graph_chunks (source_kind, source_id, seq, text, text_hash) VALUES "
                 "('meeting_notes', ?1, 0, 't', 'h')",
                 {m}));
  auto live_notes = [&] {
    return db
        .query_int("SELECT COUNT(*) FROM graph_chunks WHERE source_kind = 'meeting_notes' AND superseded_at IS NULL")
        .value();
  };
  // This creates the notes row, which has no JSON yet, so the chunk stays live.
  ASSERT_TRUE(queue_meeting_notes_job(db, m, "manual"));
  EXPECT_EQ(live_notes(), 1);
  ASSERT_TRUE(complete_meeting_notes_job(db, m, "{}", "m", "1", "spoken"));
  // Clears the marks on both chunks, so the drop to 0 below can come only from the queuing. The
  // revived meeting chunk has another source_kind and is not in live_notes.
  ASSERT_TRUE(db.execute("UPDATE graph_chunks SET superseded_at = NULL"));
  ASSERT_TRUE(queue_meeting_notes_job(db, m, "manual"));
  EXPECT_EQ(live_notes(), 0);
}
