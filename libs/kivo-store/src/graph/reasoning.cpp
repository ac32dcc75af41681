#include "kivo/store/graph/reasoning.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/store/graph/derived.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/long_job.hpp"

#include "graph/holds.hpp"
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

constexpr std::string_view kReasoningFactsSelect =
    "SELECT id, predicate_id, subject_id, object_id, unixepoch(valid_from), unixepoch(valid_to), "
    "valid_from_precision, valid_to_precision, confidence FROM facts WHERE invalidated_at IS NULL AND predicate_id "
    "IS NOT NULL AND object_id IS NOT NULL";

struct ReasoningRow {
  kivo::graph::ReasoningFact fact;
  PremiseInfo info;
};

StoreResult<ReasoningRow> read_reasoning_fact(const Statement& s) {
  ReasoningRow r;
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
}

void add_reasoning_fact(ReasoningFacts& out, const ReasoningRow& r) {
  out.facts.push_back(r.fact);
  out.validity[r.fact.id] = r.fact.validity;
  out.premise_info[r.fact.id] = r.info;
}

// The facts for reasoning as read, page by page, with each one's details beside it (in the same
// order); the maps by id are made from them afterwards, out of the holds.
struct ReadFacts {
  ReasoningFacts facts;  // its maps still empty
  std::vector<PremiseInfo> info;
};

void index_validity(ReasoningFacts& facts) {
  facts.validity.reserve(facts.facts.size());
  for (const auto& f : facts.facts) facts.validity[f.id] = f.validity;
}

void index_premise_info(ReasoningFacts& facts, const std::vector<PremiseInfo>& info) {
  facts.premise_info.reserve(facts.facts.size());
  for (std::size_t i = 0; i < facts.facts.size(); ++i) facts.premise_info[facts.facts[i].id] = info[i];
}

// The maps by id of facts read, made while the saturation (which needs only the facts) runs: the
// validities first, then `validity_made` is told, of an error too (the check waits on it).
void index_read_facts(ReadFacts& read, std::promise<void>& validity_made) {
  try {
    index_validity(read.facts);
  } catch (...) {
    validity_made.set_exception(std::current_exception());
    throw;
  }
  validity_made.set_value();
  index_premise_info(read.facts, read.info);
  read.info = {};
}

using RuleIds = std::map<std::pair<std::int64_t, std::string>, std::int64_t>;

using WantedRow = std::pair<Identity, std::size_t>;

// What a run derives from the facts, before anything is written: the saturation, the identities to be
// stored (each with its derivation's index; ascending by identity, each identity once, with the first
// derivation that gave it) and the report's counts so far.
struct InferencePlan {
  kivo::graph::Saturation saturation;
  std::vector<WantedRow> wanted;
  InferenceReport report;
};

// Identities in the order std::tuple gives them (an absent end before any present one), as -1, 0 or
// 1: written out, as the tuple's own comparison of optional members costs several times as much, and
// a run sorts all its identities.
int identity_order(const Identity& a, const Identity& b) {
  const auto ints = [](std::int64_t x, std::int64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  const auto ends = [&](const std::optional<std::int64_t>& x, const std::optional<std::int64_t>& y) {
    if (x.has_value() != y.has_value()) return x.has_value() ? 1 : -1;
    return x ? ints(*x, *y) : 0;
  };
  if (const int o = ints(std::get<0>(a), std::get<0>(b))) return o;
  if (const int o = ints(std::get<1>(a), std::get<1>(b))) return o;
  if (const int o = ints(std::get<2>(a), std::get<2>(b))) return o;
  if (const int o = ends(std::get<3>(a), std::get<3>(b))) return o;
  return ends(std::get<4>(a), std::get<4>(b));
}

using LiveRow = std::pair<std::int64_t, DerivationKey>;

// Live rows by identity, then by id: what retire_unmatched walks beside the wanted identities.
void order_by_identity(std::vector<LiveRow>& live) {
  std::ranges::sort(live, [](const LiveRow& a, const LiveRow& b) {
    const auto order = identity_order(a.second, b.second);
    return order != 0 ? order < 0 : a.first < b.first;
  });
}

// The ids of the live rows (ordered by identity) whose identity is not wanted, ascending; the wanted
// identities that are stored already are taken out of `wanted`, which keeps its order. Both lists
// are walked once, side by side.
std::vector<std::int64_t> retire_unmatched(std::span<const LiveRow> live, std::vector<WantedRow>& wanted) {
  std::vector<std::int64_t> stale;
  std::vector<bool> stored(wanted.size(), false);
  std::size_t next = 0;
  for (const auto& [id, key] : live) {
    while (next < wanted.size() && identity_order(wanted[next].first, key) < 0) ++next;
    if (next < wanted.size() && identity_order(wanted[next].first, key) == 0)
      stored[next] = true;
    else
      stale.push_back(id);
  }
  std::ranges::sort(stale);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i)
    if (!stored[i]) wanted[kept++] = std::move(wanted[i]);
  wanted.resize(kept);
  return stale;
}

