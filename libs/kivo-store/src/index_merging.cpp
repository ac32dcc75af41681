#include "kivo/store/index_merging.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <sqlite3.h>

namespace kivo::store {

namespace {

// FTS5's own defaults, for a setting the index was never given; and the most segments a level may
// hold before a write merges it whole (FTS5 takes no more than 1999).
constexpr std::int64_t kDefaultAutomerge = 4;
constexpr std::int64_t kDefaultUsermerge = 4;
constexpr std::int64_t kDefaultCrisismerge = 16;
constexpr std::int64_t kHeldCrisismerge = 1999;

StoreResult<void> set_option(const Connection& db, std::string_view index, std::string_view option,
                             std::int64_t value) {
  KIVO_TRY(db.execute(fmt::format("INSERT INTO \"{0}\" (\"{0}\", rank) VALUES (?1, ?2)", index), {option, value}));
  return {};
}

StoreResult<std::int64_t> read_option(const Connection& db, std::string_view index, std::string_view option,
                                      std::int64_t fallback) {
  auto v = KIVO_TRY(db.query_optional<std::int64_t>(fmt::format("SELECT v FROM \"{}_config\" WHERE k = ?1", index),
                                                    {option}, [](const Statement& s) { return s.get_int(0); }));
  return v.value_or(fallback);
}

}  // namespace

StoreResult<IndexMerging> IndexMerging::hold(const Connection& db, std::vector<std::string> indexes, int merge_at) {
  std::vector<Kept> kept;
  kept.reserve(indexes.size());
  for (auto& index : indexes) {
    Kept k{std::move(index), 0, 0, 0};
    k.automerge = KIVO_TRY(read_option(db, k.index, "automerge", kDefaultAutomerge));
    k.usermerge = KIVO_TRY(read_option(db, k.index, "usermerge", kDefaultUsermerge));
    k.crisismerge = KIVO_TRY(read_option(db, k.index, "crisismerge", kDefaultCrisismerge));
    // A level merges from as many segments as the index's own merging merges it at (FTS5 takes 2 to 16).
    const std::int64_t at = std::clamp<std::int64_t>(merge_at > 0 ? merge_at : k.automerge, 2, 16);
    KIVO_TRY(set_option(db, k.index, "automerge", 0));
    KIVO_TRY(set_option(db, k.index, "usermerge", at));
    KIVO_TRY(set_option(db, k.index, "crisismerge", kHeldCrisismerge));
    kept.push_back(std::move(k));
  }
  return IndexMerging(db, std::move(kept));
}

StoreResult<std::uint64_t> IndexMerging::merge_until(std::chrono::steady_clock::time_point until, bool at_least_one,
                                                     int pages) {
  std::uint64_t steps = 0;
  if (!due() || (!at_least_one && std::chrono::steady_clock::now() >= until)) return steps;
  // What the statements before left in memory first, as segments of their own: a merge step reads only
  // the segments written.
  KIVO_TRY(db_->execute_batch("SAVEPOINT kivo_index_flush; RELEASE kivo_index_flush;"));
  do {
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      if (!due_[i]) continue;
      // The command itself counts as one change; every page a merge writes or drops counts more.
      const auto before = sqlite3_total_changes64(db_->raw());
      KIVO_TRY(db_->execute(fmt::format("INSERT INTO \"{0}\" (\"{0}\", rank) VALUES ('merge', ?1)", kept_[i].index),
                            {static_cast<std::int64_t>(pages)}));
      due_[i] = sqlite3_total_changes64(db_->raw()) - before > 1;
      if (due_[i]) ++steps;
    }
  } while (due() && std::chrono::steady_clock::now() < until);
  return steps;
}

bool IndexMerging::due() const {
  for (bool d : due_)
    if (d) return true;
  return false;
}

StoreResult<void> IndexMerging::release() {
  // The statement's savepoint makes each FTS5 table in the transaction write out what it holds in
  // memory, now, while its merging is still held back (the commit would write it with the settings
  // back, and merge then).
  KIVO_TRY(db_->execute_batch("SAVEPOINT kivo_index_flush; RELEASE kivo_index_flush;"));
  for (const auto& k : kept_) {
    KIVO_TRY(set_option(*db_, k.index, "automerge", k.automerge));
    KIVO_TRY(set_option(*db_, k.index, "usermerge", k.usermerge));
    KIVO_TRY(set_option(*db_, k.index, "crisismerge", k.crisismerge));
  }
  return {};
}

}  // namespace kivo::store
