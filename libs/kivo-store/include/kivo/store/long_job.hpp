#pragma once
// A long job that commits in many short holds of the store lock (a purge, a rebuild, a sweep) marks
// itself with a LongStoreJob while it runs. Copying the write-ahead log back into the file writes
// every page the log holds and syncs it; done after every thousand pages, as for ordinary writes,
// such a job wrote each page twice, and the pages its holds change again and again (the trees' inner
// pages, the free list) were copied back over and over. While any LongStoreJob of a store lives, its
// log is copied back only once it holds kLongJobCheckpointPages; when the last one goes, a log of
// kCheckpointPages or more is copied back then, by the thread that lets it go (at the release of the
// store lock when that thread holds it).
//
//   store::LongStoreJob marked(store);   // before the job's first hold
#include "kivo/store/database.hpp"

namespace kivo::store {

// The log's size, in pages, from which it is copied back once the lock is let go.
inline constexpr int kCheckpointPages = 1000;
inline constexpr int kLongJobCheckpointPages = 8192;

class LongStoreJob {
 public:
  // Takes the store lock for a moment: never while this thread holds it.
  explicit LongStoreJob(const StoreHandle& store);
  ~LongStoreJob();
  LongStoreJob(const LongStoreJob&) = delete;
  LongStoreJob& operator=(const LongStoreJob&) = delete;

  struct Log;

 private:
  StoreHandle store_;
  std::shared_ptr<Log> log_;  // none for a database with no log (in memory)
};

}  // namespace kivo::store
