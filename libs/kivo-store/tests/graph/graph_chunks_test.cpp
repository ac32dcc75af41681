// The extraction queue and the slicing of sources into chunks, with the real chunker and the edit
// triggers of the schema.
#include <gtest/gtest.h>

#include "kivo/graph/chunking.hpp"
#include "kivo/store/graph/chunks.hpp"
#include "kivo/store/graph/sources.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;

// Joins state and error into one string, so a single comparison covers both: "failed:model gone",
// or "queued:-" when no error is stored. The coalesce is needed because || with a NULL operand
// gives NULL. The kind is the column's text, such as "note", not a SourceKind.
std::string state_of(const Connection& db, std::string_view kind, std::int64_t id) {
  return db
      .query_text(
          "SELECT state || ':' || coalesce(error, '-') FROM graph_sources WHERE source_kind = ?1 AND "
          "source_id = ?2",
          {kind, id})
      .value();
}

TEST(GraphSources, EnqueueSkipsOnlyWhatTheLastExtractionAlreadyCovered) {
  auto db = fresh_db();
  EXPECT_TRUE(V(enqueue_graph_source(db, SourceKind::note, 1, "h1", "1", 1)));
  // Never completed: queued on every call, even unchanged.
  EXPECT_TRUE(V(enqueue_graph_source(db, SourceKind::note, 1, "h1", "1", 1)));
  // Completion records prompt "1" and ontology 3, although the row was enqueued with ontology 1.
  // The next enqueue has to name 3 to count as covered.
  ASSERT_OK(mark_source_done(db, SourceKind::note, 1, "model-a", "1", 3, "embed-a"));
  // A failed state on top of a completed record shows that the skip follows the recorded
  // extraction and not the state.
  ASSERT_OK(set_source_state(db, SourceKind::note, 1, "failed", "model gone"));
  EXPECT_FALSE(V(enqueue_graph_source(db, SourceKind::note, 1, "h1", "1", 3)));
  EXPECT_EQ(state_of(db, "note", 1), "failed:model gone");  // left alone, state and all

  struct Change {
    const char* hash;
    const char* prompt;
    std::int64_t ontology;
  };
  // Each case differs from the covered combination (h1, prompt 1, ontology 3) in exactly one
  // value, so each value is shown to requeue by itself.
  for (const auto& c : {Change{"h2", "1", 3}, Change{"h1", "2", 3}, Change{"h1", "1", 4}}) {
    ASSERT_OK(set_source_state(db, SourceKind::note, 1, "running", std::nullopt));
    // Leaves an error text behind, so the "queued:-" below also proves that requeueing clears the
    // error.
    ASSERT_OK(set_source_state(db, SourceKind::note, 1, "skipped", "gone"));
    EXPECT_TRUE(V(enqueue_graph_source(db, SourceKind::note, 1, c.hash, c.prompt, c.ontology)));
    EXPECT_EQ(state_of(db, "note", 1), "queued:-");
    // Puts the hash back after the h2 round. Otherwise the prompt and ontology rounds could be
    // requeued for a differing hash and prove nothing about their own value.
    ASSERT_OK(db.execute("UPDATE graph_sources SET text_hash = 'h1'"));
  }
  // The completed extraction's record stays through the requeue.
  EXPECT_EQ(db.query_text("SELECT model_version || embed_model || ontology_version FROM graph_sources").value(),
            "model-aembed-a3");
}

