// One extraction run: open (requeue failed sources, pick the queued ones), take the model-job lock and
// load the graph models, refresh the ontology embeddings, build the extraction context, then each
// source: slice, embed, extract chunk by chunk (yielding to other model jobs between chunks and
// pausing while a meeting records), ingest, close; then adjudicate, type and grow the ontology; stamp the run.
#include "graph/run.hpp"

#include <set>
#include <string>
#include <vector>

#include "kivo/core/log.hpp"
#include "kivo/graph/names.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/chunks.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/sources.hpp"
#include "kivo/store/graph/type_embeddings.hpp"

#include "graph/adjudication.hpp"
#include "graph/context.hpp"
#include "graph/growth.hpp"
#include "graph/ingest.hpp"
#include "graph/sources.hpp"
#include "graph/typing.hpp"

namespace kivo::graphjobs {

namespace sg = store::graph;

namespace {

using Fail = std::unexpected<GraphError>;
Fail cancelled() { return Fail(GraphError::cancelled()); }
Fail failed(std::string text) { return Fail(GraphError::failed(std::move(text))); }
Fail store_failed(const store::StoreError& e) { return Fail(GraphError::from_store(e)); }
// A later stage's failure: the store's as a store error, a model's by its code, a cancel as a cancel.
Fail stage_failed(const ResolutionError& e) {
  if (const auto* s = std::get_if<store::StoreError>(&e)) return store_failed(*s);
  auto text = graph_stage_error_text(e);
  return text ? failed(std::move(*text)) : cancelled();
}

// Starts from the job's start status and sets only phase, kind and counters. The 64-bit counts go
// through saturate_u32 to fit the narrower status fields.
GraphJobStatus run_status(const GraphJobContext& ctx, std::string phase, std::uint64_t done, std::uint64_t total) {
  auto s = status_from(ctx.start_status, std::move(phase), std::string(job_kind_text(ctx.kind)));
  s.done = saturate_u32(done);
  s.total = saturate_u32(total);
  return s;
}

}  // namespace

// The phase is "extracting" for each kind of wait, including the wait for the lock before the
// models have loaded; waiting_for is what tells the waits apart.
void publish_waiting_status(const GraphJobContext& ctx, std::string_view reason, std::uint64_t done,
                            std::uint64_t total) {
  auto s = run_status(ctx, "extracting", done, total);
  s.waiting_for = std::string(reason);
  ctx.emit_run_status(std::move(s));
}

// Takes the lock, then loads the models. With models already held it returns at once, so a
// repeated call neither reloads nor raises the load count.
RunStep GraphModelSlot::acquire(std::uint64_t, std::uint64_t) {
  if (models_) return {};
  // Polls with try_lock instead of blocking, so that a cancel is noticed within about one kRunPoll
  // while another job holds the lock. The cancel test comes first, so a run cancelled during the
  // wait ends without taking the lock.
  while (!locked_) {
    if (ctx_.cancel.is_cancelled()) return cancelled();
    if (ctx_.model_job_lock->try_lock()) {
      locked_ = true;
      break;
    }
    publish_waiting_status(ctx_, ctx_.host->model_wait_reason(), 0, 0);
    ctx_.host->clock().sleep_for(kRunPoll);
  }
  ctx_.emit_run_status(run_status(ctx_, "loading", 0, 0));
  // Runs once the lock is held and before the load, so the chat side is told to unload before the
  // graph models come in.
  ctx_.host->unload_chat_for_graph();
  auto loaded = ctx_.model_kind->load(ctx_.models_dir, ctx_.generation_spec, ctx_.embedding_spec, ctx_.model_threads);
  if (!loaded) {
    log::error("graph models would not load", {{"error", loaded.error().message()}});
    // No text for the error kind means the load was cancelled, the same convention as in
    // stage_failed.
    auto text = graph_error_kind_text(loaded.error().kind());
    if (!text) return cancelled();
    return failed(*text);
  }
  models_ = std::move(*loaded);
  // Counts successful loads only: a run that loads, steps aside once and loads again reports 2.
  ++model_loads_;
  return {};
}

// Destroys the models before unlocking, so the next holder of the lock does not start while these
// are still loaded. Pointers obtained from loaded() are dead after this. Calling it with nothing
// held does nothing.
void GraphModelSlot::release() {
  models_.reset();
  if (locked_) {
    ctx_.model_job_lock->unlock();
    locked_ = false;
  }
}

// The pointer is borrowed from the slot and is valid only until the next release(), so fetch it
// again after anything that may step aside.
GraphResult<GraphModels*> GraphModelSlot::loaded() const {
  if (!models_) return failed("no_session");
  return models_.get();
}

// Pauses without giving anything up: the lock and the loaded models stay held while a meeting
// records. Compare step_aside, which releases both.
RunStep GraphModelSlot::wait_while_recording(std::uint64_t done, std::uint64_t total) {
  while (ctx_.host->meeting_recording_active()) {
    if (ctx_.cancel.is_cancelled()) return cancelled();
    publish_waiting_status(ctx_, "recording", done, total);
    ctx_.host->clock().sleep_for(kRunPoll);
  }
  return {};
}

// Gives the lock and models to waiting jobs, then takes them back through acquire(), which means a
// full reload. With no job waiting it costs one query.
RunStep GraphModelSlot::step_aside(std::uint64_t done, std::uint64_t total) {
  if (ctx_.host->waiting_model_jobs() == 0) return {};
  const auto reason = ctx_.host->model_wait_reason();
  log::info("graph job stepping aside", {{"reason", reason}});
  release();
  publish_waiting_status(ctx_, reason, done, total);
  // Waits for the count of waiting jobs to reach zero before trying the lock again; otherwise this
  // run could win the lock back ahead of the job it stepped aside for.
  while (ctx_.host->waiting_model_jobs() != 0) {
    if (ctx_.cancel.is_cancelled()) return cancelled();
    ctx_.host->clock().sleep_for(kRunPoll);
  }
  return acquire(done, total);
}

namespace {

// State of a single run. The methods here take the store lock in short blocks and let it go before
// embedding texts or extracting a chunk, so slow model work does not keep other users of the store
// waiting.
class Run {
 public:
  explicit Run(GraphJobContext& ctx) : ctx_(ctx), slot_(ctx) {}

