/*
 * Keeps a ledger of facts in which a correction adds a new version and invalidates the old row
 * instead of overwriting its dates. Storing a fact first looks for live rows that say the same and
 * merges with, closes or replaces one where the dates allow. A separate check then compares it
 * with rival facts under the relation's axioms, closing a version or raising a conflict for a
 * person to settle. Manual decisions run in a transaction with their audit row and retire derived
 * facts that lost support. The lists at the end read facts, evidence and extraction drops for
 * display.
 */
#include "kivo/store/graph/facts.hpp"

#include <array>
#include <cmath>
#include <unordered_map>

#include "kivo/core/log.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/transaction.hpp"

#include "graph/evidence_words.hpp"
#include "graph/premises.hpp"
#include "graph/stored_json.hpp"
#include "graph/tx.hpp"
#include "view_sql.hpp"

namespace kivo::store::graph {

namespace {

using kivo::graph::date_precision_text;

// Confidences are stored and compared after the same widening, so a stored 0.6F and a threshold of
// 0.6F are exactly equal and a strict less-than leaves the fact out.
double widen(float f) { return static_cast<double>(f); }

std::optional<std::string_view> precision_word(const std::optional<DatePrecision>& p) {
  if (!p) return std::nullopt;
  return date_precision_text(*p);
}

// A fact may be known to have ended without a known date: no valid_to with precision unknown
// counts as an end. No date and no precision means still open.
bool has_end(const FactValidity& v) { return v.valid_to.has_value() || v.valid_to_precision == DatePrecision::unknown; }

// Rule 6: both starts absent, or both present and equal as texts.
bool same_start(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// Rule 7: a missing start is the earliest; texts compare byte by byte.
bool start_before(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Two missing starts are not before each other, like two equal ones. Dates of unequal precision
  // compare by prefix, so "2020" comes before "2020-05".
  if (!a) return b.has_value();
  if (!b) return false;
  return *a < *b;
}

// A live row with the same subject, predicate and object as the fact being stored. It is open when
// it has neither an end date nor an end precision.
struct EqualRow {
  std::int64_t id = 0;
  std::optional<std::string> valid_from;
  bool open = false;
};

StoreResult<void> raise_confidence(const Connection& db, std::int64_t id, float confidence) {
  // Hearing a fact again can strengthen it but not weaken it: 0.6 met by 0.9 becomes 0.9, and 0.9
  // met by 0.6 stays.
  KIVO_TRY(db.execute("UPDATE facts SET confidence = max(confidence, ?2) WHERE id = ?1", {id, widen(confidence)}));
  return {};
}

// A new version of a live fact with the given end; the end date may be absent for an end at an unknown
// time. Answers the new id, or none when the fact is not live.
StoreResult<std::optional<std::int64_t>> insert_version_with_end(const Connection& db, std::int64_t fact_id,
                                                                 std::optional<std::string_view> valid_to,
                                                                 std::string_view precision) {
  // The copy is taken from the row while it is still live, so the insert has to come before the
  // invalidation below; the other way round it would select nothing. The new row points back
  // through supersedes.
  const auto n = KIVO_TRY(db.execute(
      "INSERT INTO facts (subject_id, predicate_id, object_id, object_value, valid_from, valid_from_precision, "
      "valid_to, valid_to_precision, confidence, supersedes) SELECT subject_id, predicate_id, object_id, "
      "object_value, valid_from, valid_from_precision, ?2, ?3, confidence, id FROM facts WHERE id = ?1 AND "
      "invalidated_at IS NULL",
      {fact_id, valid_to, precision}));
  if (n == 0) return std::optional<std::int64_t>{};
  // Read at once, because copying the evidence inserts rows of its own and would change the last
  // id.
  const auto new_id = db.last_insert_rowid();
  KIVO_TRY(db.execute("UPDATE facts SET invalidated_at = datetime('now') WHERE id = ?1", {fact_id}));
  KIVO_TRY(copy_fact_evidence(db, fact_id, new_id));
  return std::optional<std::int64_t>(new_id);
}

// An end taken from another fact's start is as precise as that start. A missing or other precision
// falls back to day, so the result is always one that may stand beside an end date. The view
// points into the argument, which must outlive it; callers copy it straight away.
std::string_view end_precision_of_start(const std::optional<std::string>& p) {
  if (p == "year" || p == "month" || p == "day") return *p;
  return "day";
}

// Needs a row under the alias fe with source_kind and source_id. Any kind but note and dictation
// is looked up in meetings, which covers meeting_notes. A blank title gives null, and a dictation
// shows its first 40 characters.
constexpr std::string_view kTitleExpr =
    "CASE fe.source_kind WHEN 'note' THEN (SELECT nullif(trim(n.title), '') FROM notes n WHERE n.id = fe.source_id) "
    "WHEN 'dictation' THEN (SELECT substr(h.text, 1, 40) FROM history h WHERE h.id = fe.source_id) ELSE (SELECT "
    "nullif(trim(m.title), '') FROM meetings m WHERE m.id = fe.source_id) END";

// Does not restrict itself to live facts; the clause added by the caller must do that. The column
// names are what read_fact_list_row looks up, so the two change together, as does
// kFactQueueRowsSelect below.
constexpr std::string_view kFactListSelect =
    "SELECT f.id, s.canonical_name AS subject_name, coalesce(r.label, " KIVO_SURFACE_PREDICATE_OF(
        "f.id") ") AS predicate_label, "
    "CAST(coalesce(o.canonical_name, json_extract(f.object_value, '$.summary'), json_extract(f.object_value, "
    "'$.value'), f.object_value) AS TEXT) AS object_name, f.valid_from, f.valid_to, f.confidence, (SELECT count(*) "
    "FROM fact_evidence fe WHERE fe.fact_id = f.id) AS evidence_count, (SELECT fe.quote FROM fact_evidence fe WHERE "
    "fe.fact_id = f.id AND fe.quote IS NOT NULL ORDER BY fe.source_version DESC LIMIT 1) AS quote FROM facts f JOIN "
    "entities s ON s.id = f.subject_id LEFT JOIN relation_types r ON r.id = "
    "f.predicate_id LEFT JOIN entities o ON o.id = f.object_id";

// A queue's rows as their facts give them: what their evidence says (the count, the latest quote and,
// for a fact without a relation, the word) is filled in by queue_rows_with_evidence. Each queue walks
// its index from `f` (pinned as the outer loop) and joins the subject, which keeps facts whose subject
// exists; the relation and the object are read in the columns, so only for the rows of the page, not
// for the rows its offset skips.
constexpr std::string_view kFactQueueRowsSelect =
    "SELECT f.id, s.canonical_name AS subject_name, (SELECT r.label FROM relation_types r WHERE r.id = "
    "f.predicate_id) AS predicate_label, CAST(coalesce((SELECT o.canonical_name FROM entities o WHERE o.id = "
    "f.object_id), json_extract(f.object_value, '$.summary'), json_extract(f.object_value, '$.value'), "
    "f.object_value) AS TEXT) AS object_name, f.valid_from, f.valid_to, f.confidence, 0 AS evidence_count, NULL AS "
    "quote FROM facts f ";

// The page's evidence read once, as the one-statement form's subqueries read it fact by fact: every row
// counted; the quote of the latest source version, the first chunk among rows of one version; the word
// of the facts without a relation. Three lookups a row, one of them sorting, cost more than the page.
StoreResult<std::vector<FactListRow>> queue_rows_with_evidence(const Connection& db, std::vector<FactListRow> rows) {
  if (rows.empty()) return rows;
  // What the evidence says about one fact so far: how many rows, and the best quote with the
  // version and chunk it came from, kept for comparing with the next.
  struct Said {
    std::int64_t count = 0, quote_version = 0, quote_chunk = 0;
    std::optional<std::string> quote;
  };
  std::vector<std::int64_t> ids, untyped;
  for (const auto& r : rows) {
    ids.push_back(r.id);
    // Facts with a relation already have their label, so the word lookup is spared for them.
    if (!r.predicate_label) untyped.push_back(r.id);
  }
  std::unordered_map<std::int64_t, Said> said;
  KIVO_TRY(db.query_list<int>(
      "SELECT fact_id, chunk_id, source_version, quote FROM fact_evidence WHERE fact_id IN (SELECT value FROM "
      "json_each(?1))",
      {ids_to_json(ids)}, [&](const Statement& s) -> StoreResult<int> {
        auto& fact = said[KIVO_TRY(s.get_int(0))];
        ++fact.count;
        auto quote = KIVO_TRY(s.get_opt_text(3));
        // Evidence without a quote has been counted above but does not compete for the quote.
        if (!quote) return 0;
        const auto chunk = KIVO_TRY(s.get_int(1));
        const auto version = KIVO_TRY(s.get_int(2));
        // The rows arrive in no set order, so the winner is chosen here. With quotes from version
        // 2 chunk 4, version 3 chunk 12 and version 3 chunk 10, the last is kept: the newest
        // version first, then the lowest chunk.
        if (!fact.quote || version > fact.quote_version ||
            (version == fact.quote_version && chunk < fact.quote_chunk)) {
          fact.quote = std::move(quote);
          fact.quote_version = version;
          fact.quote_chunk = chunk;
        }
        return 0;
      }));
  auto words = KIVO_TRY(detail::proposed_words(db, untyped));
  // A fact with no evidence is absent from the map and keeps the count of 0 and the null quote
  // from the page query.
  for (auto& r : rows) {
    if (const auto it = said.find(r.id); it != said.end()) {
      r.evidence_count = it->second.count;
      r.quote = std::move(it->second.quote);
    }
    if (!r.predicate_label)
      if (const auto it = words.find(r.id); it != words.end()) r.predicate_label = std::move(it->second);
  }
  return rows;
}

// A queue's page: its rows by `index_where_and_order` (from the index clause on) and their evidence, read
// in one snapshot.
StoreResult<std::vector<FactListRow>> queue_page(const Connection& db, std::string_view index_where_and_order,
                                                 Params params) {
  // Without one snapshot, a write between the queries could give a page whose counts and quotes
  // belong to a later state than its facts.
  return in_read_snapshot(db, [&]() -> StoreResult<std::vector<FactListRow>> {
    return queue_rows_with_evidence(
        db, KIVO_TRY(db.query_list<FactListRow>(std::string(kFactQueueRowsSelect).append(index_where_and_order), params,
                                                read_fact_list_row)));
  });
}

}  // namespace

// This text is how value objects are compared when a fact is stored. The JSON library keeps object
// keys sorted, so {"b":1,"a":2} and {"a":2,"b":1} give the same text, while 2 and 2.0 remain
// different.
std::string fact_value_text(const nlohmann::json& value) { return value.dump(); }

// ---- the ledger ----

StoreResult<StoreFactOutcome> store_fact(const Connection& db, std::int64_t subject_id,
                                         std::optional<std::int64_t> predicate_id, const FactObject& object,
                                         const FactValidity& validity, float confidence) {
  // The ledger's checks refuse an end date without a year, month or day; refused here before anything is
  // written (a pending row can carry such an end, and the same-start branch would close a row with it).
  if (validity.valid_to && (!validity.valid_to_precision || *validity.valid_to_precision == DatePrecision::unknown))
    return std::unexpected(StoreError::invalid("an end date needs a year, month or day", "bad_precision"));
  // The object is either an entity id or a JSON value; a null pointer here means a value, and the
  // lookup and the insert below both branch on it.
  const auto* entity = std::get_if<std::int64_t>(&object);
  std::optional<std::string> value_text;
  if (!entity) value_text = fact_value_text(std::get<nlohmann::json>(object));

  const RowReader<EqualRow> read = [](const Statement& s) -> StoreResult<EqualRow> {
    EqualRow r;
    r.id = KIVO_TRY(s.get_int(0));
    r.valid_from = KIVO_TRY(s.get_opt_text(1));
    const auto to = KIVO_TRY(s.get_opt_text(2));
    const auto to_precision = KIVO_TRY(s.get_opt_text(3));
    r.open = !to && !to_precision;
    return r;
  };
  // IS lets facts without a predicate match each other, which = would not do for null. Rows come
  // oldest id first, and that decides which one is met first below.
  const auto rows =
      entity ? KIVO_TRY(db.query_list<EqualRow>(
                   "SELECT id, valid_from, valid_to, valid_to_precision FROM facts WHERE subject_id = ?1 AND "
                   "predicate_id IS ?2 AND object_id = ?3 AND invalidated_at IS NULL ORDER BY id",
                   {subject_id, predicate_id, *entity}, read))
             : KIVO_TRY(db.query_list<EqualRow>(
                   "SELECT id, valid_from, valid_to, valid_to_precision FROM facts WHERE subject_id = ?1 AND "
                   "predicate_id IS ?2 AND object_value = ?3 AND object_id IS NULL AND invalidated_at IS NULL ORDER "
                   "BY id",
                   {subject_id, predicate_id, *value_text}, read));

  // Same start: the ledger holds the fact already.
  for (const auto& r : rows) {
    if (!same_start(r.valid_from, validity.valid_from)) continue;
    // Done before a possible closing, since the new version copies the confidence from this row
    // and would otherwise miss the raise.
    KIVO_TRY(raise_confidence(db, r.id, confidence));
    // An end is added to an open row but does not change a row that already has one. has_end
    // together with the check at the top guarantees that the end precision is set, so reading it
    // below is valid.
    if (r.open && has_end(validity)) {
      // The text says the fact ended: close the open row rather than drop the end.
      const auto closed = KIVO_TRY(
          insert_version_with_end(db, r.id, validity.valid_to, date_precision_text(*validity.valid_to_precision)));
      // The flag tells the caller that a new row was written; a mere merge returns the existing id
      // with false.
      if (closed) return StoreFactOutcome{*closed, true};
    }
    return StoreFactOutcome{r.id, false};
  }

  // From here no live row has the same start. What follows depends on the dates: a fact with no
  // dates joins an open row, one with a start may replace an undated open row, and one with just
  // an end is inserted as it is.
  const bool has_start = validity.valid_from.has_value();
  std::optional<std::int64_t> replaced;
  if (!has_start && !has_end(validity)) {
    const EqualRow* latest = nullptr;
    // A mention without dates is taken to speak of the latest open row: with open rows from 2019
    // and 2021, the one from 2021 is strengthened and nothing is inserted. On equal starts the
    // higher id wins.
    for (const auto& r : rows)
      if (r.open && (!latest || !start_before(r.valid_from, latest->valid_from))) latest = &r;
    if (latest) {
      KIVO_TRY(raise_confidence(db, latest->id, confidence));
      return StoreFactOutcome{latest->id, false};
    }
  } else if (has_start) {
    // A known start improves on the same fact stored without one, so that open row gives way to
    // the new one.
    for (const auto& r : rows)
      if (r.open && !r.valid_from) {
        replaced = r.id;
        break;
      }
  }

  // One of object_id and object_value is filled and the other null, the shape that the two lookups
  // above rely on.
  const std::array<Param, 9> params{subject_id,
                                    predicate_id,
                                    entity ? Param(*entity) : Param(),
                                    Param(value_text),
                                    Param(validity.valid_from),
                                    Param(precision_word(validity.valid_from_precision)),
                                    Param(validity.valid_to),
                                    Param(precision_word(validity.valid_to_precision)),
                                    widen(confidence)};
  KIVO_TRY(db.execute(
      "INSERT INTO facts (subject_id, predicate_id, object_id, object_value, valid_from, valid_from_precision, "
      "valid_to, valid_to_precision, confidence) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      std::span<const Param>(params)));
  const auto new_id = db.last_insert_rowid();
  // The dated row takes over the undated one's evidence, so sources that never gave a date still
  // support the fact. The old row stays in the table, invalidated and linked through supersedes.
  // No transaction is opened here; a caller who needs these writes to stand or fall together must
  // hold one.
  if (replaced) {
    KIVO_TRY(db.execute("UPDATE facts SET invalidated_at = datetime('now') WHERE id = ?1", {*replaced}));
    KIVO_TRY(db.execute("UPDATE facts SET supersedes = ?2 WHERE id = ?1", {new_id, *replaced}));
    KIVO_TRY(copy_fact_evidence(db, *replaced, new_id));
  }
  return StoreFactOutcome{new_id, true};
}

StoreResult<void> add_fact_evidence(const Connection& db, std::int64_t fact_id, std::int64_t chunk_id,
                                    std::optional<std::string_view> quote,
                                    std::optional<std::string_view> proposed_predicate) {
  // The source columns are copied from the chunk, so an unknown chunk selects no row and is
  // reported below as not found. Citing the same chunk again keeps the first quote and fills in
  // the proposed word if it was empty; that update still counts as a change, so a repeat is not
  // mistaken for a missing chunk.
  const auto n = KIVO_TRY(db.execute(
      "INSERT INTO fact_evidence (fact_id, chunk_id, quote, proposed_predicate, source_kind, source_id, "
      "source_version) SELECT ?1, ?2, substr(?3, 1, 120), ?4, c.source_kind, c.source_id, c.source_version FROM "
      "graph_chunks c WHERE c.id = ?2 ON CONFLICT (fact_id, chunk_id) DO UPDATE SET proposed_predicate = "
      "coalesce(fact_evidence.proposed_predicate, excluded.proposed_predicate)",
      {fact_id, chunk_id, quote, proposed_predicate}));
  if (n == 0) return std::unexpected(StoreError::not_found("chunk"));
  return {};
}

StoreResult<std::int64_t> insert_closed_fact_version(const Connection& db, std::int64_t fact_id,
                                                     std::string_view valid_to, std::string_view precision) {
  const auto id = KIVO_TRY(insert_version_with_end(db, fact_id, valid_to, precision));
  // A fact that is not live comes back as its own id. Callers compare the ids to learn whether
  // anything was closed.
  return id.value_or(fact_id);
}

StoreResult<void> copy_fact_evidence(const Connection& db, std::int64_t from_fact, std::int64_t to_fact) {
  // Evidence the target already has from the same chunk is kept as it is, and the source fact
  // keeps its own rows.
  KIVO_TRY(db.execute(
      "INSERT OR IGNORE INTO fact_evidence (fact_id, chunk_id, quote, proposed_predicate, source_kind, source_id, "
      "source_version) SELECT ?1, chunk_id, quote, proposed_predicate, source_kind, source_id, source_version FROM "
      "fact_evidence WHERE fact_id = ?2",
      {to_fact, from_fact}));
  return {};
}

// ---- functional conflicts ----

StoreResult<ConflictCheckResult> detect_fact_conflicts(const Connection& db, std::int64_t fact_id,
                                                       std::int64_t subject_id, std::int64_t predicate_id,
                                                       std::optional<std::int64_t> object_id,
                                                       std::optional<std::string_view> object_value,
                                                       const FactValidity& validity, float confidence) {
  // Looks for open facts that cannot hold together with this one, then either closes one side
  // where the dates tell the order, or records a conflict. The result counts both and lists the
  // ids of the closed versions. The fact must already be in the ledger, because conflicts and
  // closings refer to its id.
  ConflictCheckResult result;
  struct Axioms {
    bool functional = false;
    bool inverse_functional = false;
    std::string temporal;
  };
  const auto rel = KIVO_TRY(db.query_optional<Axioms>(
      "SELECT functional, inverse_functional, temporal FROM relation_types WHERE id = ?1", {predicate_id},
      [](const Statement& s) -> StoreResult<Axioms> {
        return Axioms{KIVO_TRY(s.get_bool(0)), KIVO_TRY(s.get_bool(1)), KIVO_TRY(s.get_text(2))};
      }));
  // Rivals can clash only in a relation that describes a state, and only while the new fact is
  // open: a fact that has ended can stand beside its successor. An unknown relation gives an empty
  // result.
  if (!rel || rel->temporal != "state" || has_end(validity)) return result;

  struct OpenRow {
    std::int64_t id = 0;
    std::optional<std::string> valid_from;
    std::optional<std::string> valid_from_precision;
  };
  const RowReader<OpenRow> read = [](const Statement& s) -> StoreResult<OpenRow> {
    return OpenRow{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_opt_text(1)), KIVO_TRY(s.get_opt_text(2))};
  };
  // Exactly 0.75 is not doubtful. A doubtful fact may raise a conflict but does not close
  // anything.
  const bool doubtful = confidence < 0.75F;
  const auto& start = validity.valid_from;
  const std::optional<std::string> start_precision =
      validity.valid_from_precision ? std::optional<std::string>(date_precision_text(*validity.valid_from_precision))
                                    : std::nullopt;

  // For each rival either a reason or a closing is set, not both. Suppose the old fact starts in
  // 2019. A confident new one from 2021-03 with month precision closes the old at 2021-03, by
  // month. A new one from 2018 is the earlier state, so the new fact itself is closed at 2019 with
  // the old start's precision. Equal starts are a conflict.
  auto check = [&](const std::vector<OpenRow>& olds) -> StoreResult<void> {
    for (const auto& old : olds) {
      std::optional<std::string_view> reason;
      std::optional<std::pair<std::int64_t, std::pair<std::string, std::string>>> close;  // fact, (end, precision)
      if (!start) {
        // Without a start nothing tells which of the two came first, so a person has to decide.
        reason = "no_time";
      } else if (!old.valid_from) {
        // An undated old fact is taken to come before a dated new one, provided the new one is
        // confident enough.
        if (doubtful)
          reason = "low_confidence";
        else
          close = {old.id, {*start, std::string(end_precision_of_start(start_precision))}};
      } else if (same_start(old.valid_from, start)) {
        reason = "simultaneous";
      } else if (doubtful) {
        reason = "low_confidence";
      } else if (start_before(start, old.valid_from)) {
        // Here it is the new fact that gets an end, so after the check its live version has
        // another id than the one passed in.
        close = {fact_id, {*old.valid_from, std::string(end_precision_of_start(old.valid_from_precision))}};
      } else {
        close = {old.id, {*start, std::string(end_precision_of_start(start_precision))}};
      }
      if (reason) {
        KIVO_TRY(insert_fact_conflict(db, old.id, fact_id, *reason));
        ++result.conflicts;
      } else {
        // The ids are those of the replacement rows, not of the rows that were closed.
        result.closed_version_ids.push_back(
            KIVO_TRY(insert_closed_fact_version(db, close->first, close->second.first, close->second.second)));
        ++result.closed;
      }
    }
    return {};
  };

  // Functional means one object per subject, so rivals share the subject and relation but differ
  // in object. IS NOT treats null as a plain value: two entity objects both have a null
  // object_value, and the difference in object_id alone makes them rivals.
  if (rel->functional) {
    const auto olds = KIVO_TRY(db.query_list<OpenRow>(
        "SELECT id, valid_from, valid_from_precision FROM facts WHERE subject_id = ?1 AND predicate_id = ?2 AND "
        "valid_to IS NULL AND valid_to_precision IS NULL AND invalidated_at IS NULL AND id <> ?3 AND (object_id IS "
        "NOT ?4 OR object_value IS NOT ?5) ORDER BY id",
        {subject_id, predicate_id, fact_id, object_id, object_value}, read));
    KIVO_TRY(check(olds));
  }
  // The mirror case, one subject per object. It applies to entity objects only, since plain values
  // such as a number may be shared by unrelated subjects.
  if (rel->inverse_functional && object_id) {
    const auto olds = KIVO_TRY(db.query_list<OpenRow>(
        "SELECT id, valid_from, valid_from_precision FROM facts WHERE object_id = ?4 AND predicate_id = ?2 AND "
        "valid_to IS NULL AND valid_to_precision IS NULL AND invalidated_at IS NULL AND id <> ?3 AND subject_id IS "
        "NOT ?1 ORDER BY id",
        {subject_id, predicate_id, fact_id, *object_id}, read));
    KIVO_TRY(check(olds));
  }
  return result;
}

StoreResult<void> insert_fact_conflict(const Connection& db, std::int64_t old_fact, std::int64_t new_fact,
                                       std::string_view reason) {
  // A row that would break a uniqueness rule of the table is skipped silently, so the conflict
  // recorded first keeps its reason and status.
  KIVO_TRY(db.execute("INSERT OR IGNORE INTO fact_conflicts (old_fact_id, new_fact_id, reason) VALUES (?1, ?2, ?3)",
                      {old_fact, new_fact, reason}));
  return {};
}

// The stale conflicts are kept apart as facts are invalidated (see stale_fact_conflicts); with none
// kept, the sweep only reads that empty set and writes nothing.
StoreResult<std::int64_t> mark_stale_fact_conflicts(const Connection& db) {
  if (KIVO_TRY(db.query_int("SELECT EXISTS (SELECT 1 FROM stale_fact_conflicts)")) == 0) return 0;
  // The test on open status keeps a person's earlier decision from being overwritten as stale. The
  // result is the number of conflicts settled.
  return db.execute(
      "UPDATE fact_conflicts SET status = 'resolved', resolution = 'stale', resolved_at = datetime('now') WHERE id IN "
      "(SELECT conflict_id FROM stale_fact_conflicts) AND status = 'open'");
}

void sweep_stale_fact_conflicts_for_read(const Connection& db) {
  // A failed sweep is logged and not returned, since showing a list must not depend on being able
  // to write.
  if (auto r = mark_stale_fact_conflicts(db); !r)
    log::warn("stale fact conflicts not settled", {{"error", r.error().message()}});
}

StoreResult<std::vector<FactConflict>> list_fact_conflicts(const Connection& db, std::int64_t limit,
                                                           std::int64_t offset) {
  sweep_stale_fact_conflicts_for_read(db);
  // Facts are tested for being live here as well, so stale conflicts stay out of the list even
  // when the sweep failed. The object names are empty for facts whose object is a plain value.
  return db.query_list<FactConflict>(
      "SELECT c.id, c.reason, c.created_at, r.label AS predicate_label, c.old_fact_id, os.canonical_name AS "
      "old_subject, oo.canonical_name AS old_object, fo.valid_from AS old_valid_from, c.new_fact_id, "
      "ns.canonical_name AS new_subject, no_.canonical_name AS new_object, fn_.valid_from AS new_valid_from, "
      "fn_.confidence AS new_confidence FROM fact_conflicts c JOIN facts fo ON fo.id = c.old_fact_id JOIN facts fn_ "
      "ON fn_.id = c.new_fact_id JOIN entities os ON os.id = fo.subject_id JOIN entities ns ON ns.id = "
      "fn_.subject_id JOIN relation_types r ON r.id = fo.predicate_id LEFT JOIN entities oo ON oo.id = fo.object_id "
      "LEFT JOIN entities no_ ON no_.id = fn_.object_id WHERE c.status = 'open' AND fo.invalidated_at IS NULL AND "
      "fn_.invalidated_at IS NULL ORDER BY c.created_at DESC, c.id DESC LIMIT ?1 OFFSET ?2",
      {limit, offset}, [](const Statement& s) -> StoreResult<FactConflict> {
        FactConflict c;
        c.id = KIVO_TRY(s.get_int("id"));
        c.reason = KIVO_TRY(s.get_text("reason"));
        c.created_at = KIVO_TRY(s.get_text("created_at"));
        c.predicate_label = KIVO_TRY(s.get_text("predicate_label"));
        c.old_fact_id = KIVO_TRY(s.get_int("old_fact_id"));
        c.old_subject = KIVO_TRY(s.get_text("old_subject"));
        c.old_object = KIVO_TRY(s.get_opt_text("old_object"));
        c.old_valid_from = KIVO_TRY(s.get_opt_text("old_valid_from"));
        c.new_fact_id = KIVO_TRY(s.get_int("new_fact_id"));
        c.new_subject = KIVO_TRY(s.get_text("new_subject"));
        c.new_object = KIVO_TRY(s.get_opt_text("new_object"));
        c.new_valid_from = KIVO_TRY(s.get_opt_text("new_valid_from"));
        c.new_confidence = static_cast<float>(KIVO_TRY(s.get_double("new_confidence")));
        return c;
      });
}

StoreResult<void> resolve_fact_conflict(const Connection& db, std::int64_t conflict_id, std::string_view decision,
                                        std::optional<std::string_view> close_at) {
  // The change to the facts, the closing of the conflict and the audit row belong together: an
  // error on the way out leaves the conflict open and the facts untouched.
  return detail::in_transaction(db, [&]() -> StoreResult<void> {
    struct Row {
      std::int64_t old_fact = 0, new_fact = 0;
      std::optional<std::string> valid_from, precision;
    };
    // Reads the new fact's start as well, because that is the default date for closing the old
    // one. A conflict already resolved is reported as not found.
    const auto row = KIVO_TRY(db.query_optional<Row>(
        "SELECT c.old_fact_id, c.new_fact_id, f.valid_from, f.valid_from_precision FROM fact_conflicts c JOIN facts f "
        "ON f.id = c.new_fact_id WHERE c.id = ?1 AND c.status = 'open'",
        {conflict_id}, [](const Statement& s) -> StoreResult<Row> {
          return Row{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_opt_text(2)),
                     KIVO_TRY(s.get_opt_text(3))};
        }));
    if (!row) return std::unexpected(StoreError::not_found("conflict"));
    std::string_view resolution, action;
    if (decision == "keep") {
      // Keeping both changes no fact; just the conflict is marked.
      resolution = "kept_both";
      action = "conflict.keep";
    } else if (decision == "close") {
      resolution = "closed";
      action = "conflict.close_old";
      std::string date, precision;
      // A date given by the person wins over the new fact's start and is taken as a day. Otherwise
      // a new fact from 2021 with year precision closes the old one at 2021, by year.
      if (close_at) {
        date = std::string(*close_at);
        precision = "day";
      } else if (row->valid_from) {
        date = *row->valid_from;
        precision = std::string(end_precision_of_start(row->precision));
      } else {
        return std::unexpected(
            StoreError::invalid("The new fact has no start; give a date to close at", "close_at_required"));
      }
      // An old fact retracted or replaced since the conflict was raised has nothing left to close: say
      // so, as closing a fact that is no longer live does, rather than mark the conflict closed.
      if (KIVO_TRY(insert_closed_fact_version(db, row->old_fact, date, precision)) == row->old_fact)
        return std::unexpected(StoreError::not_found("fact"));
    } else if (decision == "reject_new") {
      resolution = "rejected_new";
      action = "conflict.reject_new";
      // A new fact that is already invalidated is no error here; the wish to be rid of it is met
      // either way.
      KIVO_TRY(db.execute("UPDATE facts SET invalidated_at = datetime('now') WHERE id = ?1 AND invalidated_at IS NULL",
                          {row->new_fact}));
      // Other open conflicts that name the rejected fact as the new one lose their point and are
      // settled with it. This conflict is left out because the update shared by all decisions
      // follows below.
      KIVO_TRY(db.execute(
          "UPDATE fact_conflicts SET status = 'resolved', resolution = 'rejected_new', resolved_at = datetime('now') "
          "WHERE new_fact_id = ?1 AND status = 'open' AND id <> ?2",
          {row->new_fact, conflict_id}));
    } else {
      return std::unexpected(
          StoreError::invalid("Unknown conflict action: " + std::string(decision), "unknown_action"));
    }
    KIVO_TRY(db.execute(
        "UPDATE fact_conflicts SET status = 'resolved', resolution = ?2, resolved_at = datetime('now') WHERE id = ?1",
        {conflict_id, resolution}));
    // Records the date as it was asked for: null means that the new fact's start was used or that
    // nothing was closed.
    nlohmann::json detail{{"close_at", close_at ? nlohmann::json(std::string(*close_at)) : nlohmann::json(nullptr)},
                          {"new_fact", row->new_fact},
                          {"old_fact", row->old_fact}};
    // Comes after the fact changes, so that derivations are judged by the facts as they now stand.
    KIVO_TRY(detail::retire_unsupported_derivations(db));
    KIVO_TRY(log_graph_audit(db, "you", action, "conflict", conflict_id, detail));
    return {};
  });
}

// ---- corrections ----

StoreResult<std::optional<nlohmann::json>> read_fact_snapshot(const Connection& db, std::int64_t fact_id) {
  // Describes a fact as JSON, live or not, with names beside the ids so that the record can be
  // read even if entities are renamed later. The predicate may be a word from the evidence while
  // predicate_id is null.
  return db.query_optional<nlohmann::json>(
      "SELECT f.id, f.subject_id, s.canonical_name, f.predicate_id, coalesce(r.label, sp.proposed_predicate), "
      "f.object_id, o.canonical_name, f.object_value, f.valid_from, f.valid_to, f.confidence FROM facts f JOIN "
      "entities s ON s.id = f.subject_id LEFT JOIN relation_types r ON r.id = "
      "f.predicate_id " KIVO_SURFACE_PREDICATE_JOIN(
          "f.id") " LEFT JOIN entities o ON o.id = f.object_id WHERE f.id = ?1",
      {fact_id}, [](const Statement& s) -> StoreResult<nlohmann::json> {
        auto opt_int = [](const std::optional<std::int64_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
        auto opt_text = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
        nlohmann::json out = nlohmann::json::object();
        out["id"] = KIVO_TRY(s.get_int(0));
        out["subject_id"] = KIVO_TRY(s.get_int(1));
        out["subject"] = KIVO_TRY(s.get_text(2));
        out["predicate_id"] = opt_int(KIVO_TRY(s.get_opt_int(3)));
        out["predicate"] = opt_text(KIVO_TRY(s.get_opt_text(4)));
        out["object_id"] = opt_int(KIVO_TRY(s.get_opt_int(5)));
        out["object"] = opt_text(KIVO_TRY(s.get_opt_text(6)));
        const auto value = KIVO_TRY(s.get_opt_text(7));
        // Set to null first, so a value that is absent or cannot be parsed still leaves the key in
        // place.
        out["object_value"] = nullptr;
        if (value) {
          auto parsed = parse_stored_json(*value);
          if (!parsed.is_discarded()) out["object_value"] = std::move(parsed);
        }
        out["valid_from"] = opt_text(KIVO_TRY(s.get_opt_text(8)));
        out["valid_to"] = opt_text(KIVO_TRY(s.get_opt_text(9)));
        const auto conf = static_cast<float>(KIVO_TRY(s.get_double(10)));
        // JSON has no form for infinity or NaN, so such a confidence is written as null.
        out["confidence"] = std::isfinite(conf) ? nlohmann::json(static_cast<double>(conf)) : nlohmann::json();
        return out;
      });
}

StoreResult<std::int64_t> close_fact_in_transaction(const Connection& db, std::int64_t fact_id,
                                                    std::string_view valid_to, DatePrecision precision) {
  if (precision == DatePrecision::unknown)
    return std::unexpected(StoreError::invalid("an end date needs a year, month or day", "bad_precision"));
  // Past this test the fact is live, so the closing below yields a new id and not the fact's own.
  if (!KIVO_TRY(id_row_exists(db, "SELECT id FROM facts WHERE id = ?1 AND invalidated_at IS NULL", fact_id)))
    return std::unexpected(StoreError::not_found("fact"));
  // Opens no transaction itself: for callers that already hold one and want the closing to be part
  // of it. The audit row goes under the old id and names the new version as corrected.
  const auto new_id = KIVO_TRY(insert_closed_fact_version(db, fact_id, valid_to, date_precision_text(precision)));
  KIVO_TRY(detail::retire_unsupported_derivations(db));
  KIVO_TRY(log_graph_audit(db, "you", "fact.close", "fact", fact_id,
                           nlohmann::json{{"corrected", new_id}, {"valid_to", std::string(valid_to)}}));
  return new_id;
}

StoreResult<std::int64_t> close_fact(const Connection& db, std::int64_t fact_id, std::string_view valid_to,
                                     DatePrecision precision) {
  // Tested here as well, so that a bad precision is refused before a transaction is opened.
  if (precision == DatePrecision::unknown)
    return std::unexpected(StoreError::invalid("an end date needs a year, month or day", "bad_precision"));
  return detail::in_transaction(
      db, [&]() -> StoreResult<std::int64_t> { return close_fact_in_transaction(db, fact_id, valid_to, precision); });
}

StoreResult<void> reject_fact(const Connection& db, std::int64_t fact_id) {
  return detail::in_transaction(db, [&]() -> StoreResult<void> {
    // Taken before the invalidation so that the audit row keeps what the fact said when it was
    // rejected.
    const auto snapshot = KIVO_TRY(read_fact_snapshot(db, fact_id));
    const auto n = KIVO_TRY(db.execute(
        "UPDATE facts SET invalidated_at = datetime('now') WHERE id = ?1 AND invalidated_at IS NULL", {fact_id}));
    // An unknown fact and one already invalidated look the same here, and neither leaves an audit
    // row.
    if (n == 0) return std::unexpected(StoreError::not_found("fact"));
    KIVO_TRY(detail::retire_unsupported_derivations(db));
    KIVO_TRY(log_graph_audit(db, "you", "fact.reject", "fact", fact_id, snapshot.value_or(nlohmann::json())));
    return {};
  });
}

StoreResult<void> confirm_fact(const Connection& db, std::int64_t fact_id) {
  // The raise and its audit row commit together: a failed audit insert leaves the confidence as it was.
  return detail::in_transaction(db, [&]() -> StoreResult<void> {
    // Sets full confidence whatever it was before. Confirming a live fact twice succeeds both
    // times and logs both.
    const auto n =
        KIVO_TRY(db.execute("UPDATE facts SET confidence = 1.0 WHERE id = ?1 AND invalidated_at IS NULL", {fact_id}));
    if (n == 0) return std::unexpected(StoreError::not_found("fact"));
    KIVO_TRY(log_graph_audit(db, "you", "fact.confirm", "fact", fact_id, nlohmann::json::object()));
    return {};
  });
}

// ---- drops, evidence, fact lists ----

StoreResult<void> record_extraction_drop(const Connection& db, std::string_view source_kind, std::int64_t source_id,
                                         std::string_view reason, std::string_view detail,
                                         std::optional<std::string_view> example) {
  // Drops are tallied, not listed one by one: the same source, reason and detail raise the count
  // of one row. The detail is cut to 120 characters before the comparison, so longer ones with the
  // same beginning share a row. A new example replaces the old one, but a missing example does not
  // erase it.
  KIVO_TRY(db.execute(
      "INSERT INTO extraction_drops (source_kind, source_id, reason, detail, example) VALUES (?1, ?2, ?3, substr(?4, "
      "1, 120), substr(?5, 1, 200)) ON CONFLICT (source_kind, source_id, reason, detail) DO UPDATE SET count = count "
      "+ 1, example = coalesce(excluded.example, extraction_drops.example), updated_at = datetime('now')",
      {source_kind, source_id, reason, detail, example}));
  return {};
}

StoreResult<void> clear_extraction_drops(const Connection& db, std::string_view source_kind, std::int64_t source_id) {
  KIVO_TRY(
      db.execute("DELETE FROM extraction_drops WHERE source_kind = ?1 AND source_id = ?2", {source_kind, source_id}));
  return {};
}

StoreResult<std::vector<ExtractionDrop>> list_extraction_drops(const Connection& db, std::int64_t limit) {
  // The drops table is given the alias fe because the title expression reads its source columns
  // under that name. The most frequent drops come first, then the latest.
  return db.query_list<ExtractionDrop>(
      std::string("SELECT fe.source_kind, fe.source_id, ")
          .append(kTitleExpr)
          .append(" AS source_title, fe.reason, fe.detail, fe.count, fe.example FROM extraction_drops fe ORDER BY "
                  "fe.count DESC, fe.updated_at DESC, fe.reason LIMIT ?1"),
      {limit}, [](const Statement& s) -> StoreResult<ExtractionDrop> {
        ExtractionDrop d;
        d.source_kind = KIVO_TRY(s.get_text("source_kind"));
        d.source_id = KIVO_TRY(s.get_int("source_id"));
        d.source_title = KIVO_TRY(s.get_opt_text("source_title"));
        d.reason = KIVO_TRY(s.get_text("reason"));
        d.detail = KIVO_TRY(s.get_text("detail"));
        d.count = KIVO_TRY(s.get_int("count"));
        d.example = KIVO_TRY(s.get_opt_text("example"));
        return d;
      });
}

StoreResult<std::vector<FactEvidence>> list_fact_evidence(const Connection& db, std::int64_t fact_id) {
  // Evidence is stale when its chunk has been superseded or its source has a newer version:
  // version 2 is stale once version 3 is recorded. A source without recorded versions falls back
  // to the evidence's own version, and that test then does not mark it. The title is chosen by the
  // stored kind, while the kind shown folds meeting_notes into meeting.
  return db.query_list<FactEvidence>(
      std::string("SELECT fe.proposed_predicate, fe.quote, fe.chunk_id, c.segment_id, CASE WHEN fe.source_kind = "
                  "'meeting_notes' THEN 'meeting' ELSE fe.source_kind END AS source_kind, fe.source_id, ")
          .append(kTitleExpr)
          .append(" AS source_title, c.seq, fe.source_version, (c.superseded_at IS NOT NULL OR fe.source_version < "
                  "coalesce((SELECT max(v.version) FROM graph_source_versions v WHERE v.source_kind = fe.source_kind "
                  "AND v.source_id = fe.source_id), fe.source_version)) AS stale FROM fact_evidence fe JOIN "
                  "graph_chunks c ON c.id = fe.chunk_id WHERE fe.fact_id = ?1 ORDER BY fe.source_version DESC, "
                  "c.seq"),
      {fact_id}, [](const Statement& s) -> StoreResult<FactEvidence> {
        FactEvidence e;
        e.proposed_predicate = KIVO_TRY(s.get_opt_text("proposed_predicate"));
        e.quote = KIVO_TRY(s.get_opt_text("quote"));
        e.chunk_id = KIVO_TRY(s.get_int("chunk_id"));
        e.segment_id = KIVO_TRY(s.get_opt_int("segment_id"));
        e.source_kind = KIVO_TRY(s.get_text("source_kind"));
        e.source_id = KIVO_TRY(s.get_int("source_id"));
        e.source_title = KIVO_TRY(s.get_opt_text("source_title"));
        e.seq = KIVO_TRY(s.get_int("seq"));
        e.source_version = KIVO_TRY(s.get_int("source_version"));
        e.stale = KIVO_TRY(s.get_bool("stale"));
        return e;
      });
}

std::string fact_list_select(std::string_view where_and_order) {
  // The clause becomes part of the SQL as it is, so values belong in bound parameters. It can use
  // the aliases f, s, r and o.
  return std::string(kFactListSelect).append(where_and_order);
}

// Looks columns up by name, so it serves both the full select and the queue select whatever their
// column order.
StoreResult<FactListRow> read_fact_list_row(const Statement& s) {
  FactListRow r;
  r.id = KIVO_TRY(s.get_int("id"));
  r.subject_name = KIVO_TRY(s.get_text("subject_name"));
  r.predicate_label = KIVO_TRY(s.get_opt_text("predicate_label"));
  r.object_name = KIVO_TRY(s.get_opt_text("object_name"));
  r.valid_from = KIVO_TRY(s.get_opt_text("valid_from"));
  r.valid_to = KIVO_TRY(s.get_opt_text("valid_to"));
  r.confidence = static_cast<float>(KIVO_TRY(s.get_double("confidence")));
  r.evidence_count = KIVO_TRY(s.get_int("evidence_count"));
  r.quote = KIVO_TRY(s.get_opt_text("quote"));
  return r;
}

// Both queues walk an index in the page's own order and stop at the page's end: describing a row (its
// word, evidence count and quote) costs several lookups, so only the page's rows are described, after
// the walk. Each fact is read once, its subject and its page's rows' relations and objects once each.
// The unconfirmed facts are those whose kept count of live evidence is 0: their partial index lists
// them alone, in the page's order, where testing every live fact for live evidence read the ledger.
StoreResult<std::vector<FactListRow>> list_stale_facts(const Connection& db, std::int64_t limit, std::int64_t offset) {
  // INDEXED BY makes SQLite refuse the statement when the index is gone or cannot serve it,
  // instead of falling back to a slow scan. The conditions on invalidated_at and live_evidence
  // must therefore go on matching the index's definition. CROSS JOIN keeps the facts as the outer
  // loop.
  return queue_page(db,
                    "INDEXED BY facts_unconfirmed CROSS JOIN entities s ON s.id = f.subject_id WHERE f.invalidated_at "
                    "IS NULL AND f.live_evidence = 0 ORDER BY f.recorded_at DESC, f.id DESC LIMIT ?1 OFFSET ?2",
                    {limit, offset});
}

StoreResult<std::vector<FactListRow>> list_low_confidence_facts(const Connection& db, float threshold,
                                                                std::int64_t limit, std::int64_t offset) {
  // The least certain facts come first and, among equals, the latest recorded. A fact exactly at
  // the threshold is not listed.
  return queue_page(db,
                    "INDEXED BY facts_confidence CROSS JOIN entities s ON s.id = f.subject_id WHERE f.invalidated_at "
                    "IS NULL AND f.confidence < ?1 ORDER BY f.confidence, f.recorded_at DESC, f.id DESC LIMIT ?2 "
                    "OFFSET ?3",
                    {widen(threshold), limit, offset});
}

}  // namespace kivo::store::graph
