/*
 * Reads derived facts and explains them: which facts they rest on, what those say in words, and
 * which contradictions the reasoning raised about an entity. A derived row is read first, then its
 * premises are looked up in stored order and turned into short texts or, for a full proof, into
 * steps with their evidence. Stored JSON is read leniently throughout: a missing or ill-typed part
 * becomes a placeholder instead of failing the whole list. Nothing here writes to the database,
 * and database errors pass straight up to the caller.
 */
#include "kivo/store/graph/derived.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "graph/stored_json.hpp"
#include "view_sql.hpp"

namespace kivo::store::graph {

namespace {

// Absent text, unreadable text and JSON that is not an object all become an empty object, so the
// member readers below simply miss and give their fallbacks.
nlohmann::json parse_object(const std::optional<std::string>& text) {
  if (!text) return nlohmann::json::object();
  auto j = parse_stored_json(*text);
  return j.is_object() ? j : nlohmann::json::object();
}

// A missing member, a text such as "42" or a fraction such as 4.5 gives 0, which callers therefore
// cannot tell from a stored 0.
std::int64_t int_member(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return 0;
}

std::string text_member(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string("?");
}

// Unlike text_member, absence stays visible here: a missing date must not turn into the text "?".
std::optional<std::string> opt_text_member(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it != j.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

}  // namespace

// Keeps the stored order and duplicates, because the lists are paths and premises where position
// has meaning. Entries that are not integers are dropped: [3, "x", 5] gives 3 and 5. Text that is
// not a JSON array gives an empty list, not an error.
std::vector<std::int64_t> parse_id_list(std::string_view json_text) {
  std::vector<std::int64_t> out;
  const auto j = parse_stored_json(json_text);
  if (!j.is_array()) return out;
  for (const auto& item : j) {
    if (item.is_number_integer()) out.push_back(item.get<std::int64_t>());
  }
  return out;
}

// Columns are read by position, so the order here must change together with the column list of
// kDerivedFactSelect.
StoreResult<DerivedFactRow> read_derived_fact_row(const Statement& s) {
  DerivedFactRow r;
  r.id = KIVO_TRY(s.get_int(0));
  r.subject_id = KIVO_TRY(s.get_int(1));
  r.subject = KIVO_TRY(s.get_text(2));
  r.object_id = KIVO_TRY(s.get_int(3));
  r.object = KIVO_TRY(s.get_text(4));
  r.predicate = KIVO_TRY(s.get_text(5));
  r.rule = KIVO_TRY(s.get_text(6));
  r.valid_from = KIVO_TRY(s.get_opt_text(7));
  r.valid_to = KIVO_TRY(s.get_opt_text(8));
  r.confidence = static_cast<float>(KIVO_TRY(s.get_double(9)));
  r.derived_at = KIVO_TRY(s.get_text(10));
  return r;
}

StoreResult<std::vector<std::int64_t>> derived_fact_premises(const Connection& db, std::int64_t derived_id) {
  return db.query_list<std::int64_t>(
      "SELECT premise_fact_id FROM fact_derivations WHERE derived_fact_id = ?1 ORDER BY seq", {derived_id},
      [](const Statement& s) { return s.get_int(0); });
}

StoreResult<std::optional<FactSummary>> fact_summary(const Connection& db, std::int64_t fact_id) {
  // The text has the form subject · predicate · object. In SQL, joining with a null gives null, so
  // both later parts end in '?' to keep the text whole. For an object that is no entity, the
  // value's summary is tried, then its value, then the raw JSON: subject Car, relation colour and
  // {"value":"blue"} give "Car · colour · blue". The label is also returned apart, and stays empty
  // when the shown predicate is merely a word proposed by the evidence.
  return db.query_optional<FactSummary>(
      "SELECT s.canonical_name || ' · ' || coalesce(r.label, sp.proposed_predicate, '?') || ' · ' || "
      "coalesce(o.canonical_name, json_extract(f.object_value, '$.summary'), json_extract(f.object_value, '$.value'), "
      "f.object_value, '?'), r.label FROM facts f JOIN entities s ON s.id = f.subject_id LEFT JOIN relation_types r ON "
      "r.id = f.predicate_id " KIVO_SURFACE_PREDICATE_JOIN("f.id") " LEFT JOIN entities o ON o.id = "
      "f.object_id WHERE f.id = ?1",
      {fact_id}, [](const Statement& s) -> StoreResult<FactSummary> {
        return FactSummary{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_opt_text(1))};
      });
}

// Appends to premises, so rows must arrive with that list empty; a second call on the same rows
// would double it.
StoreResult<void> attach_premise_summaries(const Connection& db, std::vector<DerivedFactRow>& rows) {
  for (auto& row : rows) {
    for (const auto premise : KIVO_TRY(derived_fact_premises(db, row.id))) {
      auto summary = KIVO_TRY(fact_summary(db, premise));
      // A premise without a summary still gets an entry, so the texts stay aligned with the
      // premise order.
      row.premises.push_back(summary ? std::move(summary->text) : std::string("?"));
    }
  }
  return {};
}

// Lists live derived facts with the entity on either side, newest first. One that has the entity
// on both sides comes twice from UNION ALL, but IN merely tests membership, so it is listed once.
StoreResult<std::vector<DerivedFactRow>> derived_facts_of_entity(const Connection& db, std::int64_t entity_id) {
  auto rows = KIVO_TRY(db.query_list<DerivedFactRow>(
      // Each side is its own search (an OR of the two columns led SQLite to read every entity and look
      // for its derived facts); the object side reads only the live-derived index.
      std::string(kDerivedFactSelect) +
          " WHERE d.invalidated_at IS NULL AND d.id IN (SELECT id FROM derived_facts WHERE subject_id = ?1 AND "
          "invalidated_at IS NULL UNION ALL SELECT id FROM derived_facts WHERE object_id = ?1 AND invalidated_at IS "
          "NULL) ORDER BY d.derived_at DESC, d.id DESC",
      {entity_id}, read_derived_fact_row));
  KIVO_TRY(attach_premise_summaries(db, rows));
  return rows;
}

StoreResult<std::vector<EntityContradiction>> entity_contradictions(const Connection& db, std::int64_t entity_id) {
  struct Row {
    std::int64_t id = 0;
    std::optional<std::string> detail;
    std::int64_t left = 0;
    std::optional<std::string> path;
  };
  // The entity ids live inside the JSON detail, not in columns, hence json_extract. Rows whose
  // detail is not valid JSON are filtered out, since json_extract raises an error on such text.
  const auto rows = KIVO_TRY(db.query_list<Row>(
      "SELECT id, detail, left_fact, path FROM axiom_violations WHERE kind = 'derived_contradiction' AND status = "
      "'open' AND json_valid(detail) AND (json_extract(detail, '$.subject_id') = ?1 OR json_extract(detail, "
      "'$.object_id') = ?1) ORDER BY detected_at DESC, id DESC",
      {entity_id}, [](const Statement& s) -> StoreResult<Row> {
        return Row{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_opt_text(1)), KIVO_TRY(s.get_int(2)),
                   KIVO_TRY(s.get_opt_text(3))};
      }));
  std::vector<EntityContradiction> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    const auto detail = parse_object(r.detail);
    // The fact in left_fact is the one the derivation contradicts. The derived side comes from the
    // detail alone, so its names are those stored with the violation, while this text is built
    // from the current names.
    auto against = KIVO_TRY(fact_summary(db, r.left));
    EntityContradiction c;
    c.violation_id = r.id;
    c.subject_id = int_member(detail, "subject_id");
    c.subject = text_member(detail, "subject");
    c.object_id = int_member(detail, "object_id");
    c.object = text_member(detail, "object");
    c.predicate = text_member(detail, "predicate");
    c.rule = text_member(detail, "rule");
    c.via_label = text_member(detail, "via_label");
    c.valid_from = opt_text_member(detail, "valid_from");
    c.valid_to = opt_text_member(detail, "valid_to");
    c.against_fact = r.left;
    c.against_text = against ? std::move(against->text) : std::string("?");
    c.premises = parse_id_list(r.path.value_or(""));
    out.push_back(std::move(c));
  }
  return out;
}

