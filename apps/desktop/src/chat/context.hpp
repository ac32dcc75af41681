#pragma once
// The material of one chat answer: the question analysed into search words, a full-text query, a
// recency flag and a period; then the pieces read from the chat's sources, or, for a chat without
// sources, an overview of what is on this computer and the best matches of the period (the newest
// material when nothing matches). Every piece has a heading saying what it is and when it was made,
// and every block adds exactly one read item. Nothing here fails: a read that fails is an empty
// result where it happens. Transcript, dictation and note text is never logged.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/fields.hpp"
#include "kivo/store/chats.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/notes.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::chat {

struct ReadItem {
  std::string kind;  // "meeting", "dictation", "note" or "overview"
  std::int64_t id = 0;
  std::string label;
  std::string detail;
  friend bool operator==(const ReadItem&, const ReadItem&) = default;
};
template <class F>
void describe(F& f, ReadItem& r) {
  f.record("ReadItem");
  f("kind", r.kind);
  f("id", r.id);
  f("label", r.label);
  f("detail", r.detail);
}
// A JSON array of {"kind", "id", "label", "detail"} objects, without white space.
std::string serialize_read_items(const std::vector<ReadItem>& items);

struct ContextPiece {
  std::string heading;
  std::string text;
  friend bool operator==(const ContextPiece&, const ContextPiece&) = default;
};

struct ChatContext {
  std::vector<ContextPiece> pieces;
  std::vector<ReadItem> read;
};

struct ChatQuery {
  std::optional<std::string> since;  // "YYYY-MM-DD HH:MM:SS" UTC
  std::vector<std::string> keywords;
  std::optional<std::string> fts_query;
  bool newest = false;
};

// `now` is the wall clock the period is measured back from.
ChatQuery analyze_chat_question(std::string_view question, std::chrono::system_clock::time_point now);

void build_chat_context(const store::Connection& db, const ChatQuery& query,
                        const std::vector<store::ChatSourceRef>& sources, store::ChatScope scope, ChatContext& out);
void build_overview_context(const store::Connection& db, const ChatQuery& query, store::ChatScope scope,
                            ChatContext& out);

// ---- the blocks
void build_meeting_context(const store::Connection& db, const store::MeetingRow& meeting,
                           const std::optional<std::vector<store::MeetingSegmentHit>>& hits, bool spread,
                           ChatContext& out);
void format_dictation_lines(const store::HistoryEntry& entry, ChatContext& out);
void format_note_lines(const store::NoteRecord& note, ChatContext& out);
void describe_deleted_sources(std::string_view kind, std::int64_t ref_id, ChatContext& out);

// "under a minute", "{} min", "{} h", "{} h {} min", rounded to the nearest minute.
std::string format_meeting_length(std::int64_t ms);
// At most `words` words and `chars` characters (Unicode scalar values), cut with "…"; "(empty)".
std::string clip_to_words(std::string_view text, std::size_t words, std::size_t chars);
// The first 16 characters of a stored time stamp and " UTC".
std::string short_utc_stamp(std::string_view stamp);

}  // namespace kivo::chat
