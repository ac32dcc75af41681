/*
 * Checks the stored facts against relation axioms, signatures and rules, and brings the
 * axiom_violations and ontology_defects tables in line with the result. Both forms of
 * run_consistency_check collect findings in memory first, then store them one by one, and last
 * delete open rows that were not found again. The list of seen row ids links those two steps, so
 * the deletion must come after every finding has been handled. One form writes in a single
 * transaction; the other spreads reads and writes over many short holds on the store.
 */
#include "kivo/store/graph/consistency.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "kivo/store/graph/defects.hpp"
#include "kivo/store/graph/derived.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/signature.hpp"
#include "kivo/store/long_job.hpp"

#include "graph/holds.hpp"
#include "graph/tx.hpp"

namespace kivo::store::graph {

namespace {

using kivo::graph::ClosureFact;
using kivo::graph::FoundViolation;

// A missing id gives a question mark instead of an error, so a finding can still be shown when a
// name was not loaded.
std::string name_in(const std::unordered_map<std::int64_t, std::string>& map, std::int64_t id) {
  const auto it = map.find(id);
  return it == map.end() ? std::string("?") : it->second;
}

// An absent date becomes JSON null, so the key stays present in the detail.
nlohmann::json optional_date(std::optional<std::string> text) {
  if (!text) return nullptr;
  return std::move(*text);
}

}  // namespace

// The query must take one JSON array of ids as ?1 and return an id and a text. Ids without a row
// are simply absent from the map, which lets the sliced check use this as an existence test too.
StoreResult<std::unordered_map<std::int64_t, std::string>> lookup_names(const Connection& db, std::string_view sql,
                                                                        const std::set<std::int64_t>& ids) {
  const std::vector<std::int64_t> list(ids.begin(), ids.end());
  using Named = std::pair<std::int64_t, std::string>;
  const auto rows =
      KIVO_TRY(db.query_list<Named>(sql, {ids_to_json(list)}, [](const Statement& s) -> StoreResult<Named> {
        return Named{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_text(1))};
      }));
  return std::unordered_map<std::int64_t, std::string>(rows.begin(), rows.end());
}

std::string entity_name(const NameMaps& names, std::int64_t id) { return name_in(names.entities, id); }
std::string relation_label(const NameMaps& names, std::int64_t id) { return name_in(names.relations, id); }

std::string fact_text(const NameMaps& names, const ClosureFact& fact) {
  return entity_name(names, fact.subject) + " · " + relation_label(names, fact.predicate) + " · " +
         entity_name(names, fact.object);
}

// Gives one defect per ordered pair of relations, first_via and second_via. Two disagreements for
// pair 4, 7 with 5 and 2 fact pairs become one defect with count 7 and two rule entries; pair 7, 4
// would form its own.
std::vector<RulesDisagreeDefect> summarise_rule_disagreements(
    std::span<const ClosureFact> closure, std::span<const kivo::graph::RuleDisagreement> disagreements,
    const NameMaps& names) {
  // The map sorts by key, so this list keeps the order in which the pairs first appeared.
  std::vector<std::pair<std::int64_t, std::int64_t>> order;
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<nlohmann::json>> rules;
  for (const auto& d : disagreements) {
    auto examples = nlohmann::json::array();
    // At most three examples are kept, while the count covers all pairs. check_derivations gathers
    // names with the same limit; raising it here alone would show question marks.
    for (std::size_t i = 0; i < d.pairs.size() && i < 3; ++i)
      examples.push_back({fact_text(names, closure[d.pairs[i].first]), fact_text(names, closure[d.pairs[i].second])});
    const std::pair key{d.first_via, d.second_via};
    auto [it, fresh] = rules.try_emplace(key);
    if (fresh) order.push_back(key);
    it->second.push_back({{"rule_a", kivo::graph::rule_kind_text(d.first_rule)},
                          {"via_a", relation_label(names, d.first_via)},
                          {"rule_b", kivo::graph::rule_kind_text(d.second_rule)},
                          {"via_b", relation_label(names, d.second_via)},
                          {"axiom", kivo::graph::violation_kind_text(d.kind)},
                          {"count", d.pairs.size()},
                          {"examples", std::move(examples)}});
  }
  std::vector<RulesDisagreeDefect> out;
  for (const auto& key : order) {
    auto list = std::move(rules[key]);
    // Summed before the list is moved into the defect's JSON.
    std::uint64_t count = 0;
    for (const auto& r : list) count += r["count"].get<std::uint64_t>();
    out.push_back({key.first, key.second, nlohmann::json{{"count", count}, {"rules", std::move(list)}}});
  }
  return out;
}

