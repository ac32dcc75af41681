#pragma once
// Stored ontology defects: contradictions of the ontology with itself found by the reasoning library's
// finder, kept in step with the ontology by each check, listed for the review inbox and closed by the
// user. "rules_disagree" rows belong to the consistency check and are never touched here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/core/fields.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct DefectCheckReport {
  std::int64_t classes = 0;
  std::int64_t defects_found = 0;  // duplicates of one identity included
  std::int64_t defects_new = 0;
  friend bool operator==(const DefectCheckReport&, const DefectCheckReport&) = default;
};

struct DefectRow {
  std::int64_t id = 0;
  std::string kind;
  nlohmann::json detail;  // an empty object when the stored text does not parse
  std::optional<std::string> subject_label;
  std::optional<std::string> other_label;
  std::vector<std::string> path_labels;  // "?" for a vanished id
  std::string detected_at;
};
template <class F>
void describe(F& f, DefectRow& r) {
  f.record("DefectRow");
  f("id", r.id);
  f("kind", r.kind);
  f("detail", r.detail);
  f("subject_label", r.subject_label);
  f("other_label", r.other_label);
  f("path_labels", r.path_labels);
  f("detected_at", r.detected_at);
}

struct DefectPage {
  std::vector<DefectRow> rows;  // newest first
  std::int64_t total = 0;       // open defects
};

// Runs the finder over the stored ontology and reconciles in one transaction: new identities are
// inserted open, found rows (open or resolved) are left as they are, open rows not found are deleted.
// Needs the plain connection. Also known as `find_ontology_defects`.
StoreResult<DefectCheckReport> check_ontology_defects(const Connection& db);
inline StoreResult<DefectCheckReport> find_ontology_defects(const Connection& db) { return check_ontology_defects(db); }
StoreResult<DefectPage> list_ontology_defects(const Connection& db, std::int64_t limit, std::int64_t offset);
// "fixed" or "accepted" (Invalid "unknown_resolution" otherwise); NotFound "defect" unless the row is
// open. The decision and its audit row are one transaction.
StoreResult<void> resolve_ontology_defect(const Connection& db, std::int64_t id, std::string_view resolution,
                                          std::optional<std::string_view> decider);

}  // namespace kivo::store::graph
