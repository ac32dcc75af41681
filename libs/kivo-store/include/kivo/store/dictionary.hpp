#pragma once
// Dictionary records: the user's spoken and written forms of terms, unique on the match key (which
// the caller computes, e.g. with dictionary_match_key of text.hpp). Each takes the locked connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store {

struct DictionaryEntry {
  std::int64_t id = 0;
  std::string spoken;
  std::string written;
  std::string match_key;
  bool enabled = true;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

struct DictionaryInput {
  std::string_view spoken;
  std::string_view written;
  std::string_view match_key;
  bool enabled = true;
};

// Enabled rows, longest match key first (characters), then by key.
StoreResult<std::vector<DictionaryEntry>> list_dictionary_enabled(const Connection& db);
// Every row by key.
StoreResult<std::vector<DictionaryEntry>> list_dictionary_entries(const Connection& db);
StoreResult<std::optional<DictionaryEntry>> get_dictionary_entry_by_key(const Connection& db,
                                                                        std::string_view match_key);
// Inserts, or updates spoken, written and enabled of the row with that key (updated_at moves only
// when one of them changes). Refuses empty forms.
StoreResult<DictionaryEntry> upsert_dictionary_entry(const Connection& db, const DictionaryInput& in);
StoreResult<std::optional<DictionaryEntry>> update_dictionary_row(const Connection& db, std::int64_t id,
                                                                  const DictionaryInput& in);
StoreResult<bool> remove_dictionary_entry(const Connection& db, std::int64_t id);

}  // namespace kivo::store
