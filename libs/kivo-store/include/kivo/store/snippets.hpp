#pragma once
// Snippet records: spoken trigger phrases and their expansions, unique on the match key, which the
// store derives from the phrase (derive_snippet_match_key) when the caller gives none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store {

struct SnippetEntry {
  std::int64_t id = 0;
  std::string phrase;
  std::string match_key;
  std::string expansion;
  bool enabled = true;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const SnippetEntry&, const SnippetEntry&) = default;
};
// A snippet as its commands answer it (the match key and the creation time stay in the database).
template <class F>
void describe(F& f, SnippetEntry& s) {
  f.record("SnippetEntry");
  f("id", s.id);
  f("phrase", s.phrase);
  f("expansion", s.expansion);
  f("enabled", s.enabled);
  f("updated_at", s.updated_at);
}

struct SnippetInput {
  std::string_view phrase;
  std::string_view expansion;
  std::optional<std::string_view> match_key;  // absent: derived from the phrase
  bool enabled = true;
};

StoreResult<std::vector<SnippetEntry>> list_enabled_snippets(const Connection& db);
StoreResult<std::vector<SnippetEntry>> list_all_snippets(const Connection& db);
StoreResult<std::optional<SnippetEntry>> get_snippet_by_match_key(const Connection& db, std::string_view match_key);
StoreResult<std::optional<SnippetEntry>> get_snippet(const Connection& db, std::int64_t id);
// Inserts, or replaces phrase and expansion of the row with that key; an existing row keeps its id,
// created_at and enabled flag.
StoreResult<SnippetEntry> upsert_snippet(const Connection& db, const SnippetInput& in);
StoreResult<std::optional<SnippetEntry>> update_snippet_row(const Connection& db, std::int64_t id,
                                                            const SnippetInput& in);
StoreResult<bool> remove_snippet(const Connection& db, std::int64_t id);

}  // namespace kivo::store
