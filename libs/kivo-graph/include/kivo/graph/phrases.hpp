#pragma once
// Predicate phrases: mapping the language model's free phrase for a relation onto a relation type of
// the ontology, tolerant of case, separators, inflection and the passive voice.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kivo::graph {

// Lowercase alphanumeric words, also split where a lowercase letter or digit meets an uppercase letter
// ("reportsTo" gives "reports", "to").
std::vector<std::string> split_name_words(std::string_view text);
// Drops one leading auxiliary ("is", "has", ...) of a list of two or more words, then stems each word.
std::vector<std::string> stem_predicate_words(const std::vector<std::string>& words);
// split_name_words, then stem_predicate_words.
std::vector<std::string> predicate_to_key_words(std::string_view phrase);

// The relation keys of one ontology in three forms; built once, then only read. An absent id in
// `joined` or `stemmed` marks a form that two relations share (ambiguous, never recovers).
struct RelationPhraseMap {
  std::unordered_map<std::string, std::int64_t> exact;
  std::unordered_map<std::string, std::optional<std::int64_t>> joined;
  std::map<std::vector<std::string>, std::optional<std::int64_t>> stemmed;

  // Enters one relation type (callers enter those of kind "relation", in key order).
  void add(std::string_view key, std::int64_t id);
};

std::optional<std::int64_t> lookup_phrase_words(const RelationPhraseMap& map, const std::vector<std::string>& words);

struct PhraseMatch {
  enum class Kind : int { direct = 0, inverse = 1, no_match = 2 };
  Kind kind = Kind::no_match;
  std::int64_t relation = 0;  // meaningful for Direct and Inverse

  friend bool operator==(const PhraseMatch&, const PhraseMatch&) = default;
};

// Direct for a phrase naming a relation; Inverse for its passive form ("managed by" against "manages").
PhraseMatch match_predicate_phrase(const RelationPhraseMap& map, std::string_view phrase);

}  // namespace kivo::graph
