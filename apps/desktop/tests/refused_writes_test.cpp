// Every write command of the graph, ontology, workspace and calendar families when SQLite refuses
// one of its statements or the settings file cannot be written: the answer names what failed, no
// change notice goes out, and every stored row stays as it was.
#include <map>

#include <sqlite3.h>

#include "kivo/testing/sqlite_refusal.hpp"

#include "graph_command_fixture.hpp"

namespace kivo::desktop::testing {
namespace {

using Refusal = kivo::testing::SqliteRefusal;

// Open decisions of every kind on top of the small graph: a conflict, a violation, a defect, a
// duplicate review, an open proposal, misses and untyped wordings to adopt.
constexpr const char* kOpenDecisions = R"sql(
INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES (3, 2, 1, 4, 0.6);
INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason) VALUES (1, 1, 3, 'no_time');
INSERT INTO axiom_violations (id, kind, left_fact, right_fact) VALUES (1, 'functional', 1, 2);
INSERT INTO ontology_defects (id, kind, subject) VALUES (1, 'subclass_cycle', 1);
INSERT INTO resolution_reviews (id, left_id, right_id, stage) VALUES (7, 3, 4, 'human');
INSERT INTO ontology_proposals (id, section, key, payload) VALUES (1, 'entity_types', 'vendor',
  '{"key":"vendor","label":"Vendor"}');
INSERT INTO entities (id, type_id, canonical_name, proposed_type) VALUES (5, NULL, 'Oslo', 'city'),
  (6, NULL, 'Bergen', 'city');
INSERT INTO facts (id, subject_id, object_id, confidence) VALUES (20, 2, 4, 0.7);
INSERT INTO fact_evidence (fact_id, chunk_id, source_kind, source_id, proposed_predicate) VALUES
  (20, 1, 'note', 1, 'manages');
INSERT INTO ontology_misses (kind, key, dismissed_at) VALUES ('relation_type', 'manages', NULL),
  ('entity_type', 'city', NULL), ('relation_type', 'reports to', '2024-01-01 00:00:00');
INSERT INTO entity_types (id, key, label, color_index, shape) VALUES (3, 'place', 'Place', 7, 'circle');
)sql";

// Keeps a copy of the prepared database in a second, in-memory one. A case copies it back, makes
// SQLite refuse one kind of statement on one table, runs a command through the real dispatcher and
// compares all tables with their earlier content. The refusal is set on the connection the
// commands use, so they meet it as they would a real database error.
struct RefusedWrites : GraphCommandTest {
  sqlite3* start = nullptr;  // the records every case starts from