// Turns each blocked derivation into a finding that pairs the stored fact with the last premise of
// the derivation. The finding is appended to out, and its detail is returned under the same pair,
// by which reconcile_violation looks it up. The indexes in blocked must refer to the derivations
// passed in.
StoreResult<std::map<ViolationPair, nlohmann::json>> build_derived_contradictions(
    const Connection& db, const ReasoningFacts& facts, std::span<const kivo::graph::Derivation> derivations,
    std::span<const kivo::graph::BlockedDerivation> blocked, const NameMaps& names, std::vector<FoundViolation>& out) {
  std::map<ViolationPair, nlohmann::json> details;
  std::map<std::int64_t, std::size_t> per_relation;
  for (const auto& b : blocked) {
    const auto& d = derivations[b.derived];
    // The last premise forms half of the key, so a derivation without premises cannot be reported.
    if (d.premises.empty()) continue;
    const ViolationPair pair{b.fact, d.premises.back()};
    // The first derivation for a pair wins. Testing this before the count keeps repeats from using
    // up the relation's limit.
    if (details.contains(pair)) continue;
    // Counted by the derived predicate, so one relation with many contradictions cannot crowd out
    // the others.
    auto& count = per_relation[d.predicate];
    if (count >= kDerivedContradictionsPerRelation) continue;
    ++count;
    // If the premises share no period, both dates stay empty and are stored as null.
    const auto validity = kivo::graph::intersect_premise_validity(d.premises, facts.validity);
    std::optional<std::string> from, to;
    if (validity) {
      from = KIVO_TRY(unix_date_text(db, validity->from));
      to = KIVO_TRY(unix_date_text(db, validity->to));
    }
    details.emplace(pair, nlohmann::json{{"axiom", kivo::graph::violation_kind_text(b.kind)},
                                         {"rule", kivo::graph::rule_kind_text(d.rule)},
                                         {"via", d.via},
                                         {"via_label", relation_label(names, d.via)},
                                         {"subject_id", d.subject},
                                         {"subject", entity_name(names, d.subject)},
                                         {"predicate_id", d.predicate},
                                         {"predicate", relation_label(names, d.predicate)},
                                         {"object_id", d.object},
                                         {"object", entity_name(names, d.object)},
                                         {"valid_from", optional_date(std::move(from))},
                                         {"valid_to", optional_date(std::move(to))},
                                         {"premises", d.premises}});
    out.push_back({kivo::graph::ViolationKind::derived_contradiction, pair.first, pair.second, d.premises});
  }
  return details;
}

