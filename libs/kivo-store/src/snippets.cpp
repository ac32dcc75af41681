/*
 * Stores text snippets, each a trigger phrase with its expansion, in one table where the match key
 * is unique. Both writing functions first pass their input through settle_key, which picks the key
 * and refuses blank fields, and then get the stored row back through RETURNING. Reads and writes
 * build their SQL with with_columns and decode rows with read_snippet_row, so all of them return
 * the same full entry.
 */
#include "kivo/store/snippets.hpp"

#include "kivo/core/log.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/store/text.hpp"

namespace kivo::store {

namespace {

constexpr std::string_view kTarget = "kivo_store::snippets";
// Serves both SELECT and RETURNING. read_snippet_row looks columns up by name, so the order is
// free, but a name removed here makes every read fail.
constexpr std::string_view kColumns = "id, phrase, match_key, expansion, enabled, created_at, updated_at";

// Nothing is put between the pieces, so head must end and tail must begin with a blank.
std::string with_columns(std::string_view head, std::string_view tail = {}) {
  std::string s(head);
  s += kColumns;
  s += tail;
  return s;
}

StoreResult<SnippetEntry> read_snippet_row(const Statement& s) {
  SnippetEntry e;
  e.id = KIVO_TRY(s.get_int("id"));
  e.phrase = KIVO_TRY(s.get_text("phrase"));
  e.match_key = KIVO_TRY(s.get_text("match_key"));
  e.expansion = KIVO_TRY(s.get_text("expansion"));
  e.enabled = KIVO_TRY(s.get_bool("enabled"));
  e.created_at = KIVO_TRY(s.get_text("created_at"));
  e.updated_at = KIVO_TRY(s.get_text("updated_at"));
  return e;
}

StoreResult<std::vector<SnippetEntry>> query_snippet_rows(const Connection& db, const std::string& sql) {
  return db.query_list<SnippetEntry>(sql, {}, read_snippet_row);
}

// The key to store: the caller's, else derived; then the emptiness check.
StoreResult<std::string> settle_key(const SnippetInput& in) {
  std::string key = in.match_key ? std::string(*in.match_key) : derive_snippet_match_key(in.phrase);
  // Trimming serves only this test: phrase, expansion and key are stored with their outer blanks.
  // A phrase of three spaces is refused before any SQL runs, and so is a caller's key that is
  // blank.
  if (trim_unicode_space(in.phrase).empty() || trim_unicode_space(in.expansion).empty() ||
      trim_unicode_space(key).empty())
    return std::unexpected(
        StoreError::database("snippets: a snippet needs a non-empty trigger phrase, expansion and match key"));
  return key;
}

}  // namespace

StoreResult<std::vector<SnippetEntry>> list_enabled_snippets(const Connection& db) {
  auto rows = KIVO_TRY(
      query_snippet_rows(db, with_columns("SELECT ", " FROM snippets WHERE enabled = 1 ORDER BY match_key ASC")));
  log::debug("snippet enabled set", {{"count", rows.size()}}, kTarget);
  return rows;
}

StoreResult<std::vector<SnippetEntry>> list_all_snippets(const Connection& db) {
  auto rows = KIVO_TRY(query_snippet_rows(db, with_columns("SELECT ", " FROM snippets ORDER BY match_key ASC")));
  log::debug("snippet list", {{"count", rows.size()}}, kTarget);
  return rows;
}

// Disabled snippets are found too; a caller that wants only active ones has to look at enabled.
StoreResult<std::optional<SnippetEntry>> get_snippet_by_match_key(const Connection& db, std::string_view match_key) {
  return db.query_optional<SnippetEntry>(with_columns("SELECT ", " FROM snippets WHERE match_key = ?1"), {match_key},
                                         read_snippet_row);
}

StoreResult<std::optional<SnippetEntry>> get_snippet(const Connection& db, std::int64_t id) {
  return db.query_optional<SnippetEntry>(with_columns("SELECT ", " FROM snippets WHERE id = ?1"), {id},
                                         read_snippet_row);
}

// When the key exists, the row keeps its id and its enabled flag; in.enabled counts only for a new
// row. updated_at moves only if phrase or expansion differs, so saving the same text twice leaves
// the time alone. Unprefixed excluded values are the new ones, snippets.* the stored ones.
StoreResult<SnippetEntry> upsert_snippet(const Connection& db, const SnippetInput& in) {
  const std::string key = KIVO_TRY(settle_key(in));
  auto row = KIVO_TRY(db.query_row<SnippetEntry>(
      with_columns("INSERT INTO snippets (phrase, match_key, expansion, enabled) VALUES (?1, ?2, ?3, ?4) ON CONFLICT "
                   "(match_key) DO UPDATE SET phrase     = excluded.phrase, expansion  = excluded.expansion, "
                   "updated_at = CASE WHEN snippets.phrase    IS excluded.phrase AND snippets.expansion IS "
                   "excluded.expansion THEN snippets.updated_at ELSE datetime('now') END RETURNING "),
      {in.phrase, key, in.expansion, in.enabled}, read_snippet_row));
  log::debug("snippet upsert",
             {{"id", row.id}, {"enabled", row.enabled}, {"expansion_chars", char_count(row.expansion)}}, kTarget);
  return row;
}

// Unlike the upsert, this also writes enabled and may change the key. Moving to a key held by
// another row fails on the uniqueness that the upsert's ON CONFLICT relies on. An unknown id gives
// an empty optional, not an error.
StoreResult<std::optional<SnippetEntry>> update_snippet_row(const Connection& db, std::int64_t id,
                                                            const SnippetInput& in) {
  const std::string key = KIVO_TRY(settle_key(in));
  // Column names on the right of SET mean the values before the update, so the CASE compares old
  // with new even though phrase and the others are assigned ahead of it.
  auto row = KIVO_TRY(db.query_optional<SnippetEntry>(
      with_columns("UPDATE snippets SET phrase     = ?2, match_key  = ?3, expansion  = ?4, enabled    = ?5, "
                   "updated_at = CASE WHEN phrase    IS ?2 AND match_key IS ?3 AND expansion IS ?4 AND enabled   IS "
                   "?5 THEN updated_at ELSE datetime('now') END WHERE id = ?1 RETURNING "),
      {id, in.phrase, key, in.expansion, in.enabled}, read_snippet_row));
  log::debug("snippet update", {{"id", id}, {"found", row.has_value()}}, kTarget);
  return row;
}

// Deleting an id that is already gone is no error; it answers false.
StoreResult<bool> remove_snippet(const Connection& db, std::int64_t id) {
  const bool found = KIVO_TRY(db.execute("DELETE FROM snippets WHERE id = ?1", {id})) != 0;
  log::debug("snippet delete", {{"id", id}, {"found", found}}, kTarget);
  return found;
}

}  // namespace kivo::store
