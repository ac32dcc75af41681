/*
 * Keeps the stored chunks of a source in step with its text and tracks how far each has been
 * processed. Re-slicing matches new slices to stored rows by text hash, so unchanged text keeps
 * its row; unmatched live rows are marked superseded, not deleted. When rows were added or
 * superseded, the source is queued in graph_sources. The other functions work on that state: a
 * chunk is live while superseded_at is NULL and waits for extraction while extracted_at is NULL.
 */
#include "kivo/store/graph/chunks.hpp"

#include <string>
#include <unordered_map>

#include "kivo/core/log.hpp"
#include "kivo/graph/vectors.hpp"
#include "kivo/store/graph/settings.hpp"

#include "graph/tx.hpp"
#include "view_sql.hpp"

namespace kivo::store::graph {

namespace {

constexpr std::string_view kTarget = "kivo_store::graph";

struct LatestVersion {
  std::int64_t version = 0;
  std::string text_hash;
};

// The column list is shared so that rows arrive in the order read_graph_chunk_row expects. The
// tail must carry its own WHERE and ORDER BY.
std::string chunk_select(std::string_view tail) {
  return std::string("SELECT ").append(kGraphChunkColumns).append(" FROM graph_chunks ").append(tail);
}

}  // namespace

// Runs in one transaction, so versions, chunks and the queue entry change together. Example:
// version 1 has live slices A, B, C and the new text gives A, C, D. A and C keep their rows, D is
// inserted and B is superseded, so the report says version 2, kept 2, added 1, superseded 1.
StoreResult<SliceReport> slice_source_chunks(const Connection& db, SourceKind kind, std::int64_t source_id,
                                             std::string_view text_hash, std::span<const ChunkSlice> chunks) {
  const auto kind_text = source_kind_text(kind);
  // Lives outside the lambda so that the log at the end can tell a real re-slice from the early
  // return.
  bool wrote = false;
  auto report = detail::in_transaction(db, [&]() -> StoreResult<SliceReport> {
    SliceReport rep;
    const auto latest = KIVO_TRY(db.query_optional<LatestVersion>(
        "SELECT version, text_hash FROM graph_source_versions WHERE source_kind = ?1 AND source_id = ?2 "
        "ORDER BY version DESC LIMIT 1",
        {kind_text, source_id}, [](const Statement& s) -> StoreResult<LatestVersion> {
          LatestVersion v;
          v.version = KIVO_TRY(s.get_int(0));
          v.text_hash = KIVO_TRY(s.get_text(1));
          return v;
        }));
    if (latest) {
      // Slicing stamps the rows it keeps with the new version and leaves the old stamp on those it
      // supersedes. A superseded row carrying the latest version was therefore retired some other
      // way, and an equal text hash is no longer enough to skip the work.
      const auto stale = KIVO_TRY(db.query_int(
          "SELECT count(*) FROM graph_chunks WHERE source_kind = ?1 AND source_id = ?2 AND source_version = ?3 "
          "AND superseded_at IS NOT NULL",
          {kind_text, source_id, latest->version}));
      // Nothing is written on this path. The slices are not compared with the stored rows, so the
      // same text cut differently leaves those rows as they are.
      if (latest->text_hash == text_hash && stale == 0) {
        rep.version = latest->version;
        rep.kept = chunks.size();
        return rep;
      }
    }
    wrote = true;
    rep.version = latest ? latest->version + 1 : 1;
    KIVO_TRY(db.execute(
        "INSERT INTO graph_source_versions (source_kind, source_id, version, text_hash) VALUES (?1, ?2, ?3, ?4)",
        {kind_text, source_id, rep.version, text_hash}));

    // Superseded rows first, live rows after, each by ascending id: taking from the back prefers a
    // live row, and among equals the newest.
    struct Existing {
      std::int64_t id;
      std::string hash;
    };
    // The IS NULL test gives 0 for superseded and 1 for live rows, which puts live ones last. With
    // superseded id 9 and live ids 4 and 7 under one hash, the list is 9, 4, 7 and 7 is taken
    // first.
    const auto existing = KIVO_TRY(
        db.query_list<Existing>("SELECT id, text_hash FROM graph_chunks WHERE source_kind = ?1 AND source_id = ?2 "
                                "ORDER BY superseded_at IS NULL, id",
                                {kind_text, source_id}, [](const Statement& s) -> StoreResult<Existing> {
                                  return Existing{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_text(1))};
                                }));
    // A list per hash, because the same text can occur more than once in a source. Each match
    // removes its id, so two equal slices cannot claim one row.
    std::unordered_map<std::string, std::vector<std::int64_t>> by_hash;
    for (const auto& e : existing) by_hash[e.hash].push_back(e.id);

    std::vector<std::int64_t> kept_ids;
    kept_ids.reserve(chunks.size());
    for (const auto& c : chunks) {
      auto it = by_hash.find(c.text_hash);
      if (it != by_hash.end() && !it->second.empty()) {
        const auto id = it->second.back();
        it->second.pop_back();
        // Only position, version and the superseded mark change. The row keeps its id,
        // extracted_at and embedding, so evidence pointing at it stays valid and the work is not
        // repeated.
        KIVO_TRY(
            db.execute("UPDATE graph_chunks SET superseded_at = NULL, source_version = ?2, seq = ?3, segment_id = ?4, "
                       "start_ms = ?5, end_ms = ?6 WHERE id = ?1",
                       {id, rep.version, static_cast<std::int64_t>(c.seq), c.segment_id, c.start_ms, c.end_ms}));
        kept_ids.push_back(id);
      } else {
        KIVO_TRY(db.execute(
            "INSERT INTO graph_chunks (source_kind, source_id, source_version, seq, text, text_hash, segment_id, "
            "start_ms, end_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            {kind_text, source_id, rep.version, static_cast<std::int64_t>(c.seq), c.text, c.text_hash, c.segment_id,
             c.start_ms, c.end_ms}));
        // Must be read before any other insert on this connection. Without it the next statement
        // would supersede the row just added.
        kept_ids.push_back(db.last_insert_rowid());
        ++rep.added;
      }
    }
    // Runs after the loop, when kept_ids holds reused and new rows alike. Rows superseded earlier
    // keep their first timestamp and are not counted again. With no slices at all, every live row
    // of the source is superseded.
    rep.superseded = static_cast<std::uint64_t>(KIVO_TRY(db.execute(
        "UPDATE graph_chunks SET superseded_at = datetime('now') WHERE source_kind = ?1 AND source_id = ?2 AND "
        "superseded_at IS NULL AND id NOT IN (SELECT value FROM json_each(?3))",
        {kind_text, source_id, ids_to_json(kept_ids)})));

    const bool has_row = KIVO_TRY(db.query_optional<std::int64_t>(
                                      "SELECT 1 FROM graph_sources WHERE source_kind = ?1 AND source_id = ?2",
                                      {kind_text, source_id}, [](const Statement& s) { return s.get_int(0); }))
                             .has_value();
    // A source without a row is queued even if it has no slices. If every slice found a row and
    // nothing was superseded, an existing entry keeps its state.
    if (!has_row || rep.added != 0 || rep.superseded != 0) {
      KIVO_TRY(db.execute(
          "INSERT INTO graph_sources (source_kind, source_id, text_hash, state) VALUES (?1, ?2, ?3, 'queued') "
          "ON CONFLICT (source_kind, source_id) DO UPDATE SET text_hash = excluded.text_hash, state = 'queued', "
          "error = NULL, updated_at = datetime('now')",
          {kind_text, source_id, text_hash}));
    }
    // Counts reused rows, including superseded ones brought back. It cannot underflow, since each
    // slice adds at most one row.
    rep.kept = chunks.size() - rep.added;
    rep.changed = rep.added != 0 || rep.superseded != 0;
    return rep;
  });
  if (report && wrote) {
    log::debug("source sliced",
               {{"kind", std::string(kind_text)},
                {"source_id", source_id},
                {"version", report->version},
                {"kept", report->kept},
                {"added", report->added},
                {"superseded", report->superseded}},
               kTarget);
  }
  return report;
}

