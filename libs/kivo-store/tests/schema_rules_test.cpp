// The constraints and triggers of the schema that carry behaviour, as a table of SQL cases over a
// real migrated database.
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "kivo/store/database.hpp"

#include "test_support.hpp"

using namespace kivo::store;

namespace {

// One accepted sequence of SQL and the number it must lead to. The members are filled by position
// in the table below, so their order matters, and `graph` stays last because most rows leave it
// out.
struct Case {
  const char* name;
  const char* setup;  // a batch that must succeed
  // Owns its text, unlike the other strings, because some queries are put together at run time
  // from `live` and a quoted source kind. A plain pointer into such a temporary would dangle once
  // the table is built.
  std::string check;  // a query giving one integer
  // A case that has several facts to check packs them into this one number. Either counts that
  // must all be zero are added up, or each is multiplied by its own power of ten, so that the
  // expected value shows which part went wrong.
  std::int64_t want;
  // When set, `kGraphFixture` is loaded before the setup. It takes id 1 in history, notes and
  // meetings, chunk ids 1 to 4 (dictation, note, meeting, meeting notes), entity 2 and fact 1, so
  // a case that adds such rows has to pick other ids. Entity 1 is absent from the fixture's
  // inserts because the migrated schema already holds the owner there, and the fixture's fact
  // relies on it as its subject.
  bool graph = false;  // start from the graph fixture
};

// Small graph fixture: a meeting with two segments, a note, a dictation, chunks for each.
constexpr const char* kGraphFixture = R"sql(
INSERT INTO history (id, text) VALUES (1, 'alpha words');
INSERT INTO notes (id, title, body) VALUES (1, 'n', 'note body');
INSERT INTO meetings (id, correlation_id) VALUES (1, 'm1-1');
INSERT INTO meeting_segments (id, meeting_id, channel, speaker, start_ms, end_ms, text)
  VALUES (1, 1, 'mic', 'you', 0, 10, 'hello there'), (2, 1, 'system', 'them', 0, 10, 'hi');
INSERT INTO meeting_notes (meeting_id, state, json) VALUES (1, 'ready', '{}');
INSERT INTO meeting_polish (meeting_id, state) VALUES (1, 'running');
INSERT INTO graph_sources (source_kind, source_id, text_hash) VALUES
  ('dictation', 1, 'h'), ('note', 1, 'h'), ('meeting', 1, 'h'), ('meeting_notes', 1, 'h');
INSERT INTO graph_source_versions (source_kind, source_id, version, text_hash) VALUES
  ('dictation', 1, 1, 'h'), ('note', 1, 1, 'h'), ('meeting', 1, 1, 'h'), ('meeting_notes', 1, 1, 'h');
INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash) VALUES
  (1, 'dictation', 1, 0, 't', 'h'), (2, 'note', 1, 0, 't', 'h'),
  (3, 'meeting', 1, 0, 't', 'h'), (4, 'meeting_notes', 1, 0, 't', 'h');
INSERT INTO entities (id, canonical_name) VALUES (2, 'Ada');
INSERT INTO facts (id, subject_id, object_id) VALUES (1, 1, 2);
INSERT INTO fact_evidence (fact_id, chunk_id, source_kind, source_id) VALUES (1, 1, 'dictation', 1);
INSERT INTO pending_facts (subject_id, object_id, chunk_id) VALUES (1, 2, 1);
)sql";

// Unfinished on purpose: a case appends the source kind, quotes included, as in `live + "'note'"`.
// A chunk counts as live until `superseded_at` is set. The fixture holds one chunk of each kind,
// so an expected 1 means that the change left the chunk alone, and 0 means that it was superseded.
constexpr const char* kLive = "SELECT COUNT(*) FROM graph_chunks WHERE superseded_at IS NULL AND source_kind = ";

}  // namespace

