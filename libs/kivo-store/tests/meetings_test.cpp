// Meeting records over a real migrated database.
#include "kivo/store/meetings.hpp"

#include <algorithm>
#include <functional>
#include <limits>

#include "kivo/store/database.hpp"
#include "kivo/store/found_meetings.hpp"
#include "kivo/store/meeting_jobs.hpp"
#include "kivo/store/text.hpp"

#include "test_support.hpp"

using namespace kivo::store;
using namespace kivo::store::testing;

namespace kivo::store {
inline bool operator==(const MeetingStorageTotals& a, const MeetingStorageTotals& b) {
  return a.meetings == b.meetings && a.audio_bytes == b.audio_bytes && a.video_bytes == b.video_bytes &&
         a.transcript_bytes == b.transcript_bytes && a.recorded_ms == b.recorded_ms;
}
}  // namespace kivo::store

namespace {

struct Meetings : ::testing::Test {
  Connection db = fresh_db();

  std::int64_t add(const std::string& corr = "m1-1") {
    NewMeeting m;
    m.correlation_id = corr;
    m.engine = "sherpa-onnx";
    m.model_version = "model";
    auto id = insert_meeting(db, m);
    EXPECT_TRUE(id) << id.error().message();
    return *id;
  }
  std::int64_t finished(const std::string& corr = "m1-1") {
    auto id = add(corr);
    EXPECT_TRUE(mark_meeting_finished(db, id, 1000));
    return id;
  }
  void backdate(std::int64_t id, int days) {
    ASSERT_TRUE(db.execute("UPDATE meetings SET started_at = datetime('now', ?2) WHERE id = ?1",
                           {id, "-" + std::to_string(days) + " days"}));
  }
  void media(std::int64_t id, bool audio, bool video) {
    if (audio) {
      ASSERT_TRUE(set_meeting_audio_dir(db, id, meeting_audio_rel_path(id)));
    }
    if (video) {
      ASSERT_TRUE(set_meeting_video_dir(db, id, meeting_screen_rel_path(id)));
    }
  }
  std::int64_t segment(std::int64_t id, std::string text, std::int64_t start = 0) {
    auto s = insert_meeting_segment(db, id, {"mic", "you", std::move(text), start, start + 500});
    EXPECT_TRUE(s) << s.error().message();
    return *s;
  }
  MeetingRow row(std::int64_t id) {
    auto r = get_meeting(db, id);
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : MeetingRow{};
  }
};

}  // namespace

TEST_F(Meetings, InsertReadAndWriters) {
  NewMeeting m;
  m.correlation_id = "m42-1";
  m.engine = "sherpa-onnx";
  m.model_version = "parakeet";
  m.mic_device = "Desk mic";
  m.system_role = "auto:none:communications";
  m.app = "Calls";
  m.consent_covered_video = true;
  const auto id = *insert_meeting(db, m);
  auto r = row(id);
  EXPECT_EQ(r.correlation_id, "m42-1");
  EXPECT_EQ(r.state, "recording");
  EXPECT_EQ(r.started_at.size(), 19u);
  EXPECT_EQ(r.app, "Calls");
  EXPECT_FALSE(r.ended_at);
  EXPECT_EQ(db.query_int("SELECT consent_covered_video FROM meetings WHERE id = ?1", {id}).value(), 1);
  EXPECT_EQ(db.query_int("SELECT consent_ack_at IS NOT NULL FROM meetings WHERE id = ?1", {id}).value(), 1);

  ASSERT_TRUE(update_meeting_title(db, id, "  Weekly sync \t"));
  EXPECT_EQ(row(id).title, "Weekly sync");
  ASSERT_TRUE(update_meeting_title(db, id, " \t\n "));
  EXPECT_FALSE(row(id).title);
  ASSERT_TRUE(update_meeting_title(db, id, ""));
  EXPECT_FALSE(row(id).title);

  ASSERT_TRUE(set_meeting_attendees(db, id, "Ann, Bob"));
  ASSERT_TRUE(set_meeting_mic_device(db, id, "Headset"));
  ASSERT_TRUE(set_meeting_system_endpoint(db, id, "Speakers"));
  EXPECT_EQ(row(id).attendees, "Ann, Bob");
  EXPECT_EQ(db.query_text("SELECT mic_device || '/' || system_endpoint FROM meetings WHERE id = ?1", {id}).value(),
            "Headset/Speakers");

  MeetingMediaSummary s;
  s.audio_bytes = 100;
  s.video_dir = "meetings/1/screen";
  s.video_bytes = 200;
  s.video_segment_secs = 300;
  s.video_fps = 10;
  s.video_width = 1920;
  s.video_height = 1080;
  s.video_hardware = true;
  s.review_file = "meetings/1/screen/review.mp4";
  ASSERT_TRUE(store_meeting_media(db, id, s));
  // The wall clock was set back an hour during the meeting: the end is still its start plus what
  // was measured, never the clock's "now", which lies before the start.
  ASSERT_TRUE(
      db.execute("UPDATE meetings SET started_at = datetime('now', '+1 hour') "
                 "WHERE id = ?1",
                 {id}));
  ASSERT_TRUE(mark_meeting_finished(db, id, 61500));
  r = row(id);
  EXPECT_EQ(r.state, "finished");
  EXPECT_EQ(r.ended_at,
            db.query_text("SELECT datetime(started_at, '+61 seconds') FROM meetings WHERE id = ?1", {id}).value());
  EXPECT_GT(*r.ended_at, r.started_at);
  EXPECT_EQ(r.duration_ms, 61500);
  EXPECT_EQ(r.video_width, 1920);
  EXPECT_EQ(r.review_file, s.review_file);
  EXPECT_EQ(db.query_int("SELECT video_hardware FROM meetings WHERE id = ?1", {id}).value(), 1);
}

