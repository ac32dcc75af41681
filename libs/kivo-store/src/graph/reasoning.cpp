#include "kivo/store/graph/reasoning.hpp"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"
#include "kivo/store/graph/derived.hpp"
#include "kivo/store/graph/settings.hpp"

#include "graph/stored_json.hpp"
#include "graph/tx.hpp"

namespace kivo::store::graph {

namespace {

using kivo::graph::Derivation;
using kivo::graph::RuleKind;
using kivo::graph::ValidityInterval;

DatePrecision precision_of(const std::optional<std::string>& text) {
  if (text == "year") return DatePrecision::year;
  if (text == "month") return DatePrecision::month;
  if (text == "day") return DatePrecision::day;
  return DatePrecision::unknown;
}

// The stored text of a derived date's precision; an unknown precision is stored as "day".
std::string_view stored_precision(DatePrecision p) {
  switch (p) {
    case DatePrecision::year:
      return "year";
    case DatePrecision::month:
      return "month";
    default:
      return "day";
  }
}

using Identity = DerivationKey;

}  // namespace

StoreResult<kivo::graph::AxiomMap> load_relation_axioms(const Connection& db) {
  struct Row {
    std::int64_t id = 0;
    kivo::graph::RelationAxioms axioms;
  };
  const auto rows = KIVO_TRY(db.query_list<Row>(
      "SELECT id, is_transitive, is_symmetric, is_asymmetric, is_irreflexive, functional, inverse_functional, "
      "inverse_of, sub_property_of FROM relation_types WHERE is_transitive = 1 OR is_symmetric = 1 OR is_asymmetric = "
      "1 OR is_irreflexive = 1 OR functional = 1 OR inverse_functional = 1 OR inverse_of IS NOT NULL OR "
      "sub_property_of IS NOT NULL",
      {}, [](const Statement& s) -> StoreResult<Row> {
        Row r;
        r.id = KIVO_TRY(s.get_int(0));
        r.axioms.transitive = KIVO_TRY(s.get_bool(1));
        r.axioms.symmetric = KIVO_TRY(s.get_bool(2));
        r.axioms.asymmetric = KIVO_TRY(s.get_bool(3));
        r.axioms.irreflexive = KIVO_TRY(s.get_bool(4));
        r.axioms.functional = KIVO_TRY(s.get_bool(5));
        r.axioms.inverse_functional = KIVO_TRY(s.get_bool(6));
        r.axioms.inverse_of = KIVO_TRY(s.get_opt_int(7));
        r.axioms.sub_property_of = KIVO_TRY(s.get_opt_int(8));
        return r;
      }));
  kivo::graph::AxiomMap out;
  for (const auto& r : rows) out[r.id] = r.axioms;
  return out;
}

StoreResult<ReasoningFacts> load_reasoning_facts(const Connection& db) {
  struct Row {
    kivo::graph::ReasoningFact fact;
    PremiseInfo info;
  };
  const auto rows = KIVO_TRY(db.query_list<Row>(
      "SELECT id, predicate_id, subject_id, object_id, unixepoch(valid_from), unixepoch(valid_to), "
      "valid_from_precision, valid_to_precision, confidence FROM facts WHERE invalidated_at IS NULL AND predicate_id "
      "IS NOT NULL AND object_id IS NOT NULL ORDER BY id",
      {}, [](const Statement& s) -> StoreResult<Row> {
        Row r;
        r.fact.id = KIVO_TRY(s.get_int(0));
        r.fact.predicate = KIVO_TRY(s.get_int(1));
        r.fact.subject = KIVO_TRY(s.get_int(2));
        r.fact.object = KIVO_TRY(s.get_int(3));
        r.fact.validity.from = KIVO_TRY(s.get_opt_int(4));
        r.fact.validity.to = KIVO_TRY(s.get_opt_int(5));
        r.info.from_precision = precision_of(KIVO_TRY(s.get_opt_text(6)));
        r.info.to_precision = precision_of(KIVO_TRY(s.get_opt_text(7)));
        r.info.confidence = static_cast<float>(KIVO_TRY(s.get_double(8)));
        return r;
      }));
  ReasoningFacts out;
  out.facts.reserve(rows.size());
  for (const auto& r : rows) {
    out.facts.push_back(r.fact);
    out.validity[r.fact.id] = r.fact.validity;
    out.premise_info[r.fact.id] = r.info;
  }
  return out;
}

StoreResult<std::map<std::pair<std::int64_t, std::string>, std::int64_t>> compile_rules(
    const Connection& db, const kivo::graph::AxiomMap& axioms) {
  std::vector<std::pair<std::int64_t, std::string>> wanted;
  for (const auto& [id, a] : axioms) {
    if (a.transitive) wanted.emplace_back(id, "transitive");
    if (a.symmetric) wanted.emplace_back(id, "symmetric");
    if (a.inverse_of) wanted.emplace_back(id, "inverse");
    if (a.sub_property_of) wanted.emplace_back(id, "sub_property");
  }
  std::ranges::sort(wanted);
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> out;
  for (const auto& key : wanted) {
    KIVO_TRY(db.execute("INSERT OR IGNORE INTO rules (predicate_id, kind) VALUES (?1, ?2)", {key.first, key.second}));
    out[key] =
        KIVO_TRY(db.query_int("SELECT id FROM rules WHERE predicate_id = ?1 AND kind = ?2", {key.first, key.second}));
  }
  return out;
}

StoreResult<std::set<AcceptedContradiction>> load_accepted_contradictions(const Connection& db) {
  struct Row {
    std::int64_t left = 0;
    std::optional<std::string> detail;
  };
  const auto rows = KIVO_TRY(db.query_list<Row>(
      "SELECT left_fact, detail FROM axiom_violations WHERE kind = 'derived_contradiction' AND resolution = 'accepted'",
      {}, [](const Statement& s) -> StoreResult<Row> {
        return Row{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_opt_text(1))};
      }));
  std::set<AcceptedContradiction> out;
  for (const auto& r : rows) {
    if (!r.detail) continue;
    const auto j = parse_stored_json(*r.detail);
    if (!j.is_object()) continue;
    std::int64_t ids[3] = {};
    bool ok = true;
    const char* keys[] = {"subject_id", "predicate_id", "object_id"};
    for (int i = 0; i < 3 && ok; ++i) {
      const auto it = j.find(keys[i]);
      ok = it != j.end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0));
      if (ok) ids[i] = it->get<std::int64_t>();
    }
    if (ok) out.emplace(ids[0], ids[1], ids[2], r.left);
  }
  return out;
}

