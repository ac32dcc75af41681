#pragma once
// The merging of a full-text index held back in the slices of a long job. An FTS5 index keeps its rows
// in segments and merges them inside ordinary writes: every statement flushes what it wrote as a small
// segment, and after every 64 pages so written the write also merges 64 pages for each level of
// segments (a level that reaches 16 segments is merged whole). A job that deletes many indexed rows a
// few hundred at a time met such a merge about once in thirty statements, tens of milliseconds under
// the store lock.
//
// A slice that holds the merging back (`IndexMerging::hold`) writes only its own small segments, and
// does the merging as steps of a few pages (FTS5's 'merge' command, which stops at the first term
// boundary past its page count) while its budget lasts: merges first, so that the segments of the
// slices before never pile up, then the job's own work. The settings are put back in the same
// transaction before it commits, so nothing of them outlives the slice: a slice rolled back, or a
// process killed between two slices, leaves the index with its usual settings. Once a job's writes are
// done it merges in slices of their own while a merge is due, so that it leaves no level of as many
// segments as its slices merge at; the index's ordinary merging goes on from there with later writes.
// Merging changes how the index stores its rows, never what it finds.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/store/sql.hpp"

namespace kivo::store {

// Pages one merge step writes (at least; it ends at a term boundary): some 256 KiB, a few
// milliseconds of work. A step that stops short of a level's end rewrites the first page of each of the
// level's segments to drop what it took, so much smaller steps spend much of their work on that.
inline constexpr int kIndexMergeStepPages = 64;
// Segments on one level from which a job's slices merge it: twice what ordinary merging waits for, so
// that each row is merged again fewer times (merging at four made the history prune half as slow
// again), and far enough below the 16 at which an ordinary write between two slices would merge the
// level whole, with the few segments one slice adds.
inline constexpr int kMergeAtWhileWriting = 8;
// The most slices of merging alone a job does once its writes are done: whether a merge is still due
// is read from the changes a step made, and should that answer ever not settle the job still ends
// (each such slice merges 64 pages at least, some 1 GiB in all).
inline constexpr std::uint64_t kMostMergeOnlySlices = 4096;

class IndexMerging {
 public:
  // Switches off the merging inside writes of each named FTS5 index for the rest of the caller's open
  // write transaction (automerge 0, crisismerge at its highest), keeping the settings it had. A merge
  // step merges a level once it holds `merge_at` segments (FTS5's usermerge, 2 to 16); 0: as many as
  // the index's own merging merges a level at.
  [[nodiscard]] static StoreResult<IndexMerging> hold(const Connection& db, std::vector<std::string> indexes,
                                                      int merge_at = 0);

  // Merge steps of `pages` pages each while an index may have a merge due (a level of four segments or
  // more, or a merge under way: 'merge' with a positive page count merges only then) and `until` has
  // not passed; with `at_least_one`, one round of steps however late. Answers the steps that merged.
  [[nodiscard]] StoreResult<std::uint64_t> merge_until(std::chrono::steady_clock::time_point until,
                                                       bool at_least_one = false, int pages = kIndexMergeStepPages);
  // False once a step found no merge due on any of the indexes (true until then, and again after
  // `wrote`).
  bool due() const;
  // The indexes were written since the last step: a merge may be due again.
  void wrote() { due_.assign(kept_.size(), true); }

  // Writes what the indexes hold in memory as segments of their own (nothing is merged while merging
  // is held back) and puts the settings back; called before the commit.
  [[nodiscard]] StoreResult<void> release();

 private:
  struct Kept {
    std::string index;
    std::int64_t automerge;
    std::int64_t usermerge;
    std::int64_t crisismerge;
  };
  IndexMerging(const Connection& db, std::vector<Kept> kept) : db_(&db), kept_(std::move(kept)) {}
  const Connection* db_;
  std::vector<Kept> kept_;
  std::vector<bool> due_ = std::vector<bool>(kept_.size(), true);
};

// The FTS5 indexes the graph's purge writes (the entity name index) and the history's prune writes.
inline const std::vector<std::string>& graph_purge_indexes() {
  static const std::vector<std::string> v{"entity_names"};
  return v;
}
inline const std::vector<std::string>& history_indexes() {
  static const std::vector<std::string> v{"history_fts"};
  return v;
}

}  // namespace kivo::store