// A chunk leaves this list once mark_chunk_extracted has run on it or a re-slice supersedes it.
StoreResult<std::vector<GraphChunk>> list_unextracted_chunks(const Connection& db, SourceKind kind,
                                                             std::int64_t source_id) {
  return db.query_list<GraphChunk>(
      chunk_select("WHERE source_kind = ?1 AND source_id = ?2 AND superseded_at IS NULL AND extracted_at IS NULL "
                   "ORDER BY seq"),
      {source_kind_text(kind), source_id}, read_graph_chunk_row);
}

StoreResult<void> mark_chunk_extracted(const Connection& db, std::int64_t chunk_id) {
  KIVO_TRY(db.execute("UPDATE graph_chunks SET extracted_at = datetime('now') WHERE id = ?1", {chunk_id}));
  return {};
}

// Vector and model name go in with one statement, so a stored vector cannot be paired with another
// model's name.
StoreResult<void> store_chunk_embedding(const Connection& db, std::int64_t chunk_id, std::string_view model,
                                        std::span<const float> vector) {
  const auto blob = kivo::graph::encode_embedding_blob(vector);
  KIVO_TRY(db.execute("UPDATE graph_chunks SET embedding = ?2, embedded_model = ?3 WHERE id = ?1",
                      {chunk_id, Param::Blob{blob}, model}));
  return {};
}

