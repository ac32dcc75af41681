// Source documents (texts, hashes, chunks, details), recording sources, the dictation batch with the
// debounce, and the sweep, over a real store.
#include "kivo/store/graph/sources.hpp"

#include "kivo/testing/log_capture.hpp"

#include "graph/sources.hpp"
#include "graph_support.hpp"

namespace kivo::graphjobs {
namespace {

using testing::GraphFixture;
using K = SourceKind;

// The result has two layers: the outer one holds a store error, the inner one is empty when the
// source is gone. Either case records a failure and returns an empty document, so the caller goes
// on without dereferencing nothing. The store lock is taken here, so callers close the block
// holding their own lock first.
SourceDocument doc_of(GraphFixture& f, K kind, std::int64_t id) {
  auto db = f.store.lock();
  auto d = chunk_graph_source(*db, kind, id);
  EXPECT_TRUE(d) << (d ? "" : d.error().message());
  EXPECT_TRUE(d && *d) << "source " << id << " is gone";
  return d && *d ? **d : SourceDocument{};
}

// The topics and follow_ups entries are there to be left out: the expected text below uses the
// summary, decisions, action items and open questions only.
constexpr std::string_view kNotesJson =
    R"({"summary":"Ship it.","topics":["x"],"decisions":["Use SQLite."],)"
    R"("action_items":[{"owner":"you","task":"write tests","due":"Friday"}],"open_questions":["Who pays?"],)"
    R"("follow_ups":["y"]})";

// Fixes the exact text of each source kind. The hash is taken over that text plus the chunk
// settings, so a change to a label, a separator or the 3000/250 sizes shows up here as a different
// hash.
TEST(SourceDocuments, GoldenTextsAndHashesPerKind) {
  GraphFixture f;
  const auto d1 = f.add_dictation("  hello world  ");
  // The second argument joins the date in the label, giving "[2025-03-04, code]". In the next row
  // the date is unusable and its place stays empty, giving "[, code]".
  const auto d2 = f.add_dictation("hello world", "code");
  const auto d3 = f.add_dictation("hi", "code", "2025-3-4");  // too short for a day
  const auto n = f.add_note(" Plan ", "Body text");
  // Speakers are matched by exact case: "them" keeps its label, while "Them" falls back to "you",
  // as the third line of the expected text shows.
  const auto m = f.add_meeting({{"you", "hello there"}, {"them", "fine"}, {"Them", "Them said"}}, "Weekly");
  // The notes are stored under the meeting's own id, so the kind alone decides which of the two
  // documents is built.
  f.add_meeting_notes(m, kNotesJson);
  // The date is compared for dictations only; a std::nullopt in the other rows says nothing about
  // their date.
  struct Case {
    K kind;
    std::int64_t id;
    std::string text, hash;
    std::optional<std::string> date, title;
  };
  // Hashes computed apart: SHA-256 of the text, "\n", NUL, "chunks=3000/250".
  const Case cases[] = {
      {K::dictation, d1, "[2025-03-04] hello world", "d6e51975e3cbeccfb47d95076ff88e16ab615cb98b0aff362c799780e8f0aec6",
       "2025-03-04", std::nullopt},
      {K::dictation, d2, "[2025-03-04, code] hello world",
       "b07f97a4e609b7d4deccd5711ef07588bf12701cdb40bf019915793e040b29b4", "2025-03-04", std::nullopt},
      {K::dictation, d3, "[, code] hi", "a314347c84c61e77a2459642337a89006754a22cb6c22279e1fce4ef7f9ebb04",
       std::nullopt, std::nullopt},
      {K::note, n, "Plan\nBody text", "68facaa73104ad39c75a38cedc4a2c5817d1cf76de2a2590c105f4b49bdd4374", std::nullopt,
       std::nullopt},
      {K::meeting, m, "you: hello there\nthem: fine\nyou: Them said",
       "0125c15606553a4f6ef672054d47d8ac56c22d9f1cae335d65746c2a8b6c2daa", std::nullopt, "Weekly"},
      {K::meeting_notes, m,
       "Weekly\nSummary: Ship it.\nDecision: Use SQLite.\nAction item (you): write tests, due Friday\nOpen question: "
       "Who pays?\n",
       "ffca41ea3ef23c36d90b04cdac141cf8ef1700bab67c8c24f40b6e14cea52bab", std::nullopt, "Weekly"},
  };
  for (const auto& c : cases) {
    const auto d = doc_of(f, c.kind, c.id);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.text_hash, c.hash) << c.text;
    EXPECT_EQ(d.title, c.title);
    if (c.kind == K::dictation) {
      EXPECT_EQ(d.date, c.date);
    }
    EXPECT_FALSE(d.chunks.empty());
  }
  // A dictation is one chunk of the trimmed label and text; a meeting chunk carries its segments.
  EXPECT_EQ(doc_of(f, K::dictation, d2).chunks.at(0).text, "[2025-03-04, code] hello world");
  const auto meeting = doc_of(f, K::meeting, m);
  // The chunk's times come from its segments: the first chunk starts with the first segment at 0
  // ms, and the last ends with the third at 3000 ms.
  EXPECT_TRUE(meeting.chunks.at(0).segment_id.has_value());
  EXPECT_EQ(meeting.chunks.at(0).start_ms, 0);
  EXPECT_EQ(meeting.chunks.back().end_ms, 3000);
  ASSERT_TRUE(meeting.date);
  EXPECT_EQ(meeting.date->size(), 10U);
  EXPECT_EQ(doc_of(f, K::meeting_notes, m).date, meeting.date) << "meeting notes take the meeting's day";
}

// The hash follows the spoken text, not the details around it. A new title or attendee list must
// not make the meeting look changed, while a finished cleanup of its text must.
TEST(SourceDocuments, WhatChangesAMeetingsHashAndWhatDoesNot) {
  GraphFixture f;
  const auto m = f.add_meeting({{"you", "a"}, {"them", "b"}});
  const auto before = doc_of(f, K::meeting, m).text_hash;
  {
    auto db = f.store.lock();
    ASSERT_TRUE(store::update_meeting_title(*db, m, "Renamed"));
    // The list is split at commas, each name is trimmed and blanks are dropped, so " Ada , ,Grace
    // " gives two names and not three.
    ASSERT_TRUE(store::set_meeting_attendees(*db, m, " Ada , ,Grace "));
  }
  const auto renamed = doc_of(f, K::meeting, m);
  EXPECT_EQ(renamed.text_hash, before) << "title and attendees are not hashed";
  // std::get throws if the detail holds another alternative, so this line also checks that a
  // meeting carries a MeetingSource.
  const auto& detail = std::get<llm::MeetingSource>(renamed.detail);
  EXPECT_EQ(detail.attendees, (std::vector<std::string>{"Ada", "Grace"}));
  EXPECT_EQ(detail.title, "Renamed");

  // A cleaned text counts once the readable transcript is ready.
  std::int64_t first = 0;
  {
    auto db = f.store.lock();
    // The cleaned row is tied to a segment by its id. Only the first segment gets one, so the
    // finished text mixes both forms: "A." is the cleaned text and "b" the raw one.
    first = store::list_meeting_segments(*db, m)->at(0).id;
    ASSERT_TRUE(store::queue_meeting_polish_job(*db, m, "manual"));
    ASSERT_TRUE(store::start_meeting_polish_job(*db, m));
    ASSERT_TRUE(store::upsert_segment_clean_rows(*db, {{first, "A.", true, std::nullopt}}));
  }
  // The cleaned row is already stored here, but the job is only started. Using it now would give a
  // text, and so a hash, that could change again while the job goes on.
  EXPECT_EQ(doc_of(f, K::meeting, m).text, "you: a\nthem: b") << "not ready yet";
  {
    auto db = f.store.lock();
    // Completing the job is the step that switches the document over to the cleaned text; no
    // segment is written here.
    ASSERT_TRUE(store::complete_meeting_polish_job(*db, m, "m", "1"));
  }
  const auto polished = doc_of(f, K::meeting, m);
  EXPECT_EQ(polished.text, "you: A.\nthem: b");
  EXPECT_NE(polished.text_hash, before);
}

// A note's title is part of its text, so unlike a meeting's title it counts towards the hash.
TEST(SourceDocuments, NotesAndMeetingNotesEdges) {
  GraphFixture f;
  const auto n = f.add_note("Plan", "Body");
  const auto base = doc_of(f, K::note, n).text_hash;
  {
    auto db = f.store.lock();
    // The added blanks include a tab, so trimming spaces alone would not be enough to keep the
    // hash.
    ASSERT_TRUE(store::update_note(*db, n, "  Plan \t", "Body"));
  }
  EXPECT_EQ(doc_of(f, K::note, n).text_hash, base) << "blanks around the title are trimmed";
  {
    auto db = f.store.lock();
    ASSERT_TRUE(store::update_note(*db, n, "Plans", "Body"));
  }
  EXPECT_NE(doc_of(f, K::note, n).text_hash, base) << "a renamed note is a changed source";

  // Malformed notes JSON and gone rows give no document.
  const auto m = f.add_meeting({{"you", "x"}}, "T");
  f.add_meeting_notes(m, "{not json");
  {
    auto db = f.store.lock();
    // A missing or unreadable source is a success holding an empty optional, not an error: value()
    // would throw on an error, and the expectation then looks at the optional inside.
    EXPECT_FALSE(chunk_graph_source(*db, K::meeting_notes, m).value());
    EXPECT_FALSE(chunk_graph_source(*db, K::note, 999).value());
    EXPECT_FALSE(chunk_graph_source(*db, K::dictation, 999).value());
    EXPECT_FALSE(chunk_graph_source(*db, K::meeting, 999).value());
  }
}

// A date needs ten bytes in the form of a full day, and whatever follows is cut off. "2025-3-4"
// has only eight. The last stamp has eleven, and its first ten end on a whole character because
// the accented letter takes two, so it is refused for its content and not its length.
TEST(SourceDocuments, DatePrefixTable) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {{"2025-03-04 10:00:00", "2025-03-04"},
                                                                           {"2025-03-04", "2025-03-04"},
                                                                           {"2025-3-4", std::nullopt},
                                                                           {"", std::nullopt},
                                                                           {"2025-03-\xc3\xa9x", std::nullopt}};
  for (const auto& [stamp, want] : cases) EXPECT_EQ(date_prefix(stamp), want) << stamp;
}