TEST_F(Meetings, OrphansFailAndFinishAgain) {
  const auto a = add(), b = finished();
  EXPECT_EQ(recover_orphans(db).value(), 1);
  EXPECT_EQ(row(a).state, "failed");
  EXPECT_FALSE(row(a).ended_at);
  EXPECT_EQ(row(b).state, "finished");
  EXPECT_EQ(recover_orphans(db).value(), 0);
  ASSERT_TRUE(mark_meeting_finished(db, a, 5));
  EXPECT_EQ(row(a).state, "finished");
}

TEST_F(Meetings, PagingAndLookup) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 205; ++i) ids.push_back(add("m1-" + std::to_string(i)));
  auto first = list_meetings_page(db, {std::nullopt, 3}).value();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].id, ids.back());
  auto next = list_meetings_page(db, {first.back().id, 3}).value();
  ASSERT_EQ(next.size(), 3u);
  EXPECT_EQ(next[0].id, first.back().id - 1);
  EXPECT_TRUE(list_meetings_page(db, {std::nullopt, 0}).value().empty());
  EXPECT_EQ(list_meetings_page(db, {std::nullopt, 1000}).value().size(), 200u);

  // A deleted id is gone even with lower ids present; the largest id is found.
  const auto mid = ids[100];
  EXPECT_TRUE(delete_meeting_record(db, mid));
  EXPECT_FALSE(get_meeting(db, mid).value());
  EXPECT_EQ(row(ids.back()).id, ids.back());

  // The largest possible id is looked up directly (no id + 1 overflow).
  ASSERT_TRUE(db.execute("INSERT INTO meetings (id, correlation_id) VALUES (?1, 'm1-max')",
                         {std::numeric_limits<std::int64_t>::max()}));
  auto max = get_meeting(db, std::numeric_limits<std::int64_t>::max()).value();
  ASSERT_TRUE(max);
  EXPECT_EQ(max->correlation_id, "m1-max");
  EXPECT_FALSE(get_meeting(db, std::numeric_limits<std::int64_t>::max() - 1).value());
}

TEST_F(Meetings, SegmentsGapsAndCounts) {
  const auto id = add();
  // Word counts over Unicode white space.
  struct Case {
    std::string text;
    std::int64_t words;
  } cases[] = {{"one  two\tthree", 3},
               {"", 0},
               {"   ", 0},
               {"caf\xC3\xA9\xE2\x80\x83na\xC3\xAFve\xC2\xA0ok", 3},  // em space, no-break space
               {"\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF", 1}};
  std::int64_t start = 0, total = 0;
  for (auto& c : cases) {
    const auto sid = segment(id, c.text, start += 1000);
    EXPECT_EQ(db.query_int("SELECT word_count FROM meeting_segments WHERE id = ?1", {sid}).value(), c.words) << c.text;
    total += c.words;
  }
  EXPECT_EQ(meeting_word_count(db, id).value(), total);

  // Same start on both channels: channel, then id.
  ASSERT_TRUE(insert_meeting_segment(db, id, {"system", "them", "late", 0, 10}));
  ASSERT_TRUE(insert_meeting_segment(db, id, {"mic", "you", "early", 0, 10}));
  auto segs = list_meeting_segments(db, id).value();
  ASSERT_EQ(segs.size(), 7u);
  EXPECT_EQ(segs[0].text, "early");
  EXPECT_EQ(segs[1].text, "late");
  EXPECT_FALSE(segs[0].clean_text);
  ASSERT_TRUE(db.execute("INSERT INTO meeting_segment_clean (segment_id, text, kept) VALUES (?1, 'Early.', NULL)",
                         {segs[0].id}));
  EXPECT_EQ(list_meeting_segments(db, id).value()[0].clean_text, "Early.");

  ASSERT_TRUE(insert_meeting_gap(db, id, {"paused", std::nullopt, 500, 900, std::nullopt, true}));
  ASSERT_TRUE(insert_meeting_gap(db, id, {"dropped-samples", "mic", 100, 400, "n", true}));
  auto gaps = list_meeting_gaps(db, id).value();
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].reason, "dropped-samples");
  EXPECT_EQ(gaps[1].channel, std::nullopt);
  EXPECT_TRUE(gaps[1].audio_missing);
  EXPECT_EQ(row(id).segments, 7);
  EXPECT_EQ(row(id).gaps, 2);
  // Gaps of a silent channel or of generated audio are listed but not counted as holes.
  ASSERT_TRUE(insert_meeting_gap(db, id, {"synthetic-audio", "system", 0, 4000, std::nullopt, false}));
  ASSERT_TRUE(insert_meeting_gap(db, id, {"silent-channel", "mic", 0, 4000, std::nullopt, false}));
  EXPECT_EQ(list_meeting_gaps(db, id).value().size(), 4u);
  EXPECT_EQ(row(id).gaps, 2);

  // Deleting the meeting takes its children with it.
  ASSERT_TRUE(delete_meeting_record(db, id));
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM meeting_segments").value(), 0);
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM meeting_gaps").value(), 0);
  EXPECT_TRUE(delete_meeting_record(db, id).value().empty());
}