  void SetUp() override {
    // The base comes first, as it builds the state and the store that the script fills. The copy
    // is taken last, so that it holds the open decisions too.
    GraphCommandTest::SetUp();
    script(kOpenDecisions);
    // Drops the notices raised while setting up, so that the first case starts from an empty list.
    take_notices();
    ASSERT_EQ(sqlite3_open(":memory:", &start), SQLITE_OK);
    auto db = h->state->store.lock();
    copy_database(db->raw(), start);
  }
  void TearDown() override {
    // SQLite ignores a null handle, so this also holds when the setup stopped before the copy was
    // opened.
    sqlite3_close(start);
    GraphCommandTest::TearDown();
  }
  void restore() {
    // Overwrites the live database as a whole, which brings back the same ids; the cases can
    // therefore name fixed ids, even ones an earlier case has decided, merged or deleted.
    auto db = h->state->store.lock();
    copy_database(start, db->raw());
  }
  // Null lifts the refusal again.
  void refusing(const Refusal* r) {
    auto db = h->state->store.lock();
    kivo::testing::refuse_statements(db->raw(), r);
  }
  // Every row of every table, by table: what "the records stay as they were" compares.
  std::map<std::string, std::string> rows() {
    // Held for the whole read, so that all tables are taken from the same state.
    auto db = h->state->store.lock();
    sqlite3* raw = db->raw();
    std::vector<std::string> tables;
    sqlite3_stmt* st = nullptr;
    // SQLite's own tables, such as `sqlite_sequence`, are left out, so a counter that moved on is
    // not taken for a changed record.
    sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", -1, &st,
                       nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // The names are collected in full before the tables are read, because the same statement
    // handle is used again for each of them.
    sqlite3_finalize(st);
    std::map<std::string, std::string> out;
    for (const auto& t : tables) {
      // A table name cannot be bound as a parameter, so it is quoted into the statement.
      EXPECT_EQ(sqlite3_prepare_v2(raw, ("SELECT * FROM \"" + t + "\"").c_str(), -1, &st, nullptr), SQLITE_OK) << t;
      // The entry is made before the first row is read, so an empty table is in the map as well
      // and can be compared once it has rows.
      std::string& text = out[t];
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          // SQLite returns a null pointer for NULL, which must not be appended to a string. The
          // bar after each value keeps "ab", "c" apart from "a", "bc".
          const auto* v = sqlite3_column_text(st, i);
          text += v ? reinterpret_cast<const char*>(v) : "NULL";
          text += '|';
        }
        text += '\n';
      }
      sqlite3_finalize(st);
    }
    return out;
  }
  std::vector<std::string> events_sent() {
    // The list has its own mutex. It is copied and not emptied, so callers compare it with an
    // earlier copy, whereas `take_notices` starts afresh.
    std::lock_guard lk(h->emitted->mu);
    return h->emitted->names;
  }
  // The tables whose rows differ.
  static std::vector<std::string> changed(const std::map<std::string, std::string>& a,
                                          const std::map<std::string, std::string>& b) {
    // Walks the tables of `a` and looks each one up in `b`. Callers pass the later state as `a`,
    // so a table made in the meantime counts as changed.
    std::vector<std::string> out;
    for (const auto& [t, text] : a)
      if (!b.contains(t) || b.at(t) != text) out.push_back(t);
    return out;
  }
  // The database as it was at the start, copied back before each case.
  void copy_database(sqlite3* from, sqlite3* to) {
    // SQLite takes the destination first, the reverse of this method's own order. A null result
    // leaves its error on the destination handle, hence the message from `to`.
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    ASSERT_NE(b, nullptr) << sqlite3_errmsg(to);
    // A step of -1 copies all pages at once, so anything but `SQLITE_DONE` means the copy is
    // incomplete.
    EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
    EXPECT_EQ(sqlite3_backup_finish(b), SQLITE_OK);
  }

  struct Case {
    std::string command;
    json args;
    Refusal refusal;     // the statement SQLite refuses
    std::string answer;  // the whole error answer
  };
  // Each case from the same starting records: the refused call answers its error, sends no notice
  // and changes no row; the same call without the refusal then succeeds, so the refusal met a
  // statement the command really makes.
  // With `quiet`, the refused call sends no event of any kind to the pages either.
  void check(const std::vector<Case>& cases, bool quiet = false) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command + " " + c.args.dump() + " refused on " + c.refusal.table);
      // The successful second call of the case before has changed the records, so each case must
      // begin by undoing it.
      restore();
      const auto before = rows();
      const auto events_before = events_sent();
      refusing(&c.refusal);
      auto r = call(c.command, c.args);
      // Lifted straight after the call, before anything is checked, so that the second call below
      // meets no refusal.
      refusing(nullptr);
      // The event list is never cleared in this loop and grows with each successful call, so it is
      // compared with its state just before the refused one.
      if (quiet) {
        EXPECT_EQ(events_sent(), events_before) << "an event went out for a write that was refused";
      }
      EXPECT_FALSE(r.ok) << "answered " << r.value.dump();
      // An error may be a plain string or a structured value; a string is compared without its
      // JSON quotes, anything else by its JSON text.
      EXPECT_EQ(r.value.is_string() ? r.value.get<std::string>() : r.value.dump(), c.answer);
      EXPECT_EQ(changed(rows(), before), std::vector<std::string>{});
      EXPECT_EQ(take_notices(), std::vector<std::string>{});
      // Needs no restore, as the comparison above has just shown the records to be unchanged.
      auto again = call(c.command, c.args);
      EXPECT_TRUE(again.ok) << "without the refusal: " << again.value.dump();
      // Guards against a case that proves nothing: a call that succeeds without writing would also
      // have left the rows as they were.
      EXPECT_NE(changed(rows(), before), std::vector<std::string>{}) << "without the refusal the call writes";
      // The successful call sends its own notices; left in the list, they would fail the next
      // case.
      take_notices();
    }
  }
};

