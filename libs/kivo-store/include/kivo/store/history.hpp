#pragma once
// Dictation history records: insert, read, keyset pages newest first, word search (paged by
// recency, or ranked), delete, prune by age, the complete wipe with index rebuild and VACUUM, and the
// stored dictation audio paths. Every function takes the locked connection (StoreHandle::lock()), but
// the pruning in slices, which takes the lock itself for each slice.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivo/store/database.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/hold_slicing.hpp"
#include "kivo/store/sql.hpp"
#include "kivo/store/text.hpp"

namespace kivo::store {

struct HistoryEntry {
  std::int64_t id = 0;
  std::string created_at;  // SQLite UTC text
  std::string text;
  std::optional<std::string> target_app;
  std::int64_t word_count = 0;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> correlation_id;
  std::optional<std::string> audio_file;  // relative to the data folder: dictations/<id>.wav
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};
// An entry as `list_history` lists it and `kivo://history` carries it (the correlation id stays in
// the database).
template <class F>
void describe(F& f, HistoryEntry& e) {
  f.record("HistoryEntry");
  f("id", e.id);
  f("created_at", e.created_at);
  f("text", e.text);
  f("target_app", e.target_app);
  f("word_count", e.word_count);
  f("duration_ms", e.duration_ms);
  f("audio_file", e.audio_file);
}

struct NewHistoryEntry {
  std::string text;
  std::optional<std::string> target_app{};
  std::optional<std::uint64_t> duration_ms{};
  std::optional<std::string> correlation_id{};
};

struct HistoryPageRequest {
  std::optional<std::int64_t> before;  // absent: start at the newest row
  std::uint32_t limit = 50;            // at most 200 are returned
};

struct HistoryPage {
  std::vector<HistoryEntry> entries;        // newest first
  std::optional<std::int64_t> next_before;  // pass as `before` for the next page; absent on the last
};

struct DeletedHistoryEntry {
  bool found = false;
  std::optional<std::string> audio_file;
};

struct ClearedHistory {
  std::uint64_t removed = 0;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
};

inline constexpr std::uint32_t kMaxListRows = 200;

// Refuses an empty or white-space text ("history: a dictation with no text is not a dictation").
StoreResult<HistoryEntry> insert_history_entry(const Connection& db, const NewHistoryEntry& entry);
StoreResult<std::optional<HistoryEntry>> get_history_entry(const Connection& db, std::int64_t id);
StoreResult<HistoryPage> list_history_page(const Connection& db, const HistoryPageRequest& req);
StoreResult<std::int64_t> count_history(const Connection& db);
// Every word must occur, the last as a prefix; newest first.
StoreResult<HistoryPage> search_history_page(const Connection& db, std::string_view search,
                                             const HistoryPageRequest& req);
StoreResult<std::int64_t> count_history_matches(const Connection& db, std::string_view search);
// `fts_expression` is an FTS5 query (normally from fts_or_query); best bm25 rank first.
StoreResult<std::vector<HistoryEntry>> search_history_ranked(const Connection& db, std::string_view fts_expression,
                                                             std::uint32_t limit);
StoreResult<DeletedHistoryEntry> remove_history_entry(const Connection& db, std::int64_t id);
// Deletes rows created more than `days` days ago (0: every row before the current second).
StoreResult<std::uint64_t> delete_history_older_than(const Connection& db, std::uint32_t days);
// The same in short holds of the store lock, against the cut-off of the moment it began: each hold is
// one transaction, committed before the lock goes, of deletes of at most `slicing.rows` rows while the
// hold's budget lasts (fewer rows a delete after a slow one). A failure ends it: the failed hold
// leaves nothing, what the holds before it deleted is gone.
// The prune's own cut: deletes of up to 4,096 rows, holds of 12 ms.
HoldSlicing history_prune_slicing();
StoreResult<std::uint64_t> delete_history_older_than_in_slices(const StoreHandle& store, std::uint32_t days,
                                                               const HoldSlicing& slicing = history_prune_slicing());
// Deletes every row, empties the daily rollup, rebuilds the index, vacuums, truncates the log.
StoreResult<ClearedHistory> clear_history_and_vacuum(const Connection& db);
StoreResult<std::uint64_t> database_size_bytes(const Connection& db);

// Stored dictation audio paths.
StoreResult<void> set_history_audio_file(const Connection& db, std::int64_t id, std::string_view rel_path);
StoreResult<std::vector<std::string>> list_history_audio_files(const Connection& db);
// Reads and clears the paths of rows older than `days`; no day count: nothing.
StoreResult<std::vector<std::string>> take_expired_audio_paths(const Connection& db, std::optional<std::uint32_t> days);
// Reads and clears every stored path.
StoreResult<std::vector<std::string>> take_all_audio_paths(const Connection& db);

}  // namespace kivo::store