// Each case runs a few statements that the schema must accept, then reads what its triggers,
// cascades and defaults made of them. The cases fall into groups: seeded rows and defaults, the
// full-text indexes, the daily rollup, deletes that cascade, chunks that are superseded when their
// source text changes, and uniqueness that is released once a review is decided or a derived fact
// is invalidated.
TEST(StoreSchemaRules, TriggersAndCascades) {
  // Needed as a `std::string` because two C strings cannot be joined with `+`; it lets the table
  // below write the query and the source kind as one expression.
  const std::string live = kLive;
  // Some expected numbers, worked out. An insert of 2 words with no duration gives 1 × 1000 + 2 ×
  // 100 + 0 = 1200. Two timed dictations give 1 × 100000 for a single shared row, (1 + 2) × 10000
  // for the words and 500 + 1500 for the milliseconds, 132000 in total. For the chats, 10 means
  // one source row left, that of chat 2, and no message. For the surface predicate, 11 is 1 for
  // the more frequent wording plus 10 for the alphabetical tie.
  const std::vector<Case> cases = {
      {"seed rows of the graph", "",
       "SELECT COUNT(*) FROM graph_settings WHERE id = 1 AND pack_version = 0 AND ontology_version = 1", 1},
      {"the owner entity", "",
       "SELECT COUNT(*) FROM entities WHERE id = 1 AND canonical_name = 'You' AND type_source = 'human'", 1},
      {"profile event kind defaults to near-miss", "INSERT INTO profile_events (heard, written) VALUES ('a', 'b');",
       "SELECT COUNT(*) FROM profile_events WHERE kind = 'near-miss'", 1},
      {"history update re-indexes: old word gone",
       "INSERT INTO history (text) VALUES ('apple'); UPDATE history SET text = 'banana';",
       "SELECT COUNT(*) FROM history_fts WHERE history_fts MATCH 'apple'", 0},
      {"history update re-indexes: new word found",
       "INSERT INTO history (text) VALUES ('apple'); UPDATE history SET text = 'banana';",
       "SELECT COUNT(*) FROM history_fts WHERE history_fts MATCH 'banana'", 1},
      {"history update of another column keeps the row findable",
       "INSERT INTO history (text) VALUES ('apple'); UPDATE history SET audio_file = 'x';",
       "SELECT COUNT(*) FROM history_fts WHERE history_fts MATCH 'apple'", 1},
      {"history delete removes the index entry", "INSERT INTO history (text) VALUES ('apple'); DELETE FROM history;",
       "SELECT COUNT(*) FROM history_fts WHERE history_fts MATCH 'apple'", 0},
      {"note autosave of updated_at re-indexes in step",
       "INSERT INTO notes (title, body) VALUES ('t', 'kiwi'); UPDATE notes SET updated_at = 'x';"
       "INSERT INTO notes_fts(notes_fts) VALUES ('integrity-check');",
       "SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'kiwi'", 1},
      {"note body change drops the old word",
       "INSERT INTO notes (title, body) VALUES ('t', 'kiwi'); UPDATE notes SET body = 'mango';",
       "SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'kiwi'", 0},
      {"insert without duration counts in dictations and words only",
       "INSERT INTO history (text, word_count) VALUES ('a b', 2);",
       "SELECT dictations * 1000 + words * 100 + timed_dictations + timed_words + spoken_ms FROM insight_days", 1200},
      {"two dictations of one day share a rollup row",
       "INSERT INTO history (text, word_count, duration_ms) VALUES ('a', 1, 500), ('b c', 2, 1500);",
       "SELECT COUNT(*) * 100000 + SUM(timed_words) * 10000 + SUM(spoken_ms) FROM insight_days", 132000},
      {"deleting a history row leaves the rollup",
       "INSERT INTO history (text, word_count) VALUES ('a', 1); DELETE FROM history;",
       "SELECT dictations FROM insight_days", 1},
      {"meeting delete cascades to segments, gaps, notes, polish and readable lines",
       "INSERT INTO meetings (id, correlation_id) VALUES (5, 'm');"
       "INSERT INTO meeting_segments (id, meeting_id, channel, speaker, start_ms, end_ms, text)"
       "  VALUES (9, 5, 'mic', 'you', 0, 1, 'words here');"
       "INSERT INTO meeting_gaps (meeting_id, reason, start_ms, end_ms) VALUES (5, 'paused', 0, 1);"
       "INSERT INTO meeting_notes (meeting_id, state) VALUES (5, 'queued');"
       "INSERT INTO meeting_polish (meeting_id, state) VALUES (5, 'queued');"
       "INSERT INTO meeting_segment_clean (segment_id, text) VALUES (9, 'Words here.');"
       "DELETE FROM meetings WHERE id = 5;",
       "SELECT (SELECT COUNT(*) FROM meeting_segments) + (SELECT COUNT(*) FROM meeting_gaps) +"
       " (SELECT COUNT(*) FROM meeting_notes) + (SELECT COUNT(*) FROM meeting_polish) +"
       " (SELECT COUNT(*) FROM meeting_segment_clean) +"
       " (SELECT COUNT(*) FROM meeting_segments_fts WHERE meeting_segments_fts MATCH 'words')",
       0},
      {"segments come in transcript order: channel breaks a tie",
       "INSERT INTO meetings (id, correlation_id) VALUES (5, 'm');"
       "INSERT INTO meeting_segments (id, meeting_id, channel, speaker, start_ms, end_ms, text) VALUES"
       " (1, 5, 'system', 'them', 0, 1, 'a'), (2, 5, 'mic', 'you', 0, 1, 'b');",
       "SELECT id FROM meeting_segments WHERE meeting_id = 5 ORDER BY meeting_id, start_ms, channel, id LIMIT 1", 2},
      {"chat delete cascades; a referenced note's delete leaves the source row",
       "INSERT INTO chats (id) VALUES (1); INSERT INTO notes (id) VALUES (7);"
       "INSERT INTO chat_sources (chat_id, kind, ref_id) VALUES (1, 'note', 7);"
       "INSERT INTO chat_messages (chat_id, role, text) VALUES (1, 'user', 'q');"
       "INSERT INTO chats (id) VALUES (2); INSERT INTO chat_sources (chat_id, kind, ref_id) VALUES (2, 'note', 7);"
       "DELETE FROM notes WHERE id = 7; DELETE FROM chats WHERE id = 1;",
       "SELECT (SELECT COUNT(*) FROM chat_sources) * 10 + (SELECT COUNT(*) FROM chat_messages)", 10},
      {"history delete takes its chunks, versions and source row", "DELETE FROM history WHERE id = 1;",
       "SELECT (SELECT COUNT(*) FROM graph_chunks WHERE source_kind = 'dictation') +"
       " (SELECT COUNT(*) FROM graph_source_versions WHERE source_kind = 'dictation') +"
       " (SELECT COUNT(*) FROM graph_sources WHERE source_kind = 'dictation')",
       0, true},
      {"evidence and pending facts go with the chunk", "DELETE FROM history WHERE id = 1;",
       "SELECT (SELECT COUNT(*) FROM fact_evidence) + (SELECT COUNT(*) FROM pending_facts)", 0, true},
      {"meeting delete takes meeting and meeting_notes chunks, leaves others", "DELETE FROM meetings WHERE id = 1;",
       "SELECT COUNT(*) FROM graph_chunks", 2, true},
      {"note delete takes the note's chunks", "DELETE FROM notes WHERE id = 1;",
       "SELECT COUNT(*) FROM graph_chunks WHERE source_kind = 'note'", 0, true},
      {"note saved with the same text supersedes nothing",
       "UPDATE notes SET body = 'note body', title = 'n' WHERE id = 1;", live + "'note'", 1, true},
      {"note body change supersedes its live chunks", "UPDATE notes SET body = 'changed' WHERE id = 1;",
       live + "'note'", 0, true},
      {"an already superseded chunk keeps its first time",
       "UPDATE graph_chunks SET superseded_at = '2000-01-01 00:00:00' WHERE id = 2;"
       "UPDATE notes SET body = 'changed' WHERE id = 1;",
       "SELECT COUNT(*) FROM graph_chunks WHERE id = 2 AND superseded_at = '2000-01-01 00:00:00'", 1, true},
      {"dictation text change supersedes", "UPDATE history SET text = 'other' WHERE id = 1;", live + "'dictation'", 0,
       true},
      {"dictation audio change does not supersede", "UPDATE history SET audio_file = 'x' WHERE id = 1;",
       live + "'dictation'", 1, true},
      {"segment text change supersedes the meeting's chunks",
       "UPDATE meeting_segments SET text = 'changed' WHERE id = 1;", live + "'meeting'", 0, true},
      {"polish ready supersedes only on the first transition",
       "UPDATE meeting_polish SET state = 'ready' WHERE meeting_id = 1;"
       "INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash) VALUES (9, 'meeting', 1, 1, 't', "
       "'h');"
       "UPDATE meeting_polish SET state = 'ready' WHERE meeting_id = 1;",
       live + "'meeting'", 1, true},
      {"meeting notes json change supersedes meeting_notes chunks",
       "UPDATE meeting_notes SET json = '{\"a\":1}' WHERE meeting_id = 1;", live + "'meeting_notes'", 0, true},
      {"meeting notes with the same json supersede nothing",
       "UPDATE meeting_notes SET json = '{}' WHERE meeting_id = 1;", live + "'meeting_notes'", 1, true},
      {"fact surface predicate: most frequent wording, ties alphabetical",
       "INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash) VALUES"
       " (11, 'note', 1, 1, 't', 'h'), (12, 'note', 1, 2, 't', 'h'), (13, 'note', 1, 3, 't', 'h');"
       "INSERT INTO facts (id, subject_id, object_id) VALUES (2, 1, 2);"
       "INSERT INTO fact_evidence (fact_id, chunk_id, proposed_predicate, source_kind, source_id) VALUES"
       " (2, 11, 'works at', 'note', 1), (2, 12, 'employed by', 'note', 1), (2, 13, 'works at', 'note', 1);"
       "INSERT INTO facts (id, subject_id, object_id) VALUES (3, 1, 2);"
       "INSERT INTO fact_evidence (fact_id, chunk_id, proposed_predicate, source_kind, source_id) VALUES"
       " (3, 11, 'zeta', 'note', 1), (3, 12, 'beta', 'note', 1);",
       "SELECT (SELECT proposed_predicate = 'works at' FROM fact_surface_predicate WHERE fact_id = 2) +"
       " (SELECT proposed_predicate = 'beta' FROM fact_surface_predicate WHERE fact_id = 3) * 10",
       11, true},
      {"deleting a relation type clears links to it and its domains",
       "INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person');"
       "INSERT INTO relation_types (id, key, label) VALUES (1, 'parent_of', 'Parent of');"
       "INSERT INTO relation_types (id, key, label, inverse_of, sub_property_of) VALUES (2, 'child_of', 'Child', 1, 1);"
       "INSERT INTO relation_type_domains VALUES (1, 1); INSERT INTO relation_type_ranges VALUES (1, 1);"
       "DELETE FROM relation_types WHERE id = 1;",
       "SELECT (SELECT COUNT(*) FROM relation_types WHERE inverse_of IS NULL AND sub_property_of IS NULL) +"
       " (SELECT COUNT(*) FROM relation_type_domains) + (SELECT COUNT(*) FROM relation_type_ranges)",
       1, true},
      {"a decided resolution review allows a new pending one for the pair",
       "INSERT INTO entities (id, canonical_name) VALUES (3, 'B');"
       "INSERT INTO resolution_reviews (left_id, right_id) VALUES (2, 3);"
       "UPDATE resolution_reviews SET status = 'kept';"
       "INSERT INTO resolution_reviews (left_id, right_id) VALUES (3, 2);",
       "SELECT COUNT(*) FROM resolution_reviews", 2, true},
      {"an invalidated derived fact frees its identity",
       "INSERT INTO relation_types (id, key, label) VALUES (1, 'r', 'R');"
       "INSERT INTO rules (id, predicate_id, kind) VALUES (1, 1, 'transitive');"
       "INSERT INTO derived_facts (subject_id, predicate_id, object_id, rule_id) VALUES (1, 1, 2, 1);"
       "UPDATE derived_facts SET invalidated_at = datetime('now');"
       "INSERT INTO derived_facts (subject_id, predicate_id, object_id, rule_id) VALUES (1, 1, 2, 1);",
       "SELECT COUNT(*) FROM derived_facts", 2, true},
      {"valid_to NULL with precision unknown is accepted",
       "INSERT INTO facts (subject_id, object_id, valid_to_precision) VALUES (1, 2, 'unknown');",
       "SELECT COUNT(*) FROM facts WHERE valid_to_precision = 'unknown'", 1, true},
  };
  // Three cases need the order of their statements. For polish, the first change to ready
  // supersedes chunk 3, then chunk 9 is added and ready is written again: 1 live chunk is right, 0
  // would mean the trigger fired twice and 2 that it did not fire. For the chunk superseded in
  // 2000, the later body change must not overwrite that time. For the note index, the integrity
  // check is part of the setup, so a corrupt index fails the case there, before its query runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, because the cases reuse fixed ids such as meeting 5 and
    // several of them count whole tables. Updates and deletes without a WHERE clause also depend
    // on there being no rows from another case.
    auto db = kivo::store::testing::fresh_db();
    if (c.graph) {
      // Has to come before the setup, which edits or deletes the fixture's rows. The inserts run
      // through the same triggers as the cases, so the fixture adds its history, notes and
      // segments before the chunks that are derived from them.
      ASSERT_TRUE(db.execute_batch(kGraphFixture));
    }
    // An empty string is a valid batch that does nothing; the cases about seeded rows use it.
    auto s = db.execute_batch(c.setup);
    ASSERT_TRUE(s) << s.error().message();
    auto got = db.query_int(c.check);
    // Separates a query that could not run, for instance after a column was renamed, from one that
    // ran and gave another number. It also guards the dereference below.
    ASSERT_TRUE(got) << got.error().message();
    // Does not end the test, so the remaining cases still run after a wrong number; the assertions
    // above stop the whole loop. In both situations the trace set at the top of the loop names the
    // case.
    EXPECT_EQ(*got, c.want);
  }
}