PremiseSummary premise_precision_confidence(std::span<const std::int64_t> premises,
                                            const std::unordered_map<std::int64_t, PremiseInfo>& info) {
  PremiseSummary out;
  const auto coarser = [](DatePrecision have, DatePrecision p) {
    if (p == DatePrecision::unknown) return have;
    if (have == DatePrecision::unknown) return p;
    return static_cast<int>(p) < static_cast<int>(have) ? p : have;
  };
  for (const auto id : premises) {
    const auto it = info.find(id);
    if (it == info.end()) continue;
    out.from_precision = coarser(out.from_precision, it->second.from_precision);
    out.to_precision = coarser(out.to_precision, it->second.to_precision);
    out.confidence = std::min(out.confidence, it->second.confidence);
  }
  return out;
}

StoreResult<InferenceReport> run_inference(const Connection& db) {
  const auto axioms = KIVO_TRY(load_relation_axioms(db));
  const auto rules = KIVO_TRY(compile_rules(db, axioms));
  const auto facts = KIVO_TRY(load_reasoning_facts(db));
  const auto saturation = kivo::graph::saturate_facts(facts.facts, axioms);
  const auto check = kivo::graph::derive_facts(saturation, facts.facts, axioms, facts.validity);
  const auto accepted = KIVO_TRY(load_accepted_contradictions(db));

  InferenceReport report;
  report.rules = static_cast<std::int64_t>(rules.size());
  report.edges = static_cast<std::int64_t>(facts.facts.size());
  report.derived = static_cast<std::int64_t>(saturation.derived.size());

  std::unordered_set<std::size_t> held;
  for (const auto& c : check.contradictions) {
    const auto& d = saturation.derived[c.derived];
    if (!accepted.contains({d.subject, d.predicate, d.object, c.fact})) held.insert(c.derived);
  }
  for (const auto& dis : check.disagreements)
    for (const auto& [a, b] : dis.pairs) {
      held.insert(a);
      held.insert(b);
    }
  report.blocked = static_cast<std::int64_t>(held.size());

  std::map<Identity, std::size_t> wanted;
  for (std::size_t i = 0; i < saturation.derived.size(); ++i) {
    if (held.contains(i)) continue;
    const auto& d = saturation.derived[i];
    const auto v = kivo::graph::intersect_premise_validity(d.premises, facts.validity);
    if (!v) continue;
    wanted.emplace(Identity{d.subject, d.predicate, d.object, v->from, v->to}, i);
  }

  for (const auto relation : saturation.capped) {
    auto label = KIVO_TRY(db.query_optional<std::string>("SELECT label FROM relation_types WHERE id = ?1", {relation},
                                                         [](const Statement& s) { return s.get_text(0); }));
    const auto count =
        std::ranges::count_if(saturation.derived, [&](const Derivation& d) { return d.predicate == relation; });
    report.capped.emplace_back(label.value_or("?"), static_cast<std::int64_t>(count));
  }

  KIVO_TRY(detail::in_transaction(db, [&]() -> StoreResult<void> {
    auto live_query = KIVO_TRY(db.prepare(
        "SELECT id, subject_id, predicate_id, object_id, unixepoch(valid_from), unixepoch(valid_to) FROM derived_facts "
        "WHERE invalidated_at IS NULL"));
    const auto live = KIVO_TRY(live_derived_rows(live_query));
    const auto stale = retire_unmatched_derived<std::size_t>(live, wanted);
    report.invalidated = KIVO_TRY(db.execute(
        "UPDATE derived_facts SET invalidated_at = datetime('now') WHERE id IN (SELECT value FROM json_each(?1))",
        {ids_to_json(stale)}));
    // std::map orders identities by subject, predicate, object, then start and end with absent first.
    for (const auto& [identity, index] : wanted) {
      const auto& d = saturation.derived[index];
      const auto rule = rules.find({d.via, std::string(kivo::graph::rule_kind_text(d.rule))});
      if (rule == rules.end()) {
        log::warn("derivation with no rule row", {{"rule", std::string(kivo::graph::rule_kind_text(d.rule))}});
        continue;
      }
      const auto summary = premise_precision_confidence(d.premises, facts.premise_info);
      const auto& [subject, predicate, object, from, to] = identity;
      std::optional<std::string_view> from_precision, to_precision;
      if (from) from_precision = stored_precision(summary.from_precision);
      if (to) to_precision = stored_precision(summary.to_precision);
      const auto changed = KIVO_TRY(
          db.execute("INSERT OR IGNORE INTO derived_facts (subject_id, predicate_id, object_id, rule_id, valid_from, "
                     "valid_from_precision, valid_to, valid_to_precision, confidence) VALUES (?1, ?2, ?3, ?4, date(?5, "
                     "'unixepoch'), ?6, date(?7, 'unixepoch'), ?8, ?9)",
                     {subject, predicate, object, rule->second, from, from_precision, to, to_precision,
                      static_cast<double>(summary.confidence)}));
      if (changed == 0) continue;
      const auto derived_id = db.last_insert_rowid();
      for (std::size_t i = 0; i < d.premises.size(); ++i)
        KIVO_TRY(db.execute("INSERT INTO fact_derivations (derived_fact_id, premise_fact_id, seq) VALUES (?1, ?2, ?3)",
                            {derived_id, d.premises[i], static_cast<std::int64_t>(i)}));
      ++report.inserted;
    }
    return {};
  }));
  return report;
}

}  // namespace kivo::store::graph