  GraphRunResult run() {
    std::vector<sg::SourceKey> picked;
    {
      // Both requeues come before the pick, under the same hold of the lock, so a source that
      // failed or was left part-way can be picked by this very run.
      auto db = ctx_.store.lock();
      const std::vector<std::string> failed_states{"failed"};
      if (auto r = sg::requeue_graph_sources(*db, failed_states, false); !r) return store_failed(r.error());
      // A run stopped part-way leaves its source "running" (the job was cancelled or the program
      // stopped); this run takes it up again rather than leave it stranded.
      const std::vector<std::string> running{"running"};
      if (auto r = sg::requeue_graph_sources(*db, running, false); !r)
        return store_failed(r.error());
      else if (*r > 0)
        log::info("graph sources requeued", {{"sources", *r}});
      auto p = sg::pick_queued_sources(*db, 200);
      if (!p) return store_failed(p.error());
      picked = std::move(*p);
    }
    // With nothing queued the run ends before the model lock is touched; no models are loaded and
    // the last-run stamp is not updated.
    if (picked.empty()) return GraphRunReport{};
    KIVO_TRY(slot_.acquire(0, 0));
    // Must come before the context is built, since the context is read from the store that this
    // step updates.
    KIVO_TRY(refresh_type_embeddings());
    {
      // Built once and used for each source of the run. The ontology grows only later, in
      // stages(), so classes added there are not in the prompts of this run.
      auto db = ctx_.store.lock();
      auto c = build_extraction_context(*db);
      if (!c) return store_failed(c.error());
      context_ = std::move(*c);
    }
    model_version_ = KIVO_TRY(models())->generation_name();
    // An error returned here ends the whole run. A model failure on one chunk is not such an
    // error: it is kept in SourceWork and marks only its source as failed.
    for (const auto& s : picked) KIVO_TRY(source(s));
    KIVO_TRY(stages());
    {
      // Reached only when the sources and the later stages all returned without error, so a
      // cancelled or aborted run leaves the stamp as it was.
      auto db = ctx_.store.lock();
      if (auto r = sg::touch_last_run(*db); !r) return store_failed(r.error());
    }
    report_.model_loads = slot_.model_loads();
    slot_.release();
    return report_;
  }