// Every derivation with a validity as a candidate row, by identity, then by derivation.
std::vector<WantedRow> candidate_rows(const kivo::graph::Saturation& saturation, const ReasoningFacts& facts) {
  std::vector<WantedRow> out;
  out.reserve(saturation.derived.size());
  for (std::size_t i = 0; i < saturation.derived.size(); ++i) {
    const auto& d = saturation.derived[i];
    const auto v = kivo::graph::intersect_premise_validity(d.premises, facts.validity);
    if (!v) continue;
    out.emplace_back(Identity{d.subject, d.predicate, d.object, v->from, v->to}, i);
  }
  std::ranges::sort(out, [](const WantedRow& a, const WantedRow& b) {
    const auto order = identity_order(a.first, b.first);
    return order != 0 ? order < 0 : a.second < b.second;
  });
  return out;
}

// The plan finished from its saturation, the check of it and its candidate rows: the held-back
// derivations left out of the candidates (which keep their order), then of each identity the first
// derivation kept.
void finish_plan(InferencePlan& plan, const kivo::graph::DerivationCheck& check, std::vector<WantedRow> candidates,
                 const ReasoningFacts& facts, const RuleIds& rules, const std::set<AcceptedContradiction>& accepted) {
  const auto& saturation = plan.saturation;
  auto& report = plan.report;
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

  if (!held.empty()) std::erase_if(candidates, [&](const WantedRow& row) { return held.contains(row.second); });
  const auto dup = std::ranges::unique(candidates, {}, &WantedRow::first);
  candidates.erase(dup.begin(), dup.end());
  plan.wanted = std::move(candidates);
}

InferencePlan plan_inference(const ReasoningFacts& facts, const kivo::graph::AxiomMap& axioms, const RuleIds& rules,
                             const std::set<AcceptedContradiction>& accepted) {
  InferencePlan plan;
  plan.saturation = kivo::graph::saturate_facts(facts.facts, axioms);
  const auto check = kivo::graph::derive_facts(plan.saturation, facts.facts, axioms, facts.validity);
  finish_plan(plan, check, candidate_rows(plan.saturation, facts), facts, rules, accepted);
  return plan;
}

StoreResult<void> add_capped_labels(const Connection& db, InferencePlan& plan) {
  for (const auto relation : plan.saturation.capped) {
    auto label = KIVO_TRY(db.query_optional<std::string>("SELECT label FROM relation_types WHERE id = ?1", {relation},
                                                         [](const Statement& s) { return s.get_text(0); }));
    const auto count =
        std::ranges::count_if(plan.saturation.derived, [&](const Derivation& d) { return d.predicate == relation; });
    plan.report.capped.emplace_back(label.value_or("?"), static_cast<std::int64_t>(count));
  }
  return {};
}

// A derivation to be stored with all its rows need: once these are made, the saturation, the
// validities and the premises' details are no longer needed.
struct NewDerivation {
  Identity identity;
  std::int64_t rule = 0;
  PremiseSummary summary;
  std::size_t premises = 0, premise_count = 0;  // its premises' place in NewDerivations::premises
};

struct NewDerivations {
  std::vector<NewDerivation> rows;  // in the order of the plan's wanted identities
  std::vector<std::int64_t> premises;
  std::span<const std::int64_t> premises_of(const NewDerivation& d) const {
    return std::span(premises).subspan(d.premises, d.premise_count);
  }
};