// The counterpart to the cases above: here the schema must turn a statement down. Several rules
// are pinned from both sides. An unknown `valid_to` precision is accepted without a date and
// refused with one, a second review of a pair is refused while the first is pending and accepted
// once it is decided, and a derived fact may be repeated only after the earlier one was
// invalidated.
TEST(StoreSchemaRules, Refusals) {
  struct Refusal {
    const char* name;
    // Brings in the rows that the refused statement depends on, so that it fails for the reason
    // under test. A fact about entity 2, for example, would otherwise also point at a missing row,
    // whereas entity 1 exists in every migrated database.
    const char* setup;
    const char* statement;
    // Part of SQLite's own message. It tells the kind of constraint apart but not which one of a
    // table was hit, so a new case should break a single rule; otherwise it could pass because of
    // another.
    const char* error_part;
  };
  // Points that are easy to miss in these cases. A strict table still converts text that looks
  // like a number, so the word count has to be a word such as 'many' to be refused. The blob
  // x'010203' has 3 bytes, which is not a multiple of 4. A relation type that names itself
  // satisfies its foreign key, so a CHECK has to stop it. In the case of the two defects, a plain
  // UNIQUE over a NULL column would let both rows in, because SQLite treats NULLs as distinct.
  const std::vector<Refusal> cases = {
      {"consent row other than 1", "", "INSERT INTO meeting_consent (id, app_version, text_version) VALUES (2, 'v', 1)",
       "CHECK constraint failed"},
      {"flag outside 0 and 1", "",
       "INSERT INTO dictionary (spoken, written, match_key, enabled) VALUES ('a','b','c',2)",
       "CHECK constraint failed"},
      {"STRICT types", "", "INSERT INTO history (text, word_count) VALUES ('a', 'many')", "cannot store TEXT"},
      {"second dictionary key", "INSERT INTO dictionary (spoken, written, match_key) VALUES ('a','b','k');",
       "INSERT INTO dictionary (spoken, written, match_key) VALUES ('x','y','k')", "UNIQUE constraint failed"},
      {"second snippet key", "INSERT INTO snippets (phrase, match_key, expansion) VALUES ('a','k','b');",
       "INSERT INTO snippets (phrase, match_key, expansion) VALUES ('x','k','y')", "UNIQUE constraint failed"},
      {"second profile term per class",
       "INSERT INTO profile_terms (term, match_key, app_class) VALUES ('a','k','editor');",
       "INSERT INTO profile_terms (term, match_key, app_class) VALUES ('A','k','editor')", "UNIQUE constraint failed"},
      {"segment of a missing meeting", "",
       "INSERT INTO meeting_segments (meeting_id, channel, speaker, start_ms, end_ms, text) VALUES "
       "(99,'mic','you',0,1,'x')",
       "FOREIGN KEY constraint failed"},
      {"fact with no object", "", "INSERT INTO facts (subject_id) VALUES (1)", "CHECK constraint failed"},
      {"valid_from without precision", "INSERT INTO entities (id, canonical_name) VALUES (2, 'A');",
       "INSERT INTO facts (subject_id, object_id, valid_from) VALUES (1, 2, '2020')", "CHECK constraint failed"},
      {"valid_to with precision unknown", "INSERT INTO entities (id, canonical_name) VALUES (2, 'A');",
       "INSERT INTO facts (subject_id, object_id, valid_to, valid_to_precision) VALUES (1, 2, '2020', 'unknown')",
       "CHECK constraint failed"},
      {"vector length not a multiple of 4", "",
       "INSERT INTO graph_chunks (source_kind, source_id, seq, text, text_hash, embedding) VALUES "
       "('note', 1, 0, 't', 'h', x'010203')",
       "CHECK constraint failed"},
      {"unknown source kind", "",
       "INSERT INTO graph_chunks (source_kind, source_id, seq, text, text_hash) VALUES ('email', 1, 0, 't', 'h')",
       "CHECK constraint failed"},
      {"second pending review of a pair in the other order",
       "INSERT INTO entities (id, canonical_name) VALUES (2, 'A');"
       "INSERT INTO resolution_reviews (left_id, right_id) VALUES (1, 2);",
       "INSERT INTO resolution_reviews (left_id, right_id) VALUES (2, 1)", "UNIQUE constraint failed"},
      {"audit detail that is not JSON", "",
       "INSERT INTO graph_audit_events (action, target_kind, detail) VALUES ('a', 'b', '{not json')",
       "CHECK constraint failed"},
      {"actor other than you", "", "INSERT INTO graph_batches (kind, actor) VALUES ('retype', 'engine')",
       "CHECK constraint failed"},
      {"attribute without datatype", "",
       "INSERT INTO relation_types (key, label, kind) VALUES ('age', 'Age', 'attribute')", "CHECK constraint failed"},
      {"attribute with an inverse", "INSERT INTO relation_types (id, key, label) VALUES (1, 'r', 'R');",
       "INSERT INTO relation_types (key, label, kind, datatype, inverse_of) VALUES ('a', 'A', 'attribute', 'text', 1)",
       "CHECK constraint failed"},
      {"relation as its own inverse", "",
       "INSERT INTO relation_types (id, key, label, inverse_of) VALUES (5, 'r', 'R', 5)", "CHECK constraint failed"},
      {"relation as its own super-property", "",
       "INSERT INTO relation_types (id, key, label, sub_property_of) VALUES (5, 'r', 'R', 5)",
       "CHECK constraint failed"},
      {"two primary parents",
       "INSERT INTO entity_types (id, key, label) VALUES (1, 'a', 'A'), (2, 'b', 'B'), (3, 'c', 'C');"
       "INSERT INTO entity_type_parents VALUES (1, 2, 1);",
       "INSERT INTO entity_type_parents VALUES (1, 3, 1)", "UNIQUE constraint failed"},
      {"class as its own parent", "INSERT INTO entity_types (id, key, label) VALUES (1, 'a', 'A');",
       "INSERT INTO entity_type_parents VALUES (1, 1, 0)", "CHECK constraint failed"},
      {"class disjoint with itself", "INSERT INTO entity_types (id, key, label) VALUES (1, 'a', 'A');",
       "INSERT INTO entity_type_disjoint VALUES (1, 1)", "CHECK constraint failed"},
      {"two defects with the same kind, subject and no other",
       "INSERT INTO ontology_defects (kind, subject) VALUES ('subclass_cycle', 4);",
       "INSERT INTO ontology_defects (kind, subject) VALUES ('subclass_cycle', 4)", "UNIQUE constraint failed"},
      {"two live derived facts with the same identity",
       "INSERT INTO entities (id, canonical_name) VALUES (2, 'A');"
       "INSERT INTO relation_types (id, key, label) VALUES (1, 'r', 'R');"
       "INSERT INTO rules (id, predicate_id, kind) VALUES (1, 1, 'symmetric');"
       "INSERT INTO derived_facts (subject_id, predicate_id, object_id, rule_id) VALUES (1, 1, 2, 1);",
       "INSERT INTO derived_facts (subject_id, predicate_id, object_id, rule_id) VALUES (1, 1, 2, 1)",
       "UNIQUE constraint failed"},
      {"a rule still referenced cannot be deleted",
       "INSERT INTO entities (id, canonical_name) VALUES (2, 'A');"
       "INSERT INTO relation_types (id, key, label) VALUES (1, 'r', 'R');"
       "INSERT INTO rules (id, predicate_id, kind) VALUES (1, 1, 'symmetric');"
       "INSERT INTO derived_facts (subject_id, predicate_id, object_id, rule_id) VALUES (1, 1, 2, 1);",
       "DELETE FROM rules WHERE id = 1", "FOREIGN KEY constraint failed"},
      {"proposal payload that is not JSON", "",
       "INSERT INTO ontology_proposals (section, key, payload) VALUES ('entity_types', 'k', 'nope')",
       "CHECK constraint failed"},
      {"an entity type in use cannot be deleted",
       "INSERT INTO entity_types (id, key, label) VALUES (1, 'a', 'A');"
       "INSERT INTO entities (canonical_name, type_id) VALUES ('x', 1);",
       "DELETE FROM entity_types WHERE id = 1", "FOREIGN KEY constraint failed"},
  };
  // The foreign key cases, such as a segment of a missing meeting or the delete of a rule still in
  // use, also depend on the connection: SQLite enforces foreign keys only where they are switched
  // on, so these cases fail if `fresh_db()` returns a connection without that setting. The two
  // deletes show that rules and entity types refuse to go while something refers to them, in
  // contrast to meetings and chats, whose dependent rows are removed with them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = kivo::store::testing::fresh_db();
    // Must succeed on its own. If an error here went unnoticed, the statement below could be
    // refused merely because its rows are missing.
    auto s = db.execute_batch(c.setup);
    ASSERT_TRUE(s) << s.error().message();
    // Kept apart from the setup so that the refusal can be pinned to this one statement.
    auto r = db.execute(c.statement);
    ASSERT_FALSE(r);
    // Prints the real message on a mismatch, since a search that found nothing would otherwise
    // report no more than a position.
    EXPECT_NE(r.error().message().find(c.error_part), std::string::npos) << r.error().message();
  }
}