namespace {

// What a check found, before anything is written.
struct ConsistencyFindings {
  std::vector<FoundViolation> found;
  // Filled for derived contradictions; a pair without an entry is stored with an empty JSON object
  // as its detail.
  std::map<ViolationPair, nlohmann::json> details;
  std::vector<RulesDisagreeDefect> disagreements;
};

// The rules' side of the check, worked out with no store access: the closure, the derivations it
// blocks or that disagree, and the names the findings will show.
struct DerivedCheck {
  kivo::graph::Saturation closure;
  kivo::graph::DerivationCheck check;
  std::set<std::int64_t> entity_ids, relation_ids;
};

// Needs no database, so the sliced check can run it between holds. Besides the closure and its
// check, it gathers the ids whose names will be shown, so that describe_derived can load them with
// two queries.
DerivedCheck check_derivations(const ReasoningFacts& facts, const kivo::graph::AxiomMap& axioms) {
  DerivedCheck out;
  out.closure = kivo::graph::saturate_facts(facts.facts, axioms);
  // Contradictions and disagreements refer to derived facts by their index in closure.derived, so
  // the closure must be kept unchanged beside them.
  out.check = kivo::graph::derive_facts(out.closure, facts.facts, axioms, facts.validity);
  const auto name = [&](const ClosureFact& c) {
    out.entity_ids.insert(c.subject);
    out.entity_ids.insert(c.object);
    out.relation_ids.insert(c.predicate);
    out.relation_ids.insert(c.via);
  };
  for (const auto& b : out.check.contradictions) name(out.closure.derived[b.derived]);
  for (const auto& d : out.check.disagreements) {
    // Only the examples that summarise_rule_disagreements will print need names, hence the same
    // limit of three.
    for (std::size_t i = 0; i < d.pairs.size() && i < 3; ++i) {
      name(out.closure.derived[d.pairs[i].first]);
      name(out.closure.derived[d.pairs[i].second]);
    }
    out.relation_ids.insert(d.first_via);
    out.relation_ids.insert(d.second_via);
  }
  return out;
}

// The names must be loaded before the two builders run, since they write them into the details.
// Findings already in the list stay, and the derived contradictions go after them.
StoreResult<void> describe_derived(const Connection& db, const ReasoningFacts& facts, const DerivedCheck& derived,
                                   ConsistencyFindings& findings) {
  NameMaps names;
  names.entities = KIVO_TRY(lookup_names(
      db, "SELECT id, canonical_name FROM entities WHERE id IN (SELECT value FROM json_each(?1))", derived.entity_ids));
  names.relations = KIVO_TRY(lookup_names(
      db, "SELECT id, label FROM relation_types WHERE id IN (SELECT value FROM json_each(?1))", derived.relation_ids));
  findings.details = KIVO_TRY(build_derived_contradictions(db, facts, derived.closure.derived,
                                                           derived.check.contradictions, names, findings.found));
  findings.disagreements = summarise_rule_disagreements(derived.closure.derived, derived.check.disagreements, names);
  return {};
}

// Stores one finding, keeping the user's decision on it (a violation resolved by changing a fact or the
// axiom opens again); its row id joins `seen`.
StoreResult<void> reconcile_violation(const Connection& db, const FoundViolation& v,
                                      const ConsistencyFindings& findings, std::vector<std::int64_t>& seen,
                                      ConsistencyReport& report) {
  const auto kind = kivo::graph::violation_kind_text(v.kind);
  const auto path = ids_to_json(v.path);
  const auto it = findings.details.find({v.left, v.right});
  const auto detail = it == findings.details.end() ? std::string("{}") : it->second.dump();
  // An ignored insert reports 0 rows, so inserted counts new violations only. A row that already
  // exists keeps its stored path and detail here.
  report.inserted += static_cast<std::uint64_t>(KIVO_TRY(db.execute(
      "INSERT OR IGNORE INTO axiom_violations (kind, left_fact, right_fact, path, detail) VALUES (?1, ?2, ?3, ?4, "
      "?5)",
      {kind, v.left, v.right, path, detail})));
  struct Stored {
    std::int64_t id = 0;
    std::string status;
    std::optional<std::string> resolution;
  };
  // Looked up by its key, because an ignored insert yields no new row id.
  const auto row = KIVO_TRY(db.query_row<Stored>(
      "SELECT id, status, resolution FROM axiom_violations WHERE kind = ?1 AND left_fact = ?2 AND right_fact = ?3",
      {kind, v.left, v.right}, [](const Statement& s) -> StoreResult<Stored> {
        return Stored{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_text(1)), KIVO_TRY(s.get_opt_text(2))};
      }));
  // These three resolutions say that the cause was removed, yet the violation was just found
  // again. Any other resolution stands, and so does a row that is not resolved. A missing
  // resolution equals none of the texts.
  if (row.status == "resolved" &&
      (row.resolution == "fact_retracted" || row.resolution == "fact_closed" || row.resolution == "axiom_relaxed"))
    KIVO_TRY(db.execute(
        "UPDATE axiom_violations SET status = 'open', resolution = NULL, decided_by = NULL, decided_at = NULL, "
        "detected_at = datetime('now'), path = ?2, detail = ?3 WHERE id = ?1",
        {row.id, path, detail}));
  seen.push_back(row.id);
  return {};
}

