/*
 * Keeps chats, their ordered sources and their messages in three SQLite tables. Scopes and source
 * kinds are stored as text, and each has a pair of functions that must stay each other's inverse.
 * Every query works on the connection it is given, and row readers pick columns by position, so a
 * select list and its reader change together. Only replace_chat_sources opens a savepoint;
 * insert_chat and insert_chat_message run several statements as they come, so they are
 * all-or-nothing only inside a transaction of the caller.
 */
#include "kivo/store/chats.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "kivo/core/utf8.hpp"

namespace kivo::store {

namespace {

// Columns 0 to 6 are read by position in read_chat_summary_row. The counts are subqueries because
// joining both tables would multiply them: 3 messages and 2 sources would give 6 rows. A chat with
// neither still appears, with zeros. The text stops before any WHERE or ORDER BY so that callers
// can append their own.
constexpr std::string_view kSummarySelect =
    "SELECT c.id, c.title, c.created_at, c.updated_at, (SELECT COUNT(*) FROM chat_messages m WHERE m.chat_id = c.id), "
    "(SELECT COUNT(*) FROM chat_sources s WHERE s.chat_id = c.id), c.scope FROM chats c";

StoreResult<ChatSummary> read_chat_summary_row(const Statement& s) {
  ChatSummary c;
  c.id = KIVO_TRY(s.get_int(0));
  c.title = KIVO_TRY(s.get_text(1));
  c.created_at = KIVO_TRY(s.get_text(2));
  c.updated_at = KIVO_TRY(s.get_text(3));
  c.message_count = KIVO_TRY(s.get_int(4));
  c.source_count = KIVO_TRY(s.get_int(5));
  c.scope = parse_chat_scope(KIVO_TRY(s.get_text(6)));
  return c;
}

// Serves both the RETURNING list of insert_chat_message and the SELECT of list_chat_messages, so
// the two must name the same columns in the same order. Only read_json may be NULL; a NULL
// elsewhere fails the row and with it the whole list.
StoreResult<ChatMessageRow> read_chat_message_row(const Statement& s) {
  ChatMessageRow m;
  m.id = KIVO_TRY(s.get_int(0));
  m.chat_id = KIVO_TRY(s.get_int(1));
  m.role = KIVO_TRY(s.get_text(2));
  m.text = KIVO_TRY(s.get_text(3));
  m.status = KIVO_TRY(s.get_text(4));
  m.model_version = KIVO_TRY(s.get_text(5));
  m.read_json = KIVO_TRY(s.get_opt_text(6));
  m.created_at = KIVO_TRY(s.get_text(7));
  return m;
}

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and can be bound or
// kept freely.
std::string_view chat_source_kind_text(ChatSourceKind kind) {
  switch (kind) {
    case ChatSourceKind::dictation:
      return "dictation";
    case ChatSourceKind::meeting:
      return "meeting";
    case ChatSourceKind::note:
      return "note";
  }
  return "dictation";
}

// Unknown text gives no kind, and callers drop the source rather than treat it as some other kind.
std::optional<ChatSourceKind> parse_chat_source_kind(std::string_view text) {
  if (text == "dictation") return ChatSourceKind::dictation;
  if (text == "meeting") return ChatSourceKind::meeting;
  if (text == "note") return ChatSourceKind::note;
  return std::nullopt;
}

std::string_view chat_scope_text(ChatScope scope) {
  switch (scope) {
    case ChatScope::all:
      return "all";
    case ChatScope::meetings:
      return "meetings";
    case ChatScope::dictations:
      return "dictations";
    case ChatScope::notes:
      return "notes";
  }
  return "all";
}

// Unlike a source kind, an unknown scope is not refused: it reads as all, so a chat with an
// unfamiliar stored scope can still be listed.
ChatScope parse_chat_scope(std::string_view text) {
  if (text == "meetings") return ChatScope::meetings;
  if (text == "dictations") return ChatScope::dictations;
  if (text == "notes") return ChatScope::notes;
  return ChatScope::all;
}

// Drops unknown kinds and repeats while keeping the order of first appearance. For example
// dictation 5, an unknown kind, dictation 5, meeting 5 becomes dictation 5, meeting 5: the same id
// under another kind is a different source.
std::vector<ChatSourceRef> normalize_chat_sources(const std::vector<SourceArg>& args) {
  std::vector<ChatSourceRef> out;
  std::set<std::pair<int, std::int64_t>> seen;
  for (const auto& a : args) {
    auto kind = parse_chat_source_kind(a.kind);
    if (!kind) continue;
    // The second member of emplace's result is false when the pair was already in the set.
    if (!seen.emplace(static_cast<int>(*kind), a.id).second) continue;
    out.push_back({a.id, *kind});
  }
  return out;
}

StoreResult<std::int64_t> insert_chat(const Connection& db, const std::vector<ChatSourceRef>& sources) {
  KIVO_TRY(db.execute("INSERT INTO chats DEFAULT VALUES"));
  // Has to be read before the sources are inserted, because each of those inserts may move the
  // connection's last rowid.
  const auto id = db.last_insert_rowid();
  KIVO_TRY(insert_chat_sources(db, id, sources));
  return id;
}

StoreResult<void> insert_chat_sources(const Connection& db, std::int64_t chat_id,
                                      const std::vector<ChatSourceRef>& sources) {
  // The index becomes the stored position. A source that repeats a row under a unique constraint
  // is ignored without an error, so positions can have gaps, such as 0, 1, 3; list_chat_sources
  // needs only their order.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    KIVO_TRY(
        db.execute("INSERT OR IGNORE INTO chat_sources (chat_id, kind, ref_id, position) VALUES (?1, ?2, ?3, ?4)",
                   {chat_id, chat_source_kind_text(sources[i].kind), sources[i].ref_id, static_cast<std::int64_t>(i)}));
  }
  return {};
}

