#pragma once
// The sweep's floor in the graph benches, beside writing the rows it queued: what any walk that
// queues every dictation must do besides, reading each dictation and hashing the text its document
// holds, done by SQLite in one statement that calls the walk's own hash.
#include <optional>
#include <string>

#include <sqlite3.h>

#include "kivo/graph/chunking.hpp"
#include "kivo/store/sql.hpp"

#include "graph/sources.hpp"

namespace kivo::graphjobs::bench {

inline std::optional<std::string> sql_text(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string(p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

// kivo_dictation_hash(created_at, target_app, text): the hash the dictation's document has.
inline void dictation_hash_function(sqlite3_context* context, int, sqlite3_value** argv) {
  store::HistoryEntry entry;
  entry.created_at = sql_text(argv[0]).value_or("");
  entry.target_app = sql_text(argv[1]);
  entry.text = sql_text(argv[2]).value_or("");
  const auto hash = graph::hash_source_text(dictation_text(entry));
  sqlite3_result_text(context, hash.c_str(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
}

// Makes kivo_dictation_hash known to the connection; false when SQLite refused it.
inline bool add_dictation_hash(const store::Connection& db) {
  return sqlite3_create_function(db.raw(), "kivo_dictation_hash", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                 dictation_hash_function, nullptr, nullptr) == SQLITE_OK;
}

// Every dictation read and its document's text hashed, in one statement.
inline constexpr const char* kHashEveryDictationSql =
    "SELECT count(kivo_dictation_hash(created_at, target_app, text)) FROM history;";

}  // namespace kivo::graphjobs::bench
