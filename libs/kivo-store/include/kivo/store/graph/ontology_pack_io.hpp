#pragma once
// The stored ontology as a pack, and a pack into the stored ontology: export, the check of a parsed pack
// against the store, a key-by-key preview, and the import itself (the seeding merge with builtin and
// retired-key handling off, in one transaction, audited "ontology.imported").
#include <string>
#include <vector>

#include "kivo/graph/pack.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct ImportPreview {
  std::vector<std::string> new_classes;
  std::vector<std::string> updated_classes;    // stored, never edited, and the pack changes it
  std::vector<std::string> unchanged_classes;  // stored, never edited, already as the pack has it
  std::vector<std::string> kept_classes;       // stored, edited by the user
  std::vector<std::string> new_relations;
  std::vector<std::string> updated_relations;
  std::vector<std::string> unchanged_relations;
  std::vector<std::string> kept_relations;
  std::vector<std::string> kind_conflicts;  // stored under the other kind; left alone
  friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
};

// Every class and relation type, by lower-cased label; link lists as keys in byte order.
StoreResult<kivo::graph::Pack> build_ontology_pack(const Connection& db);
// The first problem of the pack against the stored ontology, as Invalid "bad_pack".
StoreResult<void> check_pack_import(const Connection& db, const kivo::graph::Pack& pack);
StoreResult<ImportPreview> preview_ontology_import(const Connection& db, const kivo::graph::Pack& pack);
StoreResult<SeedReport> apply_ontology_import(const Connection& db, const kivo::graph::Pack& pack);

}  // namespace kivo::store::graph