// The plan's wanted rows as they are stored; a derivation whose rule has no row is left out.
NewDerivations new_derivations(const InferencePlan& plan, const RuleIds& rules, const ReasoningFacts& facts) {
  // The rule rows by relation and kind, looked up without the kind's text made for every derivation.
  using RuleKey = std::pair<std::int64_t, RuleKind>;
  std::vector<std::pair<RuleKey, std::int64_t>> by_kind;
  for (const auto& [key, id] : rules)
    for (const auto kind : {RuleKind::transitive, RuleKind::symmetric, RuleKind::inverse, RuleKind::sub_property})
      if (key.second == kivo::graph::rule_kind_text(kind)) by_kind.push_back({{key.first, kind}, id});
  std::ranges::sort(by_kind);
  NewDerivations out;
  out.rows.reserve(plan.wanted.size());
  for (const auto& [identity, index] : plan.wanted) {
    const auto& d = plan.saturation.derived[index];
    const RuleKey key{d.via, d.rule};
    const auto rule = std::ranges::lower_bound(by_kind, key, {}, &std::pair<RuleKey, std::int64_t>::first);
    if (rule == by_kind.end() || rule->first != key) {
      log::warn("derivation with no rule row", {{"rule", std::string(kivo::graph::rule_kind_text(d.rule))}});
      continue;
    }
    out.rows.push_back({identity, rule->second, premise_precision_confidence(d.premises, facts.premise_info),
                        out.premises.size(), d.premises.size()});
    out.premises.insert(out.premises.end(), d.premises.begin(), d.premises.end());
  }
  return out;
}

// New derivations with their premises in order. The derived facts go in a multi-row insert of up to
// kRows at a time, their ids given here as the ones SQLite would give (one past the largest); the
// statements are prepared for row counts that are powers of two, once each, and a batch of another
// size is written as a sum of them. The premises go one row a statement: their index's pages lie all
// over the file, and multi-row inserts of them were measured running slower than single rows (with
// the statement journal kept in memory or not needed at all), so that the holds did less each and
// committed more often, writing four times the bytes.
class DerivationWriter {
 public:
  static constexpr std::size_t kRows = 64;

  // The number of derivations stored; one whose identity is stored already is left out with its
  // premises.
  StoreResult<std::int64_t> write(const Connection& db, const NewDerivations& all,
                                  std::span<const NewDerivation> rows) {
    std::int64_t stored = 0;
    while (!rows.empty()) {
      const auto n = std::min(rows.size(), kRows);
      stored += KIVO_TRY(write_batch(db, all, rows.first(n)));
      rows = rows.subspan(n);
    }
    return stored;
  }

 private:
  static constexpr std::string_view kInsertDerived =
      "INSERT OR IGNORE INTO derived_facts (id, subject_id, predicate_id, object_id, rule_id, valid_from, "
      "valid_from_precision, valid_to, valid_to_precision, confidence) VALUES ";
  static constexpr std::string_view kDerivedRow =
      "(?, ?, ?, ?, ?, date(?, 'unixepoch'), ?, date(?, 'unixepoch'), ?, ?)";
  static constexpr std::size_t kDerivedParams = 10;
  static constexpr std::string_view kInsertPremise =
      "INSERT INTO fact_derivations (derived_fact_id, premise_fact_id, seq) VALUES (?1, ?2, ?3)";

  static StoreResult<void> run(Statement& st, std::span<const Param> params) {
    sqlite3_reset(st.raw());
    KIVO_TRY(st.bind_all(params));
    while (KIVO_TRY(st.step())) {
    }
    return {};
  }
  // The insert of `rows` derived facts (a power of two up to kRows).
  StoreResult<Statement*> derived_insert(const Connection& db, std::size_t rows) {
    auto& kept = derived_[static_cast<std::size_t>(std::countr_zero(rows))];
    if (!kept) {
      std::string sql(kInsertDerived);
      for (std::size_t i = 0; i < rows; ++i) {
        if (i > 0) sql += ", ";
        sql += kDerivedRow;
      }
      kept = KIVO_TRY(db.prepare(sql));
    }
    return &*kept;
  }

