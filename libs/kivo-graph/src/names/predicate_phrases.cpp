/*
 * Matches free-form predicate phrases to relation ids. Phrases and keys pass through the same word
 * splitting and stemming, so changing either step changes both sides of the lookup.
 * RelationPhraseMap::add files a key under its exact, joined and stemmed forms, and
 * match_predicate_phrase tries them in that order, from strictest to loosest.
 */
#include <array>

#include "kivo/graph/phrases.hpp"

#include "unicode.hpp"

namespace kivo::graph {

namespace {

constexpr std::array<std::string_view, 9> kAuxiliaries = {"is",  "be",   "was",  "are", "has",
                                                          "had", "have", "were", "been"};

bool is_auxiliary(std::string_view w) {
  for (const auto a : kAuxiliaries) {
    if (a == w) return true;
  }
  return false;
}

// Gives a crude shared form rather than a dictionary word: "manages", "managed" and "managing" all
// become "manag", and "companies" becomes "company".
std::string stem_word(const std::string& w) {
  std::string s = w;
  if (s.size() > 3 && s.ends_with("ies")) {
    s.resize(s.size() - 3);
    s += 'y';
  } else if (s.size() > 3 && s.ends_with("ing")) {
    s.resize(s.size() - 3);
  } else if (s.size() > 2 && s.ends_with("ed")) {
    s.resize(s.size() - 2);
  } else if (s.ends_with('s') && !s.ends_with("ss")) {
    s.pop_back();
  }
  if (s.ends_with('e')) s.pop_back();
  // Too little would be left to tell words apart, so "as" stays "as" instead of becoming "a".
  if (uni::scalar_count(s) < 2) return w;
  return s;
}

std::string joined_form(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += w;
  return out;
}

template <typename Map, typename Key>
void enter_form(Map& map, const Key& key, std::int64_t id) {
  auto it = map.find(key);
  if (it == map.end()) {
    map.emplace(key, id);
  } else if (it->second && *it->second != id) {
    // Two ids share this form, so it is emptied but kept. The empty entry marks the form as
    // ambiguous, and later ids cannot claim it.
    it->second.reset();
  }
}

}  // namespace

std::vector<std::string> split_name_words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool prev_lower_or_digit = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = uni::next(text, pos);
    if (!uni::is_alphanumeric(c)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
      prev_lower_or_digit = false;
      continue;
    }
    // Breaks camel case: "worksAt" gives "works" and "at". A run of capitals stays together, so
    // "HTTPServer" is one word.
    if (uni::is_uppercase(c) && prev_lower_or_digit && !current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
    uni::append_lower(current, c);
    prev_lower_or_digit = uni::is_lowercase(c) || uni::is_numeric(c);
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::vector<std::string> stem_predicate_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  if (words.empty()) return out;
  std::size_t first = 0;
  // Only one leading auxiliary goes, and not when it is the whole phrase: "is managing" gives
  // "manag", while "is" keeps its word.
  if (words.size() >= 2 && is_auxiliary(words[0])) first = 1;
  out.reserve(words.size() - first);
  for (std::size_t i = first; i < words.size(); ++i) out.push_back(stem_word(words[i]));
  return out;
}

std::vector<std::string> predicate_to_key_words(std::string_view phrase) {
  return stem_predicate_words(split_name_words(phrase));
}

void RelationPhraseMap::add(std::string_view key, std::int64_t id) {
  exact.insert_or_assign(std::string(key), id);
  const auto words = split_name_words(key);
  if (words.empty()) return;
  enter_form(joined, joined_form(words), id);
  enter_form(stemmed, stem_predicate_words(words), id);
}

std::optional<std::int64_t> lookup_phrase_words(const RelationPhraseMap& map, const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  // An ambiguous joined form ends the search here with nullopt; the looser stems are not
  // consulted.
  if (auto it = map.joined.find(joined_form(words)); it != map.joined.end()) return it->second;
  if (auto it = map.stemmed.find(stem_predicate_words(words)); it != map.stemmed.end()) return it->second;
  return std::nullopt;
}

PhraseMatch match_predicate_phrase(const RelationPhraseMap& map, std::string_view phrase) {
  if (auto it = map.exact.find(std::string(phrase)); it != map.exact.end()) {
    return {PhraseMatch::Kind::direct, it->second};
  }
  auto words = split_name_words(phrase);
  if (auto id = lookup_phrase_words(map, words)) return {PhraseMatch::Kind::direct, *id};
  // Tried only after the full phrase has failed, so a key "managed_by" wins as direct. With only
  // "manages" known, "managed by" loses "by", stems to "manag" and matches as inverse.
  if (words.size() >= 2 && words.back() == "by") {
    words.pop_back();
    if (auto id = lookup_phrase_words(map, words)) return {PhraseMatch::Kind::inverse, *id};
  }
  return {};
}

}  // namespace kivo::graph
