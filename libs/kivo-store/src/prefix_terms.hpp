#pragma once
// The last word of a search box's MATCH text ("hello" "wor"*) in the form the full-text indexes of the
// history and the transcripts read in proportion to a page, not to every row that matches.
//
// Both indexes keep entries of their own for every prefix of up to `kIndexedPrefixChars` characters
// (their `prefix` option): such a prefix is read as one term, from the newest row down. A longer
// prefix would make the index gather every match of every term it begins before the first row; it is
// spelled out instead as the terms the index holds with it, each read from where it is asked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/store/database.hpp"

namespace kivo::store::detail {

// The prefix lengths the indexes keep entries for: 1 to this many characters.
inline constexpr std::size_t kIndexedPrefixChars = 3;

struct SpelledOut {
  std::string match;                    // empty: no term begins with the prefix, nothing matches
  std::optional<std::int64_t> at_most;  // the index's entries for the terms, when all were walked
};

// The MATCH text with its last word's prefix spelled out as the terms of full-text table `index`
// that begin with it: "hello" "worl"* becomes "hello" AND ("world" OR "worlds"). The terms come from
// the index's entries in term order: with `walk`, first a walk of a few entries from the prefix on,
// which for a rare prefix finds every term and also bounds the rows that can match (no more than the
// entries); then, past the walk, a seek to each next term. None when the MATCH text is kept as it is:
// no prefix, a prefix the index keeps entries for, a word the tokenizer splits, or more terms than
// are spelled out. Without `walk` the terms are only sought one by one (the bound is then not known):
// a search reading the index newest first needs no bound, and a walk reads a common term's entries to
// no purpose.
StoreResult<std::optional<SpelledOut>> spelled_out(const Connection& db, std::string_view index,
                                                   const std::string& match, bool walk);

}  // namespace kivo::store::detail