// A source that is done is skipped while its hash and the ontology version stay the same. Either
// one moving on makes it "queued" again.
TEST(GraphSourceQueue, UnchangedSourcesAreNotQueuedAgainUntilTheOntologyMoves) {
  GraphFixture f;
  testing::RecordedSpawner spawner;
  // The spawner counts thread starts by name. With no debounce thread to reset the running flag,
  // the test clears it by hand wherever another arming should show as a new start.
  f.engine->spawner = spawner.get();
  const auto n = f.add_note("Plan", "Body");
  queue_graph_source(f.host, f.engine, K::note, n);
  EXPECT_EQ(f.source_state(n), "queued");
  EXPECT_EQ(spawner.count("kivo-graph-debounce"), 1U);
  // Never finished: queued again and armed on every call (the debounce thread is already there).
  f.engine->debounce.with([](auto& d) { d.running = false; });
  queue_graph_source(f.host, f.engine, K::note, n);
  EXPECT_EQ(spawner.count("kivo-graph-debounce"), 2U);

  const auto hash = doc_of(f, K::note, n).text_hash;
  {
    auto db = f.store.lock();
    ASSERT_TRUE(store::graph::mark_source_done(*db, K::note, n, "m", "1", 1, "e"));
  }
  // Cleared so that a wrong arming would raise the count to 3. With the flag still set, the count
  // would stay at 2 either way and prove nothing.
  f.engine->debounce.with([](auto& d) { d.running = false; });
  kivo::testing::LogCapture logs;
  queue_graph_source(f.host, f.engine, K::note, n);
  EXPECT_EQ(f.source_state(n), "done");
  EXPECT_EQ(spawner.count("kivo-graph-debounce"), 2U) << "an unchanged source arms nothing";
  EXPECT_TRUE(logs.lines().empty());
  {
    auto db = f.store.lock();
    ASSERT_TRUE(db->execute("UPDATE graph_settings SET ontology_version = ontology_version + 1"));
    // Called directly under the held lock, this records the source without arming the debounce.
    // True says that extraction is needed again, although the note's text has not changed.
    EXPECT_TRUE(record_graph_source(*db, K::note, n).value());
  }
  EXPECT_EQ(f.source_state(n), "queued");
  EXPECT_FALSE(hash.empty());
}