 private:
  GraphResult<GraphModels*> models() { return slot_.loaded(); }

  RunStep refresh_type_embeddings() {
    std::vector<sg::StaleTypeEmbedding> stale;
    {
      auto db = ctx_.store.lock();
      auto r = sg::list_stale_type_embeddings(*db, ctx_.embedding_spec.id);
      if (!r) return store_failed(r.error());
      stale = std::move(*r);
    }
    if (stale.empty()) return {};
    ctx_.emit_run_status(run_status(ctx_, "embedding", 0, stale.size()));
    std::vector<std::string> texts;
    for (const auto& s : stale) texts.push_back(s.text);
    // The vectors are matched to the stale rows by index, so texts must keep the order of the
    // stale list. The store lock is not held during this call.
    auto vectors = KIVO_TRY(embed_texts_in_batches(ctx_.cancel, *KIVO_TRY(models()), texts));
    auto db = ctx_.store.lock();
    for (std::size_t i = 0; i < stale.size(); ++i) {
      sg::TypeEmbeddingUpdate u{stale[i].id, stale[i].label_only, stale[i].text, ctx_.embedding_spec.id, vectors[i]};
      if (auto r = sg::store_type_embedding(*db, stale[i].kind, u); !r) return store_failed(r.error());
    }
    // The model id and width are recorded only after the stale rows have been written; a failure
    // part-way returns before this point.
    if (auto r = sg::set_embed_model(*db, ctx_.embedding_spec.id, ctx_.embedding_spec.vector_width); !r)
      return store_failed(r.error());
    return {};
  }

  // Takes a connection because its callers already hold the store lock. The source is stamped with
  // the generation model, prompt version, ontology version and embedding model it was done with.
  RunStep mark_done(const store::Connection& db, const sg::SourceKey& s) {
    if (auto r = sg::mark_source_done(db, s.kind, s.id, model_version_, sg::kGraphPromptVersion,
                                      context_.ontology_version, ctx_.embedding_spec.id);
        !r)
      return store_failed(r.error());
    return {};
  }

