#include "kivo/store/meetings.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>

#include "kivo/core/log.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/store/found_meetings.hpp"
#include "kivo/store/text.hpp"

#include "prefix_terms.hpp"

namespace kivo::store {

namespace {

constexpr std::string_view kTarget = "kivo_store::meetings";

std::int64_t saturate(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(v);
}

// The gap count is of the gaps a person is shown: a channel that was silent, or that carried only
// generated audio, is kept as a gap for the timeline but is not a hole in the recording.
constexpr std::string_view kMeetingColumns =
    "SELECT m.id, m.correlation_id, m.started_at, m.ended_at, m.duration_ms, m.title, m.state, m.audio_dir, "
    "m.audio_bytes, m.video_dir, m.video_bytes, m.review_file, m.video_segment_secs, m.video_fps, m.video_width, "
    "m.video_height, (SELECT COUNT(*) FROM meeting_segments s WHERE s.meeting_id = m.id), (SELECT COUNT(*) FROM "
    "meeting_gaps g WHERE g.meeting_id = m.id AND g.reason NOT IN ('synthetic-audio', 'silent-channel')), "
    "m.attendees, m.app FROM meetings m ";

StoreResult<MeetingRow> read_meeting_row(const Statement& s) {
  MeetingRow r;
  r.id = KIVO_TRY(s.get_int(0));
  r.correlation_id = KIVO_TRY(s.get_text(1));
  r.started_at = KIVO_TRY(s.get_text(2));
  r.ended_at = KIVO_TRY(s.get_opt_text(3));
  r.duration_ms = KIVO_TRY(s.get_int(4));
  r.title = KIVO_TRY(s.get_opt_text(5));
  r.state = KIVO_TRY(s.get_text(6));
  r.audio_dir = KIVO_TRY(s.get_opt_text(7));
  r.audio_bytes = KIVO_TRY(s.get_int(8));
  r.video_dir = KIVO_TRY(s.get_opt_text(9));
  r.video_bytes = KIVO_TRY(s.get_int(10));
  r.review_file = KIVO_TRY(s.get_opt_text(11));
  r.video_segment_secs = KIVO_TRY(s.get_int(12));
  r.video_fps = KIVO_TRY(s.get_int(13));
  r.video_width = KIVO_TRY(s.get_int(14));
  r.video_height = KIVO_TRY(s.get_int(15));
  r.segments = KIVO_TRY(s.get_int(16));
  r.gaps = KIVO_TRY(s.get_int(17));
  r.attendees = KIVO_TRY(s.get_opt_text(18));
  r.app = KIVO_TRY(s.get_opt_text(19));
  return r;
}

// The nine segment columns starting at `at`.
StoreResult<MeetingSegment> read_segment_at(const Statement& s, int at) {
  MeetingSegment m;
  m.id = KIVO_TRY(s.get_int(at));
  m.channel = KIVO_TRY(s.get_text(at + 1));
  m.speaker = KIVO_TRY(s.get_text(at + 2));
  m.start_ms = KIVO_TRY(s.get_int(at + 3));
  m.end_ms = KIVO_TRY(s.get_int(at + 4));
  m.text = KIVO_TRY(s.get_text(at + 5));
  m.word_count = KIVO_TRY(s.get_int(at + 6));
  m.clean_text = KIVO_TRY(s.get_opt_text(at + 7));
  m.clean_kept = KIVO_TRY(s.get_opt_text(at + 8));
  return m;
}

StoreResult<std::string> read_text0(const Statement& s) { return s.get_text(0); }

// Column 0 of every row of `sql` with the day modifier bound as ?1.
StoreResult<std::vector<std::string>> select_dir_list(const Connection& db, std::string_view sql,
                                                      const std::string& modifier) {
  return db.query_list<std::string>(sql, {modifier}, read_text0);
}

// Retention spares the meeting that is being recorded: its row, transcript and folders stay.
constexpr std::string_view kNotLive = " AND state != 'recording'";

}  // namespace

// ---- the meeting row

StoreResult<std::int64_t> insert_meeting(const Connection& db, const NewMeeting& m) {
  KIVO_TRY(db.execute(
      "INSERT INTO meetings (correlation_id, mic_device, system_endpoint, system_role, engine, model_version, "
      "audio_dir, consent_covered_video, app, consent_ack_at, state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "datetime('now'), 'recording')",
      {m.correlation_id, m.mic_device, m.system_endpoint, m.system_role, m.engine, m.model_version, m.audio_dir,
       m.consent_covered_video, m.app}));
  return db.last_insert_rowid();
}

