/*
 * Reads and writes the dictionary table, with one reader turning the rows of both SELECT and
 * RETURNING statements into entries. Both writes run the same blank check first and hand back the
 * row as stored, so a caller needs no second read. Match keys are taken as the caller gives them;
 * nothing here derives one from the spoken form.
 */
#include "kivo/store/dictionary.hpp"

#include "kivo/core/log.hpp"
#include "kivo/core/retention.hpp"

namespace kivo::store {

namespace {

constexpr std::string_view kTarget = "kivo_store::dictionary";

// Columns are read by name, so their order in a statement is free, but all seven must be in its
// column list.
StoreResult<DictionaryEntry> read_dictionary_row(const Statement& s) {
  DictionaryEntry e;
  e.id = KIVO_TRY(s.get_int("id"));
  e.spoken = KIVO_TRY(s.get_text("spoken"));
  e.written = KIVO_TRY(s.get_text("written"));
  e.match_key = KIVO_TRY(s.get_text("match_key"));
  e.enabled = KIVO_TRY(s.get_bool("enabled"));
  e.created_at = KIVO_TRY(s.get_text("created_at"));
  e.updated_at = KIVO_TRY(s.get_text("updated_at"));
  return e;
}

StoreResult<std::vector<DictionaryEntry>> query_dictionary_rows(const Connection& db, std::string_view sql) {
  return db.query_list<DictionaryEntry>(sql, {}, read_dictionary_row);
}

// The trimming serves the test only: a field with outer spaces passes and is stored with them,
// while one made of nothing but spaces is refused.
StoreResult<void> validate(const DictionaryInput& in) {
  if (trim_unicode_space(in.spoken).empty() || trim_unicode_space(in.written).empty() ||
      trim_unicode_space(in.match_key).empty())
    return std::unexpected(
        StoreError::database("dictionary: an entry needs a non-empty spoken form, written form and match key"));
  return {};
}

}  // namespace

StoreResult<std::vector<DictionaryEntry>> list_dictionary_enabled(const Connection& db) {
  // Longest key first, so a caller that takes the first match prefers "new york" to "new". Keys of
  // equal length fall back to key order, which keeps the list stable.
  auto rows = KIVO_TRY(query_dictionary_rows(
      db,
      "SELECT id, spoken, written, match_key, enabled, created_at, updated_at FROM dictionary WHERE enabled = 1 "
      "ORDER BY LENGTH(match_key) DESC, match_key ASC"));
  log::debug("dictionary enabled entries", {{"count", rows.size()}}, kTarget);
  return rows;
}

StoreResult<std::vector<DictionaryEntry>> list_dictionary_entries(const Connection& db) {
  auto rows = KIVO_TRY(query_dictionary_rows(
      db,
      "SELECT id, spoken, written, match_key, enabled, created_at, updated_at FROM dictionary ORDER BY "
      "match_key ASC"));
  log::debug("dictionary list", {{"count", rows.size()}}, kTarget);
  return rows;
}

StoreResult<std::optional<DictionaryEntry>> get_dictionary_entry_by_key(const Connection& db,
                                                                        std::string_view match_key) {
  return db.query_optional<DictionaryEntry>(
      "SELECT id, spoken, written, match_key, enabled, created_at, updated_at FROM dictionary WHERE match_key = ?1",
      {match_key}, read_dictionary_row);
}

StoreResult<DictionaryEntry> upsert_dictionary_entry(const Connection& db, const DictionaryInput& in) {
  KIVO_TRY(validate(in));
  // A known match_key updates its row in place, so id and created_at survive; this relies on
  // match_key being unique in the table. updated_at moves only when a field really differs, so
  // saving the same entry twice leaves it alone.
  auto row = KIVO_TRY(db.query_row<DictionaryEntry>(
      "INSERT INTO dictionary (spoken, written, match_key, enabled) VALUES (?1, ?2, ?3, ?4) ON CONFLICT "
      "(match_key) DO UPDATE SET spoken     = excluded.spoken, written    = excluded.written, enabled    = "
      "excluded.enabled, updated_at = CASE WHEN dictionary.spoken  IS excluded.spoken AND dictionary.written IS "
      "excluded.written AND dictionary.enabled IS excluded.enabled THEN dictionary.updated_at ELSE "
      "datetime('now') END RETURNING id, spoken, written, match_key, enabled, created_at, updated_at",
      {in.spoken, in.written, in.match_key, in.enabled}, read_dictionary_row));
  log::debug("dictionary upsert", {{"id", row.id}, {"enabled", row.enabled}}, kTarget);
  return row;
}

StoreResult<std::optional<DictionaryEntry>> update_dictionary_row(const Connection& db, std::int64_t id,
                                                                  const DictionaryInput& in) {
  KIVO_TRY(validate(in));
  // Column names inside the CASE still mean the values before the update, so it compares old with
  // new. An unknown id gives an empty optional, not an error. Taking a match_key that another row
  // holds fails and merges nothing.
  auto row = KIVO_TRY(db.query_optional<DictionaryEntry>(
      "UPDATE dictionary SET spoken     = ?2, written    = ?3, match_key  = ?4, enabled    = ?5, updated_at = "
      "CASE WHEN spoken    IS ?2 AND written   IS ?3 AND match_key IS ?4 AND enabled   IS ?5 THEN updated_at "
      "ELSE datetime('now') END WHERE id = ?1 RETURNING id, spoken, written, match_key, enabled, created_at, "
      "updated_at",
      {id, in.spoken, in.written, in.match_key, in.enabled}, read_dictionary_row));
  log::debug("dictionary update", {{"id", id}, {"found", row.has_value()}}, kTarget);
  return row;
}

StoreResult<bool> remove_dictionary_entry(const Connection& db, std::int64_t id) {
  // An id that is not there deletes zero rows and gives false, not an error.
  const bool found = KIVO_TRY(db.execute("DELETE FROM dictionary WHERE id = ?1", {id})) != 0;
  log::debug("dictionary delete", {{"id", id}, {"found", found}}, kTarget);
  return found;
}

}  // namespace kivo::store
