#include "kivo/store/history.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "kivo/core/log.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/store/index_merging.hpp"
#include "kivo/store/insights.hpp"
#include "kivo/store/long_job.hpp"

#include "history_queries.hpp"
#include "prefix_terms.hpp"

namespace kivo::store {

namespace {

constexpr std::string_view kTarget = "kivo_store::history";

constexpr std::string_view kColumns =
    "id, created_at, text, target_app, word_count, duration_ms, correlation_id, audio_file";

StoreResult<HistoryEntry> read_history_row(const Statement& s) {
  HistoryEntry e;
  e.id = KIVO_TRY(s.get_int("id"));
  e.text = KIVO_TRY(s.get_text("text"));
  e.target_app = KIVO_TRY(s.get_opt_text("target_app"));
  e.created_at = KIVO_TRY(s.get_text("created_at"));
  e.word_count = KIVO_TRY(s.get_int("word_count"));
  e.duration_ms = KIVO_TRY(s.get_opt_int("duration_ms"));
  e.correlation_id = KIVO_TRY(s.get_opt_text("correlation_id"));
  e.audio_file = KIVO_TRY(s.get_opt_text("audio_file"));
  return e;
}

std::int64_t saturate(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(v);
}

// Keyset paging: LIMIT is bound to limit + 1; the extra row only says another page exists.
StoreResult<HistoryPage> collect_history_page(const Connection& db, std::string_view sql, std::span<const Param> params,
                                              std::uint32_t limit) {
  auto st = KIVO_TRY(db.prepare(sql));
  KIVO_TRY(st.bind_all(params));
  HistoryPage page;
  for (;;) {
    const bool row = KIVO_TRY(st.step());
    if (!row) break;
    if (page.entries.size() >= limit) {
      if (limit > 0) page.next_before = page.entries.back().id;
      break;
    }
    page.entries.push_back(KIVO_TRY(read_history_row(st)));
  }
  return page;
}

StoreResult<std::string> read_audio_path(const Statement& s) { return s.get_text(0); }

// Reads, then clears, the audio paths of the rows a fixed condition selects. The condition is one of
// this file's constants; only its parameters come from the caller.
StoreResult<std::vector<std::string>> take_audio_paths_where(const Connection& db, std::string_view condition,
                                                             std::span<const Param> params) {
  const std::string select = std::string("SELECT audio_file FROM history WHERE ") + std::string(condition);
  const std::string update = std::string("UPDATE history SET audio_file = NULL WHERE ") + std::string(condition);
  auto paths = KIVO_TRY(db.query_list<std::string>(select, params, read_audio_path));
  KIVO_TRY(db.execute(update, params));
  return paths;
}

// The MATCH text of a search box's words over the history's index, its last word's prefix in the
// form the index reads newest row first (see prefix_terms.hpp); none when nothing can match.
StoreResult<std::optional<std::string>> history_match(const Connection& db, std::string_view search) {
  auto match = fts_match_query(search);
  if (!match) return match;
  auto spelled = KIVO_TRY(detail::spelled_out(db, "history_fts", *match, false));
  if (!spelled) return match;
  if (spelled->match.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(spelled->match));
}

}  // namespace

StoreResult<HistoryEntry> insert_history_entry(const Connection& db, const NewHistoryEntry& entry) {
  if (trim_unicode_space(entry.text).empty())
    return std::unexpected(StoreError::database("history: a dictation with no text is not a dictation"));
  const std::int64_t words = saturate(count_words(entry.text));
  std::optional<std::int64_t> duration;
  if (entry.duration_ms && *entry.duration_ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    duration = static_cast<std::int64_t>(*entry.duration_ms);
  auto row = KIVO_TRY(db.query_row<HistoryEntry>(
      "INSERT INTO history (text, target_app, word_count, duration_ms, correlation_id) VALUES (?1, ?2, ?3, ?4, "
      "?5) RETURNING id, created_at, text, target_app, word_count, duration_ms, correlation_id, audio_file",
      {entry.text, entry.target_app, words, duration, entry.correlation_id}, read_history_row));
  log::debug("history append", {{"id", row.id}, {"words", row.word_count}, {"duration_ms", row.duration_ms}}, kTarget);
  return row;
}

StoreResult<std::optional<HistoryEntry>> get_history_entry(const Connection& db, std::int64_t id) {
  return db.query_optional<HistoryEntry>(
      "SELECT id, created_at, text, target_app, word_count, duration_ms, correlation_id, audio_file FROM history "
      "WHERE id = ?1",
      {id}, read_history_row);
}

StoreResult<HistoryPage> list_history_page(const Connection& db, const HistoryPageRequest& req) {
  const std::uint32_t limit = std::min(req.limit, kMaxListRows);
  const std::int64_t fetch = static_cast<std::int64_t>(limit) + 1;
  if (!req.before) {
    const Param params[] = {fetch};
    return collect_history_page(db, history_sql::kPageNewest, params, limit);
  }
  const Param params[] = {*req.before, fetch};
  return collect_history_page(db, history_sql::kPageBefore, params, limit);
}

// From the kept totals by program (a handful of rows), not by counting the history.
StoreResult<std::int64_t> count_history(const Connection& db) {
  return db.query_int("SELECT COALESCE(SUM(dictations), 0) FROM history_app_counts");
}

StoreResult<HistoryPage> search_history_page(const Connection& db, std::string_view search,
                                             const HistoryPageRequest& req) {
  auto match = KIVO_TRY(history_match(db, search));
  if (!match) return HistoryPage{};
  const std::uint32_t limit = std::min(req.limit, kMaxListRows);
  const std::int64_t fetch = static_cast<std::int64_t>(limit) + 1;
  HistoryPage page;
  if (!req.before) {
    const Param params[] = {*match, fetch};
    page = KIVO_TRY(collect_history_page(db, history_sql::kSearchNewest, params, limit));
  } else {
    const Param params[] = {*match, *req.before, fetch};
    page = KIVO_TRY(collect_history_page(db, history_sql::kSearchBefore, params, limit));
  }
  log::debug("history search", {{"found", page.entries.size()}}, kTarget);
  return page;
}

StoreResult<std::int64_t> count_history_matches(const Connection& db, std::string_view search) {
  auto match = KIVO_TRY(history_match(db, search));
  if (!match) return 0;
  return db.query_int("SELECT COUNT(*) FROM history_fts WHERE history_fts MATCH ?1", {*match});
}

StoreResult<std::vector<HistoryEntry>> search_history_ranked(const Connection& db, std::string_view fts_expression,
                                                             std::uint32_t limit) {
  return db.query_list<HistoryEntry>(
      "SELECT history.id, history.created_at, history.text, history.target_app, history.word_count, "
      "history.duration_ms, history.correlation_id, history.audio_file FROM history JOIN history_fts ON "
      "history_fts.rowid = history.id WHERE history_fts MATCH ?1 ORDER BY bm25(history_fts), history.id DESC "
      "LIMIT ?2",
      {fts_expression, std::min(limit, kMaxListRows)}, read_history_row);
}

StoreResult<DeletedHistoryEntry> remove_history_entry(const Connection& db, std::int64_t id) {
  auto row = KIVO_TRY(
      db.query_optional<std::optional<std::string>>("DELETE FROM history WHERE id = ?1 RETURNING audio_file", {id},
                                                    [](const Statement& s) { return s.get_opt_text(0); }));
  DeletedHistoryEntry out;
  if (row) {
    out.found = true;
    out.audio_file = std::move(*row);
  }
  log::debug("history delete", {{"id", id}, {"found", out.found}}, kTarget);
  return out;
}

StoreResult<std::uint64_t> delete_history_older_than(const Connection& db, std::uint32_t days) {
  const auto removed =
      KIVO_TRY(db.execute("DELETE FROM history WHERE created_at < datetime('now', ?1)", {days_modifier(days)}));
  if (removed > 0) log::info("history pruned", {{"removed", removed}, {"retention_days", days}}, kTarget);
  return static_cast<std::uint64_t>(removed);
}

HoldSlicing history_prune_slicing() {
  HoldSlicing s;
  s.rows = 4096;
  s.budget = std::chrono::milliseconds(12);
  return s;
}

StoreResult<std::uint64_t> delete_history_older_than_in_slices(const StoreHandle& store, std::uint32_t days,
                                                               const HoldSlicing& slicing) {
  using Steady = std::chrono::steady_clock;
  std::string cutoff;
  {
    auto db = store.lock();
    cutoff = KIVO_TRY(db->query_text("SELECT datetime('now', ?1)", {days_modifier(days)}));
  }
  // Its holds delete from the same table and search-index pages hold after hold: the log is copied
  // back in large copies while it runs and once at its end.
  LongStoreJob marked(store);
  const auto budget = std::chrono::duration_cast<Steady::duration>(slicing.budget);
  const std::int64_t most = std::max<std::int64_t>(slicing.rows, 1);
  // Rows one delete takes: a few hundred at first, halved after a delete that took more than half a
  // hold's budget (each row also leaves the graph's tables), doubled back after a quick one. A hold is
  // one transaction of as many deletes as its budget allows: a commit after each few hundred rows
  // wrote the same pages to the log again and again, and the log's copy back cost more than the
  // deletes. With no budget each hold is one delete of `slicing.rows` rows.
  //
  // The search index's merging is held back in each hold (see index_merging.hpp): a hold first merges
  // for up to half its budget what the holds before left, then deletes, then merges again with what
  // is left of its budget; once every old row is gone, holds of merging alone follow while one is due.
  std::int64_t rows = budget <= Steady::duration::zero() ? most : std::min<std::int64_t>(most, 256);
  std::uint64_t removed = 0, holds = 0, merge_only_holds = 0;
  bool deleted_all = false;
  for (bool done = false; !done;) {
    StoreResult<void> r;
    {
      auto db = store.lock();
      if (slicing.in_hold) slicing.in_hold(*db, holds + 1);
      const auto since = Steady::now();
      if (auto b = db->execute_batch("BEGIN IMMEDIATE"); !b) return std::unexpected(std::move(b).error());
      std::uint64_t in_hold = 0;
      bool deleted_all_now = deleted_all;
      r = [&]() -> StoreResult<void> {
        if (deleted_all) ++merge_only_holds;
        auto merging = KIVO_TRY(IndexMerging::hold(*db, history_indexes(), kMergeAtWhileWriting));
        KIVO_TRY(merging.merge_until(since + budget / 2, true));
        while (!deleted_all_now) {
          const auto t0 = Steady::now();
          const auto n = KIVO_TRY(
              db->execute("DELETE FROM history WHERE id IN (SELECT id FROM history WHERE created_at < ?1 LIMIT ?2)",
                          {cutoff, rows}));
          const auto took = Steady::now() - t0;
          in_hold += static_cast<std::uint64_t>(n);
          deleted_all_now = n < rows;
          if (n > 0) merging.wrote();
          if (budget > Steady::duration::zero()) {
            if (took > budget / 2)
              rows = std::max<std::int64_t>(rows / 2, 1);
            else if (took < budget / 4)
              rows = std::min(rows * 2, most);
          }
          if (Steady::now() - since >= budget) break;
        }
        KIVO_TRY(merging.merge_until(since + budget));
        done = deleted_all_now && (!merging.due() || merge_only_holds >= kMostMergeOnlySlices);
        return merging.release();
      }();
      if (r)
        if (auto c = db->execute_batch("COMMIT"); !c) r = std::unexpected(std::move(c).error());
      if (!r) {
        // a failed ROLLBACK means SQLite has already ended the transaction; the first error is the one answered.
        if (db->in_transaction()) (void)db->execute_batch("ROLLBACK");
      } else {
        removed += in_hold;
        deleted_all = deleted_all_now;
      }
    }
    if (!r) {
      if (removed > 0) log::info("history pruned", {{"removed", removed}, {"retention_days", days}}, kTarget);
      return std::unexpected(std::move(r).error());
    }
    ++holds;
    if (slicing.after_hold) slicing.after_hold(holds);
  }
  if (removed > 0) log::info("history pruned", {{"removed", removed}, {"retention_days", days}}, kTarget);
  return removed;
}

StoreResult<std::uint64_t> database_size_bytes(const Connection& db) {
  const std::int64_t pages = KIVO_TRY(db.query_int("PRAGMA page_count"));
  const std::int64_t size = KIVO_TRY(db.query_int("PRAGMA page_size"));
  std::int64_t product = 0;
  if (__builtin_mul_overflow(pages, size, &product))
    product = ((pages < 0) != (size < 0)) ? std::numeric_limits<std::int64_t>::min()
                                          : std::numeric_limits<std::int64_t>::max();
  return product < 1 ? 0 : static_cast<std::uint64_t>(product);
}

StoreResult<ClearedHistory> clear_history_and_vacuum(const Connection& db) {
  KIVO_TRY(db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
  ClearedHistory out;
  out.bytes_before = KIVO_TRY(database_size_bytes(db));
  out.removed = static_cast<std::uint64_t>(KIVO_TRY(db.execute("DELETE FROM history")));
  KIVO_TRY(clear_insight_days(db));
  KIVO_TRY(db.execute_batch(
      "INSERT INTO history_fts(history_fts) VALUES('rebuild'); VACUUM; PRAGMA wal_checkpoint(TRUNCATE);"));
  out.bytes_after = KIVO_TRY(database_size_bytes(db));
  log::info("history cleared and the database vacuumed",
            {{"removed", out.removed}, {"bytes_before", out.bytes_before}, {"bytes_after", out.bytes_after}}, kTarget);
  return out;
}

StoreResult<void> set_history_audio_file(const Connection& db, std::int64_t id, std::string_view rel_path) {
  KIVO_TRY(db.execute("UPDATE history SET audio_file = ?2 WHERE id = ?1", {id, rel_path}));
  return {};
}

StoreResult<std::vector<std::string>> list_history_audio_files(const Connection& db) {
  return db.query_list<std::string>("SELECT audio_file FROM history WHERE audio_file IS NOT NULL", {}, read_audio_path);
}

StoreResult<std::vector<std::string>> take_expired_audio_paths(const Connection& db,
                                                               std::optional<std::uint32_t> days) {
  if (!days) return std::vector<std::string>{};
  const std::string modifier = days_modifier(*days);
  const Param params[] = {modifier};
  auto paths =
      KIVO_TRY(take_audio_paths_where(db, "audio_file IS NOT NULL AND created_at < datetime('now', ?1)", params));
  if (!paths.empty()) log::info("dictation audio pruned", {{"count", paths.size()}, {"days", *days}}, kTarget);
  return paths;
}

StoreResult<std::vector<std::string>> take_all_audio_paths(const Connection& db) {
  auto paths = KIVO_TRY(take_audio_paths_where(db, "audio_file IS NOT NULL", {}));
  if (!paths.empty()) log::info("dictation audio cleared", {{"count", paths.size()}}, kTarget);
  return paths;
}

}  // namespace kivo::store