// Superseded chunks are returned too; an unknown id gives an empty optional.
StoreResult<std::optional<GraphChunk>> get_graph_chunk(const Connection& db, std::int64_t chunk_id) {
  return db.query_optional<GraphChunk>(chunk_select("WHERE id = ?1"), {chunk_id}, read_graph_chunk_row);
}

// For ontology version 5, live extracted chunks count if their source stands at 4 or has no
// version, but not at 5. Chunks whose source has no graph_sources row drop out through the join.
StoreResult<std::int64_t> count_outdated_chunks(const Connection& db, std::int64_t ontology_version) {
  return db.query_int(
      "SELECT count(*) FROM graph_chunks c JOIN graph_sources s ON s.source_kind = c.source_kind AND "
      "s.source_id = c.source_id WHERE c.superseded_at IS NULL AND c.extracted_at IS NOT NULL AND "
      "(s.ontology_version IS NULL OR s.ontology_version < ?1)",
      {ontology_version});
}

StoreResult<std::vector<ChunkFactLine>> list_source_chunk_facts(const Connection& db, SourceKind kind,
                                                                std::int64_t source_id) {
  // Gives one line per evidence row, so a fact backed by two live chunks appears twice. The LEFT
  // JOINs keep facts without a known relation, which show the proposed predicate, and facts
  // without an object entity. The column order must match read_chunk_fact_line.
  return db.query_list<ChunkFactLine>(
      "SELECT fe.chunk_id, f.id, f.subject_id, s.canonical_name, COALESCE(r.label, sp.proposed_predicate), "
      "r.id IS NULL, f.object_id, o.canonical_name, f.valid_from, f.valid_to, f.confidence FROM fact_evidence fe "
      "JOIN graph_chunks c ON c.id = fe.chunk_id AND c.source_kind = ?1 AND c.source_id = ?2 AND "
      "c.superseded_at IS NULL JOIN facts f ON f.id = fe.fact_id AND f.invalidated_at IS NULL "
      "JOIN entities s ON s.id = f.subject_id LEFT JOIN relation_types r ON r.id = f.predicate_id "
      "LEFT JOIN entities o ON o.id = f.object_id " KIVO_SURFACE_PREDICATE_JOIN("f.id") " "
      "ORDER BY c.seq, f.recorded_at, f.id",
      {source_kind_text(kind), source_id}, read_chunk_fact_line);
}

}  // namespace kivo::store::graph