  StoreResult<std::int64_t> write_batch(const Connection& db, const NewDerivations& all,
                                        std::span<const NewDerivation> rows) {
    const auto first_id = KIVO_TRY(db.query_int("SELECT coalesce(max(id), 0) + 1 FROM derived_facts"));
    params_.clear();
    for (const auto& row : rows) {
      const auto& [subject, predicate, object, from, to] = row.identity;
      std::optional<std::string_view> from_precision, to_precision;
      if (from) from_precision = stored_precision(row.summary.from_precision);
      if (to) to_precision = stored_precision(row.summary.to_precision);
      const std::int64_t id = first_id + static_cast<std::int64_t>(params_.size() / kDerivedParams);
      params_.insert(params_.end(), {id, subject, predicate, object, row.rule, from, from_precision, to, to_precision,
                                     static_cast<double>(row.summary.confidence)});
    }
    std::int64_t stored = 0;
    for (std::span<const Param> left = params_; !left.empty();) {
      const auto n = std::bit_floor(left.size() / kDerivedParams);
      KIVO_TRY(run(*KIVO_TRY(derived_insert(db, n)), left.first(n * kDerivedParams)));
      stored += db.changes();
      left = left.subspan(n * kDerivedParams);
    }
    // A row whose identity was stored already was ignored: its id is not in the table.
    std::unordered_set<std::int64_t> present;
    const bool every = stored == static_cast<std::int64_t>(rows.size());
    if (!every) {
      const auto ids =
          KIVO_TRY(db.query_list<std::int64_t>("SELECT id FROM derived_facts WHERE id >= ?1 AND id < ?2",
                                               {first_id, first_id + static_cast<std::int64_t>(rows.size())},
                                               [](const Statement& s) { return s.get_int(0); }));
      present.insert(ids.begin(), ids.end());
    }
    if (!premise_) premise_ = KIVO_TRY(db.prepare(kInsertPremise));
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const std::int64_t id = first_id + static_cast<std::int64_t>(k);
      if (!every && !present.contains(id)) continue;
      const auto premises = all.premises_of(rows[k]);
      for (std::size_t i = 0; i < premises.size(); ++i) {
        const std::array<Param, 3> link{id, premises[i], static_cast<std::int64_t>(i)};
        KIVO_TRY(run(*premise_, link));
      }
    }
    return stored;
  }

  std::array<std::optional<Statement>, std::countr_zero(kRows) + 1> derived_;  // by log2 of their rows
  std::optional<Statement> premise_;
  std::vector<Param> params_;
};

// The premises among `ids` that are live now and read as they were read for the run.
StoreResult<std::unordered_set<std::int64_t>> unchanged_premises(const Connection& db, const ReasoningFacts& facts,
                                                                 const std::vector<std::int64_t>& ids) {
  std::unordered_set<std::int64_t> out;
  auto st = KIVO_TRY(db.prepare(std::string(kReasoningFactsSelect) + " AND id IN (SELECT value FROM json_each(?1))"));
  const auto json = ids_to_json(ids);
  const std::array<Param, 1> list{json};
  KIVO_TRY(st.bind_all(list));
  while (KIVO_TRY(st.step())) {
    const auto now = KIVO_TRY(read_reasoning_fact(st)).fact;
    const auto it = std::ranges::lower_bound(facts.facts, now.id, {}, &kivo::graph::ReasoningFact::id);
    if (it == facts.facts.end() || it->id != now.id) continue;
    if (it->subject == now.subject && it->predicate == now.predicate && it->object == now.object &&
        it->validity.from == now.validity.from && it->validity.to == now.validity.to)
      out.insert(now.id);
  }
  return out;
}

// The rows of `batch` whose premises are all unchanged since the facts were read (see
// unchanged_premises): a write by someone else in between may have changed a premise.
StoreResult<std::vector<NewDerivation>> rows_with_unchanged_premises(const Connection& db, const ReasoningFacts& facts,
                                                                     const NewDerivations& rows,
                                                                     std::span<const NewDerivation> batch) {
  std::vector<std::int64_t> premises;
  for (const auto& row : batch)
    for (const auto id : rows.premises_of(row)) premises.push_back(id);
  const auto unchanged = KIVO_TRY(unchanged_premises(db, facts, premises));
  std::vector<NewDerivation> kept;
  for (const auto& row : batch)
    if (std::ranges::all_of(rows.premises_of(row), [&](std::int64_t id) { return unchanged.contains(id); }))
      kept.push_back(row);
  return kept;
}

