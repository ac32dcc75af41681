#pragma once
// Short holds of the store lock for a long job: a read hold or a write hold (one immediate
// transaction, committed before the lock goes), each ended by the job once it has lasted the
// slicing's budget, and a reader that walks a keyed query page by page across holds.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "kivo/store/database.hpp"
#include "kivo/store/graph/reasoning.hpp"
#include "kivo/store/hold_slicing.hpp"

namespace kivo::store::graph::detail {

class Holds {
 public:
  using Steady = std::chrono::steady_clock;

  Holds(const StoreHandle& store, const HoldSlicing& slicing) : store_(store), slicing_(slicing) {}

  // body(db, since) under one hold, outside any transaction.
  template <class F>
  auto read(F&& body) {
    auto r = [&] {
      auto db = store_.lock();
      began(*db);
      auto out = body(static_cast<const Connection&>(*db), Steady::now());
      left(*db);
      return out;
    }();
    ended();
    return r;
  }
  // body(db, since) in one transaction under one hold: committed when it succeeds, rolled back (and
  // its error answered) when anything fails, the commit included.
  template <class F>
  StoreResult<void> write(F&& body) {
    StoreResult<void> r;
    {
      auto db = store_.lock();
      began(*db);
      const auto since = Steady::now();
      if (auto b = db->execute_batch("BEGIN IMMEDIATE"); !b) return std::unexpected(std::move(b).error());
      r = body(static_cast<const Connection&>(*db), since);
      if (r) {
        const auto committing = Steady::now();
        if (auto c = db->execute_batch("COMMIT"); !c) r = std::unexpected(std::move(c).error());
        note_commit(committing - since, Steady::now() - committing);
      }
      // a failed ROLLBACK means SQLite has already ended the transaction; the first error is the one answered.
      if (!r && db->in_transaction()) (void)db->execute_batch("ROLLBACK");
      left(*db);
    }
    ended();
    return r;
  }
  bool over(Steady::time_point since) const { return Steady::now() - since >= slicing_.budget; }
  // For a write hold whose commit is part of what it holds: true once the body so far, with a commit
  // taking the share of it the last commit took (as long as the body before any hold has committed),
  // lasts the budget. A commit writes every page the hold changed; where each row changes pages of
  // its own (rows spread over the whole file) it takes about as long as the statements did.
  bool over_with_commit(Steady::time_point since) const {
    const auto body = Steady::now() - since;
    return body + std::chrono::duration_cast<Steady::duration>(body * commit_share_) >= slicing_.budget;
  }
  std::int64_t rows() const { return std::max<std::int64_t>(slicing_.rows, 1); }
  std::uint64_t count() const { return holds_; }
  // True once anyone else may have written between two of this job's holds: the connection's change
  // count or the file's data version (moved by other connections' commits) differs from what the
  // previous hold left. Until then what the job read in earlier holds is still what is stored.
  bool disturbed() const { return disturbed_; }

 private:
  // None when it cannot be read.
  static std::optional<ChangeStamp> mark_of(const Connection& db) {
    auto stamp = db.change_stamp();
    return stamp ? std::optional<ChangeStamp>(*stamp) : std::nullopt;
  }
  void began(const Connection& db) {
    if (slicing_.in_hold) slicing_.in_hold(db, holds_ + 1);
    // A mark that cannot be read counts as a change.
    if (const auto now = mark_of(db); holds_ > 0 && (!now || now != left_)) disturbed_ = true;
  }
  void left(const Connection& db) { left_ = mark_of(db); }
  // At most four times the body: a hold with next to no body says little of the next one.
  void note_commit(Steady::duration body, Steady::duration commit) {
    if (body > Steady::duration::zero()) commit_share_ = std::min(4.0, std::chrono::duration<double>(commit) / body);
  }
  void ended() {
    ++holds_;
    if (slicing_.after_hold) slicing_.after_hold(holds_);
  }
  const StoreHandle& store_;
  const HoldSlicing& slicing_;
  std::uint64_t holds_ = 0;
  std::optional<ChangeStamp> left_;
  bool disturbed_ = false;
  double commit_share_ = 1.0;  // the last commit's time over its hold's body
};

// How many rows the next statement or batch of a write hold takes: `first` at first (`most` when
// not given), halved after one that took more than half a hold's budget (on a busy machine a few
// hundred rows can take tens of milliseconds, and a hold is never shorter than its one batch),
// doubled up to `most` after a quick one of the full size (a short last batch says nothing of the
// rows' cost). With no budget (each hold one batch, as tests cut them) the rows stay `most`.
class AdaptiveRows {
 public:
  using Steady = std::chrono::steady_clock;
  AdaptiveRows(std::int64_t most, std::chrono::microseconds budget, std::int64_t first = 0)
      : most_(std::max<std::int64_t>(most, 1)),
        now_(budget > std::chrono::microseconds::zero() && first > 0 ? std::min(first, most_) : most_),
        budget_(budget) {}
  std::int64_t operator()() const { return now_; }
  void took(Steady::duration d, std::int64_t rows) {
    if (budget_ <= Steady::duration::zero()) return;
    if (d > budget_ / 2)
      now_ = std::max<std::int64_t>(now_ / 2, 1);
    else if (d < budget_ / 8 && rows >= now_)
      now_ = std::min(now_ * 2, most_);
  }

 private:
  std::int64_t most_, now_;
  Steady::duration budget_;
};

// Walks `sql` page by page: ?1 is the last key read (below every key at first), ?2 the page size,
// the first column the key in ascending order. `row(statement)` takes each row; as many pages go into
// one hold as its budget allows.
template <class Row>
StoreResult<void> read_pages(Holds& holds, std::string_view sql, Row&& row) {
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  for (bool done = false; !done;) {
    KIVO_TRY(holds.read([&](const Connection& db, Holds::Steady::time_point since) -> StoreResult<void> {
      auto st = KIVO_TRY(db.prepare(sql));
      do {
        sqlite3_reset(st.raw());
        const std::array<Param, 2> params{after, holds.rows()};
        KIVO_TRY(st.bind_all(params));
        std::int64_t n = 0;
        while (KIVO_TRY(st.step())) {
          after = KIVO_TRY(st.get_int(0));
          KIVO_TRY(row(static_cast<const Statement&>(st)));
          ++n;
        }
        if (n < holds.rows()) {
          done = true;
          break;
        }
      } while (!holds.over(since));
      return {};
    }));
  }
  return {};
}

// The live facts for reasoning, page by page (reasoning.cpp); `expected` is about how many there are
// (room is made for them at once), 0 when not known.
StoreResult<ReasoningFacts> load_reasoning_facts(Holds& holds, std::size_t expected = 0);

}  // namespace kivo::store::graph::detail
