#pragma once
// The text pipeline over the store: the material source of the builder, and the dictionary and
// snippet writes whose keys must be the same functions the stages use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/store/database.hpp"
#include "kivo/store/snippets.hpp"
#include "kivo/text/text_pipeline.hpp"

namespace kivo::text {

// Reads the enabled dictionary rows, the enabled snippets and the voice profile's dictionary terms
// for a class, holding the store lock once for all three.
class StorePipelineSource final : public PipelineSource {
 public:
  explicit StorePipelineSource(store::StoreHandle store) : store_(std::move(store)) {}
  PipelineMaterial read(std::string_view app_class, std::size_t term_limit) override;

 private:
  store::StoreHandle store_;
};

// Stores (spoken, written) under the match key of `spoken`; the row id.
store::StoreResult<std::int64_t> store_dictionary_term(const store::StoreHandle& store, std::string_view spoken,
                                                       std::string_view written);
// Adds a snippet under the trigger key of `phrase` (a phrase already stored under that key is replaced).
store::StoreResult<std::int64_t> add_snippet_entry(const store::StoreHandle& store, std::string_view phrase,
                                                   std::string_view expansion);

struct SnippetUpdate {
  enum class Kind : std::uint8_t { updated, not_found, trigger_taken } kind = Kind::not_found;
  std::optional<store::SnippetEntry> row;  // updated only
};
store::StoreResult<SnippetUpdate> update_snippet_entry(const store::StoreHandle& store, std::int64_t id,
                                                       std::string_view phrase, std::string_view expansion);

// The enabled dictionary as (written form, match key of the written form), for voice-profile
// learning; called with the store already locked. A store error is logged and gives an empty list.
std::vector<std::pair<std::string, std::string>> read_dictionary_for_formatting(const store::Connection& db);

}  // namespace kivo::text