TEST_F(Meetings, Search) {
  const auto old = finished("m1-1");
  segment(old, "we met at the caf\xC3\xA9 downtown");
  const auto live = add("m1-2");
  segment(live, "the cafe is closed");

  auto hits = search_meeting_transcripts(db, "cafe", 50).value();
  ASSERT_EQ(hits.size(), 2u);  // a meeting still recording is included; "cafe" finds "café"
  auto ranked = search_meeting_segments(db, "\"cafe\"", 50).value();
  ASSERT_EQ(ranked.size(), 1u);  // but not among the ranked hits
  EXPECT_EQ(ranked[0].meeting_id, old);
  EXPECT_EQ(search_meeting_transcripts(db, "downt", 50).value().size(), 1u);  // prefix on the last word
  EXPECT_TRUE(search_meeting_transcripts(db, "cafe", 0).value().empty());

  // A query of punctuation only runs no statement: it succeeds even with the index gone.
  ASSERT_TRUE(db.execute_batch("DROP TABLE meeting_segments_fts"));
  EXPECT_TRUE(search_meeting_transcripts(db, "?!.,;", 50).value().empty());
  EXPECT_FALSE(search_meeting_transcripts(db, "cafe", 50));
}

// The segment ids of a MATCH's hits as one statement sorts them all (newest meeting first, ties by
// id, each meeting's hits in transcript order), up to `limit`.
std::vector<std::int64_t> sorted_hits(const Connection& db, const std::string& match, std::int64_t limit) {
  return db
      .query_list<std::int64_t>(
          "SELECT s.id FROM meeting_segments_fts f JOIN meeting_segments s ON s.id = f.rowid JOIN meetings m ON m.id = "
          "s.meeting_id WHERE meeting_segments_fts MATCH ?1 ORDER BY m.started_at DESC, m.id, s.start_ms, s.id LIMIT "
          "?2",
          {match, limit}, [](const Statement& st) { return st.get_int(0); })
      .value();
}

// The last word's prefix is looked up as the terms the index holds with it: every query finds what
// the prefix query finds, in its order, with folded case and accents, several terms of one prefix,
// words before it, a prefix no term has, and a prefix of more terms than are spelled out.
TEST_F(Meetings, APrefixSpelledOutAsTermsFindsWhatThePrefixFinds) {
  const auto a = finished("m1-1");
  segment(a, "we met at the caf\xC3\xA9 downtown", 0);
  segment(a, "the cafe is closed", 1000);
  const auto b = finished("m1-2");
  segment(b, "Cafeteria CLOSING time, the carpool", 0);
  std::string many;
  for (int i = 0; i < 40; ++i) many += " x" + std::to_string(i) + "y";
  segment(b, "many words:" + many, 2000);
  const auto c = add("m1-3");
  segment(c, "closed caf\xC3\xA9s downtown", 0);
  std::size_t found = 0;
  for (const std::string query : {"c", "ca", "CAF", "caf\xC3\xA9", "Caf\xC3\xA9s", "clo", "closed", "the c", "met a",
                                  "down", "zzz", "the zz", "x", "x3", "x39y", "many x1", "w"}) {
    std::vector<std::int64_t> ours;
    const auto got = search_meeting_transcripts(db, query, 50);
    ASSERT_TRUE(got) << query << ": " << got.error().message();
    const auto& hits = *got;
    for (const auto& h : hits) ours.push_back(h.segment_id);
    EXPECT_EQ(ours, sorted_hits(db, *fts_match_query(query), 50)) << query;
    found += ours.size();
  }
  EXPECT_GT(found, 30U);
}

