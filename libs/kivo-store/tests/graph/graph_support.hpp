#pragma once
// Helpers of the graph store tests: a whole-database dump for before/after comparisons, a statement
// recorder, and a fixture graph that touches every graph table.
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "kivo/store/sql.hpp"

#include "../test_support.hpp"

// The value of a successful call; fails the test otherwise.
#define V(expr) (*ASSERT_OK(expr))

namespace kivo::store::graph::testing {

// Whether a dump writes the moments the rows were written (equal only within one database) or a mark
// in their place (for comparing two databases built a moment apart).
enum class Moments { kept, masked };

// A text value of the "YYYY-MM-DD HH:MM:SS" form SQLite's datetime('now') writes.
inline bool is_moment(std::string_view v) {
  if (v.size() != 19) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    const bool sep = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    if (sep ? c != (i == 10 ? ' ' : (i < 10 ? '-' : ':')) : (c < '0' || c > '9')) return false;
  }
  return true;
}

// Every row of every table, in table-name and rowid order, with each value's storage class. A
// full-text index shows its rows through its own table; the tables that hold its segments are left
// out, since their bytes depend on the order of the writes as well as on the rows.
inline std::string dump_db(const Connection& db, Moments moments = Moments::kept) {
  std::string out;
  std::vector<std::string> tables;
  {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.raw(),
                       "SELECT name FROM sqlite_master t WHERE type = 'table' AND NOT EXISTS (SELECT 1 FROM "
                       "sqlite_master v WHERE v.type = 'table' AND v.sql LIKE 'CREATE VIRTUAL TABLE%' AND t.name IN "
                       "(v.name || '_data', v.name || '_idx', v.name || '_docsize', v.name || '_config', v.name || "
                       "'_content')) ORDER BY name",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  for (const auto& t : tables) {
    out += "== " + t + "\n";
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT * FROM \"" + t + "\" ORDER BY rowid";
    if (sqlite3_prepare_v2(db.raw(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      out += "(unreadable)\n";
      continue;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const int type = sqlite3_column_type(st, c);
        out += std::to_string(type) + ":";
        const std::string_view value(reinterpret_cast<const char*>(sqlite3_column_blob(st, c)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
        if (type == SQLITE_TEXT && moments == Moments::masked && is_moment(value))
          out += "(moment)";
        else if (type != SQLITE_NULL)
          out += value;
        out += "|";
      }
      out += "\n";
    }
    sqlite3_finalize(st);
  }
  return out;
}

// Records the text of every statement the connection starts while it lives.
class StatementRecorder {
 public:
  explicit StatementRecorder(const Connection& db) : db_(db.raw()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementRecorder::on_trace, this);
  }
  ~StatementRecorder() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementRecorder(const StatementRecorder&) = delete;
  StatementRecorder& operator=(const StatementRecorder&) = delete;
  const std::vector<std::string>& statements() const { return seen_; }

 private:
  static int on_trace(unsigned, void* self, void*, void* x) {
    const char* sql = static_cast<const char*>(x);
    // Statements run by triggers arrive as "-- comment" lines, and foreign-key actions repeat the text of
    // the statement that fired them; only the top-level statements count.
    auto& seen = static_cast<StatementRecorder*>(self)->seen_;
    if (!sql || std::string_view(sql).substr(0, 2) == "--") return 0;
    if (!seen.empty() && seen.back() == sql) return 0;
    seen.emplace_back(sql);
    return 0;
  }
  sqlite3* db_;
  std::vector<std::string> seen_;
};

// A small graph with a row in every table the purge empties or resets.
inline constexpr const char* kFixtureGraph = R"sql(
INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person'), (2, 'organization', 'Organization');
INSERT INTO relation_types (id, key, label, functional) VALUES (1, 'works_at', 'works at', 1);
INSERT INTO relation_types (id, key, label, kind, datatype) VALUES (2, 'age', 'age', 'attribute', 'number');
INSERT INTO relation_type_domains VALUES (1, 1), (2, 1);
INSERT INTO relation_type_ranges VALUES (1, 2);
INSERT INTO entity_type_parents (child_id, parent_id) VALUES (2, 1);
INSERT INTO ontology_retired_keys (kind, key) VALUES ('entity_type', 'place');
INSERT INTO type_refinement_pairs (from_type_id, to_type_id) VALUES (1, 2);
INSERT INTO ontology_defects (kind, subject) VALUES ('subclass_cycle', 1);
UPDATE entities SET profile_embedding = x'0000803f', profile_n = 3, disambiguator = 'me', type_id = 1 WHERE id = 1;
INSERT INTO entities (id, type_id, canonical_name) VALUES (2, 1, 'Ada'), (3, 2, 'Acme'), (4, 2, 'ACME Corp');
UPDATE entities SET merged_into = 3 WHERE id = 4;
INSERT INTO notes (id, title, body) VALUES (1, 'Work', 'Ada works at Acme.');
INSERT INTO graph_sources (source_kind, source_id, text_hash, state, error, extracted_at)
  VALUES ('note', 1, 'h', 'failed', 'model gone', datetime('now')), ('dictation', 9, 'h9', 'done', NULL, datetime('now'));
INSERT INTO graph_source_versions (source_kind, source_id, version, text_hash) VALUES ('note', 1, 1, 'h');
INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash, extracted_at, embedding, embedded_model)
  VALUES (1, 'note', 1, 0, 'Ada works at Acme.', 'c1', datetime('now'), x'0000803f', 'm');
INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES (1, 2, 1, 3, 0.9);
INSERT INTO facts (id, subject_id, predicate_id, object_id, invalidated_at) VALUES (2, 2, 1, 4, datetime('now'));
INSERT INTO facts (id, subject_id, predicate_id, object_id, supersedes) VALUES (3, 2, 1, 3, 2);
INSERT INTO facts (id, subject_id, predicate_id, object_value) VALUES (4, 2, 2, '41');
INSERT INTO fact_evidence (fact_id, chunk_id, quote, source_kind, source_id) VALUES (1, 1, 'works at', 'note', 1);
INSERT INTO fact_conflicts (old_fact_id, new_fact_id, reason) VALUES (1, 3, 'no_time');
INSERT INTO resolution_reviews (left_id, right_id) VALUES (3, 4);
INSERT INTO resolution_verdicts (pair_key, same) VALUES ('3:4', 1);
INSERT INTO entity_merges (id, source_id, target_id) VALUES (1, 4, 3);
INSERT INTO entity_merge_facts (merge_id, fact_id, role) VALUES (1, 2, 'moved_object');
INSERT INTO graph_batches (id, kind) VALUES (1, 'adopt_predicate'), (2, 'retype');
INSERT INTO fact_adoptions (batch_id, predicate_id, old_fact_id, new_fact_id, mode) VALUES (1, 1, 2, 3, 'superseded');
INSERT INTO entity_retypes (batch_id, entity_id, from_type_id, to_type_id) VALUES (2, 3, 1, 2);
INSERT INTO axiom_violations (kind, left_fact, right_fact) VALUES ('functional', 1, 3);
INSERT INTO rules (id, predicate_id, kind) VALUES (1, 1, 'transitive');
INSERT INTO derived_facts (id, subject_id, predicate_id, object_id, rule_id) VALUES (1, 2, 1, 4, 1);
INSERT INTO fact_derivations (derived_fact_id, premise_fact_id, seq) VALUES (1, 1, 0);
INSERT INTO pending_facts (subject_id, predicate_id, object_id, chunk_id) VALUES (2, 1, 3, 1);
INSERT INTO rejected_facts (subject_id, predicate_id, object_id) VALUES (2, 1, 4);
INSERT INTO ontology_misses (kind, key) VALUES ('entity_type', 'city');
INSERT INTO ontology_proposals (section, key, payload) VALUES ('entity_types', 'city', '{}');
INSERT INTO extraction_drops (source_kind, source_id, reason, detail) VALUES ('note', 1, 'bad_date', 'x');
INSERT INTO graph_audit_events (actor, action, target_kind, target_id) VALUES ('you', 'merge.apply', 'entity_merge', 1);
)sql";

}  // namespace kivo::store::graph::testing
