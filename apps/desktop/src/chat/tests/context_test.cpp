// The chat's material: the question analysis, the blocks and the two assemblies, as golden texts.
#include "chat/context.hpp"

#include <gtest/gtest.h>

#include "kivo/llm/notes.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/meeting_jobs.hpp"
#include "kivo/store/notes.hpp"

#include "notes_support.hpp"

using namespace kivo;
using namespace kivo::chat;
using namespace std::chrono_literals;

namespace {

// 2024-05-10 12:00:00 UTC.
const auto kNow = std::chrono::sys_days{std::chrono::year{2024} / 5 / 10} + 12h;

// Stores a finished meeting to read back. Segments alternate between "mic"/"you" (even i) and
// "system"/"them" (odd i); segment i starts at i seconds, lasts half a second and reads "line i".
// The golden texts below rest on this pattern.
std::int64_t add_meeting(const store::Connection& db, int segments, std::optional<std::string> title = {},
                         const char* started = "2024-05-01 09:30:12") {
  auto id = store::insert_meeting(db, store::NewMeeting{"m", "", "", {}, {}, {}, {}, {}, false}).value();
  for (int i = 0; i < segments; ++i)
    EXPECT_TRUE(store::insert_meeting_segment(
        db, id,
        {i % 2 ? "system" : "mic", i % 2 ? "them" : "you", "line " + std::to_string(i), i * 1000, i * 1000 + 500}));
  // 5400000 ms is 90 minutes, and it doesn't depend on the number of segments. That is why even a
  // meeting without lines is headed "1 h 30 min".
  EXPECT_TRUE(store::mark_meeting_finished(db, id, 5400000));
  // A fixed start replaces whatever the earlier calls stored, so the dates in headings and the
  // order by age don't depend on when the test runs.
  EXPECT_TRUE(db.execute("UPDATE meetings SET started_at = ?2 WHERE id = ?1", {id, started}));
  if (title) {
    EXPECT_TRUE(store::update_meeting_title(db, id, *title));
  }
  return id;
}

// Unwraps twice: first the outcome of the query, then the row itself, so the id must belong to a
// stored meeting.
store::MeetingRow row(const store::Connection& db, std::int64_t id) {
  return store::get_meeting(db, id).value().value();
}

}  // namespace