// A prefix with more index entries than one walk reads finds its later terms too, and a prefix of
// few entries is sorted whole without a count: each query gives the page of the prefix query's full
// sort. "bud" holds "buddy" (few), "budget" (in every meeting, twice in some segments: more matches
// than a sort takes, so read in batches of meetings) and "budgets" (in the newest meetings, past the
// walk). "plan", in three meetings of four, takes more than one batch. The meetings start in the
// order of their ids, then two of them out of it.
TEST_F(Meetings, APrefixOfManyEntriesIsSpelledOutPastWhatOneWalkReads) {
  ASSERT_TRUE(db.execute(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 700) INSERT INTO meetings (id, "
      "correlation_id, started_at, state) SELECT i, 'm' || i, datetime('2024-01-01', '+' || i || ' hours'), "
      "'finished' FROM k"));
  ASSERT_TRUE(db.execute(
      "INSERT INTO meeting_segments (meeting_id, channel, speaker, start_ms, end_ms, text) SELECT m.id, 'mic', 'you', "
      "j * 1000, j * 1000 + 900, 'the line ' || j || CASE WHEN j = 1 THEN ' of the budget' || CASE WHEN m.id % 3 = 0 "
      "THEN ', budget again' ELSE '' END ELSE '' END || CASE WHEN j = 2 AND m.id > 680 THEN ' two budgets' ELSE '' "
      "END || CASE WHEN j = 0 AND m.id % 40 = 1 THEN ' my buddy' ELSE '' END || CASE WHEN j = 0 AND m.id % 30 = 2 "
      "THEN ' quarterly' ELSE '' END || CASE WHEN j = 0 AND m.id % 4 != 0 THEN ' the plan' ELSE '' END FROM meetings m "
      "CROSS JOIN (SELECT 0 AS j UNION ALL SELECT 1 UNION ALL SELECT "
      "2) ORDER BY m.id"));
  const auto each_query_finds_its_page = [&] {
    for (const auto& [query, limit] :
         {std::pair{"bud", 50}, std::pair{"budg", 200}, std::pair{"budget", 50}, std::pair{"budgets", 50},
          std::pair{"budd", 50}, std::pair{"the bud", 50}, std::pair{"line bu", 200}, std::pair{"b", 50},
          std::pair{"quart", 50}, std::pair{"my bud", 50}, std::pair{"budgetz", 50}, std::pair{"plan", 50},
          std::pair{"the pla", 200}}) {
      std::vector<std::int64_t> ours;
      const auto got = search_meeting_transcripts(db, query, static_cast<std::uint32_t>(limit));
      ASSERT_TRUE(got) << query << ": " << got.error().message();
      for (const auto& h : *got) ours.push_back(h.segment_id);
      const auto want = sorted_hits(db, *fts_match_query(query), limit);
      EXPECT_EQ(ours, want) << query << " " << limit;
      EXPECT_EQ(want.empty(), std::string_view(query) == "budgetz") << query;
    }
  };
  each_query_finds_its_page();
  // Two meetings out of their ids' order: the newest of all, and one among the next batch's.
  ASSERT_TRUE(db.execute_batch(
      "UPDATE meetings SET started_at = datetime('2024-01-01', '+800 hours') WHERE id = 5; UPDATE meetings SET "
      "started_at = datetime('2024-01-01', '+640 hours', '+30 minutes') WHERE id = 3"));
  each_query_finds_its_page();
}

// Many meetings seeded in SQL: `n` meetings started in an order unlike their ids (some share a start
// time), four segments each ("budget" in every one, "archive" in the oldest fifth's, "quarterly" in
// one meeting in fifty), and the oldest tenth's transcripts replaced at the end, so their segment ids
// are the newest.
void many_meetings(const Connection& db, int n) {
  ASSERT_TRUE(db.execute(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) INSERT INTO meetings (id, "
      "correlation_id, started_at, state) SELECT i, 'm' || i, datetime('2024-01-01', '+' || ((i * 7919) % ?1 / 2 * "
      "3600) || ' seconds'), 'finished' FROM k",
      {n}));
  ASSERT_TRUE(db.execute(
      "INSERT INTO meeting_segments (meeting_id, channel, speaker, start_ms, end_ms, text) SELECT m.id, 'mic', "
      "'you', j * 1000, j * 1000 + 900, 'line ' || j || ' on the budget' || CASE WHEN m.rank * 5 < ?1 THEN ' archive' "
      "ELSE '' END || CASE WHEN m.id % 50 = 7 THEN ' quarterly' ELSE '' END FROM (SELECT id, row_number() OVER "
      "(ORDER BY started_at, id) AS rank FROM meetings) m CROSS JOIN (SELECT 3 AS j UNION ALL SELECT 1 UNION ALL "
      "SELECT 2 UNION ALL SELECT 0) ORDER BY m.id",
      {n}));
  ASSERT_TRUE(
      db.execute("UPDATE meeting_segments SET id = id + 10 * ?1 WHERE meeting_id IN (SELECT id FROM meetings ORDER BY "
                 "started_at, id LIMIT ?1 / 10)",
                 {n}));
}