// Open violations not found again go; the "rules_disagree" defects follow the findings.
StoreResult<void> reconcile_rest(const Connection& db, const ConsistencyFindings& findings,
                                 const std::vector<std::int64_t>& seen, ConsistencyReport& report) {
  // With an empty seen list this deletes every open violation, so it must not run before all
  // findings were handled. Rows with another status stay.
  report.cleared = static_cast<std::uint64_t>(KIVO_TRY(
      db.execute("DELETE FROM axiom_violations WHERE status = 'open' AND id NOT IN (SELECT value FROM json_each(?1))",
                 {ids_to_json(seen)})));
  std::vector<std::int64_t> defects_seen;
  for (const auto& d : findings.disagreements) {
    // The conflict target treats a missing other as -1, since NULLs would not count as equal in a
    // unique index. Only the detail is refreshed, so the status of an existing defect survives.
    KIVO_TRY(db.execute(
        "INSERT INTO ontology_defects (kind, subject, other, path, detail) VALUES ('rules_disagree', ?1, ?2, '[]', "
        "?3) ON CONFLICT (kind, subject, coalesce(other, -1)) DO UPDATE SET detail = excluded.detail",
        {d.subject, d.other, d.detail.dump()}));
    // The id is queried because an upsert that updates does not set the last insert id.
    defects_seen.push_back(KIVO_TRY(
        db.query_int("SELECT id FROM ontology_defects WHERE kind = 'rules_disagree' AND subject = ?1 AND other = ?2",
                     {d.subject, d.other})));
  }
  // When no disagreements were found, or there are no rules at all, this removes all open defects
  // of this kind and leaves other kinds alone.
  KIVO_TRY(db.execute(
      "DELETE FROM ontology_defects WHERE kind = 'rules_disagree' AND status = 'open' AND id NOT IN (SELECT value "
      "FROM json_each(?1))",
      {ids_to_json(defects_seen)}));
  return {};
}

StoreResult<void> add_defect_check(const Connection& db, ConsistencyReport& report) {
  const auto defects = KIVO_TRY(check_ontology_defects(db));
  report.classes = static_cast<std::uint64_t>(defects.classes);
  report.defects_found = static_cast<std::uint64_t>(defects.defects_found);
  report.defects_new = static_cast<std::uint64_t>(defects.defects_new);
  return {};
}

// One sliced check at a time in this process: a check clears the open findings it did not make, so
// two at once would clear each other's.
std::mutex& sliced_check_turn() {
  static std::mutex turn;  // orders the runs; guards no value
  return turn;
}

// Lets both checks skip the closure and the name lookups when there are no rules.
StoreResult<bool> any_rule(const Connection& db) {
  return KIVO_TRY(db.query_int("SELECT EXISTS (SELECT 1 FROM rules)")) != 0;
}

}  // namespace

// Reads and computes first and opens the transaction only for the writing. The caller's connection
// is used throughout, with no pauses between slices.
StoreResult<ConsistencyReport> run_consistency_check(const Connection& db) {
  ConsistencyReport report;
  const auto facts = KIVO_TRY(load_reasoning_facts(db));
  report.edges = facts.facts.size();
  const auto axioms = KIVO_TRY(load_relation_axioms(db));
  report.predicates_with_axioms = axioms.size();

  ConsistencyFindings findings;
  findings.found = kivo::graph::check_axiom_violations(facts.facts, axioms);
  // A signature breach concerns a single fact, so its id fills both sides of the pair and the path
  // is empty.
  for (const auto id : KIVO_TRY(facts_breaking_signature(db, std::nullopt)))
    findings.found.push_back({kivo::graph::ViolationKind::signature, id, id, {}});
  if (KIVO_TRY(any_rule(db))) KIVO_TRY(describe_derived(db, facts, check_derivations(facts, axioms), findings));
  report.found = findings.found.size();

  // New findings and the removal of old ones commit together, so a failure halfway leaves the
  // earlier findings in place.
  KIVO_TRY(detail::in_transaction(db, [&]() -> StoreResult<void> {
    std::vector<std::int64_t> seen;
    seen.reserve(findings.found.size());
    for (const auto& v : findings.found) KIVO_TRY(reconcile_violation(db, v, findings, seen, report));
    return reconcile_rest(db, findings, seen, report);
  }));
  KIVO_TRY(add_defect_check(db, report));
  return report;
}