StoreResult<void> renumber_meeting(const Connection& db, std::int64_t id, std::int64_t to) {
  KIVO_TRY(db.execute("UPDATE meetings SET id = ?2 WHERE id = ?1", {id, to}));
  if (db.changes() != 1) return std::unexpected(StoreError::not_found("meeting"));
  return {};
}

StoreResult<void> set_meeting_audio_dir(const Connection& db, std::int64_t id, std::string_view dir) {
  KIVO_TRY(db.execute("UPDATE meetings SET audio_dir = ?2 WHERE id = ?1", {id, dir}));
  return {};
}
StoreResult<void> set_meeting_video_dir(const Connection& db, std::int64_t id, std::string_view dir) {
  KIVO_TRY(db.execute("UPDATE meetings SET video_dir = ?2 WHERE id = ?1", {id, dir}));
  return {};
}
StoreResult<void> set_meeting_attendees(const Connection& db, std::int64_t id, std::string_view attendees) {
  KIVO_TRY(db.execute("UPDATE meetings SET attendees = ?2 WHERE id = ?1", {id, attendees}));
  return {};
}
StoreResult<void> set_meeting_mic_device(const Connection& db, std::int64_t id, std::string_view device) {
  KIVO_TRY(db.execute("UPDATE meetings SET mic_device = ?2 WHERE id = ?1", {id, device}));
  return {};
}
StoreResult<void> set_meeting_system_endpoint(const Connection& db, std::int64_t id, std::string_view endpoint) {
  KIVO_TRY(db.execute("UPDATE meetings SET system_endpoint = ?2 WHERE id = ?1", {id, endpoint}));
  return {};
}

StoreResult<void> update_meeting_title(const Connection& db, std::int64_t id, std::string_view title) {
  const auto t = trim_ascii_space(title);
  KIVO_TRY(db.execute("UPDATE meetings SET title = ?2 WHERE id = ?1", {id, t.empty() ? Param() : Param(t)}));
  return {};
}

StoreResult<void> store_meeting_media(const Connection& db, std::int64_t id, const MeetingMediaSummary& m) {
  KIVO_TRY(db.execute(
      "UPDATE meetings SET audio_bytes = ?2, video_dir = ?3, video_bytes = ?4, video_segment_secs = ?5, video_fps = "
      "?6, video_width = ?7, video_height = ?8, video_hardware = ?9, review_file = ?10 WHERE id = ?1",
      {id, m.audio_bytes, m.video_dir, m.video_bytes, m.video_segment_secs, m.video_fps, m.video_width, m.video_height,
       m.video_hardware, m.review_file}));
  return {};
}

namespace {
// The SQLite date modifier that adds a duration to the start: the end is the start plus what was
// measured, never the wall clock at the end (which may have been set back or forward meanwhile).
std::string after_start(std::int64_t ms) { return fmt::format("+{}.{:03} seconds", ms / 1000, ms % 1000); }
}  // namespace

StoreResult<void> mark_meeting_finished(const Connection& db, std::int64_t id, std::int64_t duration_ms) {
  const std::int64_t ms = std::max<std::int64_t>(duration_ms, 0);
  KIVO_TRY(db.execute(
      "UPDATE meetings SET state = 'finished', ended_at = datetime(started_at, ?3), duration_ms = ?2 WHERE id = ?1",
      {id, duration_ms, after_start(ms)}));
  return {};
}

StoreResult<std::int64_t> recover_orphans(const Connection& db) {
  const auto n = KIVO_TRY(db.execute("UPDATE meetings SET state = 'failed' WHERE state = 'recording'"));
  if (n > 0)
    log::warn("meetings were still marked as recording at launch; the process did not close them", {{"meetings", n}},
              kTarget);
  return n;
}

// ---- start-up recovery

StoreResult<std::vector<MeetingRow>> list_unclosed_meetings(const Connection& db) {
  return db.query_list<MeetingRow>(std::string(kMeetingColumns) +
                                       "WHERE m.state = 'recording' OR (m.state = 'failed' AND m.ended_at IS NULL) "
                                       "ORDER BY m.id",
                                   {}, read_meeting_row);
}

StoreResult<bool> mark_meeting_interrupted(const Connection& db, std::int64_t id) {
  const auto n =
      KIVO_TRY(db.execute("UPDATE meetings SET state = 'failed' WHERE id = ?1 AND state = 'recording'", {id}));
  return n > 0;
}

