#include "kivo/store/notes.hpp"

#include <algorithm>
#include <limits>

#include "kivo/core/log.hpp"
#include "kivo/store/text.hpp"

namespace kivo::store {

namespace {

constexpr std::string_view kTarget = "kivo_store::notes";

std::int64_t note_limit(std::uint32_t limit) { return limit == 0 ? 1 : std::min<std::uint32_t>(limit, 200); }

StoreResult<NoteRecord> read_note_row(const Statement& s) {
  NoteRecord n;
  n.id = KIVO_TRY(s.get_int("id"));
  n.title = KIVO_TRY(s.get_text("title"));
  n.body = KIVO_TRY(s.get_text("body"));
  n.created_at = KIVO_TRY(s.get_text("created_at"));
  n.updated_at = KIVO_TRY(s.get_text("updated_at"));
  return n;
}

StoreResult<NoteListRow> read_note_list_row(const Statement& s) {
  NoteListRow r;
  const std::string body = KIVO_TRY(s.get_text("body"));
  r.id = KIVO_TRY(s.get_int("id"));
  r.title = KIVO_TRY(s.get_text("title"));
  r.preview = note_preview(body);
  const auto words = count_words(body);
  r.words = words > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                ? std::numeric_limits<std::int64_t>::max()
                : static_cast<std::int64_t>(words);
  r.created_at = KIVO_TRY(s.get_text("created_at"));
  r.updated_at = KIVO_TRY(s.get_text("updated_at"));
  return r;
}

constexpr std::string_view kRecent =
    "SELECT id, title, body, created_at, updated_at FROM notes ORDER BY updated_at DESC, id DESC LIMIT ?1";

}  // namespace

StoreResult<NoteRecord> insert_note(const Connection& db, std::string_view title) {
  auto n = KIVO_TRY(db.query_row<NoteRecord>(
      "INSERT INTO notes (title, body) VALUES (?1, '') RETURNING id, title, body, created_at, updated_at", {title},
      read_note_row));
  log::debug("note created", {{"id", n.id}}, kTarget);
  return n;
}

StoreResult<std::optional<NoteRecord>> read_note(const Connection& db, std::int64_t id) {
  return db.query_optional<NoteRecord>("SELECT id, title, body, created_at, updated_at FROM notes WHERE id = ?1", {id},
                                       read_note_row);
}

StoreResult<std::optional<NoteRecord>> update_note(const Connection& db, std::int64_t id, std::string_view title,
                                                   std::string_view body) {
  auto n = KIVO_TRY(db.query_optional<NoteRecord>(
      "UPDATE notes SET title = ?2, body = ?3, updated_at = datetime('now') WHERE id = ?1 RETURNING id, title, "
      "body, created_at, updated_at",
      {id, title, body}, read_note_row));
  log::debug("note saved",
             {{"id", id}, {"title_len", title.size()}, {"body_len", body.size()}, {"found", n.has_value()}}, kTarget);
  return n;
}

StoreResult<bool> remove_note(const Connection& db, std::int64_t id) {
  const auto removed = KIVO_TRY(db.execute("DELETE FROM notes WHERE id = ?1", {id}));
  log::debug("note deleted", {{"id", id}, {"removed", removed}}, kTarget);
  return removed != 0;
}

StoreResult<std::int64_t> count_notes(const Connection& db) { return db.query_int("SELECT COUNT(*) FROM notes"); }

StoreResult<std::vector<NoteListRow>> list_notes_recent(const Connection& db, std::uint32_t limit) {
  return db.query_list<NoteListRow>(kRecent, {note_limit(limit)}, read_note_list_row);
}

StoreResult<std::vector<NoteRecord>> list_notes_recent_full(const Connection& db, std::uint32_t limit) {
  return db.query_list<NoteRecord>(kRecent, {note_limit(limit)}, read_note_row);
}

StoreResult<std::vector<NoteListRow>> search_notes_recent(const Connection& db, std::string_view search,
                                                          std::uint32_t limit) {
  auto match = fts_match_query(search);
  if (!match) return list_notes_recent(db, limit);
  return db.query_list<NoteListRow>(
      "SELECT n.id, n.title, n.body, n.created_at, n.updated_at FROM notes_fts f JOIN notes n ON n.id = f.rowid "
      "WHERE notes_fts MATCH ?1 ORDER BY n.updated_at DESC, n.id DESC LIMIT ?2",
      {*match, note_limit(limit)}, read_note_list_row);
}

StoreResult<std::vector<NoteRecord>> search_notes_ranked(const Connection& db, std::string_view fts_expression,
                                                         std::uint32_t limit) {
  return db.query_list<NoteRecord>(
      "SELECT n.id, n.title, n.body, n.created_at, n.updated_at FROM notes_fts f JOIN notes n ON n.id = f.rowid "
      "WHERE notes_fts MATCH ?1 ORDER BY bm25(notes_fts), n.updated_at DESC LIMIT ?2",
      {fts_expression, note_limit(limit)}, read_note_row);
}

}  // namespace kivo::store