// SQLite's action codes for its authorizer, which is told the kind of statement and the table it
// touches. This is why a refusal names just these two things.
constexpr int kInsert = SQLITE_INSERT;
constexpr int kUpdate = SQLITE_UPDATE;
constexpr int kDelete = SQLITE_DELETE;
// Refuses a write of whatever kind to the table, for cases that do not depend on how the command
// changes it.
constexpr int kWrite = Refusal::kEveryWrite;

// Many commands appear twice, refused once at the record itself and once at the entry in
// `graph_audit_events`. Whichever of the two is written first, a command that did not undo its
// earlier statements would leave a changed table behind and fail one of the cases.
TEST_F(RefusedWrites, GraphDecisionsAnswerTheDatabaseErrorAndChangeNothing) {
  // The ids come from `kOpenDecisions` and the small graph beneath it. Conflict 1, for example,
  // sets fact 1 against fact 3, and review 7 pairs entities 3 and 4, so merging that review must
  // write to `entity_merges`. The answer is the bare code `db_error`, without SQLite's message.
  check({
      {"graph_decide_pending", {{"pending", 10}, {"action", "reject"}}, {kInsert, "rejected_facts"}, "db_error"},
      {"graph_decide_pending", {{"pending", 10}, {"action", "confirm"}}, {kInsert, "graph_audit_events"}, "db_error"},
      {"graph_confirm_fact", {{"fact", 2}}, {kInsert, "graph_audit_events"}, "db_error"},
      {"graph_confirm_fact", {{"fact", 2}}, {kUpdate, "facts"}, "db_error"},
      {"graph_close_fact", {{"fact", 2}, {"to", "2024-05"}}, {kInsert, "graph_audit_events"}, "db_error"},
      {"graph_close_fact", {{"fact", 2}, {"to", "2024-05"}}, {kInsert, "facts"}, "db_error"},
      {"graph_resolve_conflict", {{"conflict", 1}, {"action", "keep"}}, {kWrite, "fact_conflicts"}, "db_error"},
      {"graph_resolve_conflict",
       {{"conflict", 1}, {"action", "close"}, {"close", "2023"}},
       {kInsert, "graph_audit_events"},
       "db_error"},
      {"graph_decide_violation",
       {{"violation", 1}, {"resolution", "accepted"}},
       {kInsert, "graph_audit_events"},
       "db_error"},
      {"graph_decide_violation",
       {{"violation", 1}, {"resolution", "accepted"}},
       {kWrite, "axiom_violations"},
       "db_error"},
      {"graph_decide_defect", {{"defect", 1}, {"resolution", "fixed"}}, {kInsert, "graph_audit_events"}, "db_error"},
      {"graph_decide_defect", {{"defect", 1}, {"resolution", "fixed"}}, {kWrite, "ontology_defects"}, "db_error"},
      {"graph_decide_review", {{"review", 7}, {"action", "keep"}}, {kInsert, "graph_audit_events"}, "db_error"},
      {"graph_decide_review", {{"review", 7}, {"action", "merge"}}, {kInsert, "entity_merges"}, "db_error"},
      {"graph_merge_entities", {{"source", 4}, {"target", 3}}, {kInsert, "graph_audit_events"}, "db_error"},
      {"graph_merge_entities", {{"source", 5}, {"target", 6}}, {kUpdate, "facts"}, "db_error"},
      {"graph_reject_fact", {{"fact", 20}}, {kInsert, "graph_audit_events"}, "db_error"},
      {"graph_reject_fact", {{"fact", 3}}, {kUpdate, "facts"}, "db_error"},
      {"graph_update_entity", {{"entity", 2}, {"name", "Ada L."}}, {kUpdate, "entities"}, "db_error"},
      {"graph_update_entity", {{"entity", 2}, {"name", "Ada Lovelace"}}, {kInsert, "graph_audit_events"}, "db_error"},
  });
}