TEST(GraphSources, PickOrderStatesRequeueAndCounts) {
  auto db = fresh_db();
  // The rows separate the sort keys. Kind outranks age: the 2020 meeting comes after the 2022
  // note. Within dictation the older updated_at goes first, so 7 and 9 (2020) precede 3 (2021),
  // and the tie between 7 and 9 comes out with the lower id first. Note 8 is done and must not be
  // picked.
  ASSERT_OK(db.execute_batch(
      "INSERT INTO graph_sources (source_kind, source_id, text_hash, updated_at) VALUES "
      "('meeting', 1, 'h', '2020-01-01 00:00:00'), ('dictation', 7, 'h', '2020-01-01 00:00:00'), "
      "('dictation', 3, 'h', '2021-01-01 00:00:00'), ('dictation', 9, 'h', '2020-01-01 00:00:00'), "
      "('note', 5, 'h', '2022-01-01 00:00:00'), ('meeting_notes', 2, 'h', '2022-01-01 00:00:00');"
      "INSERT INTO graph_sources (source_kind, source_id, text_hash, state) VALUES ('note', 8, 'h', 'done')"));
  const auto picked = V(pick_queued_sources(db, 10));
  const std::vector<SourceKey> expected{{SourceKind::meeting_notes, 2}, {SourceKind::note, 5},
                                        {SourceKind::dictation, 7},     {SourceKind::dictation, 9},
                                        {SourceKind::dictation, 3},     {SourceKind::meeting, 1}};
  EXPECT_EQ(picked, expected);
  EXPECT_TRUE(V(pick_queued_sources(db, 0)).empty());
  EXPECT_EQ(V(count_pending_sources(db)), 6);

  // State names are matched exactly, so the capital D is enough for a refusal, and the row keeps
  // its old state.
  const auto bad = set_source_state(db, SourceKind::note, 5, "Done", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "bad_state: unknown source state");
  EXPECT_EQ(state_of(db, "note", 5), "queued:-");
  ASSERT_OK(set_source_state(db, SourceKind::note, 404, "done", std::nullopt));  // no row: nothing, no error

  ASSERT_OK(set_source_state(db, SourceKind::note, 5, "failed", "boom"));
  ASSERT_OK(set_source_state(db, SourceKind::dictation, 7, "running", std::nullopt));
  EXPECT_EQ(V(count_pending_sources(db)), 5);  // failed does not count, running does

  ASSERT_OK(
      db.execute_batch("INSERT INTO graph_chunks (source_kind, source_id, seq, text, text_hash, extracted_at) "
                       "VALUES ('note', 5, 0, 't', 'h', datetime('now'))"));
  // With no states listed no source is requeued, hence 0, yet the flag still clears the chunk's
  // extraction mark. The two arguments work independently.
  EXPECT_EQ(V(requeue_graph_sources(db, {}, true)), 0U);
  EXPECT_EQ(db.query_int("SELECT count(*) FROM graph_chunks WHERE extracted_at IS NULL").value(), 1);
  // Note 5 is failed and note 8 is done, which gives 2. An unknown name in this list simply
  // matches no row, whereas set_source_state returns an error for one.
  const std::vector<std::string> states{"failed", "done", "not-a-state"};
  EXPECT_EQ(V(requeue_graph_sources(db, states, false)), 2U);
  EXPECT_EQ(state_of(db, "note", 5), "queued:-");
  EXPECT_EQ(state_of(db, "dictation", 7), "running:-");

  // The schema's CHECK would refuse the kind 'email', so checks are off for this one update. Only
  // the meeting has source_id 1, and it is still queued, so the next pick has to read it.
  ASSERT_OK(
      db.execute_batch("PRAGMA ignore_check_constraints = ON; UPDATE graph_sources SET source_kind = 'email' "
                       "WHERE source_id = 1; PRAGMA ignore_check_constraints = OFF;"));
  // One row with an unreadable kind fails the whole pick instead of being left out of the result.
  const auto broken = pick_queued_sources(db, 10);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("unknown source kind"), std::string::npos);
}

// A note sliced by the real chunker; small targets make one chunk per paragraph.
std::vector<ChunkSlice> note_chunks(const std::string& body) {
  // The title makes a chunk of its own, so the three paragraphs of kBody give four slices: the
  // title at seq 0 and the paragraphs at 1 to 3.
  return kivo::graph::chunk_titled_text("Plans", body, 30, 0);
}

struct NoteFixture {
  Connection db = fresh_db();
  std::int64_t note = 0;

