/*
 * Links the text stages to the database. Reading gathers dictionary pairs, snippets and profile
 * terms into one material object, while the write functions derive a match key from the spoken
 * text and pass it on with the row. Keys are computed before the store is locked, so the lock
 * covers database work only. A failed read stays inside the material or ends in the log, and a
 * failed write goes back to the caller through KIVO_TRY.
 */
#include "kivo/text/text_store.hpp"

#include <limits>

#include "kivo/core/log.hpp"
#include "kivo/store/dictionary.hpp"
#include "kivo/store/profile.hpp"

namespace kivo::text {

namespace {
constexpr std::string_view kTarget = "kivo_desktop_lib::text";
}

// The three lists are read under a single lock and fail independently: a failed query leaves its
// message in its own field, and the others are still filled.
PipelineMaterial StorePipelineSource::read(std::string_view app_class, std::size_t term_limit) {
  PipelineMaterial m;
  auto db = store_.lock();
  if (auto rows = store::list_dictionary_enabled(*db)) {
    std::vector<DictionaryPair> pairs;
    pairs.reserve(rows->size());
    for (auto& r : *rows) pairs.push_back({std::move(r.spoken), std::move(r.written), true});
    m.dictionary = std::move(pairs);
  } else {
    m.dictionary = std::unexpected(rows.error().message());
  }
  if (auto rows = store::list_enabled_snippets(*db)) {
    std::vector<SnippetPair> pairs;
    pairs.reserve(rows->size());
    for (auto& r : *rows) pairs.push_back({std::move(r.phrase), std::move(r.expansion)});
    m.snippets = std::move(pairs);
  } else {
    m.snippets = std::unexpected(rows.error().message());
  }
  // Capped before narrowing, because a term_limit of 4294967296 would otherwise wrap to a limit of
  // 0.
  const auto limit =
      static_cast<std::uint32_t>(std::min<std::size_t>(term_limit, std::numeric_limits<std::uint32_t>::max()));
  if (auto rows = store::list_profile_dictionary_terms(*db, app_class, limit)) {
    std::vector<ProfileTerm> terms;
    terms.reserve(rows->size());
    constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // The stored count is signed and 64 bits wide. Clamping turns -1 into 0, where a bare cast
    // would make it 4294967295 and rank the term first.
    for (auto& r : *rows)
      terms.push_back(
          {std::move(r.term), static_cast<std::uint32_t>(std::clamp<std::int64_t>(r.occurrences, 0, kMax))});
    m.profile_terms = std::move(terms);
  } else {
    m.profile_terms = std::unexpected(rows.error().message());
  }
  return m;
}

store::StoreResult<std::int64_t> store_dictionary_term(const store::StoreHandle& store, std::string_view spoken,
                                                       std::string_view written) {
  const std::string key = dictionary_match_key(spoken);
  auto db = store.lock();
  auto row = KIVO_TRY(store::upsert_dictionary_entry(*db, {spoken, written, key, true}));
  return row.id;
}

store::StoreResult<std::int64_t> add_snippet_entry(const store::StoreHandle& store, std::string_view phrase,
                                                   std::string_view expansion) {
  const std::string key = snippet_key(phrase);
  auto db = store.lock();
  auto row = KIVO_TRY(store::upsert_snippet(*db, {phrase, expansion, std::string_view(key), true}));
  return row.id;
}

// The id is looked up before the key, so an unknown id gives not_found even when the phrase
// belongs to another snippet.
store::StoreResult<SnippetUpdate> update_snippet_entry(const store::StoreHandle& store, std::int64_t id,
                                                       std::string_view phrase, std::string_view expansion) {
  const std::string key = snippet_key(phrase);
  auto db = store.lock();
  auto current = KIVO_TRY(store::get_snippet(*db, id));
  if (!current) return SnippetUpdate{SnippetUpdate::Kind::not_found, std::nullopt};
  auto holder = KIVO_TRY(store::get_snippet_by_match_key(*db, key));
  // The snippet may hold the key itself, as when only its expansion changes; a different id means
  // the trigger is taken.
  if (holder && holder->id != id) return SnippetUpdate{SnippetUpdate::Kind::trigger_taken, std::nullopt};
  // The enabled flag is carried over from the row just read, so an edit does not switch a disabled
  // snippet back on.
  auto row = KIVO_TRY(store::update_snippet_row(*db, id, {phrase, expansion, std::string_view(key), current->enabled}));
  if (!row) return SnippetUpdate{SnippetUpdate::Kind::not_found, std::nullopt};
  return SnippetUpdate{SnippetUpdate::Kind::updated, std::move(row)};
}

std::vector<std::pair<std::string, std::string>> read_dictionary_for_formatting(const store::Connection& db) {
  auto rows = store::list_dictionary_enabled(db);
  if (!rows) {
    log::error("could not read the dictionary; the voice profile learns nothing this time",
               {{"error", rows.error().message()}}, kTarget);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(rows->size());
  for (auto& r : *rows) {
    // The key comes from the written form, not the spoken one, and must be taken before r.written
    // is moved from.
    std::string key = dictionary_match_key(r.written);
    out.emplace_back(std::move(r.written), std::move(key));
  }
  return out;
}

}  // namespace kivo::text