  // Takes one source from queued to skipped, done or failed. Sources skipped by the options or
  // found to be gone return early and are not counted in the report.
  RunStep source(const sg::SourceKey& s) {
    if (ctx_.cancel.is_cancelled()) return cancelled();
    const auto kind_text = sg::source_kind_text(s.kind);
    std::vector<sg::GraphChunk> chunks;
    std::optional<SourceDocument> doc;
    {
      auto db = ctx_.store.lock();
      if (!reads_kind(ctx_.options, s.kind)) {
        if (auto r = sg::set_source_state(*db, s.kind, s.id, "skipped", std::nullopt); !r)
          return store_failed(r.error());
        return {};
      }
      auto d = chunk_graph_source(*db, s.kind, s.id);
      if (!d) return store_failed(d.error());
      // Two layers: the outer result carries a store error, the inner optional is empty when the
      // source no longer exists. Only the first ends the run.
      if (!*d) {
        if (auto r = sg::set_source_state(*db, s.kind, s.id, "skipped", "gone"); !r) return store_failed(r.error());
        return {};
      }
      doc = std::move(**d);
      // Slicing has to precede list_unextracted_chunks below, which reads the chunks back from the
      // store.
      if (auto r = sg::slice_source_chunks(*db, s.kind, s.id, doc->text_hash, doc->chunks); !r)
        return store_failed(r.error());
      // Set before the lock is let go, so if the run stops during model work the source is found
      // as "running" and requeued by the next run.
      if (auto r = sg::set_source_state(*db, s.kind, s.id, "running", std::nullopt); !r) return store_failed(r.error());
      if (auto r = sg::clear_extraction_drops(*db, kind_text, s.id); !r) return store_failed(r.error());
      auto c = sg::list_unextracted_chunks(*db, s.kind, s.id);
      if (!c) return store_failed(c.error());
      chunks = std::move(*c);
    }
    ++report_.sources;
    // The total grows as sources are opened. With sources of 5 and 3 chunks, progress can read 5
    // of 5 and then 5 of 8.
    total_ += chunks.size();
    // No chunk is left to extract, so the source is done without any model call.
    if (chunks.empty()) {
      auto db = ctx_.store.lock();
      return mark_done(*db, s);
    }
    KIVO_TRY(embed_chunks(s, chunks));

    SourceWork work;
    for (auto& chunk : chunks) KIVO_TRY(extract_chunk(s, *doc, chunk, chunks.size(), work));

    auto db = ctx_.store.lock();
    if (!work.error) {
      KIVO_TRY(mark_done(*db, s));
    } else {
      ++report_.failed;
      if (auto r = sg::set_source_state(*db, s.kind, s.id, "failed", *work.error); !r) return store_failed(r.error());
    }
    // Runs for failed sources too, because the chunks that did succeed have already written their
    // facts.
    auto breaks = record_signature_breaks(*db, work.names, work.fact_ids);
    if (!breaks) return store_failed(breaks.error());
    if (*breaks != 0) log::info("signature breaks recorded", {{"kind", kind_text}, {"id", s.id}, {"breaks", *breaks}});
    return {};
  }

  RunStep embed_chunks(const sg::SourceKey& s, std::vector<sg::GraphChunk>& chunks) {
    // Holds indexes into chunks, parallel to texts and vectors. If only chunk 1 of 0, 1, 2 has an
    // embedding, missing is {0, 2} and vectors[1] belongs to chunk 2.
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < chunks.size(); ++i)
      if (!chunks[i].embedding) missing.push_back(i);
    if (missing.empty()) return {};
    auto status = run_status(ctx_, "embedding", 0, missing.size());
    status.source_kind = std::string(sg::source_kind_text(s.kind));
    status.source_id = s.id;
    ctx_.emit_run_status(std::move(status));
    std::vector<std::string> texts;
    for (auto i : missing) texts.push_back(chunks[i].text);
    auto vectors = KIVO_TRY(embed_texts_in_batches(ctx_.cancel, *KIVO_TRY(models()), texts));
    auto db = ctx_.store.lock();
    for (std::size_t k = 0; k < missing.size(); ++k) {
      auto& chunk = chunks[missing[k]];
      if (auto r = sg::store_chunk_embedding(*db, chunk.id, ctx_.embedding_spec.id, vectors[k]); !r)
        return store_failed(r.error());
      // The move must follow the store call, which still reads vectors[k]. The in-memory copy is
      // needed later for the prompt context and for ingestion.
      chunk.embedding = std::move(vectors[k]);
    }
    return {};
  }

  // What the chunks of one source share; a fresh one is made per source, so known entities and
  // cached mentions do not carry over to the next.
  struct SourceWork {
    // Text of the first chunk failure. When set, the source ends as "failed" even if its other
    // chunks succeeded.
    std::optional<std::string> error;
    // Position among the chunks handled in this run, counted from 1. It can differ from chunk.seq
    // when earlier chunks were already extracted.
    std::uint64_t ordinal = 0;
    std::vector<std::int64_t> fact_ids;
    std::set<std::string> names;
    std::vector<llm::KnownEntity> recorded;
    MentionCache mentions;
  };