StoreResult<void> replace_chat_sources(const Connection& db, std::int64_t chat_id,
                                       const std::vector<ChatSourceRef>& sources) {
  // A savepoint works both ways: inside an open transaction it nests, and outside one it starts a
  // transaction that the matching RELEASE commits. Either way a failed insert brings the old
  // sources back.
  KIVO_TRY(db.execute_batch("SAVEPOINT replace_chat_sources"));
  auto steps = [&]() -> StoreResult<void> {
    KIVO_TRY(db.execute("DELETE FROM chat_sources WHERE chat_id = ?1", {chat_id}));
    return insert_chat_sources(db, chat_id, sources);
  };
  // ROLLBACK TO undoes the changes but leaves the savepoint open, hence the RELEASE after it.
  if (auto r = steps(); !r) {
    // a savepoint that cannot be rolled back leaves the enclosing transaction to fail; the first error is answered.
    (void)db.execute_batch("ROLLBACK TO replace_chat_sources; RELEASE replace_chat_sources");
    return r;
  }
  // Outside a transaction this RELEASE is the commit, so it can fail even though both steps
  // succeeded.
  if (auto r = db.execute_batch("RELEASE replace_chat_sources"); !r) {
    // a savepoint that cannot be rolled back leaves the enclosing transaction to fail; the first error is answered.
    (void)db.execute_batch("ROLLBACK TO replace_chat_sources; RELEASE replace_chat_sources");
    return r;
  }
  return {};
}

StoreResult<std::vector<ChatSourceRef>> list_chat_sources(const Connection& db, std::int64_t chat_id) {
  using Row = std::pair<std::string, std::int64_t>;
  auto rows =
      KIVO_TRY(db.query_list<Row>("SELECT kind, ref_id FROM chat_sources WHERE chat_id = ?1 ORDER BY position, rowid",
                                  {chat_id}, [](const Statement& s) -> StoreResult<Row> {
                                    return Row{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_int(1))};
                                  }));
  std::vector<ChatSourceRef> out;
  // Rows of an unknown kind are left out, so the list can be shorter than the source_count of the
  // summary, which counts every row.
  for (auto& [kind, id] : rows)
    if (auto k = parse_chat_source_kind(kind)) out.push_back({id, *k});
  return out;
}