// Does the same check in slices, so other users of the store can get in between holds. Facts may
// change during the run; the findings describe the facts as they were read at the start.
StoreResult<ConsistencyReport> run_consistency_check(const StoreHandle& store, const HoldSlicing& slicing) {
  std::lock_guard turn(sliced_check_turn());
  // A check that finds much writes its findings over many holds: the log is copied back in large
  // copies while it runs and once at its end.
  LongStoreJob marked(store);
  ConsistencyReport report;
  detail::Holds holds(store, slicing);
  const auto facts = KIVO_TRY(detail::load_reasoning_facts(holds));
  report.edges = facts.facts.size();
  kivo::graph::AxiomMap axioms;
  bool rules = false;
  // Axioms and the rule flag are read in the same hold, so they belong to one state of the store.
  KIVO_TRY(holds.read([&](const Connection& db, auto) -> StoreResult<void> {
    axioms = KIVO_TRY(load_relation_axioms(db));
    rules = KIVO_TRY(any_rule(db));
    return {};
  }));
  report.predicates_with_axioms = axioms.size();

  // The signature test over the facts read, `rows` facts at a time, then in recording order.
  std::vector<std::pair<std::string, std::int64_t>> breaking;
  // Must be at least 1, or the loops below would not advance.
  const auto step = static_cast<std::size_t>(holds.rows());
  for (std::size_t next = 0; next < facts.facts.size();) {
    KIVO_TRY(holds.read([&](const Connection& db, auto since) -> StoreResult<void> {
      // Testing the time after the work means each hold finishes at least one slice, however short
      // it is.
      do {
        const auto end = std::min(facts.facts.size(), next + step);
        // Each slice covers the ids above the previous slice's last one, up to and including its
        // own last, which relies on facts in ascending id order. Ids 3, 5, 9, 12, 20 with a step
        // of 2 give the ranges up to 5, above 5 to 12, and above 12 to 20. The smallest integer
        // keeps the first id in.
        const std::int64_t after = next == 0 ? std::numeric_limits<std::int64_t>::min() : facts.facts[next - 1].id;
        for (auto& row : KIVO_TRY(facts_breaking_signature_between(db, after, facts.facts[end - 1].id)))
          breaking.push_back(std::move(row));
        next = end;
      } while (next < facts.facts.size() && !holds.over(since));
      return {};
    }));
  }
  // The slices arrive in id order. Pairs compare by recorded text first and then by id, so facts
  // recorded at the same moment still have a fixed order.
  std::ranges::sort(breaking);

  ConsistencyFindings findings;
  findings.found = kivo::graph::check_axiom_violations(facts.facts, axioms);
  for (const auto& [recorded, id] : breaking)
    findings.found.push_back({kivo::graph::ViolationKind::signature, id, id, {}});
  if (rules) {
    // The closure can be costly, so it is computed while no hold is open.
    const auto derived = check_derivations(facts, axioms);
    KIVO_TRY(holds.read([&](const Connection& db, auto) { return describe_derived(db, facts, derived, findings); }));
  }
  report.found = findings.found.size();

  // The findings `rows` at a time, each slice committed; a finding whose fact went after the facts
  // were read is left out (the next check sees what is there then).
  std::vector<std::int64_t> seen;
  seen.reserve(findings.found.size());
  // Together with seen, this carries the progress from one write hold to the next.
  std::size_t next = 0;
  bool rest_done = false;
  while (!rest_done) {
    KIVO_TRY(holds.write([&](const Connection& db, auto since) -> StoreResult<void> {
      // Example: 5 findings, a step of 2 and holds that run out after each slice. Three holds
      // write 2, 2 and 1 findings; the fourth finds nothing left here and goes on to the cleanup.
      while (next < findings.found.size()) {
        const auto end = std::min(findings.found.size(), next + step);
        std::set<std::int64_t> wanted;
        for (auto k = next; k < end; ++k) wanted.insert({findings.found[k].left, findings.found[k].right});
        // Only the ids matter, so the text column is a constant. The lookup happens in the hold
        // that writes the slice, not earlier, so that it reflects the facts as they are now.
        const auto present = KIVO_TRY(
            lookup_names(db, "SELECT id, '' FROM facts WHERE id IN (SELECT value FROM json_each(?1))", wanted));
        for (auto k = next; k < end; ++k) {
          const auto& v = findings.found[k];
          // Both facts must still exist. A skipped finding adds no id to seen, so an open row left
          // for it goes in the cleanup, though report.found still includes it.
          if (present.contains(v.left) && present.contains(v.right))
            KIVO_TRY(reconcile_violation(db, v, findings, seen, report));
        }
        next = end;
        if (holds.over(since)) return {};
      }
      // Reached once all slices are written. Run after an earlier slice, it would delete open
      // violations whose findings were still waiting their turn.
      KIVO_TRY(reconcile_rest(db, findings, seen, report));
      rest_done = true;
      return {};
    }));
  }
  KIVO_TRY(holds.read([&](const Connection& db, auto) { return add_defect_check(db, report); }));
  return report;
}

}  // namespace kivo::store::graph
