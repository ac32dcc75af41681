#pragma once
// The stored classes and relation types by key, read once for a whole merge, preview or import.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph::detail {

struct ClassRow {
  std::int64_t id = 0;
  bool edited = false;
};
struct RelationRow {
  std::int64_t id = 0;
  bool edited = false;
  std::string kind;
};

StoreResult<std::unordered_map<std::string, ClassRow>> load_class_rows(const Connection& db);
StoreResult<std::unordered_map<std::string, RelationRow>> load_relation_rows(const Connection& db);

}  // namespace kivo::store::graph::detail