StoreResult<void> close_recovered_meeting(const Connection& db, std::int64_t id, const RecoveredMeeting& m) {
  const std::int64_t ms = std::max<std::int64_t>(m.duration_ms, 0);
  KIVO_TRY(db.execute(
      "UPDATE meetings SET state = ?2, duration_ms = ?3, ended_at = datetime(started_at, ?4), audio_bytes = ?5, "
      "video_bytes = ?6 WHERE id = ?1",
      {id, m.state, ms, after_start(ms), m.audio_bytes, m.video_bytes}));
  return {};
}

StoreResult<void> insert_found_meeting(const Connection& db, const FoundMeeting& m) {
  KIVO_TRY(db.execute(
      "INSERT INTO meetings (id, correlation_id, started_at, audio_dir, video_dir, state) VALUES (?1, ?2, ?3, ?4, ?5, "
      "'recording')",
      {m.id, fmt::format("found-{}", m.id), m.started_at, m.audio_dir, m.video_dir}));
  return {};
}

StoreResult<bool> meeting_exists(const Connection& db, std::int64_t id) {
  return KIVO_TRY(db.query_int("SELECT EXISTS (SELECT 1 FROM meetings WHERE id = ?1)", {id})) != 0;
}

// ---- segments and gaps

StoreResult<std::int64_t> insert_meeting_segment(const Connection& db, std::int64_t meeting_id,
                                                 const NewMeetingSegment& s) {
  KIVO_TRY(db.execute(
      "INSERT INTO meeting_segments (meeting_id, channel, speaker, start_ms, end_ms, text, word_count) VALUES (?1, "
      "?2, ?3, ?4, ?5, ?6, ?7)",
      {meeting_id, s.channel, s.speaker, s.start_ms, s.end_ms, s.text, saturate(count_words(s.text))}));
  return db.last_insert_rowid();
}

StoreResult<std::int64_t> insert_meeting_gap(const Connection& db, std::int64_t meeting_id, const NewMeetingGap& g) {
  KIVO_TRY(db.execute(
      "INSERT INTO meeting_gaps (meeting_id, channel, reason, audio_missing, start_ms, end_ms, detail) VALUES (?1, "
      "?2, ?3, ?4, ?5, ?6, ?7)",
      {meeting_id, g.channel, g.reason, g.audio_missing, g.start_ms, g.end_ms, g.detail}));
  return db.last_insert_rowid();
}

// ---- readers

StoreResult<std::vector<MeetingRow>> list_meetings_page(const Connection& db, const MeetingPage& page) {
  const std::int64_t limit = std::min<std::uint32_t>(page.limit, 200);
  if (limit == 0) return std::vector<MeetingRow>{};
  // Two statements, not one with "?1 IS NULL OR": the cursor must be a range on the primary key, or a
  // deep page walks every newer meeting first.
  if (!page.before)
    return db.query_list<MeetingRow>(std::string(kMeetingColumns) + "ORDER BY m.id DESC LIMIT ?1", {limit},
                                     read_meeting_row);
  return db.query_list<MeetingRow>(std::string(kMeetingColumns) + "WHERE m.id < ?1 ORDER BY m.id DESC LIMIT ?2",
                                   {*page.before, limit}, read_meeting_row);
}

// Looked up by `id = ?` (a `before = id + 1` page would overflow for the largest id).
StoreResult<std::optional<MeetingRow>> get_meeting(const Connection& db, std::int64_t id) {
  return db.query_optional<MeetingRow>(std::string(kMeetingColumns) + "WHERE m.id = ?1", {id}, read_meeting_row);
}

StoreResult<std::vector<MeetingSegment>> list_meeting_segments(const Connection& db, std::int64_t meeting_id) {
  return db.query_list<MeetingSegment>(
      "SELECT s.id, s.channel, s.speaker, s.start_ms, s.end_ms, s.text, s.word_count, c.text, c.kept FROM "
      "meeting_segments s LEFT JOIN meeting_segment_clean c ON c.segment_id = s.id WHERE s.meeting_id = ?1 ORDER BY "
      "s.start_ms, s.channel, s.id",
      {meeting_id}, [](const Statement& s) { return read_segment_at(s, 0); });
}

StoreResult<std::int64_t> meeting_word_count(const Connection& db, std::int64_t meeting_id) {
  return db.query_int("SELECT COALESCE(SUM(word_count), 0) FROM meeting_segments WHERE meeting_id = ?1", {meeting_id});
}