TEST_F(Meetings, DeepPagesAndSearchesReadOnlyWhatTheyShow) {
  many_meetings(db, 2000);
  // The list: the oldest page reads about what the newest does, not every newer meeting.
  const auto newest = pages_read(db, [&] {
    ASSERT_EQ(list_meetings_page(db, {std::nullopt, 50}).value().size(), 50u);
  });
  const auto oldest = pages_read(db, [&] { ASSERT_EQ(list_meetings_page(db, {60, 50}).value().size(), 50u); });
  EXPECT_LE(oldest, newest + 10) << "newest page " << newest << " pages, oldest " << oldest;

  // Each search gives exactly the page of the full sort (newest meeting first, ties by id, each
  // meeting's hits in transcript order): a word in every segment, one in the oldest meetings' only
  // (more than a sort takes at once, ending in the meetings whose segment ids are the newest), and a
  // rarer one.
  for (const auto& [word, limit] :
       {std::pair{"budget", 200}, std::pair{"archive", 200}, std::pair{"quarterly", 50}, std::pair{"archive", 7}}) {
    std::vector<std::int64_t> ours;
    const auto hits = search_meeting_transcripts(db, word, limit).value();
    for (const auto& h : hits) ours.push_back(h.segment_id);
    EXPECT_EQ(ours, sorted_hits(db, "\"" + std::string(word) + "\"*", limit)) << word << " " << limit;
  }
  // A word in every segment finds its first page by reading about as much of over three times the
  // meetings (a sort of all its matches read over three times as much). Each index is merged into one
  // segment first: a match tested row by row reads every segment of the index, and how many a store
  // holds depends on when its merges last ran, not on its size.
  auto tenth = fresh_db("tenth");
  many_meetings(tenth, 600);
  for (const Connection* c : {&db, &tenth})
    ASSERT_TRUE(c->execute("INSERT INTO meeting_segments_fts (meeting_segments_fts) VALUES ('optimize')"));
  const auto at_tenth = pages_read(tenth, [&] { (void)search_meeting_transcripts(tenth, "budget", 50).value(); });
  const auto at_all = pages_read(db, [&] { (void)search_meeting_transcripts(db, "budget", 50).value(); });
  EXPECT_LE(at_all, 2 * at_tenth + 8) << at_tenth << " pages at 600 meetings, " << at_all << " at 2,000";
}

// `n` meetings recorded one after another, an hour apart, their segments written as they were
// recorded: "budget" in every meeting, "rare" in one meeting in a hundred, "plan" in every fourth one,
// and the meeting's number ("no 12"), so a number typed as a prefix begins many terms.
void recorded_meetings(const Connection& db, int n) {
  ASSERT_TRUE(db.execute(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) INSERT INTO meetings (id, "
      "correlation_id, started_at, state) SELECT i, 'm' || i, datetime('2024-01-01', '+' || i || ' hours'), "
      "'finished' FROM k",
      {n}));
  ASSERT_TRUE(db.execute(
      "INSERT INTO meeting_segments (meeting_id, channel, speaker, start_ms, end_ms, text) SELECT m.id, 'mic', 'you', "
      "(5 - j) * 1000, (5 - j) * 1000 + 900, 'line ' || j || CASE WHEN j = 2 THEN ' on the budget' ELSE '' END || "
      "CASE WHEN m.id % 100 = 37 AND j < 3 THEN ' a rare word' ELSE '' END || CASE WHEN m.id % 4 = 1 THEN ' the plan' "
      "ELSE '' END || CASE WHEN j = 0 THEN ' no ' || m.id ELSE '' END FROM meetings m CROSS JOIN (SELECT 0 AS j UNION "
      "ALL "
      "SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3) ORDER BY m.id, j"));
}

// The meetings kept apart from the newest-first read, in id order.
std::vector<std::int64_t> displaced_meetings(const Connection& db) {
  return db
      .query_list<std::int64_t>("SELECT meeting_id FROM meeting_segments_displaced ORDER BY 1", {},
                                [](const Statement& st) { return st.get_int(0); })
      .value();
}