// A missing chat is an empty optional and not an error.
StoreResult<std::optional<ChatSummary>> get_chat_summary(const Connection& db, std::int64_t chat_id) {
  return db.query_optional<ChatSummary>(std::string(kSummarySelect) + " WHERE c.id = ?1", {chat_id},
                                        read_chat_summary_row);
}

StoreResult<std::vector<ChatSummary>> list_chat_summaries(const Connection& db, std::uint32_t limit) {
  // A limit of 0 becomes 1 and one of 500 becomes 200. The id in the ordering settles ties, as
  // datetime('now') has a resolution of one second.
  const std::int64_t n = std::clamp<std::uint32_t>(limit, 1, 200);
  return db.query_list<ChatSummary>(std::string(kSummarySelect) + " ORDER BY c.updated_at DESC, c.id DESC LIMIT ?1",
                                    {n}, read_chat_summary_row);
}

StoreResult<std::int64_t> count_chats(const Connection& db) { return db.query_int("SELECT COUNT(*) FROM chats"); }

StoreResult<bool> update_chat_title(const Connection& db, std::int64_t chat_id, std::string_view title) {
  // SQLite counts matched rows even when the value stays the same, so setting an identical title
  // still gives true; false means no chat has this id.
  const auto n =
      KIVO_TRY(db.execute("UPDATE chats SET title = ?2 WHERE id = ?1", {chat_id, kivo::trim_unicode_space(title)}));
  return n > 0;
}

StoreResult<bool> update_chat_scope(const Connection& db, std::int64_t chat_id, ChatScope scope) {
  const auto n = KIVO_TRY(db.execute("UPDATE chats SET scope = ?2 WHERE id = ?1", {chat_id, chat_scope_text(scope)}));
  return n > 0;
}

StoreResult<ChatMessageRow> insert_chat_message(const Connection& db, std::int64_t chat_id, std::string_view role,
                                                std::string_view text, std::string_view status,
                                                std::string_view model_version,
                                                const std::optional<std::string>& read_json) {
  // RETURNING hands back the id and created_at the database filled in, without a second query.
  auto row = KIVO_TRY(db.query_row<ChatMessageRow>(
      "INSERT INTO chat_messages (chat_id, role, text, status, model_version, read_json) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6) RETURNING id, chat_id, role, text, status, model_version, read_json, created_at",
      {chat_id, role, text, status, model_version, read_json}, read_chat_message_row));
  // Moves the chat to the front of list_chat_summaries, which sorts by this column.
  KIVO_TRY(db.execute("UPDATE chats SET updated_at = datetime('now') WHERE id = ?1", {chat_id}));
  return row;
}

// Ordering by the unique id keeps the sequence fixed even where messages share a created_at.
StoreResult<std::vector<ChatMessageRow>> list_chat_messages(const Connection& db, std::int64_t chat_id) {
  return db.query_list<ChatMessageRow>(
      "SELECT id, chat_id, role, text, status, model_version, read_json, created_at FROM chat_messages WHERE chat_id "
      "= ?1 ORDER BY id",
      {chat_id}, read_chat_message_row);
}

// True when a row was deleted; an unknown id gives false, not an error. The chat's updated_at is
// not set here.
StoreResult<bool> remove_chat_message(const Connection& db, std::int64_t message_id) {
  return KIVO_TRY(db.execute("DELETE FROM chat_messages WHERE id = ?1", {message_id})) > 0;
}

StoreResult<bool> remove_chat(const Connection& db, std::int64_t chat_id) {
  return KIVO_TRY(db.execute("DELETE FROM chats WHERE id = ?1", {chat_id})) > 0;
}

StoreResult<std::int64_t> delete_all_chat_rows(const Connection& db) { return db.execute("DELETE FROM chats"); }

}  // namespace kivo::store