StoreResult<std::vector<MeetingGap>> list_meeting_gaps(const Connection& db, std::int64_t meeting_id) {
  return db.query_list<MeetingGap>(
      "SELECT id, channel, reason, audio_missing, start_ms, end_ms, detail FROM meeting_gaps WHERE meeting_id = ?1 "
      "ORDER BY start_ms, id",
      {meeting_id}, [](const Statement& s) -> StoreResult<MeetingGap> {
        MeetingGap g;
        g.id = KIVO_TRY(s.get_int(0));
        g.channel = KIVO_TRY(s.get_opt_text(1));
        g.reason = KIVO_TRY(s.get_text(2));
        g.audio_missing = KIVO_TRY(s.get_bool(3));
        g.start_ms = KIVO_TRY(s.get_int(4));
        g.end_ms = KIVO_TRY(s.get_int(5));
        g.detail = KIVO_TRY(s.get_opt_text(6));
        return g;
      });
}

// ---- full-text search

namespace {

StoreResult<TranscriptHit> read_transcript_hit(const Statement& s) {
  TranscriptHit h;
  h.meeting_id = KIVO_TRY(s.get_int(0));
  h.meeting_title = KIVO_TRY(s.get_opt_text(1));
  h.meeting_started_at = KIVO_TRY(s.get_text(2));
  h.segment_id = KIVO_TRY(s.get_int(3));
  h.channel = KIVO_TRY(s.get_text(4));
  h.speaker = KIVO_TRY(s.get_text(5));
  h.start_ms = KIVO_TRY(s.get_int(6));
  h.end_ms = KIVO_TRY(s.get_int(7));
  h.text = KIVO_TRY(s.get_text(8));
  h.word_count = KIVO_TRY(s.get_int(9));
  return h;
}

constexpr std::string_view kHitColumns =
    "SELECT m.id, m.title, m.started_at, s.id, s.channel, s.speaker, s.start_ms, s.end_ms, s.text, s.word_count "
    "FROM meeting_segments_fts f JOIN meeting_segments s ON s.id = f.rowid JOIN meetings m ON m.id = s.meeting_id "
    "WHERE meeting_segments_fts MATCH ?1 ";
// Newest meeting first (ties by id), each meeting's hits in transcript order.
constexpr std::string_view kHitOrder = "ORDER BY m.started_at DESC, m.id, s.start_ms, s.id ";

// Up to this many matches are read and sorted at once; a word matched more often is searched meeting
// by meeting from the newest, so that its first page does not cost in proportion to all its matches.
constexpr std::int64_t kSortedMatches = 500;

// At most this many displaced meetings are searched segment by segment beside the index's newest-first
// read; with more, the search takes the meetings in their order instead.
constexpr std::int64_t kDisplacedSearched = 32;

// The order of the hits: newest meeting first (ties by id), each meeting's hits in transcript order.
bool hit_before(const TranscriptHit& a, const TranscriptHit& b) {
  if (a.meeting_started_at != b.meeting_started_at) return a.meeting_started_at > b.meeting_started_at;
  return std::tie(a.meeting_id, a.start_ms, a.segment_id) < std::tie(b.meeting_id, b.start_ms, b.segment_id);
}

// The first `want` hits of `match` read from the full-text index from the highest segment id down: but
// for the displaced meetings, a newer meeting's segments lie above an older one's, so the index gives
// the hits meeting by meeting, newest first, and a meeting's hits are all read once a hit of the next
// meeting is. The reads stop when the meetings read whole hold the page. The displaced meetings' hits
// are found segment by segment and merged in.
// The displaced meetings, none when there are too many to search apart.
StoreResult<std::optional<std::vector<std::int64_t>>> displaced_meetings(const Connection& db) {
  auto ids =
      KIVO_TRY(db.query_list<std::int64_t>("SELECT meeting_id FROM meeting_segments_displaced LIMIT ?1",
                                           {kDisplacedSearched + 1}, [](const Statement& s) { return s.get_int(0); }));
  if (std::ssize(ids) > kDisplacedSearched) return std::optional<std::vector<std::int64_t>>{};
  return std::optional<std::vector<std::int64_t>>(std::move(ids));
}

StoreResult<std::vector<TranscriptHit>> search_newest_first(const Connection& db, const std::string& match,
                                                            std::int64_t want,
                                                            const std::vector<std::int64_t>& displaced) {
  const std::string list = fmt::format("[{}]", fmt::join(displaced, ","));
  std::vector<TranscriptHit> apart;
  if (!displaced.empty())
    apart = KIVO_TRY(db.query_list<TranscriptHit>(
        std::string("SELECT m.id, m.title, m.started_at, s.id, s.channel, s.speaker, s.start_ms, s.end_ms, s.text, "
                    "s.word_count FROM meetings m JOIN meeting_segments s ON s.meeting_id = m.id WHERE m.id IN "
                    "(SELECT value FROM json_each(?2)) AND EXISTS (SELECT 1 FROM meeting_segments_fts WHERE "
                    "meeting_segments_fts MATCH ?1 AND rowid = s.id) ")
            .append(kHitOrder)
            .append("LIMIT ?3"),
        {match, list, want}, read_transcript_hit));
  std::vector<TranscriptHit> read;
  std::size_t whole = 0;  // the hits of the meetings read whole: the first `whole` of `read`
  std::int64_t below = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t chunk = want + 8;; chunk = std::min<std::int64_t>(chunk * 2, 4096)) {
    auto rows = KIVO_TRY(db.query_list<TranscriptHit>(
        std::string(kHitColumns)
            .append("AND f.rowid < ?2 AND s.meeting_id NOT IN (SELECT value FROM json_each(?3)) ORDER BY f.rowid "
                    "DESC LIMIT ?4"),
        {match, below, list, chunk}, read_transcript_hit));
    const bool last = std::ssize(rows) < chunk;
    if (!rows.empty()) below = rows.back().segment_id;
    std::move(rows.begin(), rows.end(), std::back_inserter(read));
    whole = read.size();
    if (!last)
      while (whole > 0 && read[whole - 1].meeting_id == read.back().meeting_id) --whole;
    if (last || std::cmp_greater_equal(whole, want)) break;
  }
  read.resize(whole);
  // Each meeting's hits in transcript order; the meetings are in their order already.
  for (auto from = read.begin(); from != read.end();) {
    const auto to =
        std::find_if(from, read.end(), [&](const TranscriptHit& h) { return h.meeting_id != from->meeting_id; });
    std::sort(from, to, hit_before);
    from = to;
  }
  std::vector<TranscriptHit> out;
  out.reserve(read.size() + apart.size());
  std::merge(std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()),
             std::make_move_iterator(apart.begin()), std::make_move_iterator(apart.end()), std::back_inserter(out),
             hit_before);
  if (std::ssize(out) > want) out.resize(static_cast<std::size_t>(want));
  return out;
}

}  // namespace

