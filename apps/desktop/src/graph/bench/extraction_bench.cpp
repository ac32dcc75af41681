// What an extraction run costs outside the language model, and how long it holds the store lock. Per
// chunk: the prompt ontology selection and the ingestion of a typical reply, each under one hold of the
// store lock as the run takes it, beside the same entities, facts and evidence written by bare inserts
// (the floor of any ingestion), chunk by chunk in turn. Then the sweep over 100,000 dictations: the
// job in slices beside the same walk under one hold, interleaved over rounds, and beside its floor in
// each round (every dictation read and its document's text hashed by one statement, and the rows it
// queued copied back by SQLite's own INSERT ... SELECT). Goals: no hold of the
// store lock over 50 ms, the sliced sweep no more than 1.5 times the one-hold walk in its worst round
// and no more than 3 times its floor on the median. The last lines give
// one line per figure (ours, the reference, the ratio and the goal); the exit status is 1 when a goal
// is missed.
//
//   kivo-graph-jobs-bench [--rows N] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "kivo/store/database.hpp"
#include "kivo/store/graph/chunks.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/graph/sweep.hpp"
#include "kivo/store/graph/type_embeddings.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/notes.hpp"

#include "graph/context.hpp"
#include "graph/ingest.hpp"
#include "graph/sources.hpp"
#include "sweep_floor.hpp"

namespace fs = std::filesystem;
using namespace kivo;
using namespace kivo::graphjobs;
using Steady = std::chrono::steady_clock;

