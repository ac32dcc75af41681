#pragma once
// Scratchpad note records: create, read, save, delete, count, recent lists (full records or list
// rows with a one-line preview and a word count), and searches by recency or relevance.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store {

struct NoteRecord {
  std::int64_t id = 0;
  std::string title;
  std::string body;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const NoteRecord&, const NoteRecord&) = default;
};
template <class F>
void describe(F& f, NoteRecord& n) {
  f.record("NoteRecord");
  f("id", n.id);
  f("title", n.title);
  f("body", n.body);
  f("created_at", n.created_at);
  f("updated_at", n.updated_at);
}

struct NoteListRow {
  std::int64_t id = 0;
  std::string title;
  std::string preview;  // note_preview of the body
  std::int64_t words = 0;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const NoteListRow&, const NoteListRow&) = default;
};
template <class F>
void describe(F& f, NoteListRow& n) {
  f.record("NoteListRow");
  f("id", n.id);
  f("title", n.title);
  f("preview", n.preview);
  f("words", n.words);
  f("created_at", n.created_at);
  f("updated_at", n.updated_at);
}

// Limits: 0 means 1, at most 200.
StoreResult<NoteRecord> insert_note(const Connection& db, std::string_view title);
StoreResult<std::optional<NoteRecord>> read_note(const Connection& db, std::int64_t id);
StoreResult<std::optional<NoteRecord>> update_note(const Connection& db, std::int64_t id, std::string_view title,
                                                   std::string_view body);
StoreResult<bool> remove_note(const Connection& db, std::int64_t id);
StoreResult<std::int64_t> count_notes(const Connection& db);
StoreResult<std::vector<NoteListRow>> list_notes_recent(const Connection& db, std::uint32_t limit);
StoreResult<std::vector<NoteRecord>> list_notes_recent_full(const Connection& db, std::uint32_t limit);
// A text with no word gives the recent list.
StoreResult<std::vector<NoteListRow>> search_notes_recent(const Connection& db, std::string_view search,
                                                          std::uint32_t limit);
StoreResult<std::vector<NoteRecord>> search_notes_ranked(const Connection& db, std::string_view fts_expression,
                                                         std::uint32_t limit);

}  // namespace kivo::store
