#include "prefix_terms.hpp"

#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

namespace kivo::store::detail {

namespace {

// The index's own form of a word, as the indexes' tokenizer makes it (unicode61 with diacritics
// removed: the tokenize option of history_fts and meeting_segments_fts); none when it makes other
// than one token of the word or the tokenizer cannot be had.
std::optional<std::string> index_form(const Connection& db, std::string_view word) {
  fts5_api* api = nullptr;
  if (auto st = db.prepare("SELECT fts5(?1)")) {
    sqlite3_bind_pointer(st->raw(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    (void)sqlite3_step(st->raw());  // a failed step leaves the pointer unset, which is looked at below
  }
  if (!api) return std::nullopt;
  void* context = nullptr;
  fts5_tokenizer tokenizer{};
  if (api->xFindTokenizer(api, "unicode61", &context, &tokenizer) != SQLITE_OK) return std::nullopt;
  const char* options[] = {"remove_diacritics", "2"};
  Fts5Tokenizer* made = nullptr;
  if (tokenizer.xCreate(context, options, 2, &made) != SQLITE_OK) return std::nullopt;
  std::vector<std::string> tokens;
  const int rc = tokenizer.xTokenize(
      made, &tokens, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, word.data(), static_cast<int>(word.size()),
      [](void* out, int, const char* token, int size, int, int) -> int {
        static_cast<std::vector<std::string>*>(out)->emplace_back(token, static_cast<std::size_t>(size));
        return SQLITE_OK;
      });
  tokenizer.xDelete(made);
  if (rc != SQLITE_OK || tokens.size() != 1) return std::nullopt;
  return std::move(tokens.front());
}

// Characters of UTF-8 text, as the index counts a prefix's length.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  return n;
}

// At most this many terms spell out a prefix; a prefix of more stays a prefix.
constexpr std::size_t kSpelledTerms = 32;
// Up to this many of the index's entries for a prefix's terms are walked in one read; a prefix with
// more has its later terms sought one by one.
constexpr std::int64_t kWalkedEntries = 128;

// The least text above every text that begins with `prefix`, bytewise; empty when there is none.
std::string past_prefix(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

}  // namespace

StoreResult<std::optional<SpelledOut>> spelled_out(const Connection& db, std::string_view index,
                                                   const std::string& match, bool walk) {
  if (match.size() < 4 || !match.ends_with("\"*")) return std::optional<SpelledOut>{};
  const auto open = match.rfind('"', match.size() - 3);
  if (open == std::string::npos) return std::optional<SpelledOut>{};
  const auto prefix = index_form(db, std::string_view(match).substr(open + 1, match.size() - 3 - open));
  if (!prefix || prefix->empty() || characters(*prefix) <= kIndexedPrefixChars) return std::optional<SpelledOut>{};
  const std::string past = past_prefix(*prefix);
  if (past.empty()) return std::optional<SpelledOut>{};
  const std::string terms_table = fmt::format("temp.\"{}_terms\"", index);
  KIVO_TRY(db.execute(fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS {} USING fts5vocab(main, \"{}\", instance)",
                                  terms_table, index)));
  const std::string seek = fmt::format("SELECT term FROM {} WHERE term >= ?1 LIMIT 1", terms_table);
  const RowReader<std::string> read = [](const Statement& s) { return s.get_text(0); };
  std::vector<std::string> terms;
  const auto walked = KIVO_TRY(db.query_list<std::string>(
      fmt::format("SELECT term FROM {} WHERE term >= ?1 AND term < ?2 LIMIT ?3", terms_table),
      {*prefix, past, walk ? kWalkedEntries + 1 : 1}, read));
  for (const auto& t : walked)
    if ((terms.empty() || terms.back() != t) && t.starts_with(*prefix)) terms.push_back(t);
  const bool all_walked = walk && std::ssize(walked) <= kWalkedEntries;
  if (!all_walked && !terms.empty()) {
    // The least text after the term (a term holds no NUL): a seek to it, where "term > ?1" walks
    // every entry of the term first.
    auto term = KIVO_TRY(db.query_optional<std::string>(seek, {terms.back() + '\x01'}, read));
    while (term && term->starts_with(*prefix) && terms.size() <= kSpelledTerms) {
      terms.push_back(std::move(*term));
      term = KIVO_TRY(db.query_optional<std::string>(seek, {terms.back() + '\x01'}, read));
    }
  }
  if (terms.size() > kSpelledTerms) return std::optional<SpelledOut>{};
  SpelledOut out;
  if (all_walked) out.at_most = std::ssize(walked);
  if (terms.empty()) return std::optional<SpelledOut>(std::move(out));
  // An OR group joins the words before it by an AND of its own (their implicit AND stops at a group).
  out.match = match.substr(0, open) + (open > 0 ? "AND (" : "(");
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i) out.match += " OR ";
    out.match += '"';
    for (const char c : terms[i]) out.match += c == '"' ? std::string("\"\"") : std::string(1, c);
    out.match += '"';
  }
  out.match += ')';
  return std::optional<SpelledOut>(std::move(out));
}

}  // namespace kivo::store::detail