// The options act at different points: with auto_extract off the source is still recorded as
// "queued" and only the run is held back, whereas a graph that is off or a kind that is not read
// records nothing.
TEST(GraphSourceQueue, OptionsGateQueueingAndArming) {
  GraphFixture f;
  testing::RecordedSpawner spawner;
  f.engine->spawner = spawner.get();
  kivo::testing::LogCapture logs;
  GraphOptions o;
  o.enabled = true;
  o.auto_extract = false;
  f.host->set_options(o);
  const auto n = f.add_note("Plan", "Body");
  queue_graph_source(f.host, f.engine, K::note, n);
  EXPECT_EQ(f.source_state(n), "queued");
  ASSERT_EQ(logs.with("graph run not scheduled").size(), 1U);
  EXPECT_EQ(logs.with("graph run not scheduled")[0]["reason"], "automatic extraction is off");
  EXPECT_EQ(spawner.count("kivo-graph-debounce"), 0U);

  // The graph off, or the kind's read option off: nothing at all. Meetings are read only when asked.
  const auto m = f.add_meeting({{"you", "x"}});
  // Automatic extraction is switched back on so that it cannot be the reason why the meeting is
  // left out; read_transcripts was never set.
  o.auto_extract = true;
  f.host->set_options(o);
  queue_graph_source(f.host, f.engine, K::meeting, m);
  o.enabled = false;
  f.host->set_options(o);
  const auto n2 = f.add_note("Other", "Body");
  queue_graph_source(f.host, f.engine, K::note, n2);
  // The one row is the first note. Neither the meeting nor the second note has been added.
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_sources"), 1);
}