// A purge goes in slices, each its own transaction, so that dictations wait for one slice: a refused
// slice answers the error and keeps what it and the slices after it hold, and the next purge
// finishes the work.
TEST_F(RefusedWrites, APurgeRefusedMidwayAnswersTheErrorAndTheNextOneFinishes) {
  // These cases have a loop of their own because `check` demands that no table changes, while a
  // purge refused midway may already have committed earlier slices.
  struct Case {
    std::string command;
    json args;
    Refusal refusal;
    std::string answer;
  };
  const Case cases[] = {
      {"purge_graph", {{"scope", "facts"}}, {kDelete, "fact_evidence"}, "db_error"},
      {"purge_graph", {{"scope", "all"}}, {kDelete, "entities"}, "db_error"},
      {"graph_delete_all", json::object(), {kDelete, "facts"}, "db_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " refused on " + c.refusal.table);
    restore();
    // Counted before the refusal for the one table that is refused; the other tables may lose rows
    // to slices that went through.
    const auto held = count("SELECT count(*) FROM " + c.refusal.table);
    refusing(&c.refusal);
    const auto answer = err(c.command, c.args);
    refusing(nullptr);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(count("SELECT count(*) FROM " + c.refusal.table), held) << "the refused slice and those after it stay";
    // Runs on what the refused purge left, without a restore, so it has to cope with records that
    // are already partly gone.
    EXPECT_TRUE(call(c.command, c.args).ok);
    // Asked of all three calls, the `facts` scope included: no fact is left, and no entity but the
    // one with id 1.
    EXPECT_EQ(count("SELECT count(*) FROM facts") + count("SELECT count(*) FROM entities WHERE id <> 1"), 0);
  }
}

// The families whose writes are the settings file: a file that cannot be written answers so, and
// the file keeps what it held.
TEST_F(RefusedWrites, SettingsWritesOfTheGraphWorkspaceAndCalendarFamiliesAnswerAnUnwritableFile) {
  // A real folder on disk, because the command reads it before it tries to save the setting.
  const auto folder = dir() / "project";
  fs::create_directories(folder);
  // The command is given the whole set of meeting options, so the present ones are fetched and a
  // single value is changed.
  auto meeting = ok("get_settings")["meeting"];
  meeting["calendar_feeds"] = json::array({"https://calendar.example/team.ics"});
  struct Case {
    std::string family;
    std::string command;
    json args;
    std::string sentence;  // how the answer begins
  };
  // The order matters for the workspace folder: clearing it is a change because the case before
  // has set it. Settings are not put back between cases, as `restore` covers the database alone.
  // The answers are compared by their beginning, since the rest depends on the error the system
  // gives.
  const Case cases[] = {
      {"graph",
       "set_graph_options",
       {{"options", {{"read_notes", false}}}},
       "the change is in force but could not be saved: io: "},
      {"graph",
       "graph_set_settings",
       {{"materialize", true}, {"interval", 45}},
       "the change is in force but could not be saved: io: "},
      {"workspace",
       "set_workspace_folder",
       {{"path", folder.string()}},
       "the workspace folder was read but could not be saved: "},
      {"workspace",
       "set_workspace_folder",
       {{"path", nullptr}},
       "the workspace folder was cleared but could not be saved: "},
      {"workspace",
       "set_vibe_options",
       {{"options", {{"enabled", false}, {"identifiers", false}}}},
       "vibe coding changed but could not be saved: "},
      {"calendar", "set_meeting_options", {{"options", meeting}}, "the change is in force but could not be saved: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family + ": " + c.command);
    (void)ok("set_history_retention", {{"value", "forever"}});
    // Taken after a successful save, so there is a file and the text to compare with is what it
    // really held.
    const auto saved = config_text();
    block_config();
    const auto answer = err(c.command, c.args);
    // Unblocked before the checks, so that the next lines look at the ordinary path of the
    // settings file.
    unblock_config();
    EXPECT_TRUE(answer.starts_with(c.sentence)) << answer;
    // No notice goes out, even where the answer says that the change is in force.
    EXPECT_EQ(take_notices(), std::vector<std::string>{});
    // Has to be looked at before the next call, which does write the file.
    EXPECT_FALSE(fs::exists(config())) << "nothing was written in its place";
    // The same values again. Where the first call has already put them in force, this one must
    // still save them: stopping because nothing differs in memory would leave them out of the
    // file.
    EXPECT_TRUE(call(c.command, c.args).ok);
    EXPECT_NE(config_text(), saved) << "with the file writable the change is saved";
    take_notices();
  }
}

// Several edits write a type and then rows that link to it. For `city_hall` with parent 2 the
// refusal falls on `entity_type_parents`, and the new row in `entity_types` has to be undone with
// it; `advises` does the same for a relation type and its domain.
TEST_F(RefusedWrites, OntologyEditsAnswerTheDatabaseErrorAndChangeNothing) {
  // The misses are chosen so that each call has something to change: `manages` is open and can be
  // dismissed, `reports to` is already dismissed and can be restored. Adopting `city` answers an
  // open miss and is refused when that miss is deleted, while `town` has none and is refused at
  // the new type.
  check({
      {"ontology_create_entity_type", {{"body", {{"key", "region"}}}}, {kInsert, "entity_types"}, "db_error"},
      {"ontology_create_entity_type",
       {{"body", {{"key", "city_hall"}, {"parents", {2}}}}},
       {kInsert, "entity_type_parents"},
       "db_error"},
      {"ontology_update_entity_type",
       {{"type", 2}, {"body", {{"shape", "circle"}}}},
       {kUpdate, "entity_types"},
       "db_error"},
      {"ontology_update_entity_type",
       {{"type", 2}, {"body", {{"parents", {1}}}}},
       {kInsert, "entity_type_parents"},
       "db_error"},
      {"ontology_create_relation_type", {{"body", {{"key", "employs"}}}}, {kInsert, "relation_types"}, "db_error"},
      {"ontology_create_relation_type",
       {{"body", {{"key", "advises"}, {"domain", {1}}}}},
       {kInsert, "relation_type_domains"},
       "db_error"},
      {"ontology_update_relation_type",
       {{"relation", 1}, {"body", {{"description", "is employed by"}}}},
       {kUpdate, "relation_types"},
       "db_error"},
      {"ontology_dismiss_miss",
       {{"kind", "relation_type"}, {"key", "manages"}},
       {kUpdate, "ontology_misses"},
       "db_error"},
      {"ontology_restore_miss",
       {{"kind", "relation_type"}, {"key", "reports to"}},
       {kUpdate, "ontology_misses"},
       "db_error"},
      {"ontology_decide_proposal",
       {{"section", "entity_types"}, {"key", "vendor"}, {"status", "rejected"}},
       {kUpdate, "ontology_proposals"},
       "db_error"},
      {"ontology_adopt_type",
       {{"body", {{"key", "city"}, {"label", "City"}}}},
       {kDelete, "ontology_misses"},
       "db_error"},
      {"ontology_adopt_type", {{"body", {{"key", "town"}, {"label", "Town"}}}}, {kInsert, "entity_types"}, "db_error"},
      {"ontology_adopt_predicate",
       {{"body", {{"key", "manages"}, {"forms", {"manages"}}}}},
       {kInsert, "fact_adoptions"},
       "db_error"},
      {"ontology_approve_refinement",
       {{"from", 1}, {"to", 2}, {"entities", {2}}},
       {kInsert, "type_refinement_pairs"},
       "db_error"},
      {"ontology_approve_refinement",
       {{"from", 2}, {"to", 1}, {"entities", {3}}},
       {kInsert, "entity_retypes"},
       "db_error"},
      {"ontology_delete_entity_type", {{"type", 3}}, {kDelete, "entity_types"}, "db_error"},
  });
}

// The records of the word lists, the scratchpad, the inbox, the chats, the meetings and the history.
constexpr const char* kEveryFamilysRecords = R"sql(
INSERT INTO dictionary (id, spoken, written, match_key) VALUES (41, 'kivo', 'Kivo', 'kivo');
INSERT INTO snippets (id, phrase, match_key, expansion) VALUES (42, 'sign off', 'sign off', 'Cheers');
INSERT INTO notes (id, title, body) VALUES (43, 'Plans', 'the plan');
INSERT INTO notifications (id, kind, title) VALUES (44, 'meeting', 'Recording problem');
INSERT INTO chats (id, title) VALUES (45, 'Questions');
INSERT INTO chat_messages (chat_id, role, text) VALUES (45, 'user', 'what did we decide?');
INSERT INTO history (id, text) VALUES (47, 'a dictation');
INSERT INTO meetings (id, correlation_id, started_at, state, ended_at, title) VALUES (46, 'm46',
  datetime('now', '-1 day'), 'finished', datetime('now', '-1 day', '+30 minutes'), 'Standup');
)sql";

// The other families that write to the database, each write refused once: the answer says what
// could not be done and why, no event goes to the pages, and no row changes.
TEST_F(RefusedWrites, WordListsNotesInboxChatsMeetingsAndHistoryAnswerTheDatabaseErrorAndChangeNothing) {
  {
    // The block releases the store before `check` runs, since its helpers lock the store
    // themselves.
    auto db = h->state->store.lock();
    // Stops the test if the script fails, as the cases below name its ids, 41 to 47.
    ASSERT_TRUE(db->execute_batch(kEveryFamilysRecords));
    // Replaces the copy made in the setup. Without this the first `restore` would wipe the records
    // just added, and the calls would find nothing under their ids.
    copy_database(db->raw(), start);
  }
  // "not authorized" is SQLite's own text for a statement its authorizer denies. Some families put
  // a sentence of their own before it and others, such as the meetings, pass on the database error
  // alone; the answers are compared whole, so both forms are fixed. The closing `true` asks for
  // the quiet check: no event of any kind, not just no change notice.
  check(
      {
          {"add_dictionary_entry",
           {{"spoken", "grafana"}, {"written", "Grafana"}},
           {kInsert, "dictionary"},
           "the term could not be stored: database: not authorized"},
          {"save_dictionary_entry",
           {{"id", 41}, {"spoken", "kivo"}, {"written", "KIVO"}, {"enabled", true}},
           {kUpdate, "dictionary"},
           "the term could not be stored: database: not authorized"},
          {"delete_dictionary_entry",
           {{"id", 41}},
           {kDelete, "dictionary"},
           "the term could not be deleted: database: not authorized"},
          {"add_snippet",
           {{"phrase", "my address"}, {"expansion", "1 Main St"}},
           {kInsert, "snippets"},
           "the snippet could not be stored: database: not authorized"},
          {"update_snippet",
           {{"id", 42}, {"phrase", "sign off"}, {"expansion", "Best"}},
           {kUpdate, "snippets"},
           "the snippet could not be saved: database: not authorized"},
          {"delete_snippet",
           {{"id", 42}},
           {kDelete, "snippets"},
           "the snippet could not be deleted: database: not authorized"},
          {"create_note",
           {{"title", "New"}},
           {kInsert, "notes"},
           "the note could not be created: database: not authorized"},
          {"save_note",
           {{"id", 43}, {"title", "Plans"}, {"body", "a new plan"}},
           {kUpdate, "notes"},
           "the note could not be saved: database: not authorized"},
          {"delete_note", {{"id", 43}}, {kDelete, "notes"}, "the note could not be deleted: database: not authorized"},
          {"mark_notification_read",
           {{"id", 44}},
           {kUpdate, "notifications"},
           "the notification could not be marked read: database: not authorized"},
          {"mark_all_notifications_read",
           json::object(),
           {kUpdate, "notifications"},
           "the notifications could not be marked read: database: not authorized"},
          {"create_chat",
           {{"sources", json::array()}},
           {kInsert, "chats"},
           "the chat could not be created: database: not authorized"},
          {"rename_chat", {{"id", 45}, {"title", "Decisions"}}, {kUpdate, "chats"}, "database: not authorized"},
          {"delete_chat", {{"id", 45}}, {kDelete, "chats"}, "database: not authorized"},
          {"delete_all_chats", json::object(), {kDelete, "chats"}, "database: not authorized"},
          {"set_meeting_title", {{"id", 46}, {"title", "Retro"}}, {kUpdate, "meetings"}, "database: not authorized"},
          {"delete_meeting", {{"id", 46}}, {kDelete, "meetings"}, "database: not authorized"},
          {"purge_meetings", {{"scope", "all"}}, {kDelete, "meetings"}, "database: not authorized"},
          {"acknowledge_meeting_consent",
           {{"screen", false}},
           {kInsert, "meeting_consent"},
           "database: not authorized"},
          {"clear_history",
           json::object(),
           {kDelete, "history"},
           "the history could not be deleted: database: not authorized"},
      },
      true);
}

}  // namespace
}  // namespace kivo::desktop::testing
