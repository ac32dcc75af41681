/*
 * Records the progress of two kinds of background work on a meeting, its notes and its polished
 * transcript, with one row per meeting in a table for each. Queueing creates the row or resets it,
 * starting marks it running, and completing, failing or cancelling ends it. The updates match on
 * the meeting id alone and do not test the state they replace, so the caller keeps that order.
 * Notes are stored in their job row, polished text in a table keyed by segment.
 */
#include "kivo/store/meeting_jobs.hpp"

#include <sqlite3.h>

#include "kivo/core/log.hpp"

namespace kivo::store {

namespace {

constexpr std::string_view kTarget = "kivo_store::meeting_jobs";

// Drops the count of changed rows, so an update for a meeting that was never queued changes
// nothing and still succeeds.
StoreResult<void> run(const Connection& db, std::string_view sql, Params params) {
  KIVO_TRY(db.execute(sql, params));
  return {};
}

// Reads by position, so the order must stay that of the column list in get_meeting_notes.
StoreResult<MeetingNotesRow> read_notes_row(const Statement& s) {
  MeetingNotesRow r;
  r.meeting_id = KIVO_TRY(s.get_int(0));
  r.state = parse_meeting_job_state(KIVO_TRY(s.get_text(1)));
  r.trigger = KIVO_TRY(s.get_text(2));
  r.model_version = KIVO_TRY(s.get_text(3));
  r.prompt_version = KIVO_TRY(s.get_text(4));
  r.requested_at = KIVO_TRY(s.get_text(5));
  r.generated_at = KIVO_TRY(s.get_opt_text(6));
  r.json = KIVO_TRY(s.get_opt_text(7));
  r.error = KIVO_TRY(s.get_opt_text(8));
  r.source = KIVO_TRY(s.get_text(9));
  return r;
}

// The polish table has no json column, so error sits at 7 here and not at 8 as in the notes row.
StoreResult<MeetingPolishRow> read_polish_row(const Statement& s) {
  MeetingPolishRow r;
  r.meeting_id = KIVO_TRY(s.get_int(0));
  r.state = parse_meeting_job_state(KIVO_TRY(s.get_text(1)));
  r.trigger = KIVO_TRY(s.get_text(2));
  r.model_version = KIVO_TRY(s.get_text(3));
  r.prompt_version = KIVO_TRY(s.get_text(4));
  r.requested_at = KIVO_TRY(s.get_text(5));
  r.generated_at = KIVO_TRY(s.get_opt_text(6));
  r.error = KIVO_TRY(s.get_opt_text(7));
  return r;
}

// Logs only when rows were changed, so a launch with nothing left over stays quiet.
StoreResult<std::int64_t> sweep(const Connection& db, std::string_view sql, std::string_view message) {
  const auto rows = KIVO_TRY(db.execute(sql));
  if (rows > 0) log::warn(message, {{"rows", rows}}, kTarget);
  return rows;
}

}  // namespace

// Text that matches no known state reads as failed, so such a row is taken for an ended job and
// not for one still waiting or at work.
MeetingJobState parse_meeting_job_state(std::string_view text) {
  if (text == "queued") return MeetingJobState::queued;
  if (text == "running") return MeetingJobState::running;
  if (text == "ready") return MeetingJobState::ready;
  if (text == "cancelled") return MeetingJobState::cancelled;
  return MeetingJobState::failed;
}

// The SQL statements below spell these same words out, so a changed word must change there, in the
// parser and in rows already stored.
std::string_view meeting_job_state_text(MeetingJobState state) {
  switch (state) {
    case MeetingJobState::queued:
      return "queued";
    case MeetingJobState::running:
      return "running";
    case MeetingJobState::ready:
      return "ready";
    case MeetingJobState::failed:
      return "failed";
    case MeetingJobState::cancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumerators. With no default case in the switch, compilers
  // can warn when a new state is left out.
  return "failed";
}

// ---- meeting_notes

StoreResult<void> queue_meeting_notes_job(const Connection& db, std::int64_t meeting_id, std::string_view trigger) {
  // A meeting queued again reuses its row, and the earlier notes are wiped at once, not when the
  // new ones arrive: until the job completes, the meeting is missing from
  // list_ready_meeting_notes, and a failed rerun does not bring the old notes back.
  return run(db,
             "INSERT INTO meeting_notes (meeting_id, state, trigger, requested_at) VALUES (?1, 'queued', ?2, "
             "datetime('now')) ON CONFLICT(meeting_id) DO UPDATE SET state = 'queued', trigger = excluded.trigger, "
             "requested_at = datetime('now'), model_version = '', prompt_version = '', generated_at = NULL, json = "
             "NULL, error = NULL, source = 'spoken'",
             {meeting_id, trigger});
}

StoreResult<void> start_meeting_notes_job(const Connection& db, std::int64_t meeting_id) {
  return run(db, "UPDATE meeting_notes SET state = 'running', error = NULL WHERE meeting_id = ?1", {meeting_id});
}

StoreResult<void> complete_meeting_notes_job(const Connection& db, std::int64_t meeting_id, std::string_view json,
                                             std::string_view model_version, std::string_view prompt_version,
                                             std::string_view source) {
  // State and JSON change in one statement, so no reader finds the row ready without its new
  // notes.
  return run(db,
             "UPDATE meeting_notes SET state = 'ready', json = ?2, model_version = ?3, prompt_version = ?4, source = "
             "?5, generated_at = datetime('now'), error = NULL WHERE meeting_id = ?1",
             {meeting_id, json, model_version, prompt_version, source});
}

StoreResult<void> fail_meeting_notes_job(const Connection& db, std::int64_t meeting_id, std::string_view error) {
  return run(db, "UPDATE meeting_notes SET state = 'failed', error = ?2 WHERE meeting_id = ?1", {meeting_id, error});
}

StoreResult<void> cancel_meeting_notes_job(const Connection& db, std::int64_t meeting_id) {
  return run(db, "UPDATE meeting_notes SET state = 'cancelled' WHERE meeting_id = ?1", {meeting_id});
}

// Cannot tell a job at work from one a previous run left behind, so it belongs at launch, before
// new jobs are queued; later it would mark live ones cancelled too.
StoreResult<std::int64_t> sweep_unfinished_notes_jobs(const Connection& db) {
  return sweep(db, "UPDATE meeting_notes SET state = 'cancelled' WHERE state IN ('queued', 'running')",
               "meeting notes jobs were unfinished at launch; marked cancelled");
}

// Empty when notes were never queued for the meeting; a failed or cancelled job still gives its
// row.
StoreResult<std::optional<MeetingNotesRow>> get_meeting_notes(const Connection& db, std::int64_t meeting_id) {
  return db.query_optional<MeetingNotesRow>(
      "SELECT meeting_id, state, trigger, model_version, prompt_version, requested_at, generated_at, json, error, "
      "source FROM meeting_notes WHERE meeting_id = ?1",
      {meeting_id}, read_notes_row);
}

// Highest meeting id first. The JSON is handed over as stored, without a check that it parses.
StoreResult<std::vector<std::pair<std::int64_t, std::string>>> list_ready_meeting_notes(const Connection& db) {
  using Row = std::pair<std::int64_t, std::string>;
  return db.query_list<Row>(
      "SELECT meeting_id, json FROM meeting_notes WHERE state = 'ready' AND json IS NOT NULL ORDER BY meeting_id DESC",
      {}, [](const Statement& s) -> StoreResult<Row> {
        return Row{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_text(1))};
      });
}

// ---- meeting_polish and meeting_segment_clean

StoreResult<std::int64_t> clear_meeting_segment_clean(const Connection& db, std::int64_t meeting_id) {
  // Clean rows carry only a segment id, so the meeting is found through meeting_segments. This
  // must run while those segments still exist; afterwards the subquery finds none and nothing is
  // deleted.
  return db.execute(
      "DELETE FROM meeting_segment_clean WHERE segment_id IN (SELECT id FROM meeting_segments WHERE meeting_id = ?1)",
      {meeting_id});
}

StoreResult<void> queue_meeting_polish_job(const Connection& db, std::int64_t meeting_id, std::string_view trigger) {
  // Unlike the notes, a requeue leaves the model and prompt versions and the clean segment rows in
  // place: they describe the last completed run until new values replace them or
  // clear_meeting_segment_clean is called.
  return run(db,
             "INSERT INTO meeting_polish (meeting_id, state, trigger, requested_at) VALUES (?1, 'queued', ?2, "
             "datetime('now')) ON CONFLICT(meeting_id) DO UPDATE SET state = 'queued', trigger = excluded.trigger, "
             "requested_at = datetime('now'), generated_at = NULL, error = NULL",
             {meeting_id, trigger});
}

StoreResult<void> start_meeting_polish_job(const Connection& db, std::int64_t meeting_id) {
  return run(db, "UPDATE meeting_polish SET state = 'running', error = NULL WHERE meeting_id = ?1", {meeting_id});
}

// Writes the rows all or none. It opens its own transaction, and SQLite refuses BEGIN inside
// another, so the caller must not hold one. An empty list commits an empty transaction.
StoreResult<void> upsert_segment_clean_rows(const Connection& db, const std::vector<SegmentCleanRow>& rows) {
  KIVO_TRY(db.execute_batch("BEGIN"));
  // Inside the lambda, KIVO_TRY returns only from the lambda, so an error still reaches the
  // ROLLBACK below. The prepared statement also goes out of scope before the transaction ends.
  auto write = [&]() -> StoreResult<void> {
    auto st = KIVO_TRY(db.prepare(
        "INSERT INTO meeting_segment_clean (segment_id, text, changed, kept) VALUES (?1, ?2, ?3, ?4) ON "
        "CONFLICT(segment_id) DO UPDATE SET text = excluded.text, changed = excluded.changed, kept = excluded.kept"));
    for (const auto& row : rows) {
      // The flag is stored as 0 or 1 so that meeting_polish_progress can sum it.
      const Param params[] = {row.segment_id, row.text, static_cast<std::int64_t>(row.changed ? 1 : 0), row.kept};
      KIVO_TRY(st.bind_all(params));
      KIVO_TRY(st.step());
      // SQLite does not accept new bindings on a stepped statement until it is reset. Clearing
      // them then sets every parameter to NULL, so nothing of this row carries over to the next.
      sqlite3_reset(st.raw());
      sqlite3_clear_bindings(st.raw());
    }
    return {};
  };
  if (auto r = write(); !r) {
    // a failed ROLLBACK means SQLite has already ended the transaction; the first error is the one answered.
    (void)db.execute_batch("ROLLBACK");
    return r;
  }
  // A COMMIT that fails, for instance because the database is busy, can leave the transaction
  // open, and the next BEGIN on this connection would then fail.
  if (auto c = db.execute_batch("COMMIT"); !c) {
    // a failed ROLLBACK means SQLite has already ended the transaction; the first error is the one answered.
    (void)db.execute_batch("ROLLBACK");
    return c;
  }
  return {};
}

// Marks only the job; the text itself goes in through upsert_segment_clean_rows. Call this after
// the last batch, since nothing here checks that every segment has a clean row.
StoreResult<void> complete_meeting_polish_job(const Connection& db, std::int64_t meeting_id,
                                              std::string_view model_version, std::string_view prompt_version) {
  return run(db,
             "UPDATE meeting_polish SET state = 'ready', model_version = ?2, prompt_version = ?3, generated_at = "
             "datetime('now'), error = NULL WHERE meeting_id = ?1",
             {meeting_id, model_version, prompt_version});
}

StoreResult<void> fail_meeting_polish_job(const Connection& db, std::int64_t meeting_id, std::string_view error) {
  return run(db, "UPDATE meeting_polish SET state = 'failed', error = ?2 WHERE meeting_id = ?1", {meeting_id, error});
}

StoreResult<void> cancel_meeting_polish_job(const Connection& db, std::int64_t meeting_id) {
  return run(db, "UPDATE meeting_polish SET state = 'cancelled' WHERE meeting_id = ?1", {meeting_id});
}

// Bound to launch for the same reason as the notes sweep.
StoreResult<std::int64_t> sweep_unfinished_polish_jobs(const Connection& db) {
  return sweep(db, "UPDATE meeting_polish SET state = 'cancelled' WHERE state IN ('queued', 'running')",
               "readable transcript jobs were unfinished at launch; marked cancelled");
}

StoreResult<std::optional<MeetingPolishRow>> get_meeting_polish(const Connection& db, std::int64_t meeting_id) {
  return db.query_optional<MeetingPolishRow>(
      "SELECT meeting_id, state, trigger, model_version, prompt_version, requested_at, generated_at, error FROM "
      "meeting_polish WHERE meeting_id = ?1",
      {meeting_id}, read_polish_row);
}

// The LEFT JOIN keeps segments without a clean row, and COUNT of a column skips NULL, so one pass
// gives every number. With 10 segments, 6 of them clean, 4 changed and 1 with a kept value, the
// answer is 10, 6, 4, 1. A meeting without segments gives four zeros.
StoreResult<PolishCounts> meeting_polish_progress(const Connection& db, std::int64_t meeting_id) {
  return db.query_row<PolishCounts>(
      "SELECT COUNT(s.id), COUNT(c.segment_id), COALESCE(SUM(c.changed), 0), COUNT(c.kept) FROM meeting_segments s "
      "LEFT JOIN meeting_segment_clean c ON c.segment_id = s.id WHERE s.meeting_id = ?1",
      {meeting_id}, [](const Statement& s) -> StoreResult<PolishCounts> {
        return PolishCounts{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_int(2)),
                            KIVO_TRY(s.get_int(3))};
      });
}

}  // namespace kivo::store