  NoteFixture() {
    note = db.query_int("INSERT INTO notes (title, body) VALUES ('Plans', ?1) RETURNING id", {kBody}).value();
  }
  // Slices the given body without touching the notes row. A test that changes the text calls
  // edit() first with the same body, so that the row and the chunks agree. The hash covers the
  // title as well as the body.
  StoreResult<SliceReport> slice(const std::string& body) {
    const auto chunks = note_chunks(body);
    return slice_source_chunks(db, SourceKind::note, note, kivo::graph::hash_source_text("Plans\n" + body), chunks);
  }
  // A plain UPDATE is enough to fire the schema's edit trigger, which supersedes the note's live
  // chunks before any new slicing.
  void edit(const std::string& body) {
    ASSERT_OK(db.execute("UPDATE notes SET body = ?1 WHERE id = ?2", {body, note}));
  }
  // Lists the live chunks as id@seq:extracted, so "5@2:0" is row 5 at position 2, not yet
  // extracted. The subquery sorts by seq before the rows are joined, and the coalesce turns "no
  // live chunks" into an empty string instead of NULL.
  std::string live() const {
    return db
        .query_text(
            "SELECT coalesce(group_concat(id || '@' || seq || ':' || (extracted_at IS NOT NULL), ' '), '') "
            "FROM (SELECT * FROM graph_chunks WHERE superseded_at IS NULL ORDER BY seq)")
        .value();
  }

  static inline const std::string kBody = "Ada starts at Acme in May.\n\nBo moves to Oslo.\n\nCy joins the board.";
};

// Follows one note through four slicings: new, unchanged, edited and edited back. The version goes
// 1, 1, 2, 3, since the unchanged text opens no new version.
TEST(GraphChunks, SlicingReusesChunksByHashThroughEditsAndBack) {
  NoteFixture f;
  auto first = V(f.slice(NoteFixture::kBody));
  EXPECT_EQ(first.version, 1);
  EXPECT_EQ(first.added, 4U);
  EXPECT_EQ(first.kept, 0U);
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(state_of(f.db, "note", f.note), "queued:-");
  const auto chunks = V(list_unextracted_chunks(f.db, SourceKind::note, f.note));
  ASSERT_EQ(chunks.size(), 4U);
  // Marks all four chunks, so a later ":1" shows a reused row and ":0" a new one.
  for (const auto& c : chunks) ASSERT_OK(mark_chunk_extracted(f.db, c.id));
  const std::vector<float> vec{0.5F, -1.0F};
  // The vector goes on row 3, the paragraph about Bo, because that is the chunk the edit below
  // replaces and the edit back has to revive.
  ASSERT_OK(store_chunk_embedding(f.db, chunks[2].id, "mini", vec));
  EXPECT_EQ(f.live(), "1@0:1 2@1:1 3@2:1 4@3:1");

  // The same text again writes nothing at all.
  ASSERT_OK(set_source_state(f.db, SourceKind::note, f.note, "done", std::nullopt));
  // Taken after the state is set to done, so the comparison also catches a slicing that would
  // queue the source again.
  const auto before = dump_db(f.db);
  const auto same = V(f.slice(NoteFixture::kBody));
  EXPECT_EQ(same.version, 1);
  EXPECT_EQ(same.kept, 4U);
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(dump_db(f.db), before);

  // One paragraph changes: only its chunk is new, the others keep their rows and marks.
  const std::string edited = "Ada starts at Acme in May.\n\nBo moves to Bergen.\n\nCy joins the board.";
  f.edit(edited);
  EXPECT_EQ(f.live(), "");  // the edit trigger superseded every live chunk
  // The title, Ada and Cy slices match superseded rows 1, 2 and 4 by hash and bring them back,
  // which gives kept 3. Bergen has no match and becomes row 5 at seq 2, while row 3 stays
  // superseded.
  auto second = V(f.slice(edited));
  EXPECT_EQ(second.version, 2);
  EXPECT_EQ(second.added, 1U);
  EXPECT_EQ(second.kept, 3U);
  EXPECT_EQ(second.superseded, 0U);  // the trigger already did it
  EXPECT_TRUE(second.changed);
  EXPECT_EQ(f.live(), "1@0:1 2@1:1 5@2:0 4@3:1");
  EXPECT_EQ(state_of(f.db, "note", f.note), "queued:-");

  // Edited back: the old chunk is revived by its hash with its extraction mark and its vector.
  ASSERT_OK(set_source_state(f.db, SourceKind::note, f.note, "done", std::nullopt));
  f.edit(NoteFixture::kBody);
  auto third = V(f.slice(NoteFixture::kBody));
  EXPECT_EQ(third.version, 3);
  EXPECT_EQ(third.added, 0U);
  EXPECT_EQ(third.kept, 4U);
  EXPECT_EQ(third.superseded, 0U);  // chunk 5 went with the edit trigger
  EXPECT_FALSE(third.changed);      // every chunk is extracted already: nothing to queue
  EXPECT_EQ(state_of(f.db, "note", f.note), "done:-");
  EXPECT_EQ(f.live(), "1@0:1 2@1:1 3@2:1 4@3:1");
  const auto revived = V(get_graph_chunk(f.db, chunks[2].id));
  ASSERT_TRUE(revived && revived->embedding);
  EXPECT_EQ(*revived->embedding, vec);
  // A revived chunk carries the version that revived it, not version 1 in which it was first
  // written.
  EXPECT_EQ(revived->source_version, 3);
  ASSERT_TRUE(V(get_graph_chunk(f.db, 5)));  // superseded rows are still readable
  // V checks that the call succeeded and the assertion checks the optional inside, so an unknown
  // id is an empty result and not an error.
  EXPECT_FALSE(V(get_graph_chunk(f.db, 99)));
}