// The derived row is not required to be live, so an invalidated one can still be explained. An
// unknown id gives an empty result, not an error.
StoreResult<std::optional<DerivedFactProof>> derived_fact_proof(const Connection& db, std::int64_t derived_id) {
  auto row = KIVO_TRY(db.query_optional<DerivedFactRow>(std::string(kDerivedFactSelect) + " WHERE d.id = ?1",
                                                        {derived_id}, read_derived_fact_row));
  if (!row) return std::optional<DerivedFactProof>{};
  // The row is wrapped in a list of one to reuse the summary code; it is moved back out
  // afterwards.
  std::vector<DerivedFactRow> rows{std::move(*row)};
  KIVO_TRY(attach_premise_summaries(db, rows));
  DerivedFactProof proof;
  proof.derived = std::move(rows.front());
  const auto premises = KIVO_TRY(derived_fact_premises(db, derived_id));
  proof.steps = KIVO_TRY(proof_steps(db, premises));
  return proof;
}

StoreResult<std::vector<ProofStep>> proof_steps(const Connection& db, std::span<const std::int64_t> fact_ids) {
  std::vector<ProofStep> out;
  for (std::size_t i = 0; i < fact_ids.size(); ++i) {
    // Facts are read whether live or not, and an invalidated one is marked as retracted, so a
    // proof still shows a premise that has since been withdrawn.
    auto step = KIVO_TRY(db.query_optional<ProofStep>(
        "SELECT f.id, f.subject_id, s.canonical_name, f.predicate_id, r.label, f.object_id, o.canonical_name, "
        "f.valid_from, f.valid_to, f.confidence, f.invalidated_at IS NOT NULL FROM facts f JOIN entities s ON s.id = "
        "f.subject_id LEFT JOIN relation_types r ON r.id = f.predicate_id LEFT JOIN entities o ON o.id = f.object_id "
        "WHERE f.id = ?1",
        {fact_ids[i]}, [](const Statement& s) -> StoreResult<ProofStep> {
          ProofStep p;
          p.fact_id = KIVO_TRY(s.get_int(0));
          p.subject_id = KIVO_TRY(s.get_int(1));
          p.subject = KIVO_TRY(s.get_text(2));
          p.predicate_id = KIVO_TRY(s.get_opt_int(3));
          p.predicate = KIVO_TRY(s.get_opt_text(4));
          p.object_id = KIVO_TRY(s.get_opt_int(5));
          p.object = KIVO_TRY(s.get_opt_text(6));
          p.valid_from = KIVO_TRY(s.get_opt_text(7));
          p.valid_to = KIVO_TRY(s.get_opt_text(8));
          p.confidence = static_cast<float>(KIVO_TRY(s.get_double(9)));
          p.retracted = KIVO_TRY(s.get_bool(10));
          return p;
        }));
    if (!step) continue;
    // The number is the position in the given list, not in the output: for ids 7, 8, 9 with 8
    // missing, the steps carry 0 and 2.
    step->seq = static_cast<std::int64_t>(i);
    step->evidence = KIVO_TRY(list_fact_evidence(db, step->fact_id));
    out.push_back(std::move(*step));
  }
  return out;
}

