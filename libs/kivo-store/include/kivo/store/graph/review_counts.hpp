#pragma once
// How many items wait in each queue of the review inbox. Stale conflicts are settled first, so the
// counts agree with the lists.
#include <cstdint>

#include "kivo/core/fields.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct ReviewCounts {
  std::int64_t pending = 0;
  std::int64_t duplicates = 0;  // resolution reviews waiting for the user
  std::int64_t conflicts = 0;
  std::int64_t unconfirmed = 0;  // live facts without evidence in a live chunk
  std::int64_t lowconf = 0;      // live facts below 0.75
  std::int64_t violations = 0;
  std::int64_t defects = 0;
  std::int64_t merges = 0;  // not reverted
  friend bool operator==(const ReviewCounts&, const ReviewCounts&) = default;
};
template <class F>
void describe(F& f, ReviewCounts& r) {
  f.record("ReviewCounts");
  f("pending", r.pending);
  f("duplicates", r.duplicates);
  f("conflicts", r.conflicts);
  f("unconfirmed", r.unconfirmed);
  f("lowconf", r.lowconf);
  f("violations", r.violations);
  f("defects", r.defects);
  f("merges", r.merges);
}

StoreResult<ReviewCounts> count_review_inbox(const Connection& db);

}  // namespace kivo::store::graph