// One sliced inference run at a time in this process: two at once would diff against each other's
// half-written rows.
std::mutex& sliced_inference_turn() {
  static std::mutex turn;  // orders the runs; guards no value
  return turn;
}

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
  ReasoningFacts out;
  auto st = KIVO_TRY(db.prepare(std::string(kReasoningFactsSelect) + " ORDER BY id"));
  while (KIVO_TRY(st.step())) add_reasoning_fact(out, KIVO_TRY(read_reasoning_fact(st)));
  return out;
}

namespace {

StoreResult<ReadFacts> read_reasoning_facts(detail::Holds& holds, std::size_t expected) {
  ReadFacts out;
  out.facts.facts.reserve(expected);
  out.info.reserve(expected);
  KIVO_TRY(detail::read_pages(holds, std::string(kReasoningFactsSelect) + " AND id > ?1 ORDER BY id LIMIT ?2",
                              [&](const Statement& s) -> StoreResult<void> {
                                auto r = KIVO_TRY(read_reasoning_fact(s));
                                out.facts.facts.push_back(r.fact);
                                out.info.push_back(r.info);
                                return {};
                              }));
  return out;
}

}  // namespace

StoreResult<ReasoningFacts> detail::load_reasoning_facts(Holds& holds, std::size_t expected) {
  auto read = KIVO_TRY(read_reasoning_facts(holds, expected));
  index_validity(read.facts);
  index_premise_info(read.facts, read.info);
  return std::move(read.facts);
}

StoreResult<ReasoningFacts> load_reasoning_facts(const StoreHandle& store, const HoldSlicing& slicing) {
  detail::Holds holds(store, slicing);
  return detail::load_reasoning_facts(holds);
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
  const auto accepted = KIVO_TRY(load_accepted_contradictions(db));
  auto plan = plan_inference(facts, axioms, rules, accepted);
  KIVO_TRY(add_capped_labels(db, plan));
  auto& report = plan.report;
  auto& wanted = plan.wanted;

  KIVO_TRY(detail::in_transaction(db, [&]() -> StoreResult<void> {
    auto live_query = KIVO_TRY(db.prepare(
        "SELECT id, subject_id, predicate_id, object_id, unixepoch(valid_from), unixepoch(valid_to) FROM derived_facts "
        "WHERE invalidated_at IS NULL"));
    auto live = KIVO_TRY(live_derived_rows(live_query));
    order_by_identity(live);
    const auto stale = retire_unmatched(live, wanted);
    report.invalidated = KIVO_TRY(db.execute(
        "UPDATE derived_facts SET invalidated_at = datetime('now') WHERE id IN (SELECT value FROM json_each(?1))",
        {ids_to_json(stale)}));
    // Identities in order: subject, predicate, object, then start and end with absent first.
    const auto rows = new_derivations(plan, rules, facts);
    DerivationWriter writer;
    report.inserted += KIVO_TRY(writer.write(db, rows, rows.rows));
    return {};
  }));
  return report;
}

namespace {

// What a sliced run frees on a thread of its own (see run_inference): what the reasoning made, and
// what the run read.
struct Reasoned {
  kivo::graph::Saturation saturation;
  kivo::graph::DerivationCheck check;
};
struct Read {
  kivo::graph::ValidityMap validity;
  std::unordered_map<std::int64_t, PremiseInfo> premise_info;
  std::vector<LiveRow> live;
};

// A sliced run's insert statements, kept across its holds: a statement of the store's connection is
// finalized only under the store's lock (in the last hold, or here when a hold failed).
struct KeptWriter {
  const StoreHandle& store;
  std::optional<DerivationWriter> writer;
  ~KeptWriter() {
    if (!writer) return;
    const auto db = store.lock();
    writer.reset();
  }
};

}  // namespace

