/*
 * Keeps the work queue of texts waiting for extraction, one row for each pair of source kind and
 * id. A source is enqueued, picked, moved through its states and finally marked done with the
 * versions that produced its result. Those stored versions, with the text hash, let a later
 * enqueue recognise that nothing has changed. Other functions here put whole groups of sources
 * back in the queue and count the ones still pending.
 */
#include "kivo/store/graph/sources.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace kivo::store::graph {

namespace {

// The states that set_source_state accepts. The statements in this file spell their states out, so
// a renamed state must be changed there too.
constexpr std::array<std::string_view, 5> kStates{"done", "running", "skipped", "queued", "failed"};

}  // namespace

// One statement: the row is written unless its last finished extraction had this hash and these
// versions (a lookup before the write made every queued source two statements).
StoreResult<bool> enqueue_graph_source(const Connection& db, SourceKind kind, std::int64_t source_id,
                                       std::string_view text_hash, std::string_view prompt_version,
                                       std::int64_t ontology_version) {
  // The IS NOT NULL tests matter: for a row with the same hash but no stored version, a bare
  // comparison yields NULL, NOT keeps it NULL, and the update would be skipped. With them the test
  // is plainly false and the row is queued. A row finished under ontology version 4 is queued
  // again when 5 is passed, even if its text is the same.
  const auto written = KIVO_TRY(db.execute(
      "INSERT INTO graph_sources (source_kind, source_id, text_hash, state) VALUES (?1, ?2, ?3, 'queued') ON CONFLICT "
      "(source_kind, source_id) DO UPDATE SET text_hash = excluded.text_hash, state = 'queued', error = NULL, "
      "updated_at = datetime('now') WHERE NOT (graph_sources.text_hash = excluded.text_hash AND "
      "graph_sources.prompt_version IS NOT NULL AND graph_sources.prompt_version = ?4 AND "
      "graph_sources.ontology_version IS NOT NULL AND graph_sources.ontology_version = ?5)",
      {source_kind_text(kind), source_id, text_hash, prompt_version, ontology_version}));
  // False means the conflict clause left the existing row alone because it was up to date.
  return written > 0;
}

// Notes and meeting notes come first, then dictations, then meetings; within a group the longest
// untouched goes first, and source_id settles ties. This only reads: until the caller changes a
// row's state, the next call can return it again.
StoreResult<std::vector<SourceKey>> pick_queued_sources(const Connection& db, std::int64_t limit) {
  return db.query_list<SourceKey>(
      "SELECT source_kind, source_id FROM graph_sources WHERE state = 'queued' ORDER BY CASE source_kind "
      "WHEN 'meeting_notes' THEN 0 WHEN 'note' THEN 0 WHEN 'dictation' THEN 1 ELSE 2 END, updated_at, source_id "
      "LIMIT ?1",
      {limit}, read_source_key_row);
}

// Leaving out the error stores NULL and so clears an earlier message. A source with no row changes
// nothing and still counts as success.
StoreResult<void> set_source_state(const Connection& db, SourceKind kind, std::int64_t source_id,
                                   std::string_view state, std::optional<std::string_view> error) {
  bool known = false;
  for (const auto s : kStates) known = known || s == state;
  // Refused before the write, since a misspelt state would match none of the queries that select
  // by state.
  if (!known) return std::unexpected(StoreError::invalid("unknown source state", "bad_state"));
  KIVO_TRY(db.execute(
      "UPDATE graph_sources SET state = ?3, error = ?4, updated_at = datetime('now') WHERE source_kind = ?1 AND "
      "source_id = ?2",
      {source_kind_text(kind), source_id, state, error}));
  return {};
}

// Stores the prompt and ontology versions that enqueue_graph_source later compares with. The text
// hash is not touched, so it remains the one given when the source was queued.
StoreResult<void> mark_source_done(const Connection& db, SourceKind kind, std::int64_t source_id,
                                   std::string_view model_version, std::string_view prompt_version,
                                   std::int64_t ontology_version, std::string_view embed_model) {
  KIVO_TRY(db.execute(
      "UPDATE graph_sources SET state = 'done', error = NULL, extracted_at = datetime('now'), model_version = ?3, "
      "prompt_version = ?4, ontology_version = ?5, embed_model = ?6, updated_at = datetime('now') "
      "WHERE source_kind = ?1 AND source_id = ?2",
      {source_kind_text(kind), source_id, model_version, prompt_version, ontology_version, embed_model}));
  return {};
}

StoreResult<std::uint64_t> requeue_graph_sources(const Connection& db, std::span<const std::string> states,
                                                 bool clear_extracted) {
  std::string list = "[]";
  try {
    list = nlohmann::json(std::vector<std::string>(states.begin(), states.end())).dump();
  } catch (const nlohmann::json::exception&) {
    list = "[]";  // a state text that is not UTF-8 matches no row
  }
  // Applies to all chunks, whatever states were asked for, and is not included in the returned
  // count, which covers sources only.
  if (clear_extracted) KIVO_TRY(db.execute("UPDATE graph_chunks SET extracted_at = NULL"));
  const auto n =
      KIVO_TRY(db.execute("UPDATE graph_sources SET state = 'queued', error = NULL, updated_at = datetime('now') "
                          "WHERE state IN (SELECT value FROM json_each(?1))",
                          {list}));
  return static_cast<std::uint64_t>(n);
}

// Running sources count as pending along with queued ones, so zero means that neither kind is
// left.
StoreResult<std::int64_t> count_pending_sources(const Connection& db) {
  return db.query_int("SELECT count(*) FROM graph_sources WHERE state IN ('queued', 'running')");
}

}  // namespace kivo::store::graph