// Meetings recorded in order are searched through the index newest segment first: every page is the
// page of the full sort, with the meetings whose segments lie out of that order (a found meeting of an
// older start transcribed last, an older meeting's transcript written again, two meetings of one start,
// a meeting moved in time) kept apart and merged in; and a word in one meeting of four, or of a hundred,
// reads about as much in ten times the meetings.
TEST_F(Meetings, SearchReadsTheIndexNewestFirstAsTheFullSortOrdersIt) {
  recorded_meetings(db, 1200);
  const auto displaced = [&] { return displaced_meetings(db); };
  EXPECT_TRUE(displaced().empty());
  const auto each_page_is_the_full_sorts = [&] {
    for (const auto& [word, limit] :
         {std::pair{"budget", 50}, std::pair{"budget", 200}, std::pair{"rare", 7}, std::pair{"rare", 50},
          std::pair{"plan", 50}, std::pair{"pla", 200}, std::pair{"line", 200}, std::pair{"the plan", 3},
          std::pair{"budgetz", 50}, std::pair{"no 1", 50}, std::pair{"12", 200}, std::pair{"no 119", 50}}) {
      std::vector<std::int64_t> ours;
      const auto got = search_meeting_transcripts(db, word, static_cast<std::uint32_t>(limit));
      ASSERT_TRUE(got) << word << ": " << got.error().message();
      for (const auto& h : *got) ours.push_back(h.segment_id);
      EXPECT_EQ(ours, sorted_hits(db, *fts_match_query(word), limit)) << word << " " << limit;
    }
  };
  each_page_is_the_full_sorts();

  auto small = fresh_db("small");
  recorded_meetings(small, 120);
  // A number typed as a prefix begins more terms than are spelled out: the index reads its own entries
  // for the prefix newest first, where it gathered every match of every term in memory before.
  for (const auto& [word, limit] :
       {std::pair{"plan", 50}, std::pair{"rare", 7}, std::pair{"1", 50}, std::pair{"no 1", 50}, std::pair{"12", 50}}) {
    const auto at_small = pages_read(small, [&] { (void)search_meeting_transcripts(small, word, limit).value(); });
    const auto at_large = pages_read(db, [&] { (void)search_meeting_transcripts(db, word, limit).value(); });
    EXPECT_LE(at_large, 2 * at_small + 8)
        << word << ": " << at_small << " pages at 120 meetings, " << at_large << " at 1,200";
    const auto held_small = memory_gathered([&] { (void)search_meeting_transcripts(small, word, limit).value(); });
    const auto held_large = memory_gathered([&] { (void)search_meeting_transcripts(db, word, limit).value(); });
    EXPECT_LE(held_large, 2 * held_small + 8192)
        << word << ": " << held_small << " bytes at 120 meetings, " << held_large << " at 1,200";
  }

  // A meeting found with an older start, transcribed now; an older meeting transcribed again; a meeting
  // of the newest one's start (a lower id ranks first); the newest meeting moved back in time.
  ASSERT_TRUE(insert_found_meeting(db, {5000, "2024-01-20 00:30:00", "", std::nullopt}));
  segment(5000, "a found budget", 0);
  segment(5000, "and the plan", 1000);
  ASSERT_TRUE(db.execute("DELETE FROM meeting_segments WHERE meeting_id = 600"));
  segment(600, "the budget again", 0);
  segment(600, "rare and late", 500);
  ASSERT_TRUE(db.execute(
      "INSERT INTO meetings (id, correlation_id, started_at, state) VALUES (4000, 'same', (SELECT started_at FROM "
      "meetings WHERE id = 1199), 'finished')"));
  segment(4000, "budget of the same hour", 0);
  ASSERT_TRUE(db.execute("UPDATE meetings SET started_at = '2024-01-03 00:00:00' WHERE id = 1200"));
  EXPECT_EQ(displaced(), (std::vector<std::int64_t>{600, 1200, 4000, 5000}));
  each_page_is_the_full_sorts();

  // A store written before the set was kept finds the same set when it is brought up to date.
  const auto dir = fresh_dir("meeting-order-older");
  const auto before = std::ranges::find(migrations(), std::string_view("0032_meeting_segment_order"), &Migration::name);
  ASSERT_NE(before, migrations().end());
  {
    auto older = open_database_with(dir / "kivo.sqlite", {migrations().begin(), before});
    ASSERT_TRUE(older) << older.error().message();
    recorded_meetings(*older, 50);
    ASSERT_TRUE(older->execute_batch(
        "DELETE FROM meeting_segments WHERE meeting_id = 20;"
        "INSERT INTO meeting_segments (meeting_id, channel, speaker, start_ms, end_ms, text) VALUES (20, 'mic', "
        "'you', 0, 1, 'again');"
        "UPDATE meetings SET started_at = '2023-01-01 00:00:00' WHERE id = 50;"
        "INSERT INTO meetings (id, correlation_id, started_at, state) VALUES (60, 'same', (SELECT started_at FROM "
        "meetings WHERE id = 49), 'finished');"
        "INSERT INTO meeting_segments (meeting_id, channel, speaker, start_ms, end_ms, text) VALUES (60, 'mic', "
        "'you', 0, 1, 'same');"));
  }
  auto updated = open_database(dir / "kivo.sqlite");
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(displaced_meetings(*updated), (std::vector<std::int64_t>{20, 50, 60}));
}

TEST_F(Meetings, RetentionWindows) {
  const auto video = finished(), audio_only = finished(), recent = finished(), live = add();
  media(video, true, true);
  media(audio_only, true, false);
  media(recent, true, true);
  media(live, true, true);
  backdate(video, 40);
  backdate(audio_only, 40);
  backdate(recent, 1);
  backdate(live, 40);  // a live meeting whose start lies in every window

  EXPECT_TRUE(prune_meeting_video(db, std::nullopt).value().empty());
  EXPECT_TRUE(prune_meeting_audio(db, std::nullopt).value().empty());
  EXPECT_EQ(purge_meetings_before(db, std::nullopt).value().removed, 0);

  // Audio window: only meetings without video lose their audio.
  EXPECT_EQ(prune_meeting_audio(db, 30).value(), std::vector<std::string>{meeting_audio_rel_path(audio_only)});
  EXPECT_FALSE(row(audio_only).audio_dir);
  EXPECT_TRUE(row(video).audio_dir);

  // Video window takes the video and the audio with it.
  EXPECT_EQ(prune_meeting_video(db, 30).value(),
            (std::vector<std::string>{meeting_screen_rel_path(video), meeting_audio_rel_path(video)}));
  EXPECT_FALSE(row(video).video_dir);
  EXPECT_FALSE(row(video).audio_dir);
  EXPECT_TRUE(row(recent).video_dir);

  // 0 days: everything started before now, except the live recording.
  auto all = prune_meeting_video(db, 0).value();
  EXPECT_EQ(all, (std::vector<std::string>{meeting_screen_rel_path(recent), meeting_audio_rel_path(recent)}));
  EXPECT_TRUE(row(live).video_dir);
  EXPECT_TRUE(row(live).audio_dir);

  segment(live, "still talking");
  auto purge = purge_meetings_before(db, 0).value();
  EXPECT_EQ(purge.removed, 3);
  EXPECT_TRUE(purge.folders.empty());  // their media were already released
  EXPECT_EQ(row(live).segments, 1);
  EXPECT_EQ(list_meetings_page(db, {}).value().size(), 1u);

  // Once finished, the former live meeting goes like any other.
  ASSERT_TRUE(mark_meeting_finished(db, live, 1));
  purge = purge_meetings_before(db, 0).value();
  EXPECT_EQ(purge.removed, 1);
  EXPECT_EQ(purge.folders, (std::vector<std::string>{meeting_audio_rel_path(live), meeting_screen_rel_path(live)}));
  EXPECT_EQ(purge_meetings_before(db, 0).value().removed, 0);
}

