#pragma once
// The pack merge as a walk that can stop after any record and go on later, from another hold of the
// store lock: its place (the step and the record within it), the counts so far and what it keeps in
// memory (stored keys and ids, parent links, retired keys). `merge_ontology_pack` walks it to the end
// at once; the sliced import walks it a hold at a time and stores the place with each hold's writes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivo/graph/pack.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/sql.hpp"

#include "graph/ontology_index.hpp"

namespace kivo::store::graph::detail {

// The merge's steps in order: class rows, relation rows, class links, relation links, then done.
struct MergePlace {
  std::int64_t step = 0;
  std::int64_t position = 0;  // the next record of the step, in pack order
  friend bool operator==(const MergePlace&, const MergePlace&) = default;
};
inline constexpr std::int64_t kMergeDone = 4;

// The stored ontology as the merge keeps it, read beforehand (the sliced preview reads it page by page).
struct StoredOntology {
  std::unordered_map<std::string, ClassRow> classes;
  std::unordered_map<std::string, RelationRow> relations;
  std::vector<std::pair<std::int64_t, std::int64_t>> parent_links;  // (child, parent)
};

class PackMerge {
 public:
  PackMerge(const kivo::graph::Pack& pack, bool builtin, bool skip_retired, MergePlace from = {},
            SeedReport so_far = {});
  ~PackMerge();
  PackMerge(PackMerge&&) noexcept;
  PackMerge& operator=(PackMerge&&) noexcept;

  // Reads (again) what the walk keeps in memory; needed before the first run and after anyone else
  // changed the ontology between two runs.
  StoreResult<void> load(const Connection& db);
  // In place of load() for a merge that skips no retired keys: the stored ontology read beforehand.
  void adopt(StoredOntology stored);
  // Merges records from the place on; after each one `stop()` may end the call. True once done.
  StoreResult<bool> run(const Connection& db, const std::function<bool()>& stop);

  const MergePlace& place() const;
  const SeedReport& report() const;

  struct State;  // defined beside the merge's steps

 private:
  std::unique_ptr<State> s_;
};

}  // namespace kivo::store::graph::detail