StoreResult<std::vector<TranscriptHit>> search_meeting_transcripts(const Connection& db, std::string_view query,
                                                                   std::uint32_t limit) {
  auto match = fts_match_query(query);
  if (!match) return std::vector<TranscriptHit>{};
  const auto want = static_cast<std::int64_t>(std::min<std::uint32_t>(limit, 200));
  if (want == 0) return std::vector<TranscriptHit>{};
  std::optional<std::int64_t> at_most;
  const auto displaced = KIVO_TRY(displaced_meetings(db));
  if (auto spelled = KIVO_TRY(detail::spelled_out(db, "meeting_segments_fts", *match, !displaced))) {
    if (spelled->match.empty()) return std::vector<TranscriptHit>{};
    match = std::move(spelled->match);
    at_most = spelled->at_most;
  }
  if (displaced) return search_newest_first(db, *match, want, *displaced);
  // Few enough entries of the prefix's terms leave no doubt; otherwise the matches are counted.
  const auto matches = at_most && *at_most <= kSortedMatches
                           ? *at_most
                           : KIVO_TRY(db.query_int("SELECT count(*) FROM (SELECT rowid FROM meeting_segments_fts WHERE "
                                                   "meeting_segments_fts MATCH ?1 LIMIT ?2)",
                                                   {*match, kSortedMatches + 1}));
  if (matches <= kSortedMatches)
    return db.query_list<TranscriptHit>(std::string(kHitColumns).append(kHitOrder).append("LIMIT ?2"), {*match, want},
                                        read_transcript_hit);
  // The meetings in the hits' order in growing batches, the first of as many meetings as hits are
  // wanted (a word this common is mostly in every meeting); in each, the matches among the segments of
  // its meetings, sorted. A batch's hits all come before the next batch's, so the batches' pages
  // joined are the page. A meeting's segments are written while it is recorded, so a batch's segment
  // ids mostly lie close together: then the full-text index is read over their range only. Where they
  // are scattered (transcripts replaced long after), each of the batch's segments is tested instead.
  // A word matched often but only in old meetings would walk most of them: past as many segments as
  // four sorts take, the matches are sorted after all.
  std::vector<TranscriptHit> out;
  std::int64_t seen = 0, examined = 0;
  for (std::int64_t batch = std::max<std::int64_t>(want, 16); static_cast<std::int64_t>(out.size()) < want;
       batch = std::min<std::int64_t>(batch * 4, 4096)) {
    if (examined > 4 * kSortedMatches)
      return db.query_list<TranscriptHit>(std::string(kHitColumns).append(kHitOrder).append("LIMIT ?2"), {*match, want},
                                          read_transcript_hit);
    const auto ids =
        KIVO_TRY(db.query_list<std::int64_t>("SELECT id FROM meetings ORDER BY started_at DESC, id LIMIT ?1 OFFSET ?2",
                                             {batch, seen}, [](const Statement& s) { return s.get_int(0); }));
    if (ids.empty()) break;
    seen += static_cast<std::int64_t>(ids.size());
    // The batch's meetings as a condition on a column with its values bound from ?`at` on: an id range
    // when the batch is every id in one (as where meetings start in the order they were made), a list
    // otherwise.
    const auto [lowest, highest] = std::ranges::minmax(ids);
    const bool every_id = static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest) == ids.size() - 1;
    const std::string id_list = every_id ? std::string() : fmt::format("[{}]", fmt::join(ids, ","));
    const auto in_batch = [&](std::string_view column, int at) {
      return every_id ? fmt::format("{} BETWEEN ?{} AND ?{} ", column, at, at + 1)
                      : fmt::format("{} IN (SELECT value FROM json_each(?{})) ", column, at);
    };
    const auto params = [&](std::vector<Param> before, std::vector<Param> after) {
      if (every_id) {
        before.emplace_back(lowest);
        before.emplace_back(highest);
      } else {
        before.emplace_back(id_list);
      }
      before.insert(before.end(), std::make_move_iterator(after.begin()), std::make_move_iterator(after.end()));
      return before;
    };
    struct Range {
      std::optional<std::int64_t> lo, hi;
      std::int64_t segments = 0;
    };
    const auto ranges = KIVO_TRY(db.query_list<Range>(
        "SELECT min(id), max(id), count(*) FROM meeting_segments WHERE " + in_batch("meeting_id", 1), params({}, {}),
        [](const Statement& s) -> StoreResult<Range> {
          return Range{KIVO_TRY(s.get_opt_int(0)), KIVO_TRY(s.get_opt_int(1)), KIVO_TRY(s.get_int(2))};
        }));
    if (ranges.empty() || !ranges.front().lo) continue;
    const Range& range = ranges.front();
    examined += range.segments;
    const std::int64_t rest = want - static_cast<std::int64_t>(out.size());
    const bool close = *range.hi - *range.lo < 4 * range.segments;
    const int after = every_id ? 2 : 1;  // the parameters the batch's condition takes
    auto hits = KIVO_TRY(
        close ? db.query_list<TranscriptHit>(std::string(kHitColumns)
                                                 .append("AND f.rowid BETWEEN ?2 AND ?3 AND ")
                                                 .append(in_batch("s.meeting_id", 4))
                                                 .append(kHitOrder)
                                                 .append(fmt::format("LIMIT ?{}", 4 + after)),
                                             params({*match, *range.lo, *range.hi}, {rest}), read_transcript_hit)
              : db.query_list<TranscriptHit>(
                    std::string("SELECT m.id, m.title, m.started_at, s.id, s.channel, s.speaker, s.start_ms, s.end_ms, "
                                "s.text, s.word_count FROM meetings m JOIN meeting_segments s ON s.meeting_id = m.id "
                                "WHERE ")
                        .append(in_batch("m.id", 2))
                        .append("AND EXISTS (SELECT 1 FROM meeting_segments_fts WHERE meeting_segments_fts MATCH ?1 "
                                "AND rowid = s.id) ")
                        .append(kHitOrder)
                        .append(fmt::format("LIMIT ?{}", 2 + after)),
                    params({*match}, {rest}), read_transcript_hit));
    std::move(hits.begin(), hits.end(), std::back_inserter(out));
  }
  return out;
}