  RunStep extract_chunk(const sg::SourceKey& s, const SourceDocument& doc, const sg::GraphChunk& chunk, std::size_t of,
                        SourceWork& work) {
    if (ctx_.cancel.is_cancelled()) return cancelled();
    ++work.ordinal;
    const auto kind_text = sg::source_kind_text(s.kind);
    // A chunk without a name-like word is marked extracted without a model call, and before the
    // waits below, so it is handled even during a recording.
    if (!graph::has_name_like_word(chunk.text)) {
      auto db = ctx_.store.lock();
      if (auto r = sg::mark_chunk_extracted(*db, chunk.id); !r) return store_failed(r.error());
      // The drop is only a record of the skip, so failing to write it is logged and the run goes
      // on; failing to mark the chunk does end the run.
      if (auto r = sg::record_extraction_drop(*db, kind_text, s.id, "no_names", "chunk #" + std::to_string(chunk.seq),
                                              std::nullopt);
          !r)
        log::warn("drop not recorded", {{"error", r.error().message()}});
      ++report_.chunks;
      ++report_.drops;
      log::info("chunk skipped, no names", {{"kind", kind_text}, {"id", s.id}, {"chunk", work.ordinal}, {"of", of}});
      ++done_;
      return {};
    }
    // Both checks sit between chunks, so an extraction already under way is not interrupted by a
    // recording or a waiting job.
    KIVO_TRY(slot_.wait_while_recording(done_, total_));
    KIVO_TRY(slot_.step_aside(done_, total_));
    auto status = run_status(ctx_, "extracting", done_, total_);
    status.source_kind = std::string(kind_text);
    status.source_id = s.id;
    status.eta_secs = estimate_eta_secs(seconds_, calls_, done_, total_);
    ctx_.emit_run_status(std::move(status));

    llm::ExtractionRequest request;
    {
      auto db = ctx_.store.lock();
      // Chosen per chunk from the shared context and the chunk's own embedding, so the classes and
      // relations offered may differ between chunks.
      auto prompt = build_extraction_prompt_context(context_, *db, chunk.embedding);
      if (!prompt) return store_failed(prompt.error());
      for (auto& c : prompt->classes) request.classes.push_back({std::move(c.key), std::move(c.description)});
      for (auto& r : prompt->relations)
        request.relations.push_back({std::move(r.key), std::move(r.description), std::move(r.signature)});
      request.attributes = std::move(prompt->attribute_lines);
    }
    // Copied, not moved: the list goes on growing, so that later chunks are told of the entities
    // declared by earlier ones.
    request.known = work.recorded;
    request.source = doc.detail;
    request.document_date = doc.date;
    request.text = chunk.text;

    // Fetched after step_aside, which may have destroyed the old models and loaded new ones; a
    // pointer kept from before would dangle.
    auto* models = KIVO_TRY(this->models());
    const auto started = ctx_.host->clock().now();
    auto run = models->extract(request, ctx_.cancel);
    if (!run) {
      if (run.error().kind() == llm::LlmErrorKind::cancelled) return cancelled();
      log::warn("chunk not extracted",
                {{"kind", kind_text}, {"id", s.id}, {"seq", chunk.seq}, {"error", run.error().message()}});
      // Keeps the first error and returns success so the remaining chunks are still tried. The
      // chunk is not marked extracted, which leaves it among the unextracted ones.
      if (!work.error) work.error = graph_error_kind_text(run.error().kind()).value_or("model_error");
      return {};
    }
    // Time and call count advance together and only for successful calls, so the estimate rests on
    // completed extractions.
    seconds_ += std::chrono::duration<double>(ctx_.host->clock().now() - started).count();
    ++calls_;

    IngestContext ingest;
    ingest.source_kind = s.kind;
    ingest.source_id = s.id;
    ingest.source_title = doc.title;
    if (const auto* note = std::get_if<llm::NoteSource>(&doc.detail)) ingest.source_title = note->title;
    // These pointers borrow from context_ and from this source's work, both of which outlive the
    // ingest call.
    ingest.phrases = &context_.phrases;
    ingest.class_ids = &context_.class_id_by_key;
    ingest.attributes = &context_.attributes;
    ingest.mentions = &work.mentions;
    ingest.chunk_vector = chunk.embedding;
    IngestOutcome out;
    {
      auto db = ctx_.store.lock();
      auto r = ingest_extraction_reply(*db, {chunk.id, chunk.seq}, run->reply, ingest);
      if (!r) return store_failed(r.error());
      // Marked only after the reply has been ingested and under the same hold of the lock, so a
      // chunk whose ingestion failed is not taken as extracted.
      if (auto m = sg::mark_chunk_extracted(*db, chunk.id); !m) return store_failed(m.error());
      out = std::move(*r);
    }
    for (const auto& [type, name] : out.declared_entities) {
      bool known = false;
      // Compares names only. If a name is declared again with another type, the type recorded
      // first stays.
      for (const auto& k : work.recorded) known = known || k.name == name;
      if (!known) work.recorded.push_back({type, name});
    }
    work.names.insert(out.resolved_names.begin(), out.resolved_names.end());
    work.fact_ids.insert(work.fact_ids.end(), out.fact_ids.begin(), out.fact_ids.end());
    ++report_.chunks;
    report_.entities += out.entities_created;
    report_.facts += out.facts_new;
    report_.pending += out.pending_added;
    report_.drops += out.dropped;
    report_.reviews += out.review_candidates.size();
    log::info("chunk written", {{"kind", kind_text},
                                {"id", s.id},
                                {"chunk", work.ordinal},
                                {"of", of},
                                {"entities", out.entities_created},
                                {"facts", out.facts_new},
                                {"pending", out.pending_added},
                                {"drops", out.dropped}});
    ++done_;
    return {};
  }