TEST_F(Meetings, StorageTotals) {
  EXPECT_EQ(meeting_storage_totals(db).value(), MeetingStorageTotals{});
  const auto a = finished(), b = finished();
  MeetingMediaSummary ma, mb;
  ma.audio_bytes = 10;
  ma.video_bytes = 20;
  mb.audio_bytes = 1;
  ASSERT_TRUE(store_meeting_media(db, a, ma));
  ASSERT_TRUE(store_meeting_media(db, b, mb));
  const auto s = segment(a, "h\xC3\xA9llo");  // LENGTH counts characters: 5
  ASSERT_TRUE(db.execute("INSERT INTO meeting_segment_clean (segment_id, text) VALUES (?1, 'Hi.')", {s}));
  EXPECT_EQ(meeting_storage_totals(db).value(), (MeetingStorageTotals{2, 11, 20, 8, 2000}));
}

// The figures are kept as the rows change; after every kind of change they are the sums over the
// meetings, their segments and their cleaned texts.
TEST_F(Meetings, StorageTotalsKeptAsEveryChangeLeavesThem) {
  const auto summed = [&] {
    return db
        .query_row<MeetingStorageTotals>(
            "SELECT count(*), coalesce(sum(audio_bytes), 0), coalesce(sum(video_bytes), 0), (SELECT "
            "coalesce(sum(length(text)), 0) FROM meeting_segments) + (SELECT coalesce(sum(length(text)), 0) FROM "
            "meeting_segment_clean), coalesce(sum(duration_ms), 0) FROM meetings",
            {},
            [](const Statement& s) -> StoreResult<MeetingStorageTotals> {
              return MeetingStorageTotals{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_int(2)),
                                          KIVO_TRY(s.get_int(3)), KIVO_TRY(s.get_int(4))};
            })
        .value();
  };
  const auto a = finished("a"), b = finished("b"), c = add("c");
  const auto sa = segment(a, "caf\xC3\xA9 talk"), sb = segment(b, "budget"), sc = segment(c, "live words");
  const auto media = [&](std::int64_t id, std::int64_t audio, std::int64_t video) {
    MeetingMediaSummary m;
    m.audio_bytes = audio;
    m.video_bytes = video;
    return store_meeting_media(db, id, m);
  };
  // Each change says whether it went through.
  const auto ok = [](const auto& result) { return result.has_value(); };
  struct Step {
    const char* name;
    std::function<bool()> change;
  };
  const std::vector<Step> steps{
      {"media stored", [&] { return ok(media(a, 4096, 9000)); }},
      {"media stored again", [&] { return ok(media(a, 100, 7)); }},
      {"second meeting's media", [&] { return ok(media(b, 55, 0)); }},
      {"finished with a length", [&] { return ok(mark_meeting_finished(db, c, 12345)); }},
      {"clean texts written",
       [&] {
         return ok(upsert_segment_clean_rows(
             db, {{sa, "Caf\xC3\xA9 talk.", true, std::nullopt}, {sb, "Budget.", true, std::nullopt}}));
       }},
      {"a clean text replaced",
       [&] {
         return ok(upsert_segment_clean_rows(db, {{sa, "Talk.", true, std::nullopt}}));
       }},
      {"a segment's text changed",
       [&] { return ok(db.execute("UPDATE meeting_segments SET text = 'x' WHERE id = ?1", {sc})); }},
      {"clean texts cleared", [&] { return ok(clear_meeting_segment_clean(db, a)); }},
      {"audio released", [&] { return ok(release_meeting_media(db, a, MediaScope::audio)); }},
      {"a meeting deleted with its segments and clean texts",
       [&] {
         return ok(upsert_segment_clean_rows(db, {{sb, "Budget!", true, std::nullopt}})) &&
                ok(db.execute("DELETE FROM meetings WHERE id = ?1", {b}));
       }},
      {"old meetings purged", [&] { return ok(purge_meetings_before(db, 0)); }},
      {"every meeting deleted", [&] { return ok(db.execute("DELETE FROM meetings")); }},
  };
  EXPECT_EQ(meeting_storage_totals(db).value(), summed());
  for (const auto& step : steps) {
    ASSERT_TRUE(step.change()) << step.name;
    const auto kept = meeting_storage_totals(db).value();
    EXPECT_EQ(kept, summed()) << step.name;
  }
  EXPECT_EQ(meeting_storage_totals(db).value(), MeetingStorageTotals{});

  // Reading them reads their kept row, not every segment.
  ASSERT_TRUE(db.execute(
      "INSERT INTO meeting_segments (meeting_id, channel, speaker, start_ms, end_ms, text) WITH RECURSIVE k(i) AS "
      "(SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 3000) SELECT ?1, 'mic', 'you', i, i, 'a line of words ' || i "
      "FROM k",
      {finished("d")}));
  EXPECT_EQ(meeting_storage_totals(db).value(), summed());
  EXPECT_LE(pages_read(db, [&] { (void)meeting_storage_totals(db).value(); }), 4);
}