// The rollup has to file a dictation under the user's calendar day, while `created_at` is stored
// in UTC. Los Angeles is 8 hours behind UTC on this date, so 07:30 becomes 23:30 on 1 March and
// 08:30 becomes 00:30 on 2 March. Grouping by the UTC date would put both under 2 March.
TEST(StoreSchemaRules, RollupCountsTheLocalDay) {
  const char* old_tz = std::getenv("TZ");
  // Copied before the variable is changed, because the pointer from `getenv` may no longer hold
  // the former text after `setenv`. Afterwards `old_tz` serves just to tell whether the variable
  // was set.
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "America/Los_Angeles", 1);
  ::tzset();
  // Opened after the zone is set. The day is worked out while the rows are inserted, so the zone
  // has to be in force by then; changing it later would not move rows that are already counted.
  auto db = kivo::store::testing::fresh_db();
  // 23:30 and 00:30 local time, both on the same UTC date.
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO history (text, word_count, created_at) VALUES ('late', 1, '2026-03-02 07:30:00');"
      "INSERT INTO history (text, word_count, created_at) VALUES ('early', 1, '2026-03-02 08:30:00');"));
  // Both results are kept in variables and judged further down, once the zone has been put back.
  // An ASSERT returns from the test on failure, and at this point that would leave the rest of the
  // process in the Los Angeles zone.
  auto late = db.query_int("SELECT dictations FROM insight_days WHERE day = '2026-03-01'");
  auto early = db.query_int("SELECT dictations FROM insight_days WHERE day = '2026-03-02'");
  // An unset variable and an empty one mean different things to the C library, so a variable that
  // was not set is removed again instead of being set to an empty string. The `tzset` call after
  // it makes the library take up the restored value.
  if (old_tz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  // A rollup by UTC date would leave no row for 1 March, and the trouble would show in this result
  // or in its count below.
  ASSERT_TRUE(late) << late.error().message();
  ASSERT_TRUE(early) << early.error().message();
  // One dictation on each side of local midnight. Checking both days also rules out a shift in the
  // other direction, which would move the early one away from 2 March.
  EXPECT_EQ(*late, 1);
  EXPECT_EQ(*early, 1);
}
