// What an extraction run costs outside the language model: per chunk, the prompt ontology selection
// and the ingestion of a typical reply (each under one hold of the store lock, as the run takes it),
// and the sweep's one hold of the store lock over 100,000 dictations. A real chunk's model call takes
// seconds; the figures here are what the run adds to it and how long other store users wait.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "kivo/store/database.hpp"
#include "kivo/store/graph/chunks.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/graph/type_embeddings.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/notes.hpp"

#include "graph/context.hpp"
#include "graph/ingest.hpp"
#include "graph/sources.hpp"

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

void print_stats(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
  std::printf("%-44s median %8.3f ms   p95 %8.3f ms   max %8.3f ms\n", what, at(0.5), at(0.95), v.back());
}

}  // namespace

int main() {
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

    std::vector<double> prompt_ms, ingest_ms, total_ms;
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
      total_ms.push_back(ms(t2 - t0));
    }
    std::printf("\nper chunk, outside the model (200 chunks, 3 entities and 3 facts a reply)\n");
    print_stats("prompt ontology (store lock held)", prompt_ms);
    print_stats("ingestion + extraction mark (store lock held)", ingest_ms);
    print_stats("overhead per chunk", total_ms);
    std::printf("reference: one extraction call on the notes model takes several seconds per chunk\n");

    {
      auto db = store.lock();
      (void)db->execute_batch("BEGIN");
      for (int i = 0; i < 100000; ++i)
        (void)store::insert_history_entry(*db, {"Call Bob Stone about the Acme contract number " + std::to_string(i)});
      (void)db->execute_batch("COMMIT");
    }
    GraphOptions dictations;
    dictations.enabled = true;
    dictations.read_notes = dictations.read_outlines = dictations.read_transcripts = false;
    std::printf("\nsweep over 100,000 dictations (one hold of the store lock)\n");
    for (const char* pass : {"first sweep (every row written)", "second sweep (rows requeued)"}) {
      const auto t0 = Steady::now();
      std::uint64_t queued = 0;
      {
        auto db = store.lock();
        queued = queue_all_graph_sources(*db, dictations).value_or(0);
      }
      const double held = ms(Steady::now() - t0);
      std::printf("%-44s %10.1f ms held, %llu queued, %.2f us per dictation\n", pass, held,
                  static_cast<unsigned long long>(queued), held * 1000.0 / 100000.0);
    }
    std::printf("reference: a store user waits this long once per sweep (graph switched on, model installed)\n");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
