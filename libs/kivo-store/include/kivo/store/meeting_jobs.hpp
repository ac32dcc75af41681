#pragma once
// The language-model jobs of a meeting as rows: `meeting_notes` (the notes job and, once ready, the
// notes JSON) and `meeting_polish` with `meeting_segment_clean` (the readable-transcript job and one
// readable line per spoken segment). One statement per operation, except the batch write of
// readable lines, which is one transaction. Every function takes the connection locked by its
// caller for that one call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store {

enum class MeetingJobState : std::uint8_t { queued, running, ready, failed, cancelled };
// The five stored texts; any other text reads as failed.
MeetingJobState parse_meeting_job_state(std::string_view text);
std::string_view meeting_job_state_text(MeetingJobState state);

struct MeetingNotesRow {
  std::int64_t meeting_id = 0;
  MeetingJobState state = MeetingJobState::queued;
  std::string trigger;
  std::string model_version;
  std::string prompt_version;
  std::string requested_at;
  std::optional<std::string> generated_at;
  std::optional<std::string> json;
  std::optional<std::string> error;
  std::string source;
};

StoreResult<void> queue_meeting_notes_job(const Connection& db, std::int64_t meeting_id, std::string_view trigger);
StoreResult<void> start_meeting_notes_job(const Connection& db, std::int64_t meeting_id);
StoreResult<void> complete_meeting_notes_job(const Connection& db, std::int64_t meeting_id, std::string_view json,
                                             std::string_view model_version, std::string_view prompt_version,
                                             std::string_view source);
StoreResult<void> fail_meeting_notes_job(const Connection& db, std::int64_t meeting_id, std::string_view error);
StoreResult<void> cancel_meeting_notes_job(const Connection& db, std::int64_t meeting_id);
// Rows left queued or running by an earlier run become cancelled (logged when there were any).
StoreResult<std::int64_t> sweep_unfinished_notes_jobs(const Connection& db);
StoreResult<std::optional<MeetingNotesRow>> get_meeting_notes(const Connection& db, std::int64_t meeting_id);
// (meeting id, notes JSON) of every ready row with notes, newest meeting first.
StoreResult<std::vector<std::pair<std::int64_t, std::string>>> list_ready_meeting_notes(const Connection& db);

struct SegmentCleanRow {
  std::int64_t segment_id = 0;
  std::string text;
  bool changed = false;
  std::optional<std::string> kept;
};

struct MeetingPolishRow {
  std::int64_t meeting_id = 0;
  MeetingJobState state = MeetingJobState::queued;
  std::string trigger;
  std::string model_version;
  std::string prompt_version;
  std::string requested_at;
  std::optional<std::string> generated_at;
  std::optional<std::string> error;
};

struct PolishCounts {
  std::int64_t segments = 0;
  std::int64_t cleaned = 0;
  std::int64_t changed = 0;
  std::int64_t kept = 0;
  friend bool operator==(const PolishCounts&, const PolishCounts&) = default;
};

StoreResult<std::int64_t> clear_meeting_segment_clean(const Connection& db, std::int64_t meeting_id);
StoreResult<void> queue_meeting_polish_job(const Connection& db, std::int64_t meeting_id, std::string_view trigger);
StoreResult<void> start_meeting_polish_job(const Connection& db, std::int64_t meeting_id);
// All rows or none, in one transaction.
StoreResult<void> upsert_segment_clean_rows(const Connection& db, const std::vector<SegmentCleanRow>& rows);
StoreResult<void> complete_meeting_polish_job(const Connection& db, std::int64_t meeting_id,
                                              std::string_view model_version, std::string_view prompt_version);
StoreResult<void> fail_meeting_polish_job(const Connection& db, std::int64_t meeting_id, std::string_view error);
StoreResult<void> cancel_meeting_polish_job(const Connection& db, std::int64_t meeting_id);
StoreResult<std::int64_t> sweep_unfinished_polish_jobs(const Connection& db);
StoreResult<std::optional<MeetingPolishRow>> get_meeting_polish(const Connection& db, std::int64_t meeting_id);
StoreResult<PolishCounts> meeting_polish_progress(const Connection& db, std::int64_t meeting_id);

}  // namespace kivo::store
