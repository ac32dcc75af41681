#pragma once
// Saved chats: `chats`, their sources (references to dictations, meetings and notes that may
// outlive what they name) and their messages. Every function takes the connection locked by its
// caller. Questions and answers are the user's material and are never logged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/fields.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store {

enum class ChatSourceKind : std::uint8_t { dictation, meeting, note };
std::string_view chat_source_kind_text(ChatSourceKind kind);
std::optional<ChatSourceKind> parse_chat_source_kind(std::string_view text);

enum class ChatScope : std::uint8_t { all, meetings, dictations, notes };
std::string_view chat_scope_text(ChatScope scope);
// "meetings", "dictations", "notes" exactly; every other text is all.
ChatScope parse_chat_scope(std::string_view text);

struct ChatSourceRef {
  std::int64_t ref_id = 0;
  ChatSourceKind kind = ChatSourceKind::dictation;
  friend bool operator==(const ChatSourceRef&, const ChatSourceRef&) = default;
};

struct ChatSummary {
  std::int64_t id = 0;
  std::string title;
  std::string created_at;
  std::string updated_at;
  std::int64_t message_count = 0;
  std::int64_t source_count = 0;
  ChatScope scope = ChatScope::all;
};

struct ChatMessageRow {
  std::int64_t id = 0;
  std::int64_t chat_id = 0;
  std::string role;
  std::string text;
  std::string status;
  std::string model_version;
  std::optional<std::string> read_json;
  std::string created_at;
};

// One source of a chat as the chat commands take it: both fields required; any kind text is read.
struct SourceArg {
  std::string kind;
  std::int64_t id = 0;
  friend bool operator==(const SourceArg&, const SourceArg&) = default;
};
template <class F>
void describe(F& f, SourceArg& s) {
  f.record("SourceArg");
  f("kind", s.kind, field_required);
  f("id", s.id, field_required);
}
// Known kinds only, the first of each (kind, id) kept, order kept.
std::vector<ChatSourceRef> normalize_chat_sources(const std::vector<SourceArg>& args);

StoreResult<std::int64_t> insert_chat(const Connection& db, const std::vector<ChatSourceRef>& sources);
StoreResult<void> insert_chat_sources(const Connection& db, std::int64_t chat_id,
                                      const std::vector<ChatSourceRef>& sources);
// The delete and the inserts in one transaction: the old list stays whole when any insert fails.
StoreResult<void> replace_chat_sources(const Connection& db, std::int64_t chat_id,
                                       const std::vector<ChatSourceRef>& sources);
StoreResult<std::vector<ChatSourceRef>> list_chat_sources(const Connection& db, std::int64_t chat_id);
StoreResult<std::optional<ChatSummary>> get_chat_summary(const Connection& db, std::int64_t chat_id);
// Most recently updated first; the limit is clamped to 1..200.
StoreResult<std::vector<ChatSummary>> list_chat_summaries(const Connection& db, std::uint32_t limit);
StoreResult<std::int64_t> count_chats(const Connection& db);
StoreResult<bool> update_chat_title(const Connection& db, std::int64_t chat_id, std::string_view title);
StoreResult<bool> update_chat_scope(const Connection& db, std::int64_t chat_id, ChatScope scope);
StoreResult<ChatMessageRow> insert_chat_message(const Connection& db, std::int64_t chat_id, std::string_view role,
                                                std::string_view text, std::string_view status,
                                                std::string_view model_version,
                                                const std::optional<std::string>& read_json);
StoreResult<std::vector<ChatMessageRow>> list_chat_messages(const Connection& db, std::int64_t chat_id);
StoreResult<bool> remove_chat_message(const Connection& db, std::int64_t message_id);
StoreResult<bool> remove_chat(const Connection& db, std::int64_t chat_id);
StoreResult<std::int64_t> delete_all_chat_rows(const Connection& db);

}  // namespace kivo::store