StoreResult<std::vector<MeetingSegmentHit>> search_meeting_segments(const Connection& db, std::string_view match,
                                                                    std::uint32_t limit) {
  return db.query_list<MeetingSegmentHit>(
      "SELECT s.meeting_id, s.id, s.channel, s.speaker, s.start_ms, s.end_ms, s.text, s.word_count, c.text, c.kept, "
      "bm25(meeting_segments_fts) FROM meeting_segments_fts f JOIN meeting_segments s ON s.id = f.rowid JOIN "
      "meetings m ON m.id = s.meeting_id LEFT JOIN meeting_segment_clean c ON c.segment_id = s.id WHERE "
      "meeting_segments_fts MATCH ?1 AND m.state != 'recording' ORDER BY bm25(meeting_segments_fts), s.meeting_id "
      "DESC, s.start_ms LIMIT ?2",
      {match, static_cast<std::int64_t>(std::min<std::uint32_t>(limit, 500))},
      [](const Statement& s) -> StoreResult<MeetingSegmentHit> {
        MeetingSegmentHit h;
        h.meeting_id = KIVO_TRY(s.get_int(0));
        h.segment = KIVO_TRY(read_segment_at(s, 1));
        h.score = KIVO_TRY(s.get_double(10));
        return h;
      });
}