namespace {

std::vector<float> unit_vector(std::mt19937_64& rng) {
  std::normal_distribution<float> d;
  std::vector<float> v(768);
  double n = 0;
  for (auto& x : v) {
    x = d(rng);
    n += static_cast<double>(x) * x;
  }
  for (auto& x : v) x = static_cast<float>(x / std::sqrt(n));
  return v;
}

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

void print_stats(const char* what, const std::vector<double>& v) {
  std::printf("%-44s median %8.3f ms   p95 %8.3f ms   max %8.3f ms\n", what, quantile(v, 0.5), quantile(v, 0.95),
              quantile(v, 1.0));
}

constexpr double kHoldGoalMs = 50.0;
constexpr double kSweepRatioGoal = 1.5;
constexpr double kSweepFloorGoal = 3.0;

// The closing lines, and whether every goal was met.
std::vector<std::string> summary;
bool all_met = true;

// A figure against an absolute bound (`goal` in `unit`), the reference printed beside it.
void figure(const std::string& what, double ours, double reference, const char* unit, double goal) {
  const bool met = ours < goal;
  all_met = all_met && met;
  char line[400];
  std::snprintf(line, sizeof line, "%-34s ours %10.3f %s   reference %10.3f %s   ratio %6.2f   goal < %g %s  %s",
                what.c_str(), ours, unit, reference, unit, reference > 0 ? ours / reference : 0.0, goal, unit,
                met ? "met" : "MISSED");
  summary.emplace_back(line);
}

// A figure against its reference: the ratio at most `goal`.
void ratio_figure(const std::string& what, double ours, double reference, const char* unit, double goal) {
  const double ratio = reference > 0 ? ours / reference : 0.0;
  const bool met = reference > 0 && ratio <= goal;
  all_met = all_met && met;
  char line[400];
  std::snprintf(line, sizeof line, "%-34s ours %10.3f %s   reference %10.3f %s   ratio %6.2f   goal <= %gx  %s",
                what.c_str(), ours, unit, reference, unit, ratio, goal, met ? "met" : "MISSED");
  summary.emplace_back(line);
}

// The walk of the 100,000 dictations as a new sweep would make it: its row recorded, then run in slices.
void sliced_sweep(const store::StoreHandle& store, const GraphOptions& options) {
  {
    auto db = store.lock();
    store::graph::GraphSweepRow row;
    if (auto w = store::graph::write_graph_sweep(*db, row); !w) {
      std::printf("the sweep could not be recorded: %s\n", w.error().message().c_str());
      std::exit(1);
    }
  }
  const auto out = continue_graph_sweep(store, options, SweepSlicing{}, nullptr);
  if (out.end != SweepOutcome::End::finished || out.walk_error) {
    std::printf("the sliced sweep did not finish\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rows = 100000, rounds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::max(1000, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const fs::path dir = fs::temp_directory_path() / ("kivo-graph-jobs-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    auto store = store::StoreHandle(store::open_database(dir / "kivo.sqlite").value());
    std::mt19937_64 rng(7);
    ExtractionContext context;
    std::vector<std::pair<std::int64_t, std::vector<float>>> chunks;
    {
      auto db = store.lock();
      (void)store::graph::seed_builtin_ontology(*db);
      const auto stale = store::graph::list_stale_type_embeddings(*db, "bench").value();
      for (const auto& s : stale)
        (void)store::graph::store_type_embedding(*db, s.kind, {s.id, s.label_only, s.text, "bench", unit_vector(rng)});
      context = build_extraction_context(*db).value();
      for (int i = 0; i < 200; ++i) {
        auto note = store::insert_note(*db, "Note " + std::to_string(i)).value();
        graph::SourceChunk c{0,
                             "Ana Lopez met Bob Stone at Acme Corp " + std::to_string(i),
                             "h" + std::to_string(i),
                             std::nullopt,
                             std::nullopt,
                             std::nullopt};
        (void)store::graph::slice_source_chunks(*db, SourceKind::note, note.id, "s" + std::to_string(i),
                                                std::span(&c, 1));
        const auto listed = store::graph::list_unextracted_chunks(*db, SourceKind::note, note.id).value();
        chunks.emplace_back(listed.at(0).id, unit_vector(rng));
      }
    }
    std::printf("ontology: %zu classes, %zu relations, %zu attribute lines, %s\n", context.whole.classes.size(),
                context.whole.relations.size(), context.whole.attribute_lines.size(),
                context.small ? "listed whole" : "selected per chunk");

    std::vector<double> prompt_ms, ingest_ms, floor_read_ms, floor_write_ms;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const auto& [chunk_id, vector] = chunks[i];
      llm::ExtractionReply reply;
      const std::string n = std::to_string(i % 40);
      reply.entities = {{"Ana Lopez " + n, "person", ""},
                        {"Bob Stone " + n, "person", ""},
                        {"Acme Corp " + n, "organization", "company"}};
      auto f = [](std::string s, std::string p, std::string o, float c) {
        llm::ExtractedFact x;
        x.subject = std::move(s);
        x.predicate = std::move(p);
        x.object = std::move(o);
        x.confidence = c;
        x.quote = "met at Acme";
        return x;
      };
      reply.facts = {f("Ana Lopez " + n, "works_at", "Acme Corp " + n, 0.9F),
                     f("Bob Stone " + n, "works_at", "Acme Corp " + n, 0.5F),
                     f("Ana Lopez " + n, "knows", "Bob Stone " + n, 0.8F)};
      MentionCache mentions;
      IngestContext ctx;
      ctx.source_kind = SourceKind::note;
      ctx.source_id = static_cast<std::int64_t>(i) + 1;
      ctx.phrases = &context.phrases;
      ctx.class_ids = &context.class_id_by_key;
      ctx.attributes = &context.attributes;
      ctx.mentions = &mentions;
      ctx.chunk_vector = vector;
      const auto ours = [&] {
        const auto t0 = Steady::now();
        {
          auto db = store.lock();
          (void)build_extraction_prompt_context(context, *db, vector);
        }
        const auto t1 = Steady::now();
        {
          auto db = store.lock();
          (void)ingest_extraction_reply(*db, {chunk_id, 0}, reply, ctx);
          (void)store::graph::mark_chunk_extracted(*db, chunk_id);
        }
        const auto t2 = Steady::now();
        prompt_ms.push_back(ms(t1 - t0));
        ingest_ms.push_back(ms(t2 - t1));
      };
      // The floor: the ontology's rows read as they stand, and the reply's rows written by bare inserts.
      const auto floor = [&] {
        const auto t0 = Steady::now();
        {
          auto db = store.lock();
          for (const char* sql : {"SELECT id, key, label, description, embedding, label_embedding FROM entity_types",
                                  "SELECT id, key, label, description, embedding, label_embedding FROM relation_types"})
            (void)db->query_list<std::int64_t>(sql, {}, [](const store::Statement& st) { return st.get_int(0); });
        }
        const auto t1 = Steady::now();
        {
          auto db = store.lock();
          (void)db->execute_batch("BEGIN");
          std::vector<std::int64_t> ids;
          for (const auto& e : reply.entities) {
            (void)db->execute(
                "INSERT INTO entities (type_id, canonical_name) VALUES ((SELECT id FROM entity_types WHERE key = ?1), "
                "?2)",
                {e.type, e.name + " (floor)"});
            ids.push_back(db->last_insert_rowid());
          }
          const std::size_t ends[3][2] = {{0, 2}, {1, 2}, {0, 1}};
          for (std::size_t k = 0; k < reply.facts.size() && k < 3; ++k) {
            (void)db->execute(
                "INSERT INTO facts (subject_id, predicate_id, object_id, confidence) VALUES (?1, (SELECT id FROM "
                "relation_types WHERE key = ?2), ?3, ?4)",
                {ids.at(ends[k][0]), reply.facts[k].predicate, ids.at(ends[k][1]),
                 static_cast<double>(reply.facts[k].confidence)});
            (void)db->execute(
                "INSERT INTO fact_evidence (fact_id, chunk_id, quote, source_kind, source_id) VALUES (?1, ?2, ?3, "
                "'note', ?4)",
                {db->last_insert_rowid(), chunk_id, reply.facts[k].quote, ctx.source_id});
          }
          (void)db->execute("UPDATE graph_chunks SET extracted_at = datetime('now') WHERE id = ?1", {chunk_id});
          (void)db->execute_batch("COMMIT");
        }
        const auto t2 = Steady::now();
        floor_read_ms.push_back(ms(t1 - t0));
        floor_write_ms.push_back(ms(t2 - t1));
      };
      if (i % 2 == 0) {
        ours();
        floor();
      } else {
        floor();
        ours();
      }
    }
    std::printf("\nper chunk, outside the model (%zu chunks, 3 entities and 3 facts a reply; chunk by chunk in turn)\n",
                chunks.size());
    print_stats("prompt ontology (store lock held)", prompt_ms);
    print_stats("  reference: the ontology's rows read", floor_read_ms);
    print_stats("ingestion + extraction mark (store lock held)", ingest_ms);
    print_stats("  reference: the same rows by bare inserts", floor_write_ms);
    figure("prompt ontology hold, p95", quantile(prompt_ms, 0.95), quantile(floor_read_ms, 0.95), "ms", kHoldGoalMs);
    figure("ingestion hold, p95", quantile(ingest_ms, 0.95), quantile(floor_write_ms, 0.95), "ms", kHoldGoalMs);
    figure("ingestion hold, longest", quantile(ingest_ms, 1.0), quantile(floor_write_ms, 1.0), "ms", kHoldGoalMs);

    {
      auto db = store.lock();
      if (auto r = db->execute(
              "INSERT INTO history (text, word_count) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
              "WHERE i < ?1 - 1) SELECT 'Call Bob Stone about the Acme contract number ' || i, 9 FROM n",
              {rows});
          !r) {
        std::printf("the dictations could not be added: %s\n", r.error().message().c_str());
        return 1;
      }
    }
    GraphOptions dictations;
    dictations.enabled = true;
    dictations.read_notes = dictations.read_outlines = dictations.read_transcripts = false;
    std::printf("\nsweep over %d dictations, no source recorded before it (%d rounds, the order alternating)\n", rows,
                rounds);
    std::printf("%-34s %10s %12s %10s  %s\n", "", "time ms", "longest ms", "queued", "longest holder");
    const auto count_queued = [&] {
      return store.lock()
          ->query_int("SELECT count(*) FROM graph_sources WHERE source_kind = 'dictation' AND state = 'queued'")
          .value_or(0);
    };
    std::vector<double> ratio, floor_ms, sweep_ms, floor_ratio;
    double worst_hold = 0, worst_reference_hold = 0, worst_ours = 0, worst_ref = 1;
    for (int round = 0; round < rounds; ++round) {
      double time_ours = 0, time_ref = 0;
      for (int k = 0; k < 2; ++k) {
        const bool reference = (k == 0) == (round % 2 == 0);
        if (auto r = store.lock()->execute_batch("DELETE FROM graph_sources"); !r) return 1;
        store.reset_hold_stats();
        const auto t0 = Steady::now();
        if (reference) {
          auto db = store.lock();
          (void)queue_all_graph_sources(*db, dictations);
        } else {
          sliced_sweep(store, dictations);
        }
        const double took = ms(Steady::now() - t0);
        const auto stats = store.hold_stats();
        const double longest = std::chrono::duration<double, std::milli>(stats.longest).count();
        const auto queued = count_queued();
        if (queued < rows) {
          std::printf("the sweep queued %lld of %d dictations\n", static_cast<long long>(queued), rows);
          return 1;
        }
        std::printf("%-34s %10.1f %12.2f %10lld  %s %s\n", reference ? "one hold (reference)" : "in slices", took,
                    longest, static_cast<long long>(queued), stats.holder.c_str(), stats.site.c_str());
        (reference ? time_ref : time_ours) = took;
        (reference ? worst_reference_hold : worst_hold) =
            std::max(reference ? worst_reference_hold : worst_hold, longest);
      }
      // The floor: every dictation read and its document's text hashed by one statement, then the rows
      // the sweep queued, kept, copied back into the emptied table by SQLite itself in one statement,
      // in one transaction (the least any walk that hashes and records them can take).
      {
        auto db = store.lock();
        if (!db->execute_batch("DROP TABLE IF EXISTS temp.kept_sources; CREATE TEMP TABLE kept_sources AS SELECT * "
                               "FROM main.graph_sources; DELETE FROM main.graph_sources;") ||
            !bench::add_dictation_hash(*db))
          return 1;
        const auto t0 = Steady::now();
        if (!db->execute_batch(std::string("BEGIN; ") + bench::kHashEveryDictationSql +
                               " INSERT INTO main.graph_sources SELECT * FROM temp.kept_sources; COMMIT;"))
          return 1;
        floor_ms.push_back(ms(Steady::now() - t0));
      }
      std::printf("%-34s %10.1f\n", "floor (hash read, row copy)", floor_ms.back());
      sweep_ms.push_back(time_ours);
      floor_ratio.push_back(time_ours / floor_ms.back());
      ratio.push_back(time_ours / time_ref);
      if (ratio.back() >= worst_ours / worst_ref) {
        worst_ours = time_ours;
        worst_ref = time_ref;
      }
    }
    std::printf("sweep time ratio over the rounds: min %.2f, median %.2f, max %.2f\n", quantile(ratio, 0),
                quantile(ratio, 0.5), quantile(ratio, 1));
    std::printf("sweep time over its floor over the rounds: min %.2f, median %.2f, max %.2f\n",
                quantile(floor_ratio, 0), quantile(floor_ratio, 0.5), quantile(floor_ratio, 1));
    figure("sweep, longest store-lock hold", worst_hold, worst_reference_hold, "ms", kHoldGoalMs);
    ratio_figure("sweep time, worst round", worst_ours, worst_ref, "ms", kSweepRatioGoal);
    ratio_figure("sweep time against its floor, median", quantile(sweep_ms, 0.5), quantile(floor_ms, 0.5), "ms",
                 kSweepFloorGoal);
  }
  std::printf("\nfigures (ours, the reference, the ratio and the goal):\n");
  for (const auto& line : summary) std::printf("%s\n", line.c_str());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return all_met ? 0 : 1;
}