// Four dictations at 0, 100, 200 and 300 s leave the batch waiting. The fifth comes at 400 s, well
// under 600, so it is the count that releases it and sets pending back to 0.
TEST(GraphSourceQueue, TheFifthDictationOrOneTenMinutesLaterReleasesTheBatch) {
  GraphFixture f;
  testing::RecordedSpawner spawner;
  f.engine->spawner = spawner.get();
  for (int i = 0; i < 4; ++i) {
    queue_graph_source(f.host, f.engine, K::dictation, f.add_dictation("d" + std::to_string(i)));
    f.host->clock_.advance(std::chrono::seconds(100));
  }
  EXPECT_EQ(spawner.count("kivo-graph-debounce"), 0U);
  EXPECT_EQ(f.engine->dictation_batch.with([](auto& b) { return b.pending; }), 4U);
  queue_graph_source(f.host, f.engine, K::dictation, f.add_dictation("d4"));
  EXPECT_EQ(spawner.count("kivo-graph-debounce"), 1U);
  EXPECT_EQ(f.engine->dictation_batch.with([](auto& b) { return b.pending; }), 0U);

  f.engine->debounce.with([](auto& d) { d.running = false; });
  // This dictation opens a new batch, and the age is measured from here, not from the batch
  // before. Only three dictations follow in all, too few for the count, so the release at 600 s is
  // due to age alone.
  queue_graph_source(f.host, f.engine, K::dictation, f.add_dictation("late one"));
  EXPECT_EQ(spawner.count("kivo-graph-debounce"), 1U);
  f.host->clock_.advance(std::chrono::seconds(599));
  queue_graph_source(f.host, f.engine, K::dictation, f.add_dictation("599 s on"));
  EXPECT_EQ(spawner.count("kivo-graph-debounce"), 1U);
  f.host->clock_.advance(std::chrono::seconds(1));
  queue_graph_source(f.host, f.engine, K::dictation, f.add_dictation("600 s on"));
  EXPECT_EQ(spawner.count("kivo-graph-debounce"), 2U);
}

