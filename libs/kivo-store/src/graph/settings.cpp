/*
 * Reads and updates the single settings row of the graph, reads its running totals, and holds
 * small helpers that the other graph queries share. Settings and totals each live in a table whose
 * one row has id 1. The helpers turn id lists into JSON so that one bound parameter can carry any
 * number of ids, and build the order-free key under which a verdict on a pair of entities is
 * stored.
 */
#include "kivo/store/graph/settings.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kivo::store::graph {

// The lambda reads by position, so the SELECT list and the indexes 0 to 6 have to change together.
// Pack and ontology version must be present; the other columns may be NULL.
StoreResult<GraphSettingsRow> read_graph_settings(const Connection& db) {
  return db.query_row<GraphSettingsRow>(
      "SELECT pack_version, seeded_at, embed_model, embed_dim, ontology_version, last_run_at, last_inference_at "
      "FROM graph_settings WHERE id = 1",
      {}, [](const Statement& s) -> StoreResult<GraphSettingsRow> {
        GraphSettingsRow r;
        r.pack_version = KIVO_TRY(s.get_int(0));
        r.seeded_at = KIVO_TRY(s.get_opt_text(1));
        r.embed_model = KIVO_TRY(s.get_opt_text(2));
        r.embed_dim = KIVO_TRY(s.get_opt_int(3));
        r.ontology_version = KIVO_TRY(s.get_int(4));
        r.last_run_at = KIVO_TRY(s.get_opt_text(5));
        r.last_inference_at = KIVO_TRY(s.get_opt_text(6));
        return r;
      });
}

StoreResult<void> touch_last_run(const Connection& db) {
  KIVO_TRY(db.execute("UPDATE graph_settings SET last_run_at = datetime('now') WHERE id = 1"));
  return {};
}

// The statement is run without parameters, and its first column must be an integer.
StoreResult<std::int64_t> query_single_count(const Connection& db, std::string_view sql) {
  return db.query_row<std::int64_t>(sql, {}, [](const Statement& s) { return s.get_int(0); });
}

namespace {

// The totals the graph keeps in its one counts row as it changes.
StoreResult<GraphCounts> read_graph_counts(const Connection& db) {
  return db.query_row<GraphCounts>(
      "SELECT entities, facts, chunks, derived FROM graph_counts WHERE id = 1", {},
      [](const Statement& s) -> StoreResult<GraphCounts> {
        GraphCounts c;
        c.entities = KIVO_TRY(s.get_int(0));
        c.facts = KIVO_TRY(s.get_int(1));
        c.chunks = KIVO_TRY(s.get_int(2));
        c.derived = KIVO_TRY(s.get_int(3));
        return c;
      });
}

}  // namespace

// The graph screen reads the totals with every neighbourhood it draws: besides their row, they are kept on
// the connection until anything may have changed them.
StoreResult<GraphCounts> count_graph_rows(const Connection& db) {
  return db.memoized<GraphCounts>("graph row counts", [&db] { return read_graph_counts(db); });
}

StoreResult<std::int64_t> create_graph_batch(const Connection& db, std::string_view kind,
                                             std::optional<std::string_view> actor) {
  KIVO_TRY(db.execute("INSERT INTO graph_batches (kind, actor) VALUES (?1, ?2)", {kind, actor}));
  // Must directly follow the insert on the same connection, since another insert there would
  // replace the rowid it returns.
  return db.last_insert_rowid();
}

// The ids 3 and 7 give "[3,7]", and an empty span gives "[]", which json_each expands to no rows,
// so an IN test on it matches nothing.
std::string ids_to_json(std::span<const std::int64_t> ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += fmt::format("{}", ids[i]);
  }
  out += ']';
  return out;
}

// The statement must take the id as ?1 and select an integer first; the value itself is dropped
// and only the presence of a row counts.
StoreResult<bool> id_row_exists(const Connection& db, std::string_view sql, std::int64_t id) {
  const auto row =
      KIVO_TRY(db.query_optional<std::int64_t>(sql, {id}, [](const Statement& s) { return s.get_int(0); }));
  return row.has_value();
}

// The smaller id goes first, so (40, 12) and (12, 40) both give "12:40" and a pair has one key
// whichever way it is asked for.
std::string resolution_pair_key(std::int64_t a, std::int64_t b) {
  return fmt::format("{}:{}", std::min(a, b), std::max(a, b));
}

// Deletes each verdict in which a listed entity is either half of the pair, and returns the number
// of rows deleted. An empty list returns 0 without running a statement.
StoreResult<std::int64_t> forget_entity_verdicts(const Connection& db, std::span<const std::int64_t> entity_ids) {
  if (entity_ids.empty()) return 0;
  // The ids are cast to text in the statement because substr yields text, and SQLite does not
  // treat the text '12' and the integer 12 as equal here. For "12:40" the colon is at position 3,
  // so the halves are "12" and "40".
  const auto ids = ids_to_json(entity_ids);
  // Both halves of the key compared as whole decimal ids, so entity 2 never matches the key "12:40".
  return db.execute(
      "DELETE FROM resolution_verdicts WHERE instr(pair_key, ':') > 0 AND ("
      "substr(pair_key, 1, instr(pair_key, ':') - 1) IN (SELECT CAST(value AS TEXT) FROM json_each(?1)) OR "
      "substr(pair_key, instr(pair_key, ':') + 1) IN (SELECT CAST(value AS TEXT) FROM json_each(?1)))",
      {ids});
}

}  // namespace kivo::store::graph