// A store written before the figures were kept starts with the sums of what it holds.
TEST(MeetingStorage, FiguresOfAnOlderStoreAreItsSums) {
  const auto dir = fresh_dir("meeting-storage-older");
  const auto older = std::ranges::find(migrations(), std::string_view("0031_meeting_storage"), &Migration::name);
  ASSERT_NE(older, migrations().end());
  {
    auto db = open_database_with(dir / "kivo.sqlite", {migrations().begin(), older});
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(db->execute_batch(
        "INSERT INTO meetings (id, correlation_id, audio_bytes, video_bytes, duration_ms) VALUES (1, 'a', 10, 20, "
        "3000), (2, 'b', 5, 0, 400);"
        "INSERT INTO meeting_segments (id, meeting_id, channel, speaker, start_ms, end_ms, text) VALUES (1, 1, 'mic', "
        "'you', 0, 1, 'abc'), (2, 2, 'mic', 'you', 0, 1, 'de');"
        "INSERT INTO meeting_segment_clean (segment_id, text) VALUES (1, 'Abc.');"));
  }
  auto db = open_database(dir / "kivo.sqlite");
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(meeting_storage_totals(*db).value(), (MeetingStorageTotals{2, 15, 20, 9, 3400}));
}

TEST(MeetingLines, Layout) {
  std::vector<MeetingSegment> segs(3);
  segs[0].start_ms = 3'725'000;  // 62 minutes, 5 seconds
  segs[0].speaker = "them";
  segs[0].text = "  hello  ";
  segs[1].start_ms = -5;
  segs[1].speaker = "you";
  segs[1].text = "raw";
  segs[1].clean_text = " Clean. ";
  segs[2].start_ms = 61'999;
  segs[2].speaker = "Them";
  segs[2].text = "x";
  const std::size_t pos[] = {0, 7, 1, 2};
  EXPECT_EQ(collect_meeting_segment_lines(segs, pos),
            (std::vector<std::string>{"[62:05] speaker: hello", "[00:00] mic: Clean.", "[01:01] mic: x"}));
}

TEST_F(Meetings, ConsentMergeRules) {
  EXPECT_FALSE(read_meeting_consent(db).value());
  auto first = upsert_meeting_consent(db, "0.0.9", 1, std::nullopt).value();
  EXPECT_EQ(first.app_version, "0.0.9");
  EXPECT_FALSE(first.screen_text_version);
  EXPECT_TRUE(consent_is_current(first));
  ASSERT_TRUE(db.execute("UPDATE meeting_consent SET acknowledged_at = '2020-01-01 00:00:00'"));

  auto screen = upsert_meeting_consent(db, "0.1.0", 1, 1).value();
  EXPECT_EQ(screen.acknowledged_at, "2020-01-01 00:00:00");  // the first acknowledgement stays
  EXPECT_EQ(screen.app_version, "0.1.0");
  EXPECT_EQ(screen.screen_text_version, 1);
  auto again = upsert_meeting_consent(db, "0.1.0", 1, std::nullopt).value();
  EXPECT_EQ(again.screen_text_version, 1);  // not withdrawn
  auto higher = upsert_meeting_consent(db, "0.1.0", 3, std::nullopt).value();
  EXPECT_EQ(higher.text_version, 3);
  EXPECT_EQ(upsert_meeting_consent(db, "0.1.0", 1, std::nullopt).value().text_version, 3);  // never lowered

  ASSERT_TRUE(db.execute("UPDATE meeting_consent SET text_version = 0"));
  EXPECT_FALSE(consent_is_current(*read_meeting_consent(db).value()));
  EXPECT_FALSE(db.execute("INSERT INTO meeting_consent (id, app_version, text_version) VALUES (2, 'x', 1)"));

  ASSERT_TRUE(clear_meeting_consent(db));
  EXPECT_FALSE(read_meeting_consent(db).value());
  EXPECT_TRUE(clear_meeting_consent(db));
}
