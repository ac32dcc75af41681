/*
 * Keeps candidate facts in `pending_facts` until someone decides on them. `add_pending_fact`
 * stores a candidate only when no live fact, waiting candidate or earlier rejection already covers
 * it. The readers share one select and one row reader, and the confirm and reject paths load their
 * candidate through them too. Confirming turns the row into a fact with evidence, rejecting leaves
 * its ids in `rejected_facts` for later adds to check; both delete the candidate and write an
 * audit event in the same transaction.
 */
#include "kivo/store/graph/pending.hpp"

#include <array>
#include <cmath>

#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/facts.hpp"

#include "graph/stored_json.hpp"
#include "graph/tx.hpp"

namespace kivo::store::graph {

namespace {

using kivo::graph::DatePrecision;

// Ends before any WHERE or ORDER BY, so that each reader appends its own. Predicate and object are
// left joins because either may be null; subject and chunk are inner joins, so a candidate lacking
// one of those rows is not returned. `read_pending` finds the columns by name, so the aliases must
// stay in step with it.
constexpr std::string_view kSelect =
    "SELECT p.id, p.subject_id, s.canonical_name AS subject_name, p.predicate_id, r.label AS predicate_label, "
    "p.proposed_predicate, p.object_id, o.canonical_name AS object_name, p.object_value, p.valid_from, "
    "p.valid_from_precision, p.valid_to, p.valid_to_precision, p.confidence, p.chunk_id, coalesce(p.quote, "
    "substr(c.text, 1, 120)) AS quote, p.created_at FROM pending_facts p JOIN entities s ON s.id = p.subject_id LEFT "
    "JOIN relation_types r ON r.id = p.predicate_id LEFT JOIN entities o ON o.id = p.object_id JOIN graph_chunks c ON "
    "c.id = p.chunk_id";

StoreError no_object() {
  return StoreError::invalid("A fact needs an object entity or a value", "pending_fact_has_no_object");
}

StoreResult<PendingFact> read_pending(const Statement& s) {
  PendingFact p;
  p.id = KIVO_TRY(s.get_int("id"));
  p.subject_id = KIVO_TRY(s.get_int("subject_id"));
  p.subject_name = KIVO_TRY(s.get_text("subject_name"));
  p.predicate_id = KIVO_TRY(s.get_opt_int("predicate_id"));
  p.predicate_label = KIVO_TRY(s.get_opt_text("predicate_label"));
  p.proposed_predicate = KIVO_TRY(s.get_opt_text("proposed_predicate"));
  p.object_id = KIVO_TRY(s.get_opt_int("object_id"));
  p.object_name = KIVO_TRY(s.get_opt_text("object_name"));
  // Text that does not parse leaves the value empty instead of failing the whole list; without an
  // object entity such a candidate cannot be confirmed.
  if (const auto v = KIVO_TRY(s.get_opt_text("object_value"))) {
    auto parsed = parse_stored_json(*v);
    if (!parsed.is_discarded()) p.object_value = std::move(parsed);
  }
  p.valid_from = KIVO_TRY(s.get_opt_text("valid_from"));
  p.valid_from_precision = KIVO_TRY(s.get_opt_text("valid_from_precision"));
  p.valid_to = KIVO_TRY(s.get_opt_text("valid_to"));
  p.valid_to_precision = KIVO_TRY(s.get_opt_text("valid_to_precision"));
  p.confidence = static_cast<float>(KIVO_TRY(s.get_double("confidence")));
  p.chunk_id = KIVO_TRY(s.get_int("chunk_id"));
  p.quote = KIVO_TRY(s.get_text("quote"));
  p.created_at = KIVO_TRY(s.get_text("created_at"));
  return p;
}

// An empty optional equals none of the words and so gives no precision. "unknown" is accepted only
// where the caller allows it, which is for the end date: there it stays distinct from a missing
// precision, while for a start date it is dropped.
std::optional<DatePrecision> precision_of(const std::optional<std::string>& text, bool allow_unknown) {
  if (text == "year") return DatePrecision::year;
  if (text == "month") return DatePrecision::month;
  if (text == "day") return DatePrecision::day;
  if (allow_unknown && text == "unknown") return DatePrecision::unknown;
  return std::nullopt;
}

std::optional<std::string_view> precision_word(const std::optional<DatePrecision>& p) {
  if (!p) return std::nullopt;
  return kivo::graph::date_precision_text(*p);
}

nlohmann::json opt(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

}  // namespace

// Checks run from live facts to waiting candidates to rejections, and the first match decides the
// outcome. Dates, confidence and quote are not compared: a statement known with one validity
// counts as known with any other.
StoreResult<AddPendingOutcome> add_pending_fact(const Connection& db, const NewPendingFact& f) {
  if (!f.object_id && !f.object_value) return std::unexpected(no_object());
  std::optional<std::string> value_text;
  if (f.object_value) value_text = fact_value_text(*f.object_value);
  // IS, unlike =, matches null with null: subject 5, no predicate, object 9 and no value finds a
  // stored row of the same shape. Values are compared as text, so they must go through
  // `fact_value_text` here as they do for the insert. Invalidated facts do not count, so a
  // retracted statement can be proposed again.
  if (KIVO_TRY(db.query_int("SELECT EXISTS (SELECT 1 FROM facts WHERE subject_id = ?1 AND predicate_id IS ?2 AND "
                            "object_id IS ?3 AND object_value IS ?4 AND invalidated_at IS NULL)",
                            {f.subject_id, f.predicate_id, f.object_id, value_text})))
    return AddPendingOutcome{PendingAlreadyKnown{}};
  if (KIVO_TRY(db.query_int("SELECT EXISTS (SELECT 1 FROM pending_facts WHERE subject_id = ?1 AND predicate_id IS ?2 "
                            "AND object_id IS ?3 AND object_value IS ?4)",
                            {f.subject_id, f.predicate_id, f.object_id, value_text})))
    return AddPendingOutcome{PendingAlreadyKnown{}};
  // Rejections are matched by object entity, so a candidate with only a value skips this check.
  if (f.object_id && KIVO_TRY(db.query_int("SELECT EXISTS (SELECT 1 FROM rejected_facts WHERE subject_id = ?1 AND "
                                           "predicate_id IS ?2 AND object_id = ?3)",
                                           {f.subject_id, f.predicate_id, *f.object_id})))
    return AddPendingOutcome{PendingRejectedBefore{}};
  // The order here is that of the numbered placeholders in the insert below, ?1 to ?12; a new
  // column has to be added in both places.
  const std::array<Param, 12> params{f.subject_id,
                                     Param(f.predicate_id),
                                     Param(f.object_id),
                                     Param(value_text),
                                     Param(f.proposed_predicate),
                                     Param(f.valid_from),
                                     Param(precision_word(f.valid_from_precision)),
                                     Param(f.valid_to),
                                     Param(precision_word(f.valid_to_precision)),
                                     static_cast<double>(f.confidence),
                                     Param(f.quote),
                                     f.chunk_id};
  // SQLite's substr counts characters of text, not bytes, so the cut at 120 does not split a
  // multibyte character. A null quote stays null, and `kSelect` then shows the start of the
  // chunk's text instead.
  KIVO_TRY(db.execute(
      "INSERT INTO pending_facts (subject_id, predicate_id, object_id, object_value, proposed_predicate, valid_from, "
      "valid_from_precision, valid_to, valid_to_precision, confidence, quote, chunk_id) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, ?9, ?10, substr(?11, 1, 120), ?12)",
      std::span<const Param>(params)));
  return AddPendingOutcome{PendingAdded{db.last_insert_rowid()}};
}

// A missing id is an error, not an empty result. Confirm and reject rely on this: a second
// decision on the same candidate stops here, before anything is written.
StoreResult<PendingFact> get_pending_fact(const Connection& db, std::int64_t id) {
  auto row =
      KIVO_TRY(db.query_optional<PendingFact>(std::string(kSelect).append(" WHERE p.id = ?1"), {id}, read_pending));
  if (!row) return std::unexpected(StoreError::not_found("pending_fact"));
  return std::move(*row);
}

// The id breaks ties between candidates created at the same time, which keeps the order of pages
// definite. With limit 20 and offset 40 the page holds the 41st to 60th newest, while `total`
// counts the whole table.
StoreResult<PendingPage> list_pending_facts(const Connection& db, std::int64_t limit, std::int64_t offset) {
  PendingPage page;
  page.facts = KIVO_TRY(db.query_list<PendingFact>(
      std::string(kSelect).append(" ORDER BY p.created_at DESC, p.id DESC LIMIT ?1 OFFSET ?2"), {limit, offset},
      read_pending));
  page.total = KIVO_TRY(db.query_int("SELECT count(*) FROM pending_facts"));
  return page;
}

StoreResult<std::vector<PendingFact>> list_pending_facts_by_chunk(const Connection& db, std::int64_t chunk_id) {
  return db.query_list<PendingFact>(std::string(kSelect).append(" WHERE p.chunk_id = ?1 ORDER BY p.id"), {chunk_id},
                                    read_pending);
}

// Absent fields appear as null rather than being left out, so every summary has the same keys. A
// confidence that is not finite becomes null as well, since JSON has no number for it.
nlohmann::json pending_fact_summary(const PendingFact& p) {
  return nlohmann::json{
      {"subject", p.subject_name},
      {"predicate", opt(p.predicate_label)},
      {"proposed_predicate", opt(p.proposed_predicate)},
      {"object", opt(p.object_name)},
      {"object_value", p.object_value ? *p.object_value : nlohmann::json()},
      {"valid_from", opt(p.valid_from)},
      {"valid_to", opt(p.valid_to)},
      {"confidence",
       std::isfinite(p.confidence) ? nlohmann::json(static_cast<double>(p.confidence)) : nlohmann::json()},
      {"quote", p.quote},
  };
}

// Storing the fact, its evidence, the conflict check, the delete and the audit event share one
// transaction, so a candidate does not vanish without its fact.
StoreResult<PendingConfirmation> confirm_pending_fact(const Connection& db, std::int64_t id) {
  return detail::in_transaction(db, [&]() -> StoreResult<PendingConfirmation> {
    const auto p = KIVO_TRY(get_pending_fact(db, id));
    FactValidity validity;
    validity.valid_from = p.valid_from;
    validity.valid_from_precision = precision_of(p.valid_from_precision, false);
    validity.valid_to = p.valid_to;
    validity.valid_to_precision = precision_of(p.valid_to_precision, true);
    FactObject object;
    // The entity wins when a row has both an entity and a value.
    if (p.object_id)
      object = *p.object_id;
    else if (p.object_value)
      object = *p.object_value;
    else
      return std::unexpected(no_object());
    // The user vouches for the statement: it is stored as a confirmed fact (as a confirmation in the
    // low-confidence queue leaves one), not with the extraction's doubt, which would put it straight
    // back in that queue. The candidate's own confidence stays in the audit detail.
    constexpr float kConfirmed = 1.0F;
    const auto stored = KIVO_TRY(store_fact(db, p.subject_id, p.predicate_id, object, validity, kConfirmed));
    // Evidence is added even when `store_fact` inserted nothing, so a fact that was there already
    // gains this chunk as a further source.
    KIVO_TRY(add_fact_evidence(db, stored.fact_id, p.chunk_id, p.quote, p.proposed_predicate));
    PendingConfirmation out{stored.fact_id, stored.inserted, 0};
    // Only a newly inserted fact with a predicate is checked; otherwise the reported number of
    // conflicts stays 0.
    if (stored.inserted && p.predicate_id) {
      std::optional<std::string> value_text;
      if (p.object_value) value_text = fact_value_text(*p.object_value);
      const auto check = KIVO_TRY(detect_fact_conflicts(db, stored.fact_id, p.subject_id, *p.predicate_id, p.object_id,
                                                        value_text, validity, kConfirmed));
      out.conflicts = check.conflicts;
    }
    KIVO_TRY(db.execute("DELETE FROM pending_facts WHERE id = ?1", {id}));
    // Built from the copy read at the start, so the row being gone by now does not matter.
    auto detail = pending_fact_summary(p);
    detail["fact_id"] = stored.fact_id;
    KIVO_TRY(log_graph_audit(db, "you", "pending.confirm", "pending_fact", id, detail));
    return out;
  });
}

StoreResult<void> reject_pending_fact(const Connection& db, std::int64_t id) {
  return detail::in_transaction(db, [&]() -> StoreResult<void> {
    const auto p = KIVO_TRY(get_pending_fact(db, id));
    // This row is what makes `add_pending_fact` answer `PendingRejectedBefore` for the same
    // subject, predicate and object entity.
    KIVO_TRY(db.execute("INSERT INTO rejected_facts (subject_id, predicate_id, object_id) VALUES (?1, ?2, ?3)",
                        {p.subject_id, p.predicate_id, p.object_id}));
    KIVO_TRY(db.execute("DELETE FROM pending_facts WHERE id = ?1", {id}));
    KIVO_TRY(log_graph_audit(db, "you", "pending.reject", "pending_fact", id, pending_fact_summary(p)));
    return {};
  });
}

}  // namespace kivo::store::graph