StoreResult<InferenceReport> run_inference(const StoreHandle& store, const HoldSlicing& slicing) {
  std::lock_guard turn(sliced_inference_turn());
  // What the writes no longer need once the rows they store are made, the run's hundreds of thousands
  // of small blocks (tens of milliseconds to free), is freed on threads of their own, joined after
  // the log's copy at the run's end: what the reasoning thread made while the writes run, what this
  // thread read once they are done and the log is being copied (only when something was written:
  // with nothing to copy it is freed here, beside the other). Blocks of this thread's heap freed
  // elsewhere while its holds ran made their statements several times slower.
  std::optional<std::jthread> freers[2];
  // Where no thread starts they are freed here, as the lambda goes.
  const auto free_elsewhere = [](auto owned, std::optional<std::jthread>& freer) {
    if (auto t = kivo::spawn("kivo-graph-freer", [owned = std::move(owned)]() mutable { owned.reset(); }))
      freer = std::move(*t);
  };
  // Its write holds change the same index pages again and again: the log is copied back in large
  // copies while it runs and once at its end.
  LongStoreJob marked(store);
  detail::Holds holds(store, slicing);
  kivo::graph::AxiomMap axioms;
  RuleIds rules;
  std::set<AcceptedContradiction> accepted;
  // The kept counts of live facts with an object (at least as many as the facts read for reasoning)
  // and of live derived facts.
  std::size_t expected = 0, expected_derived = 0;
  KIVO_TRY(holds.read([&](const Connection& db, auto) -> StoreResult<void> {
    axioms = KIVO_TRY(load_relation_axioms(db));
    rules = KIVO_TRY(detail::in_transaction(db, [&] { return compile_rules(db, axioms); }));
    accepted = KIVO_TRY(load_accepted_contradictions(db));
    using Counts = std::pair<std::int64_t, std::int64_t>;
    const auto counts = KIVO_TRY(db.query_optional<Counts>(
        "SELECT edge_facts, derived FROM graph_counts WHERE id = 1", {}, [](const Statement& s) -> StoreResult<Counts> {
          return Counts{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1))};
        }));
    // Only room made ahead: a count that is off costs a regrowth, never a result.
    const auto room = [](std::int64_t n) { return static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, 1 << 24)); };
    expected = room(counts ? counts->first : 0);
    expected_derived = room(counts ? counts->second : 0);
    return {};
  }));
  auto read_facts = KIVO_TRY(read_reasoning_facts(holds, expected));
  auto& facts = read_facts.facts;

  // The reasoning holds nothing: it runs on a thread of its own while this one reads the stored
  // derivations it is diffed against, in holds of their own, and once the saturation is there, puts
  // its candidate rows in order while the reasoning checks it (all here in turn when no thread starts).
  InferencePlan plan;
  std::vector<LiveRow> live;
  kivo::graph::DerivationCheck check;
  {
    // What the reasoning throws is thrown here, as when it ran on this thread: a run never goes on to
    // diff against a plan it did not finish.
    std::exception_ptr thrown;
    std::promise<bool> saturated;  // false when the saturation threw
    auto saturation_done = saturated.get_future();
    std::promise<void> indexed;  // see index_read_facts
    auto validity_done = indexed.get_future();
    const auto reason = [&] {
      bool told = false;
      try {
        plan.saturation = kivo::graph::saturate_facts(facts.facts, axioms);
        saturated.set_value(told = true);
        validity_done.get();
        check = kivo::graph::derive_facts(plan.saturation, facts.facts, axioms, facts.validity);
      } catch (...) {
        thrown = std::current_exception();
        if (!told) saturated.set_value(false);
      }
    };
    auto reasoner = kivo::spawn("kivo-graph-reasoner", reason);
    index_read_facts(read_facts, indexed);
    if (!reasoner) reason();
    live.reserve(expected_derived);
    const auto read = detail::read_pages(
        holds,
        "SELECT id, subject_id, predicate_id, object_id, unixepoch(valid_from), unixepoch(valid_to) FROM "
        "derived_facts WHERE invalidated_at IS NULL AND id > ?1 ORDER BY id LIMIT ?2",
        [&](const Statement& s) -> StoreResult<void> {
          live.emplace_back(KIVO_TRY(s.get_int(0)),
                            DerivationKey{KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_int(2)), KIVO_TRY(s.get_int(3)),
                                          KIVO_TRY(s.get_opt_int(4)), KIVO_TRY(s.get_opt_int(5))});
          return {};
        });
    // Put in the order the diff walks while the reasoning still runs.
    if (read) order_by_identity(live);
    std::vector<WantedRow> candidates;
    if (read && saturation_done.get()) candidates = candidate_rows(plan.saturation, facts);
    if (reasoner) reasoner->join();
    if (thrown) std::rethrow_exception(thrown);
    KIVO_TRY(read);
    finish_plan(plan, check, std::move(candidates), facts, rules, accepted);
  }
  auto& report = plan.report;
  KIVO_TRY(holds.read([&](const Connection& db, auto) { return add_capped_labels(db, plan); }));
  const auto stale = retire_unmatched(live, plan.wanted);
  const auto rows = new_derivations(plan, rules, facts);
  const auto& wanted = rows.rows;
  free_elsewhere(std::make_shared<Reasoned>(Reasoned{std::move(plan.saturation), std::move(check)}), freers[0]);
  auto was_read =
      std::make_shared<Read>(Read{std::move(facts.validity), std::move(facts.premise_info), std::move(live)});

  // The inserts are prepared in the holds that first need them and kept for the run.
  KeptWriter kept{store, std::nullopt};

  // Stale rows first, then the new derivations in identity order, at most `rows` at a time and fewer
  // after a batch that took much of a hold's budget; each kind sized on its own (an invalidation and a
  // derivation with its premises cost differently), from a small first batch up. A hold leaves room
  // for its commit.
  constexpr std::int64_t kFirstBatch = 64;
  detail::AdaptiveRows stale_rows(holds.rows(), slicing.budget, kFirstBatch);
  detail::AdaptiveRows new_rows(holds.rows(), slicing.budget, kFirstBatch);
  std::size_t next_stale = 0, next_wanted = 0;
  while (next_stale < stale.size() || next_wanted < wanted.size()) {
    KIVO_TRY(holds.write([&](const Connection& db, auto since) -> StoreResult<void> {
      auto& writer = kept.writer;
      do {
        const auto t0 = detail::Holds::Steady::now();
        if (next_stale < stale.size()) {
          const auto end = std::min(stale.size(), next_stale + static_cast<std::size_t>(stale_rows()));
          const std::vector<std::int64_t> ids(stale.begin() + static_cast<std::ptrdiff_t>(next_stale),
                                              stale.begin() + static_cast<std::ptrdiff_t>(end));
          report.invalidated += KIVO_TRY(
              db.execute("UPDATE derived_facts SET invalidated_at = datetime('now') WHERE invalidated_at IS NULL AND "
                         "id IN (SELECT value FROM json_each(?1))",
                         {ids_to_json(ids)}));
          next_stale = end;
          stale_rows.took(detail::Holds::Steady::now() - t0, static_cast<std::int64_t>(ids.size()));
          continue;
        }
        if (!writer) writer.emplace();
        const auto end = std::min(wanted.size(), next_wanted + static_cast<std::size_t>(new_rows()));
        // Only a write by someone else since the facts were read can have changed a premise: until
        // then the premises are not read again.
        auto batch = std::span<const NewDerivation>(wanted).subspan(next_wanted, end - next_wanted);
        std::vector<NewDerivation> kept_rows;
        if (holds.disturbed()) {
          kept_rows = KIVO_TRY(rows_with_unchanged_premises(db, facts, rows, batch));
          batch = kept_rows;
        }
        report.inserted += KIVO_TRY(writer->write(db, rows, batch));
        new_rows.took(detail::Holds::Steady::now() - t0, static_cast<std::int64_t>(end - next_wanted));
        next_wanted = end;
      } while ((next_stale < stale.size() || next_wanted < wanted.size()) && !holds.over_with_commit(since));
      if (next_stale == stale.size() && next_wanted == wanted.size()) writer.reset();  // the last hold
      return {};
    }));
  }
  if (!stale.empty() || !wanted.empty()) free_elsewhere(std::move(was_read), freers[1]);
  return report;
}

}  // namespace kivo::store::graph
