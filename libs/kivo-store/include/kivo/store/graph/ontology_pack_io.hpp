#pragma once
// The stored ontology as a pack, and a pack into the stored ontology: export, the check of a parsed pack
// against the store, a key-by-key preview, and the import itself (the seeding merge with builtin and
// retired-key handling off, in one transaction, audited "ontology.imported").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/graph/pack.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/hold_slicing.hpp"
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

// The same in short holds of the store lock (`slicing`'s budget each), for a pack of any size beside
// the program's other store calls.
//
// The preview reads a batch of records per hold; when the ontology changed between two holds it is
// read again from the start (after a few restarts, the rest in one hold).
StoreResult<ImportPreview> preview_ontology_import(const StoreHandle& store, const kivo::graph::Pack& pack,
                                                   const HoldSlicing& slicing = {});

struct ImportOutcome {
  ImportPreview preview;  // the ontology as it stood before the import
  SeedReport report;
  std::int64_t import_id = 0;  // its "ontology.imported" audit event
};
// The preview, then the merge a batch of records per write hold. The import is one change that is
// never left half done: its first hold stores the pack text as the pending import, every hold commits
// its records together with how far the import has come, and the last one audits, raises the ontology
// version and drops the pending import. An import whose write fails part-way changes nothing: what its
// earlier holds wrote is undone before the failure is answered (and should that fail as well, it is
// left pending). An import a quit cut short is carried to its end by the next import or by
// finish_pending_ontology_import (at start-up). Imports run one at a time.
// `pack` is what load_ontology_pack read from `text`.
StoreResult<ImportOutcome> import_ontology_pack(const StoreHandle& store, std::string_view text,
                                                const kivo::graph::Pack& pack, const HoldSlicing& slicing = {});
// The pending import carried to its end (its preview left empty); none when nothing was pending.
StoreResult<std::optional<ImportOutcome>> finish_pending_ontology_import(const StoreHandle& store,
                                                                         const HoldSlicing& slicing = {});

}  // namespace kivo::store::graph