// The caller prepares and binds the statement, which must give the row id followed by the five
// parts of the key, the last two of which may be null. Reading starts at its current position and
// runs to the end; it is not reset here.
StoreResult<std::vector<std::pair<std::int64_t, DerivationKey>>> live_derived_rows(Statement& statement) {
  std::vector<std::pair<std::int64_t, DerivationKey>> out;
  for (;;) {
    if (!KIVO_TRY(statement.step())) break;
    out.emplace_back(
        KIVO_TRY(statement.get_int(0)),
        DerivationKey{KIVO_TRY(statement.get_int(1)), KIVO_TRY(statement.get_int(2)), KIVO_TRY(statement.get_int(3)),
                      KIVO_TRY(statement.get_opt_int(4)), KIVO_TRY(statement.get_opt_int(5))});
  }
  return out;
}

// The date is in UTC and the time of day is dropped: 90000 seconds gives 1970-01-02. No seconds
// gives no text, as does a number SQLite cannot turn into a date.
StoreResult<std::optional<std::string>> unix_date_text(const Connection& db, std::optional<std::int64_t> seconds) {
  if (!seconds) return std::optional<std::string>{};
  return db.query_row<std::optional<std::string>>("SELECT date(?1, 'unixepoch')", {*seconds},
                                                  [](const Statement& s) { return s.get_opt_text(0); });
}

StoreResult<std::vector<std::pair<std::int64_t, std::int64_t>>> query_id_pairs(const Connection& db,
                                                                               std::string_view sql) {
  // The query gets no parameters and must return two integer columns, as in the parent and
  // disjoint lookups of the defect check.
  return db.query_list<std::pair<std::int64_t, std::int64_t>>(
      sql, {}, [](const Statement& s) -> StoreResult<std::pair<std::int64_t, std::int64_t>> {
        return std::pair{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1))};
      });
}

}  // namespace kivo::store::graph