// ---- media, deletion, retention

StoreResult<std::vector<std::string>> meeting_media_dirs(const Connection& db, std::int64_t id) {
  using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  auto row = KIVO_TRY(db.query_optional<Pair>("SELECT audio_dir, video_dir FROM meetings WHERE id = ?1", {id},
                                              [](const Statement& s) -> StoreResult<Pair> {
                                                return Pair{KIVO_TRY(s.get_opt_text(0)), KIVO_TRY(s.get_opt_text(1))};
                                              }));
  std::vector<std::string> out;
  if (row) {
    if (row->first) out.push_back(*row->first);
    if (row->second) out.push_back(*row->second);
  }
  return out;
}

StoreResult<std::vector<std::string>> delete_meeting_record(const Connection& db, std::int64_t id) {
  auto dirs = KIVO_TRY(meeting_media_dirs(db, id));
  KIVO_TRY(db.execute("DELETE FROM meetings WHERE id = ?1", {id}));
  return dirs;
}

StoreResult<std::vector<std::string>> prune_meeting_video(const Connection& db, std::optional<std::uint32_t> days) {
  if (!days) return std::vector<std::string>{};
  const std::string mod = days_modifier(*days);
  const std::string old = std::string("started_at < datetime('now', ?1)") + std::string(kNotLive);
  auto a = KIVO_TRY(select_dir_list(db, "SELECT video_dir FROM meetings WHERE video_dir IS NOT NULL AND " + old, mod));
  auto b = KIVO_TRY(select_dir_list(
      db, "SELECT audio_dir FROM meetings WHERE video_dir IS NOT NULL AND audio_dir IS NOT NULL AND " + old, mod));
  KIVO_TRY(db.execute(
      "UPDATE meetings SET video_dir = NULL, video_bytes = 0, review_file = NULL, audio_dir = NULL, audio_bytes = 0 "
      "WHERE video_dir IS NOT NULL AND " +
          old,
      {mod}));
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

StoreResult<std::vector<std::string>> prune_meeting_audio(const Connection& db, std::optional<std::uint32_t> days) {
  if (!days) return std::vector<std::string>{};
  const std::string mod = days_modifier(*days);
  const std::string where =
      std::string("audio_dir IS NOT NULL AND video_dir IS NULL AND started_at < datetime('now', ?1)") +
      std::string(kNotLive);
  auto list = KIVO_TRY(select_dir_list(db, "SELECT audio_dir FROM meetings WHERE " + where, mod));
  KIVO_TRY(db.execute("UPDATE meetings SET audio_dir = NULL, audio_bytes = 0 WHERE " + where, {mod}));
  return list;
}

StoreResult<MeetingPurge> purge_meetings_before(const Connection& db, std::optional<std::uint32_t> days) {
  MeetingPurge out;
  if (!days) return out;
  const std::string mod = days_modifier(*days);
  const std::string where = std::string("started_at < datetime('now', ?1)") + std::string(kNotLive);
  auto ids = KIVO_TRY(db.query_list<std::int64_t>("SELECT id FROM meetings WHERE " + where, {mod},
                                                  [](const Statement& s) { return s.get_int(0); }));
  for (auto id : ids) {
    auto dirs = KIVO_TRY(meeting_media_dirs(db, id));
    out.folders.insert(out.folders.end(), dirs.begin(), dirs.end());
  }
  out.removed = KIVO_TRY(db.execute("DELETE FROM meetings WHERE " + where, {mod}));
  return out;
}

StoreResult<std::vector<MeetingMedia>> list_meeting_media(const Connection& db, MediaScope scope,
                                                          std::optional<std::uint32_t> days) {
  if (!days) return std::vector<MeetingMedia>{};
  // None kept is every meeting, whatever the clock says of its start: one of this second, or one
  // stamped after now by a clock set back since, is no younger than none.
  std::string where =
      (*days == 0 ? std::string("?1 = ?1") : std::string("started_at < datetime('now', ?1)")) + std::string(kNotLive);
  if (scope == MediaScope::video) where += " AND video_dir IS NOT NULL";
  if (scope == MediaScope::audio) where += " AND audio_dir IS NOT NULL AND video_dir IS NULL";
  return db.query_list<MeetingMedia>("SELECT id, audio_dir, video_dir FROM meetings WHERE " + where + " ORDER BY id",
                                     {days_modifier(*days)}, [](const Statement& s) -> StoreResult<MeetingMedia> {
                                       MeetingMedia m;
                                       m.id = KIVO_TRY(s.get_int(0));
                                       m.audio_dir = KIVO_TRY(s.get_opt_text(1));
                                       m.video_dir = KIVO_TRY(s.get_opt_text(2));
                                       return m;
                                     });
}

StoreResult<void> release_meeting_media(const Connection& db, std::int64_t id, MediaScope scope) {
  switch (scope) {
    case MediaScope::all:
      KIVO_TRY(db.execute("DELETE FROM meetings WHERE id = ?1" + std::string(kNotLive), {id}));
      break;
    case MediaScope::video:
      KIVO_TRY(
          db.execute("UPDATE meetings SET video_dir = NULL, video_bytes = 0, review_file = NULL, audio_dir = NULL, "
                     "audio_bytes = 0 WHERE id = ?1" +
                         std::string(kNotLive),
                     {id}));
      break;
    case MediaScope::audio:
      KIVO_TRY(db.execute("UPDATE meetings SET audio_dir = NULL, audio_bytes = 0 WHERE id = ?1" + std::string(kNotLive),
                          {id}));
      break;
  }
  return {};
}

StoreResult<MeetingStorageTotals> meeting_storage_totals(const Connection& db) {
  return db.query_row<MeetingStorageTotals>(
      "SELECT meetings, audio_bytes, video_bytes, transcript_chars, recorded_ms FROM meeting_storage WHERE id = 1", {},
      [](const Statement& s) -> StoreResult<MeetingStorageTotals> {
        MeetingStorageTotals t;
        t.meetings = KIVO_TRY(s.get_int(0));
        t.audio_bytes = KIVO_TRY(s.get_int(1));
        t.video_bytes = KIVO_TRY(s.get_int(2));
        t.transcript_bytes = KIVO_TRY(s.get_int(3));
        t.recorded_ms = KIVO_TRY(s.get_int(4));
        return t;
      });
}

std::string meeting_segment_line(const MeetingSegment& s) {
  const std::int64_t start = std::max<std::int64_t>(s.start_ms, 0);
  const std::string_view label = s.speaker == "them" ? "speaker" : "mic";
  const std::string_view text =
      trim_ascii_space(s.clean_text ? std::string_view(*s.clean_text) : std::string_view(s.text));
  return fmt::format("[{:02}:{:02}] {}: {}", start / 60000, (start / 1000) % 60, label, text);
}

std::vector<std::string> collect_meeting_segment_lines(std::span<const MeetingSegment> segments,
                                                       std::span<const std::size_t> positions) {
  std::vector<std::string> out;
  for (auto p : positions)
    if (p < segments.size()) out.push_back(meeting_segment_line(segments[p]));
  return out;
}

// ---- consent

namespace {
StoreResult<MeetingConsent> read_consent_row(const Statement& s) {
  MeetingConsent c;
  c.acknowledged_at = KIVO_TRY(s.get_text(0));
  c.app_version = KIVO_TRY(s.get_text(1));
  c.text_version = KIVO_TRY(s.get_int(2));
  c.screen_text_version = KIVO_TRY(s.get_opt_int(3));
  return c;
}
}  // namespace

StoreResult<std::optional<MeetingConsent>> read_meeting_consent(const Connection& db) {
  return db.query_optional<MeetingConsent>(
      "SELECT acknowledged_at, app_version, text_version, screen_text_version FROM meeting_consent WHERE id = 1", {},
      read_consent_row);
}

StoreResult<MeetingConsent> upsert_meeting_consent(const Connection& db, std::string_view app_version,
                                                   std::int64_t text_version,
                                                   std::optional<std::int64_t> screen_text_version) {
  KIVO_TRY(db.execute(
      "INSERT INTO meeting_consent (id, acknowledged_at, app_version, text_version, screen_text_version) VALUES (1, "
      "datetime('now'), ?1, ?2, ?3) ON CONFLICT (id) DO UPDATE SET app_version = excluded.app_version, text_version "
      "= MAX(meeting_consent.text_version, excluded.text_version), screen_text_version = "
      "COALESCE(excluded.screen_text_version, meeting_consent.screen_text_version)",
      {app_version, text_version, screen_text_version}));
  auto row = KIVO_TRY(read_meeting_consent(db));
  if (!row) return std::unexpected(StoreError::database("the consent row vanished after an upsert"));
  return *row;
}

StoreResult<void> clear_meeting_consent(const Connection& db) {
  KIVO_TRY(db.execute("DELETE FROM meeting_consent WHERE id = 1"));
  return {};
}

}  // namespace kivo::store
