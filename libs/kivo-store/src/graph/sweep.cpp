/*
 * Empties or requeues the graph in small slices, and stores how far a sweep has come so that it
 * can be taken up again. A purge is a fixed list of steps, each deleting or updating the matching
 * rows of one table. Every call handles one slice in rowid order and returns the last rowid
 * reached, which the caller passes back to get the next slice. Progress and totals live in a
 * single graph_sweep row. Counting what a purge will remove can also go slice by slice, releasing
 * the store between queries.
 */
#include "kivo/store/graph/sweep.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "kivo/store/database.hpp"

namespace kivo::store::graph {

namespace {

// One step: the rows of `table` that match `where` are deleted (no `set`) or updated with `set`.
struct Step {
  // All three texts are pasted into statements as SQL, so they must be fixed text; values go in as
  // bound parameters.
  std::string_view table;
  std::string_view where;  // "1" for every row
  std::string_view set;    // empty: delete
};

// The purge, in the order of purge_graph_store: rows that point into another listed table go
// before that table; the two self-references are cleared before their own tables are emptied.
constexpr std::array<Step, 26> kPurgeSteps{{
    {"fact_conflicts", "1", ""},
    {"resolution_reviews", "1", ""},
    {"entity_merge_facts", "1", ""},
    {"entity_merges", "1", ""},
    {"fact_adoptions", "1", ""},
    {"entity_retypes", "1", ""},
    {"graph_batches", "1", ""},
    {"axiom_violations", "1", ""},
    {"fact_derivations", "1", ""},
    {"derived_facts", "1", ""},
    {"rules", "1", ""},
    {"pending_facts", "1", ""},
    {"rejected_facts", "1", ""},
    {"facts", "supersedes IS NOT NULL", "supersedes = NULL"},
    {"fact_evidence", "1", ""},
    {"facts", "1", ""},
    {"entities", "merged_into IS NOT NULL", "merged_into = NULL"},
    {"entities", "id <> 1", ""},
    {"entities", "id = 1", "profile_embedding = NULL, profile_n = 0, disambiguator = NULL"},
    {"resolution_verdicts", "1", ""},
    {"ontology_misses", "1", ""},
    {"ontology_proposals", "1", ""},
    {"extraction_drops", "1", ""},
    {"graph_chunks", "extracted_at IS NOT NULL", "extracted_at = NULL"},
    {"graph_sources", "state <> 'queued' OR extracted_at IS NOT NULL OR error IS NOT NULL",
     "state = 'queued', extracted_at = NULL, error = NULL"},
    {"graph_audit_events", "1", ""},
}};

// The rows after `after` up to the `rows`-th match form the slice; the statement changes those.
StoreResult<StepSlice> run_step(const Connection& db, const Step& s, std::int64_t rows,
                                std::optional<std::int64_t> after, std::span<const Param> extra = {}) {
  // Without a position the slice starts at the lowest possible rowid, so negative rowids would be
  // included too.
  const auto from = after.value_or(std::numeric_limits<std::int64_t>::min());
  // First finds where the slice ends. With matching rowids 3, 5, 9 and 12 and a limit of 2, the
  // first call ends at 5 and the next, starting after 5, ends at 12.
  const std::string range =
      fmt::format("SELECT max(rowid) FROM (SELECT rowid FROM {} WHERE rowid > ?1 AND ({}) ORDER BY rowid LIMIT ?2)",
                  s.table, s.where);
  // The first two parameters are taken, so extra values are numbered from ?3 in a step's filter.
  std::vector<Param> params{from, rows};
  params.insert(params.end(), extra.begin(), extra.end());
  auto top = KIVO_TRY(db.query_list<std::optional<std::int64_t>>(
      range, std::span<const Param>(params), [](const Statement& st) { return st.get_opt_int(0); }));
  StepSlice out;
  // max over no rows still returns one row, holding NULL. That is the sign that no matching row is
  // left after this position, and the slice goes back unfilled.
  if (top.empty() || !top.front()) return out;
  // The filter is repeated because rows that do not match can lie between the bounds, such as
  // entity 1 in the step that deletes all the others.
  const std::string change =
      s.set.empty()
          ? fmt::format("DELETE FROM {} WHERE rowid > ?1 AND rowid <= ?2 AND ({})", s.table, s.where)
          : fmt::format("UPDATE {} SET {} WHERE rowid > ?1 AND rowid <= ?2 AND ({})", s.table, s.set, s.where);
  // Here ?2 is the last rowid of the slice, no longer the row limit, while the extra values keep
  // their numbers from ?3 so that the same filter works in both statements.
  std::vector<Param> change_params{from, *top.front()};
  change_params.insert(change_params.end(), extra.begin(), extra.end());
  out.changed = KIVO_TRY(db.execute(change, std::span<const Param>(change_params)));
  out.last_rowid = *top.front();
  return out;
}

// Reads by name, which lets it serve both the graph_sweep row and the purge count query; each must
// offer columns called entities and facts.
StoreResult<PurgeCounts> read_counts(const Statement& s) {
  PurgeCounts c;
  c.entities = KIVO_TRY(s.get_int("entities"));
  c.facts = KIVO_TRY(s.get_int("facts"));
  return c;
}

}  // namespace

// The texts are stored in graph_sweep and matched again in read_graph_sweep, so a new kind needs a
// branch there as well.
std::string_view sweep_kind_text(SweepKind kind) {
  switch (kind) {
    case SweepKind::extract:
      return "extract";
    case SweepKind::rebuild:
      return "rebuild";
    case SweepKind::purge:
      return "purge";
    case SweepKind::purge_all:
      return "purge_all";
  }
  return "extract";
}

// An empty optional means that no sweep is recorded, which is also the state after
// clear_graph_sweep.
StoreResult<std::optional<GraphSweepRow>> read_graph_sweep(const Connection& db) {
  return db.query_optional<GraphSweepRow>(
      "SELECT kind, job_trigger, stage, step, position, queued, requeued, entities, facts FROM graph_sweep "
      "WHERE id = 1",
      {}, [](const Statement& s) -> StoreResult<GraphSweepRow> {
        GraphSweepRow r;
        const auto kind = KIVO_TRY(s.get_text("kind"));
        // Text that matches none of the branches, "extract" included, leaves the kind as the
        // struct initialises it.
        if (kind == "rebuild")
          r.kind = SweepKind::rebuild;
        else if (kind == "purge")
          r.kind = SweepKind::purge;
        else if (kind == "purge_all")
          r.kind = SweepKind::purge_all;
        r.manual = KIVO_TRY(s.get_text("job_trigger")) == "manual";
        const auto stage = KIVO_TRY(s.get_int("stage"));
        // Clamped before the cast so that the enum never receives a number outside its range: a
        // negative stage reads as 0, and one beyond the last reads as done.
        r.stage =
            static_cast<SweepStage>(std::clamp<std::int64_t>(stage, 0, static_cast<std::int64_t>(SweepStage::done)));
        r.step = KIVO_TRY(s.get_int("step"));
        r.position = KIVO_TRY(s.get_opt_int("position"));
        r.queued = KIVO_TRY(s.get_int("queued"));
        r.requeued = KIVO_TRY(s.get_int("requeued"));
        r.purged = KIVO_TRY(read_counts(s));
        return r;
      });
}

// Always writes id 1, so a second call overwrites the recorded sweep instead of adding another.
// All columns are replaced, and the caller must pass the full row, not just what changed.
StoreResult<void> write_graph_sweep(const Connection& db, const GraphSweepRow& r) {
  KIVO_TRY(db.execute(
      "INSERT INTO graph_sweep (id, kind, job_trigger, stage, step, position, queued, requeued, entities, facts) "
      "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (id) DO UPDATE SET kind = excluded.kind, "
      "job_trigger = excluded.job_trigger, stage = excluded.stage, step = excluded.step, "
      "position = excluded.position, queued = excluded.queued, requeued = excluded.requeued, "
      "entities = excluded.entities, facts = excluded.facts",
      {sweep_kind_text(r.kind), r.manual ? "manual" : "auto", static_cast<std::int64_t>(r.stage), r.step, r.position,
       r.queued, r.requeued, r.purged.entities, r.purged.facts}));
  return {};
}

StoreResult<void> clear_graph_sweep(const Connection& db) {
  KIVO_TRY(db.execute("DELETE FROM graph_sweep"));
  return {};
}

// The audit table must stay the last entry of the list, since keeping the audit works by leaving
// off the final step: 26 steps with it, 25 without.
std::size_t purge_step_count(bool clear_audit) { return kPurgeSteps.size() - (clear_audit ? 0 : 1); }

// A step past the end changes nothing and returns an unfilled slice. Steps must run in ascending
// order, each until its slices are used up, because later tables are still referenced by rows that
// earlier steps remove. The position has to advance between calls: the update of entity 1 still
// matches its filter afterwards and would repeat forever from the start.
StoreResult<StepSlice> run_purge_step(const Connection& db, std::size_t step, bool clear_audit, std::int64_t rows,
                                      std::optional<std::int64_t> after) {
  if (step >= purge_step_count(clear_audit)) return StepSlice{};
  return run_step(db, kPurgeSteps[step], rows, after);
}

// Entity 1 is left out because the purge keeps it and only resets its profile columns.
StoreResult<PurgeCounts> count_purge_targets(const Connection& db) {
  return db.query_row<PurgeCounts>(
      "SELECT (SELECT count(*) FROM entities WHERE id <> 1) AS entities, (SELECT count(*) FROM facts) AS facts", {},
      read_counts);
}

// Gives the same totals as the version above but takes the lock anew for each slice, so other work
// can get in between. The totals are thus not one snapshot: rows added or removed meanwhile may or
// may not be counted.
StoreResult<PurgeCounts> count_purge_targets(const StoreHandle& store, std::int64_t rows) {
  struct Part {
    std::int64_t n = 0;
    std::optional<std::int64_t> last;
  };
  const auto count = [&](std::string_view table, std::string_view where, std::int64_t& total) -> StoreResult<void> {
    const std::string sql = fmt::format(
        "SELECT count(*), max(rowid) FROM (SELECT rowid FROM {} WHERE rowid > ?1 AND ({}) ORDER BY rowid LIMIT ?2)",
        table, where);
    for (std::int64_t after = std::numeric_limits<std::int64_t>::min();;) {
      const auto part =
          KIVO_TRY(store.lock()->query_row<Part>(sql, {after, rows}, [](const Statement& s) -> StoreResult<Part> {
            Part p;
            p.n = KIVO_TRY(s.get_int(0));
            p.last = KIVO_TRY(s.get_opt_int(1));
            return p;
          }));
      total += part.n;
      // A slice shorter than the limit is the last one. With 250 rows and a limit of 100 the
      // slices are 100, 100 and 50; with exactly 200 a third query finds nothing and ends the
      // loop.
      if (!part.last || part.n < rows) return {};
      after = *part.last;
    }
  };
  PurgeCounts c;
  KIVO_TRY(count("entities", "id <> 1", c.entities));
  KIVO_TRY(count("facts", "1", c.facts));
  return c;
}

// The sliced counterpart of requeue_graph_sources: step 0 clears the extraction time of the
// chunks, step 1 queues the sources in the given states, and any other step returns an unfilled
// slice.
StoreResult<StepSlice> run_requeue_step(const Connection& db, std::size_t step, std::span<const std::string> states,
                                        std::int64_t rows, std::optional<std::int64_t> after) {
  if (step == 0) return run_step(db, {"graph_chunks", "extracted_at IS NOT NULL", "extracted_at = NULL"}, rows, after);
  if (step != 1) return StepSlice{};
  std::string list = "[]";
  try {
    list = nlohmann::json(std::vector<std::string>(states.begin(), states.end())).dump();
  } catch (const nlohmann::json::exception&) {
    list = "[]";  // a state text that is not UTF-8 matches no row
  }
  // The parameter is a view of the list text, which has to stay alive until run_step returns.
  const Param extra[] = {std::string_view(list)};
  // If "queued" is among the states, updated rows go on matching the filter, so the sweep moves
  // forward only through the rowid position, not because rows stop matching.
  return run_step(db,
                  {"graph_sources", "state IN (SELECT value FROM json_each(?3))",
                   "state = 'queued', error = NULL, updated_at = datetime('now')"},
                  rows, after, extra);
}

}  // namespace kivo::store::graph