// Two edits with no slicing between them: the first supersedes all chunks and the second restores
// the text. The chunks were never marked extracted, as the zeros in the last line show, and the
// source still stays done.
TEST(GraphChunks, EditedAndEditedBackBeforeSlicingRevivesEverythingWithoutRequeue) {
  NoteFixture f;
  ASSERT_OK(f.slice(NoteFixture::kBody));
  ASSERT_OK(set_source_state(f.db, SourceKind::note, f.note, "done", std::nullopt));
  f.edit("something else");
  f.edit(NoteFixture::kBody);
  const auto r = V(f.slice(NoteFixture::kBody));
  EXPECT_EQ(r.version, 2);  // same hash, but the chunks of version 1 were superseded
  EXPECT_EQ(r.kept, 4U);
  EXPECT_EQ(r.added, 0U);
  EXPECT_EQ(r.superseded, 0U);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(state_of(f.db, "note", f.note), "done:-");
  EXPECT_EQ(f.live(), "1@0:0 2@1:0 3@2:0 4@3:0");
}

TEST(GraphChunks, DuplicatesEmptyListsAndAFailureHalfWay) {
  auto db = fresh_db();
  // Builds slices by hand, which lets a test repeat a text. The hash is computed from the text, so
  // equal texts get equal hashes, and the three optional clock fields start empty.
  auto slice = [](std::uint32_t seq, const std::string& text) {
    return ChunkSlice{seq, text, kivo::graph::sha256_hex(text), std::nullopt, std::nullopt, std::nullopt};
  };
  std::vector<ChunkSlice> one{slice(0, "same")};
  ASSERT_OK(slice_source_chunks(db, SourceKind::dictation, 3, "w1", one));
  // Two slices share one hash but only one stored row has it. A row can serve one slice only, so
  // the first is kept and the second inserted; matching both to the same row would leave one live
  // chunk instead of two.
  std::vector<ChunkSlice> two{slice(0, "same"), slice(1, "same")};
  const auto r = V(slice_source_chunks(db, SourceKind::dictation, 3, "w2", two));
  EXPECT_EQ(r.kept, 1U);
  EXPECT_EQ(r.added, 1U);
  EXPECT_EQ(db.query_int("SELECT count(*) FROM graph_chunks WHERE superseded_at IS NULL").value(), 2);

  // A meeting's clock fields are written on insert and on reuse.
  std::vector<ChunkSlice> timed{slice(0, "same")};
  timed[0].segment_id = 11;
  timed[0].start_ms = 1000;
  timed[0].end_ms = 2500;
  // Two live rows carry this hash and only one slice asks for it: one row is reused and takes the
  // new clock fields, the other is superseded.
  const auto e = V(slice_source_chunks(db, SourceKind::dictation, 3, "w3", timed));
  EXPECT_EQ(e.superseded, 1U);
  EXPECT_EQ(db.query_text("SELECT segment_id || '/' || start_ms || '/' || end_ms FROM graph_chunks WHERE "
                          "superseded_at IS NULL")
                .value(),
            "11/1000/2500");

  // An empty list is valid input and means the source has no text left, so its last live chunk is
  // superseded.
  const auto empty = V(slice_source_chunks(db, SourceKind::dictation, 3, "w4", {}));
  EXPECT_EQ(empty.superseded, 1U);
  EXPECT_EQ(db.query_int("SELECT count(*) FROM graph_chunks WHERE superseded_at IS NULL").value(), 0);

  // A statement that fails half-way (the third chunk's insert) leaves no trace of the call.
  ASSERT_OK(
      db.execute_batch("CREATE TRIGGER boom BEFORE INSERT ON graph_chunks WHEN new.text = 'boom' "
                       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"));
  const auto before = dump_db(db);
  // The first slice matches an old row and the second is a new insert, so there is earlier work to
  // undo when the third one fails.
  std::vector<ChunkSlice> failing{slice(0, "same"), slice(1, "fresh"), slice(2, "boom")};
  const auto f = slice_source_chunks(db, SourceKind::dictation, 3, "w5", failing);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "database: injected failure");
  // A transaction left open would swallow the later calls on this connection.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(dump_db(db), before);
  // The same failure on a source not seen before: the unchanged dump shows that no source or
  // version row stays behind either.
  std::vector<ChunkSlice> fresh_source{slice(0, "boom")};
  EXPECT_FALSE(slice_source_chunks(db, SourceKind::note, 77, "n1", fresh_source));
  EXPECT_EQ(dump_db(db), before);
}

TEST(GraphChunks, OutdatedCountAndTheFactsOfEachLiveChunk) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(testing::kFixtureGraph));
  // Adds to the fixture's extracted chunk 1 a second extracted chunk (2), a live one without an
  // extraction mark (3) and a superseded one (4). Fact 3 has its only evidence in chunk 4, and
  // fact 4 loses its predicate, so only the evidence's proposed wording is left to name it.
  ASSERT_OK(db.execute_batch(
      "INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash, extracted_at) VALUES "
      "(2, 'note', 1, 1, 'Ada is 41.', 'c2', datetime('now')), (3, 'note', 1, 2, 'old', 'c3', NULL);"
      "INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash, superseded_at) VALUES "
      "(4, 'note', 1, 3, 'gone', 'c4', datetime('now'));"
      "INSERT INTO fact_evidence (fact_id, chunk_id, proposed_predicate, source_kind, source_id) VALUES "
      "(1, 2, 'is employed by', 'note', 1), (4, 2, 'is aged', 'note', 1), (2, 2, NULL, 'note', 1), "
      "(3, 4, NULL, 'note', 1);"
      "UPDATE facts SET predicate_id = NULL WHERE id = 4;"));
  // Chunks 1 and 2 are live and extracted; the source never recorded an ontology version.
  EXPECT_EQ(V(count_outdated_chunks(db, 1)), 2);
  // Records ontology 2 for the source. Asked about 2, its chunks are up to date; asked about 3,
  // chunks 1 and 2 are outdated. Chunk 3 is not counted, since it was never extracted.
  ASSERT_OK(mark_source_done(db, SourceKind::note, 1, "m", "1", 2, "e"));
  EXPECT_EQ(V(count_outdated_chunks(db, 2)), 0);
  EXPECT_EQ(V(count_outdated_chunks(db, 3)), 2);

  const auto lines = V(list_source_chunk_facts(db, SourceKind::note, 1));
  ASSERT_EQ(lines.size(), 3U);  // fact 1 twice (chunks 1 and 2); invalidated 2 and superseded chunk 4 left out
  EXPECT_EQ(lines[0].chunk_id, 1);
  EXPECT_EQ(lines[0].fact_id, 1);
  EXPECT_EQ(lines[0].predicate, "works at");
  EXPECT_EQ(lines[0].object, "Acme");
  EXPECT_EQ(lines[1].chunk_id, 2);
  EXPECT_EQ(lines[2].fact_id, 4);
  // Fact 4 has no predicate_id, so the line shows the wording proposed in its evidence and flags
  // it as unknown.
  EXPECT_TRUE(lines[2].predicate_unknown);
  EXPECT_EQ(lines[2].predicate, "is aged");
  // The object of fact 4 is the literal '41' and not an entity, so there is no id to give.
  EXPECT_FALSE(lines[2].object_id);
  EXPECT_FLOAT_EQ(lines[1].confidence, 0.9F);
}

}  // namespace
}  // namespace kivo::store::graph
