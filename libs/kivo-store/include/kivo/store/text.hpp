#pragma once
// Pure text helpers of the store: word counts, the full-text query builders, the matcher keys of
// the dictionary and snippets, and the one-line note preview. No connection needed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivo::store {

// Maximal runs of characters that are not Unicode White_Space.
std::uint64_t count_words(std::string_view text);

// The MATCH text of a search box: every word (runs of letters and digits) as a quoted phrase, the
// last one as a prefix: `hello wor` gives "hello" "wor"*. None when the text holds no word.
std::optional<std::string> fts_match_query(std::string_view text);

// An OR query over words, each reduced to its letters and digits; adjacent repeats dropped.
std::optional<std::string> fts_or_query(std::span<const std::string> words);

// The dictionary matcher's key: Unicode NFC, then full culture-invariant lower-casing.
std::string dictionary_match_key(std::string_view spoken);

// The snippet matcher's key: white space collapsed to single blanks and trimmed, trailing blanks and
// ! , . : ; ? … removed, then NFC and full lower-casing (final sigma included).
std::string derive_snippet_match_key(std::string_view phrase);

// The body on one line (white space runs become one blank, ends trimmed), at most 240 characters,
// followed by … when longer.
std::string note_preview(std::string_view body);

// Unicode scalar values in UTF-8 text.
std::uint64_t char_count(std::string_view text);

}  // namespace kivo::store
