#pragma once
// The statements of history paging and recency search. Each paging form comes in two statements, one
// with the cursor and one without, so that SQLite always sees the row-id range and walks the primary
// key (a cursor test such as "?1 IS NULL OR id < ?1" hides the range and scans from the newest row).
// The recency search reads the full-text table first and orders on its row id, which the full-text
// index returns in order, so no match is sorted. The tests check the plans with EXPLAIN QUERY PLAN.
#include <string_view>

namespace kivo::store::history_sql {

inline constexpr std::string_view kPageNewest =
    "SELECT id, created_at, text, target_app, word_count, duration_ms, correlation_id, audio_file FROM history "
    "ORDER BY id DESC LIMIT ?1";
inline constexpr std::string_view kPageBefore =
    "SELECT id, created_at, text, target_app, word_count, duration_ms, correlation_id, audio_file FROM history "
    "WHERE id < ?1 ORDER BY id DESC LIMIT ?2";

// CROSS JOIN keeps the full-text table as the outer loop.
inline constexpr std::string_view kSearchNewest =
    "SELECT history.id, history.created_at, history.text, history.target_app, history.word_count, "
    "history.duration_ms, history.correlation_id, history.audio_file FROM history_fts CROSS JOIN history ON "
    "history.id = history_fts.rowid WHERE history_fts MATCH ?1 ORDER BY history_fts.rowid DESC LIMIT ?2";
inline constexpr std::string_view kSearchBefore =
    "SELECT history.id, history.created_at, history.text, history.target_app, history.word_count, "
    "history.duration_ms, history.correlation_id, history.audio_file FROM history_fts CROSS JOIN history ON "
    "history.id = history_fts.rowid WHERE history_fts MATCH ?1 AND history_fts.rowid < ?2 ORDER BY "
    "history_fts.rowid DESC LIMIT ?3";

}  // namespace kivo::store::history_sql