  // Runs after the sources, testing for a cancel before each stage. Counts are copied into the
  // report stage by stage, and an error or cancel returns without starting the next one.
  RunStep stages() {
    if (ctx_.cancel.is_cancelled()) return cancelled();
    ctx_.emit_run_status(run_status(ctx_, "adjudicating", done_, total_));
    auto counts = adjudicate_resolution_reviews(ctx_.store, *KIVO_TRY(models()), ctx_.cancel);
    if (!counts) return stage_failed(counts.error());
    report_.considered = counts->considered;
    report_.merged = counts->merged;
    report_.kept = counts->kept;
    report_.to_human = counts->to_human;

    if (ctx_.cancel.is_cancelled()) return cancelled();
    ctx_.emit_run_status(run_status(ctx_, "typing", done_, total_));
    auto typed = run_type_resolution(ctx_.store, *KIVO_TRY(models()), ctx_.cancel);
    if (!typed) return stage_failed(typed.error());
    report_.retyped = typed->retyped;

    // With the option off the run still succeeds, and the growth counts in the report are left
    // untouched.
    if (!ctx_.options.auto_extend_ontology) return {};
    if (ctx_.cancel.is_cancelled()) return cancelled();
    ctx_.emit_run_status(run_status(ctx_, "growing", done_, total_));
    auto db = ctx_.store.lock();
    auto grown = auto_extend_ontology(*db);
    if (!grown) return store_failed(grown.error());
    report_.grown_classes = grown->classes.size();
    report_.grown_relations = grown->relations.size();
    report_.remapped_facts = static_cast<std::uint64_t>(grown->facts_remapped);
    return {};
  }

  // Held by reference here and also handed to the slot, so the context must outlive the run.
  GraphJobContext& ctx_;
  GraphModelSlot slot_;
  ExtractionContext context_;
  std::string model_version_;
  GraphRunReport report_;
  // Chunk progress over the whole run, not per source; this is what the status updates show.
  std::uint64_t done_ = 0, total_ = 0;
  double seconds_ = 0;
  std::uint64_t calls_ = 0;
};

}  // namespace

// A new Run per call, so counters, context and model slot start fresh each time.
GraphRunResult run_graph_job(GraphJobContext& ctx) { return Run(ctx).run(); }

}  // namespace kivo::graphjobs