// The periods count back from kNow, 2024-05-10 12:00: "today" goes back 24 hours, "this week" 7
// days, "last week" 14 and "last month" 62. With two periods in one question the earlier start
// wins, as in "this week and last month".
TEST(ChatQuestion, KeywordsRecencyAndPeriods) {
  struct Case {
    const char* question;
    std::vector<std::string> keywords;
    bool newest;
    std::optional<std::string> since;
  };
  // Other rules pinned here: "last" at the end of a question doesn't ask for the newest, "this
  // weekend" counts as "this week" yet keeps "weekend" as a keyword, single letters left by an
  // apostrophe or hyphen are dropped, and repeats are kept once. Case is folded for "Über" too,
  // but "strasse" and "straße" stay separate words. Of the fourteen Greek letters only the first
  // twelve survive.
  const Case cases[] = {
      {"What did we decide in the last meeting?", {}, true, std::nullopt},
      {"What did I dictate today?", {}, true, std::string("2024-05-09 12:00:00")},
      {"which call came last", {"came"}, false, std::nullopt},
      {"budget last week", {"budget"}, true, std::string("2024-04-26 12:00:00")},
      {"this weekend plans", {"weekend", "plans"}, true, std::string("2024-05-03 12:00:00")},
      {"this week and last month", {}, true, std::string("2024-03-09 12:00:00")},
      {"o'clock o'clock", {"clock"}, false, std::nullopt},
      {"Über STRASSE straße x-ray", {"über", "strasse", "straße", "ray"}, false, std::nullopt},
      {"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi",
       {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa", "lambda", "mu"},
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto q = analyze_chat_question(c.question, kNow);
    EXPECT_EQ(q.keywords, c.keywords) << c.question;
    EXPECT_EQ(q.newest, c.newest) << c.question;
    EXPECT_EQ(q.since, c.since) << c.question;
    // There is a search query exactly when there are keywords, so a question of filler words alone
    // carries none.
    EXPECT_EQ(q.fts_query.has_value(), !c.keywords.empty()) << c.question;
  }
  // Each keyword is quoted and joined with OR, so a text needs only one of them to match.
  EXPECT_EQ(analyze_chat_question("budget hiring", kNow).fts_query, "\"budget\" OR \"hiring\"");
}

TEST(ChatBlocks, LengthsClipsAndStamps) {
  // Lengths round to the nearest minute: 29999 ms is still under half a minute and 30000 ms
  // becomes "1 min". 3570000 ms is 59.5 minutes, rounds to 60 and reads "1 h" without a minutes
  // part. Negative lengths read like very short ones.
  const std::pair<std::int64_t, const char*> lengths[] = {{-5, "under a minute"}, {29999, "under a minute"},
                                                          {30000, "1 min"},       {3569999, "59 min"},
                                                          {3570000, "1 h"},       {5400000, "1 h 30 min"}};
  for (auto [ms, text] : lengths) EXPECT_EQ(format_meeting_length(ms), text) << ms;
  EXPECT_EQ(clip_to_words("", 8, 48), "(empty)");
  // Runs of blanks collapse to one, and a text stopped by the word limit gets no ellipsis.
  EXPECT_EQ(clip_to_words("  one   two three ", 2, 48), "one two");
  // The ellipsis counts towards the limit: four words with their blanks make 44 characters, "eee"
  // brings them to 47 and the ellipsis to 48.
  EXPECT_EQ(clip_to_words("aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee", 8, 48),
            "aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eee\xE2\x80\xA6");
  // Characters are Unicode scalar values: ten accented letters are ten characters.
  EXPECT_EQ(clip_to_words("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 word", 8, 6),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6");
  EXPECT_EQ(clip_to_words("abcd efgh", 8, 6), "abcd\xE2\x80\xA6");  // the blank before the cut goes
  // Seconds are cut off, not rounded: 14:05:59 stays 14:05.
  EXPECT_EQ(short_utc_stamp("2025-03-04 14:05:59"), "2025-03-04 14:05 UTC");
  EXPECT_EQ(short_utc_stamp("short"), "short UTC");
  EXPECT_EQ(serialize_read_items({{"overview", 0, "Overview", "1 notes"}}),
            R"([{"kind":"overview","id":0,"label":"Overview","detail":"1 notes"}])");
  EXPECT_EQ(serialize_read_items({}), "[]");
}

TEST(ChatBlocks, MeetingBlockOutlineSpreadAndHitWindows) {
  notes::testing::Fixture f;
  auto db = f.store.lock();
  const auto empty = add_meeting(*db, 0);
  ChatContext c;
  // std::nullopt passes no list of hits at all, which differs from the empty list further down,
  // where a search found nothing.
  build_meeting_context(*db, row(*db, empty), std::nullopt, true, c);
  ASSERT_EQ(c.pieces.size(), 1u);
  EXPECT_EQ(c.pieces[0], (ContextPiece{"Meeting \"Untitled meeting\" on 2024-05-01 09:30 UTC, 1 h 30 min",
                                       "The transcript is empty."}));
  EXPECT_EQ(c.read[0], (ReadItem{"meeting", empty, "Untitled meeting", "empty"}));

  const auto big = add_meeting(*db, 1000, std::string("  Big  "));
  c = {};
  build_meeting_context(*db, row(*db, big), std::nullopt, true, c);
  EXPECT_EQ(c.read[0].detail, "40 lines");
  EXPECT_EQ(c.read[0].label, "Big");
  EXPECT_EQ(
      c.pieces[0].heading,
      "Meeting \"Big\" on 2024-05-01 09:30 UTC, 1 h 30 min \xE2\x80\x94 transcript, lines spread over the meeting");
  EXPECT_TRUE(c.pieces[0].text.starts_with("[00:00] mic: line 0\n[00:25] speaker: line 25\n[00:50] mic: line 50\n"));
  EXPECT_TRUE(c.pieces[0].text.ends_with("[16:15] speaker: line 975"));

  // Ready notes and no hit for the question: the outline alone.
  const auto m = add_meeting(*db, 5, std::string("Plan"));
  // Covers the outline's variants: the summary is trimmed, the owner "them" is written "speaker"
  // and an unknown one "someone", and an action without a due date gets no "(by ...)".
  llm::Notes n;
  n.summary = " We ship. ";
  n.topics = {"Budget"};
  n.action_items = {{llm::ActionOwner::them, "Send the deck", std::string("Friday")},
                    {llm::ActionOwner::unknown, "Book", std::nullopt}};
  n.follow_ups = {"Check"};
  // The job is queued before it is completed. Both steps are asserted because each later
  // expectation in this test needs the finished notes.
  ASSERT_TRUE(store::queue_meeting_notes_job(*db, m, "auto"));
  ASSERT_TRUE(store::complete_meeting_notes_job(*db, m, llm::serialize_meeting_notes(n), "x", "1", "spoken"));
  c = {};
  build_meeting_context(*db, row(*db, m), std::vector<store::MeetingSegmentHit>{}, false, c);
  ASSERT_EQ(c.pieces.size(), 1u);
  EXPECT_EQ(c.pieces[0].heading, "Meeting \"Plan\" on 2024-05-01 09:30 UTC, 1 h 30 min \xE2\x80\x94 outline");
  EXPECT_EQ(c.pieces[0].text,
            "Summary: We ship.\nTopics:\n- Budget\nAction items:\n- speaker: Send the deck (by Friday)\n- someone: "
            "Book\nFollow-ups:\n- Check");
  EXPECT_EQ(c.read[0].detail, "outline");

  // Hits on the first and on neighbouring segments: windows of one line either side, repeats removed.
  auto segs = store::list_meeting_segments(*db, m).value();
  auto hit = [&](std::size_t p, double rank) { return store::MeetingSegmentHit{m, segs[p], rank}; };
  c = {};
  build_meeting_context(*db, row(*db, m), std::vector{hit(0, -2.0)}, false, c);
  EXPECT_EQ(c.read[0].detail, "outline + 2 lines");
  EXPECT_EQ(c.pieces[1].text, "[00:00] mic: line 0\n[00:01] speaker: line 1");
  EXPECT_TRUE(c.pieces[1].heading.ends_with("transcript lines that match the question"));
  c = {};
  build_meeting_context(*db, row(*db, m), std::vector{hit(2, -1.0), hit(3, -3.0)}, false, c);
  EXPECT_EQ(c.read[0].detail, "outline + 4 lines");
  c = {};
  build_meeting_context(*db, row(*db, m), std::vector{hit(4, -1.0)}, false, c);
  EXPECT_EQ(c.pieces[1].text, "[00:03] speaker: line 3\n[00:04] mic: line 4");
}

TEST(ChatContextAssembly, OverviewFallbackSearchAndSources) {
  notes::testing::Fixture f;
  auto db = f.store.lock();
  const auto older = add_meeting(*db, 2, std::string("Older"), "2024-05-01 09:00:00");
  const auto newer = add_meeting(*db, 3, std::string("Newer"), "2024-05-09 10:00:00");
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(
        store::insert_history_entry(*db, {"dictated words number " + std::to_string(i), "slack.exe", 1000, {}}));
  // With one timestamp for all seven, age can't order the dictations; the last one inserted,
  // number 6, is still expected first.
  ASSERT_TRUE(db->execute("UPDATE history SET created_at = '2024-05-09 08:00:00'"));
  std::vector<std::int64_t> note_ids;
  for (const char* t : {"Groceries", "  ", "Trip"}) {
    auto note = store::insert_note(*db, t).value();
    ASSERT_TRUE(store::update_note(*db, note.id, t, std::string("body of ") + t));
    note_ids.push_back(note.id);
  }
  ASSERT_TRUE(db->execute("UPDATE notes SET updated_at = '2024-05-08 08:00:00'"));

  // No keyword: overview, the newest meeting spread, five dictations and two notes.
  ChatContext c;
  build_chat_context(*db, analyze_chat_question("What did we decide in the last meeting?", kNow), {},
                     store::ChatScope::all, c);
  // Asserted, because the expectations below index into the pieces and would read past the end of
  // a shorter list.
  ASSERT_EQ(c.pieces.size(), 1u + 1u + 5u + 2u);
  EXPECT_EQ(c.pieces[0].heading, "What is on this computer");
  EXPECT_EQ(c.pieces[0].text,
            "2 recorded meetings, 7 dictations, 3 notes.\nNewest meetings:\n- Newer on 2024-05-09 10:00 UTC, 1 h 30 "
            "min\n- Older on 2024-05-01 09:00 UTC, 1 h 30 min");
  EXPECT_EQ(c.read[0], (ReadItem{"overview", 0, "Overview", "2 recorded meetings, 7 dictations, 3 notes"}));
  EXPECT_EQ(c.read[1], (ReadItem{"meeting", newer, "Newer", "3 lines"}));
  EXPECT_EQ(c.pieces[2].heading, "Dictation on 2024-05-09 08:00 UTC, typed into slack.exe");
  EXPECT_EQ(c.read[2].label, "dictated words number 6");

  // A period: "today" is the last 24 hours at the fixed clock; the meeting count is the period's.
  c = {};
  build_chat_context(*db, analyze_chat_question("what did I dictate yesterday", kNow), {}, store::ChatScope::all, c);
  // Newer started 26 hours before the clock and falls in the period; Older, from 1 May, doesn't.
  // The dictation and note counts remain totals.
  EXPECT_EQ(c.read[0].detail, "1 recorded meetings in the period asked about, 7 dictations, 3 notes");

  // A question that matches only dictations: overview and the hits, no fallback.
  c = {};
  build_chat_context(*db, analyze_chat_question("number", kNow), {}, store::ChatScope::all, c);
  // "number" stands in all seven dictations but in no meeting line or note. All seven are read, so
  // the limit of five seen without keywords doesn't apply to hits.
  ASSERT_EQ(c.read.size(), 1u + 7u);
  for (std::size_t i = 1; i < c.read.size(); ++i) EXPECT_EQ(c.read[i].kind, "dictation");

  // Scope notes with nothing edited in the period: the overview alone.
  c = {};
  // The notes were last edited on 8 May, before the 24 hours that "today" covers, yet the overview
  // still counts all three.
  build_chat_context(*db, analyze_chat_question("today", kNow), {}, store::ChatScope::notes, c);
  ASSERT_EQ(c.pieces.size(), 1u);
  EXPECT_EQ(c.pieces[0], (ContextPiece{"The notes on this computer", "3 notes."}));

  // A chat with sources reads exactly them, deleted ones as such.
  const auto note_id = note_ids[0];
  c = {};
  // Items come back in the order of the sources, with no overview in front. Ids 999 and 998 were
  // never inserted and stand for deleted entries. The note is read whole although "line" doesn't
  // occur in it.
  build_chat_context(*db, analyze_chat_question("line", kNow),
                     {{older, store::ChatSourceKind::meeting},
                      {note_id, store::ChatSourceKind::note},
                      {999, store::ChatSourceKind::note},
                      {998, store::ChatSourceKind::dictation}},
                     store::ChatScope::all, c);
  ASSERT_EQ(c.read.size(), 4u);
  EXPECT_EQ(c.read[0].detail, "2 lines");
  EXPECT_TRUE(c.pieces[0].heading.ends_with("transcript lines that match the question"));
  EXPECT_EQ(c.read[1], (ReadItem{"note", note_id, "Groceries", "whole"}));
  EXPECT_EQ(c.pieces[1].heading, "Note \"Groceries\", last edited 2024-05-08 08:00 UTC");
  EXPECT_EQ(c.pieces[2],
            (ContextPiece{"A deleted note", "This note was deleted from this computer. Its text is not available."}));
  EXPECT_EQ(c.read[2], (ReadItem{"note", 999, "A deleted note", "missing"}));
  EXPECT_EQ(c.read[3].kind, "dictation");
  // Without a keyword the meeting source is read spread.
  c = {};
  build_chat_context(*db, analyze_chat_question("what happened", kNow), {{newer, store::ChatSourceKind::meeting}},
                     store::ChatScope::all, c);
  EXPECT_TRUE(c.pieces[0].heading.ends_with("lines spread over the meeting"));
  // A note titled with blanks only is "Untitled".
  const auto blank = note_ids[1];
  c = {};
  build_chat_context(*db, {}, {{blank, store::ChatSourceKind::note}}, store::ChatScope::all, c);
  EXPECT_EQ(c.read[0].label, "Untitled");
}

// Meetings whose lines match come first, in the order of their hits' score (more hits first), three
// at most; then at most two more whose ready notes name a keyword, newest first, and none beyond.
TEST(ChatContextAssembly, MeetingsByHitScoreThenByTheirNotes) {
  notes::testing::Fixture f;
  auto db = f.store.lock();
  // Each meeting has two filler lines without "budget", then the matching ones from 10 seconds on.
  // All share one start time, so among them "newest" comes down to the later insertion.
  auto with_lines = [&](int matching, const char* title) {
    const auto id = add_meeting(*db, 2, std::string(title), "2024-05-02 09:00:00");
    for (int i = 0; i < matching; ++i)
      EXPECT_TRUE(store::insert_meeting_segment(
          *db, id, {"mic", "you", "the budget item " + std::to_string(i), 10000 + i * 1000, 10500 + i * 1000}));
    return id;
  };
  auto with_notes = [&](const char* title) {
    // No transcript line matches here, so the keyword can be found only through the notes'
    // summary.
    const auto id = with_lines(0, title);
    llm::Notes n;
    n.summary = "The budget was approved.";
    EXPECT_TRUE(store::queue_meeting_notes_job(*db, id, "auto"));
    EXPECT_TRUE(store::complete_meeting_notes_job(*db, id, llm::serialize_meeting_notes(n), "x", "1", "spoken"));
    return id;
  };
  // Created in an order that fits neither the hit counts nor their reverse, so insertion order
  // can't pass for ranking.
  const auto one = with_lines(1, "One");
  const auto three = with_lines(3, "Three");
  const auto two = with_lines(2, "Two");
  const auto four = with_lines(4, "Four");
  const auto first_notes = with_notes("Notes A");
  const auto second_notes = with_notes("Notes B");
  const auto third_notes = with_notes("Notes C");
  (void)with_lines(0, "Unrelated");

  ChatContext c;
  build_chat_context(*db, analyze_chat_question("what about the budget?", kNow), {}, store::ChatScope::meetings, c);
  std::vector<std::int64_t> meetings;
  // The context may also hold items that aren't meetings, such as the overview; only meeting ids
  // are compared, in reading order.
  for (const auto& r : c.read)
    if (r.kind == "meeting") meetings.push_back(r.id);
  // Four, three and two hits fill the three places for matching lines; then come the two latest
  // meetings with matching notes.
  EXPECT_EQ(meetings, (std::vector<std::int64_t>{four, three, two, third_notes, second_notes}));
  // One does match, but with a single hit it ranks fourth; Notes A is the oldest of three for two
  // places.
  EXPECT_EQ(std::count(meetings.begin(), meetings.end(), one), 0);
  EXPECT_EQ(std::count(meetings.begin(), meetings.end(), first_notes), 0);
}