// The sweep records the sources itself and starts the extraction job directly, without going
// through the debounce.
TEST(GraphSweep, WalksEverythingReadOnceAndQueuesOneExtraction) {
  GraphFixture f;
  testing::RecordedSpawner spawner;
  f.engine->spawner = spawner.get();
  GraphOptions o;
  o.enabled = true;
  o.read_transcripts = true;
  f.host->set_options(o);
  {
    auto db = f.store.lock();
    // Inserted straight into the store, these dictations have never been offered to the queue, so
    // every one of the 450 rows counted later comes from the sweep's walk.
    for (int i = 0; i < 450; ++i) ASSERT_TRUE(store::insert_history_entry(*db, {"d" + std::to_string(i)}));
  }
  const auto done = f.add_meeting({{"you", "x"}});
  const auto live = f.add_meeting({{"you", "y"}}, std::nullopt, false);
  f.add_meeting_notes(done, kNotesJson);
  f.add_note("N", "B");
  // The sweep takes in whatever a waiting batch stood for, so it must also empty the batch. If
  // these 3 stayed, they would later release a run for dictations already covered.
  f.engine->dictation_batch.with([](auto& b) { b.pending = 3; });

  sweep_graph_sources(f.host, f.engine);
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_sources WHERE source_kind = 'dictation'"), 450);
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_sources WHERE source_kind = 'meeting'"), 1);
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_sources WHERE source_kind = 'meeting_notes'"), 1);
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_sources WHERE source_kind = 'note'"), 1);
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_sources WHERE source_id = " + std::to_string(live) +
                    " AND source_kind = 'meeting'"),
            0);
  // The recorded thread start leaves the job waiting, and that is the state the second sweep below
  // has to run into.
  EXPECT_EQ(spawner.count("kivo-graph-extract"), 1U);
  EXPECT_EQ(f.engine->dictation_batch.with([](auto& b) { return b.pending; }), 0U);
  // The finished meeting has its notes; the one still recording is never asked for.
  EXPECT_TRUE(f.host->outlines.empty());

  // While a job runs or waits, the sweep does nothing, not even the walk.
  f.add_note("New", "B");
  sweep_graph_sources(f.host, f.engine);
  // Two notes exist by now but only the first is recorded, which shows that the second sweep
  // stopped before its walk.
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_sources WHERE source_kind = 'note'"), 1);
}

// The meeting that already has notes is passed over, and the other two are asked for in reverse
// order of creation.
TEST(GraphSweep, MissingOutlinesAreAskedForNewestFirst) {
  GraphFixture f;
  const auto a = f.add_meeting({{"you", "x"}});
  const auto b = f.add_meeting({{"you", "y"}});
  const auto ready = f.add_meeting({{"you", "z"}});
  f.add_meeting_notes(ready, kNotesJson);
  // Each request is refused, yet both meetings are asked for and two lines are logged: a refusal
  // for one meeting must not end the loop for the rest.
  f.host->outline_refusal = "no-transcript";
  kivo::testing::LogCapture logs;
  queue_missing_outlines(*f.host, true, true);
  EXPECT_EQ(f.host->outlines, (std::vector<std::int64_t>{b, a}));
  EXPECT_EQ(logs.count("outline not queued"), 2U);
  // Emptied so that the last expectation sees only the calls made with lm_installed false, which
  // ask for nothing whichever value the last argument has.
  f.host->outlines.clear();
  f.host->lm_installed = false;
  queue_missing_outlines(*f.host, true, true);
  queue_missing_outlines(*f.host, true, false);
  EXPECT_TRUE(f.host->outlines.empty());
}

}  // namespace
}  // namespace kivo::graphjobs
