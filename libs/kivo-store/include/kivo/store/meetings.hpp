#pragma once
// Meeting records: the meeting row and its writers, transcript segments and gaps, listing and the
// two full-text searches, media folders, deletion and the three retention windows, the storage
// totals, the transcript line layout, and the single acknowledgement of the recording notice.
// Every function takes the connection locked by its caller for that one call.
//
// Retention never touches a meeting that is still being recorded (state "recording"): the windows
// select by start time, and a window of 0 days would otherwise take the live meeting with it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"
#include "kivo/store/stats_json.hpp"  // MeetingStorageTotals

namespace kivo::store {

struct MeetingRow {
  std::int64_t id = 0;
  std::string correlation_id;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::int64_t duration_ms = 0;
  std::optional<std::string> title;
  std::string state;
  std::optional<std::string> audio_dir;
  std::int64_t audio_bytes = 0;
  std::optional<std::string> video_dir;
  std::int64_t video_bytes = 0;
  std::optional<std::string> review_file;
  std::int64_t video_segment_secs = 0;
  std::int64_t video_fps = 0;
  std::int64_t video_width = 0;
  std::int64_t video_height = 0;
  std::int64_t segments = 0;
  std::int64_t gaps = 0;
  std::optional<std::string> attendees;
  std::optional<std::string> app;
  friend bool operator==(const MeetingRow&, const MeetingRow&) = default;
};

struct MeetingSegment {
  std::int64_t id = 0;
  std::string channel;  // "mic" or "system"
  std::string speaker;  // "you" or "them"
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
  std::int64_t word_count = 0;
  std::optional<std::string> clean_text;
  std::optional<std::string> clean_kept;
  friend bool operator==(const MeetingSegment&, const MeetingSegment&) = default;
};

struct MeetingSegmentHit {
  std::int64_t meeting_id = 0;
  MeetingSegment segment;
  double score = 0;  // bm25; lower is better
};

struct TranscriptHit {
  std::int64_t meeting_id = 0;
  std::optional<std::string> meeting_title;
  std::string meeting_started_at;
  std::int64_t segment_id = 0;
  std::string channel;
  std::string speaker;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
  std::int64_t word_count = 0;
};

struct MeetingGap {
  std::int64_t id = 0;
  std::optional<std::string> channel;
  std::string reason;
  bool audio_missing = false;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::optional<std::string> detail;
  friend bool operator==(const MeetingGap&, const MeetingGap&) = default;
};
template <class F>
void describe(F& f, MeetingGap& g) {
  f.record("MeetingGap");
  f("id", g.id);
  f("channel", g.channel);
  f("reason", g.reason);
  f("audio_missing", g.audio_missing);
  f("start_ms", g.start_ms);
  f("end_ms", g.end_ms);
  f("detail", g.detail);
}

struct NewMeeting {
  std::string correlation_id;
  std::string engine;
  std::string model_version;
  std::optional<std::string> mic_device;
  std::optional<std::string> system_endpoint;
  std::optional<std::string> system_role;
  std::optional<std::string> audio_dir;
  std::optional<std::string> app;
  bool consent_covered_video = false;
};

struct NewMeetingSegment {
  std::string channel;
  std::string speaker;
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

struct NewMeetingGap {
  std::string reason;
  std::optional<std::string> channel;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::optional<std::string> detail;
  bool audio_missing = false;
};

struct MeetingMediaSummary {
  std::int64_t audio_bytes = 0;
  std::optional<std::string> video_dir;
  std::int64_t video_bytes = 0;
  std::int64_t video_segment_secs = 0;
  std::int64_t video_fps = 0;
  std::int64_t video_width = 0;
  std::int64_t video_height = 0;
  bool video_hardware = false;
  std::optional<std::string> review_file;
};

struct MeetingPage {
  std::optional<std::int64_t> before;  // only ids strictly below it
  std::uint32_t limit = 50;            // capped at 200
};

struct MeetingPurge {
  std::vector<std::string> folders;
  std::int64_t removed = 0;
};

struct MeetingConsent {
  std::string acknowledged_at;
  std::string app_version;
  std::int64_t text_version = 0;
  std::optional<std::int64_t> screen_text_version;
  friend bool operator==(const MeetingConsent&, const MeetingConsent&) = default;
};

// The wording versions of the recording notice and of the screen notice.
inline constexpr std::int64_t kConsentTextVersion = 1;
inline constexpr std::int64_t kConsentScreenTextVersion = 1;
inline bool consent_is_current(const MeetingConsent& c) { return c.text_version >= kConsentTextVersion; }

// ---- the meeting row
StoreResult<std::int64_t> insert_meeting(const Connection& db, const NewMeeting& m);
// A meeting row that has nothing of its own yet takes another number (the folder under its first is
// not its own).
StoreResult<void> renumber_meeting(const Connection& db, std::int64_t id, std::int64_t to);
StoreResult<void> set_meeting_audio_dir(const Connection& db, std::int64_t id, std::string_view dir);
StoreResult<void> set_meeting_video_dir(const Connection& db, std::int64_t id, std::string_view dir);
StoreResult<void> set_meeting_attendees(const Connection& db, std::int64_t id, std::string_view attendees);
StoreResult<void> set_meeting_mic_device(const Connection& db, std::int64_t id, std::string_view device);
StoreResult<void> set_meeting_system_endpoint(const Connection& db, std::int64_t id, std::string_view endpoint);
// Trimmed; a title of white space only clears it (NULL).
StoreResult<void> update_meeting_title(const Connection& db, std::int64_t id, std::string_view title);
StoreResult<void> store_meeting_media(const Connection& db, std::int64_t id, const MeetingMediaSummary& media);
StoreResult<void> mark_meeting_finished(const Connection& db, std::int64_t id, std::int64_t duration_ms);
// Rows still "recording" at launch become "failed"; returns how many.
StoreResult<std::int64_t> recover_orphans(const Connection& db);

// ---- start-up recovery of meetings a killed process left open
// The meetings to look at: still "recording", or "failed" without an end (interrupted and not yet
// finished from their files), oldest first.
StoreResult<std::vector<MeetingRow>> list_unclosed_meetings(const Connection& db);
// One meeting still "recording" becomes "failed" (interrupted); false when it was not recording.
StoreResult<bool> mark_meeting_interrupted(const Connection& db, std::int64_t id);
// Closes a meeting from what its files hold: its state ("finished" or "failed"), the duration, the
// end (its start plus the duration) and the media sizes.
struct RecoveredMeeting {
  std::string state;
  std::int64_t duration_ms = 0;
  std::int64_t audio_bytes = 0;
  std::int64_t video_bytes = 0;
};
StoreResult<void> close_recovered_meeting(const Connection& db, std::int64_t id, const RecoveredMeeting& m);

// ---- media removed before the records that name them
// A meeting's media folders named by its row, with its id.
struct MeetingMedia {
  std::int64_t id = 0;
  std::optional<std::string> audio_dir;
  std::optional<std::string> video_dir;
};
// What a purge or a retention window would take, live meetings ("recording") left out: "all" the
// meetings started before the cutoff, "video" the meetings with video (their audio goes with it),
// "audio" the meetings with audio and no video. Absent days: nothing.
enum class MediaScope : std::uint8_t { all, video, audio };
StoreResult<std::vector<MeetingMedia>> list_meeting_media(const Connection& db, MediaScope scope,
                                                          std::optional<std::uint32_t> days);
// After the folders are gone: "video" clears the video and audio folders of the row, "audio" its
// audio folder, "all" deletes the row.
StoreResult<void> release_meeting_media(const Connection& db, std::int64_t id, MediaScope scope);

// ---- segments and gaps
StoreResult<std::int64_t> insert_meeting_segment(const Connection& db, std::int64_t meeting_id,
                                                 const NewMeetingSegment& s);
StoreResult<std::int64_t> insert_meeting_gap(const Connection& db, std::int64_t meeting_id, const NewMeetingGap& g);

// ---- readers
StoreResult<std::vector<MeetingRow>> list_meetings_page(const Connection& db, const MeetingPage& page);
StoreResult<std::optional<MeetingRow>> get_meeting(const Connection& db, std::int64_t id);
StoreResult<std::vector<MeetingSegment>> list_meeting_segments(const Connection& db, std::int64_t meeting_id);
StoreResult<std::int64_t> meeting_word_count(const Connection& db, std::int64_t meeting_id);
StoreResult<std::vector<MeetingGap>> list_meeting_gaps(const Connection& db, std::int64_t meeting_id);

// ---- full-text search over the segment text
// A search box query; no statement runs when it holds no word. At most 200 hits, newest meeting first.
StoreResult<std::vector<TranscriptHit>> search_meeting_transcripts(const Connection& db, std::string_view query,
                                                                   std::uint32_t limit);
// A ready match expression; at most 500 hits, best first; meetings still recording are left out.
StoreResult<std::vector<MeetingSegmentHit>> search_meeting_segments(const Connection& db, std::string_view match,
                                                                    std::uint32_t limit);

// ---- media, deletion, retention
StoreResult<std::vector<std::string>> meeting_media_dirs(const Connection& db, std::int64_t id);
// The meeting's folder texts, then the row (its children go by cascade).
StoreResult<std::vector<std::string>> delete_meeting_record(const Connection& db, std::int64_t id);
// Absent days: nothing happens. The live meeting ("recording") is never taken.
StoreResult<std::vector<std::string>> prune_meeting_video(const Connection& db, std::optional<std::uint32_t> days);
StoreResult<std::vector<std::string>> prune_meeting_audio(const Connection& db, std::optional<std::uint32_t> days);
StoreResult<MeetingPurge> purge_meetings_before(const Connection& db, std::optional<std::uint32_t> days);
StoreResult<MeetingStorageTotals> meeting_storage_totals(const Connection& db);

// One transcript line per position of `positions` into `segments` (positions past the end are
// skipped): "[mm:ss] speaker: text" for the other side, "[mm:ss] mic: text" for the user.
std::vector<std::string> collect_meeting_segment_lines(std::span<const MeetingSegment> segments,
                                                       std::span<const std::size_t> positions);
std::string meeting_segment_line(const MeetingSegment& s);

// ---- consent
StoreResult<std::optional<MeetingConsent>> read_meeting_consent(const Connection& db);
StoreResult<MeetingConsent> upsert_meeting_consent(const Connection& db, std::string_view app_version,
                                                   std::int64_t text_version,
                                                   std::optional<std::int64_t> screen_text_version);
StoreResult<void> clear_meeting_consent(const Connection& db);

}  // namespace kivo::store
