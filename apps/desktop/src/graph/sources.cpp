#include "graph/sources.hpp"

#include "kivo/core/log.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/llm/notes.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/sources.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/meeting_jobs.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/notes.hpp"

namespace kivo::graphjobs {

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

bool blank(const std::optional<std::string>& s) { return !s || trim_unicode_space(*s).empty(); }

SourceDocument dictation_document(const store::HistoryEntry& row) {
  SourceDocument d;
  d.date = date_prefix(row.created_at);
  std::string label = "[" + d.date.value_or("");
  if (row.target_app) label += ", " + *row.target_app;
  label += "]";
  d.text = label + " " + trimmed(row.text);
  d.chunks = graph::chunk_text_items({graph::TextItem{label, row.text}}, graph::kChunkTarget);
  d.detail = llm::DictationSource{row.target_app};
  return d;
}

std::vector<std::string> split_attendees(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string_view rest = *text;
  for (;;) {
    const auto comma = rest.find(',');
    auto piece = trim_unicode_space(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

store::StoreResult<std::optional<SourceDocument>> meeting_document(const store::Connection& db, std::int64_t id) {
  auto meeting = KIVO_TRY(store::get_meeting(db, id));
  if (!meeting) return std::nullopt;
  auto polish = store::get_meeting_polish(db, id);
  const bool readable = polish && *polish && (*polish)->state == store::MeetingJobState::ready;
  auto segments = KIVO_TRY(store::list_meeting_segments(db, id));
  std::vector<graph::TextUnit> units;
  SourceDocument d;
  for (const auto& s : segments) {
    graph::TextUnit u;
    u.segment_id = s.id;
    u.start_ms = s.start_ms;
    u.end_ms = s.end_ms;
    u.speaker = s.speaker == "them" ? "them" : "you";
    u.text = readable && s.clean_text ? *s.clean_text : s.text;
    if (!units.empty()) d.text += "\n";
    d.text += *u.speaker + ": " + u.text;
    units.push_back(std::move(u));
  }
  d.chunks = graph::chunk_text_units(units, graph::kChunkTarget, graph::kChunkOverlap);
  if (!blank(meeting->title)) d.title = meeting->title;
  d.date = date_prefix(meeting->started_at);
  d.detail = llm::MeetingSource{d.title, split_attendees(meeting->attendees), meeting->app};
  return d;
}

SourceDocument note_document(const store::NoteRecord& note) {
  SourceDocument d;
  d.text = trimmed(note.title) + "\n" + note.body;
  d.chunks = graph::chunk_titled_text(note.title, note.body, graph::kChunkTarget, graph::kChunkOverlap);
  d.date = date_prefix(note.updated_at);
  d.detail = llm::NoteSource{note.title};
  return d;
}

store::StoreResult<std::optional<SourceDocument>> meeting_notes_document(const store::Connection& db, std::int64_t id) {
  auto row = KIVO_TRY(store::get_meeting_notes(db, id));
  if (!row || !row->json) return std::nullopt;
  auto notes = llm::deserialize_notes(*row->json);
  if (!notes) return std::nullopt;
  auto meeting = KIVO_TRY(store::get_meeting(db, id));
  SourceDocument d;
  if (meeting && meeting->title) d.title = meeting->title;
  const std::string outline = llm::render_notes_outline(*notes);
  d.text = d.title.value_or("") + "\n" + outline;
  d.chunks = graph::chunk_titled_text(d.title.value_or(""), outline, graph::kChunkTarget, graph::kChunkOverlap);
  if (meeting) d.date = date_prefix(meeting->started_at);
  d.detail = llm::MeetingOutlineSource{d.title};
  return d;
}

}  // namespace

std::optional<std::string> date_prefix(std::string_view stamp) {
  if (stamp.size() < 10) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i)
    if (static_cast<unsigned char>(stamp[i]) >= 0x80) return std::nullopt;
  return std::string(stamp.substr(0, 10));
}

store::StoreResult<std::optional<SourceDocument>> chunk_graph_source(const store::Connection& db, SourceKind kind,
                                                                     std::int64_t id) {
  std::optional<SourceDocument> doc;
  switch (kind) {
    case SourceKind::dictation: {
      auto row = KIVO_TRY(store::get_history_entry(db, id));
      if (row) doc = dictation_document(*row);
      break;
    }
    case SourceKind::meeting:
      doc = KIVO_TRY(meeting_document(db, id));
      break;
    case SourceKind::note: {
      auto row = KIVO_TRY(store::read_note(db, id));
      if (row) doc = note_document(*row);
      break;
    }
    case SourceKind::meeting_notes:
      doc = KIVO_TRY(meeting_notes_document(db, id));
      break;
  }
  if (doc) doc->text_hash = graph::hash_source_text(doc->text);
  return doc;
}

bool reads_kind(const GraphOptions& options, SourceKind kind) {
  switch (kind) {
    case SourceKind::dictation:
      return options.read_dictations;
    case SourceKind::meeting:
      return options.read_transcripts;
    case SourceKind::note:
      return options.read_notes;
    case SourceKind::meeting_notes:
      return options.read_outlines;
  }
  return false;
}

store::StoreResult<bool> record_graph_source(const store::Connection& db, SourceKind kind, std::int64_t id) {
  auto doc = KIVO_TRY(chunk_graph_source(db, kind, id));
  if (!doc) return false;
  const auto settings = KIVO_TRY(store::graph::read_graph_settings(db));
  return store::graph::enqueue_graph_source(db, kind, id, doc->text_hash, store::graph::kGraphPromptVersion,
                                            settings.ontology_version);
}

namespace {
store::StoreResult<std::uint64_t> walk_all_graph_sources(const store::Connection& db, const GraphOptions& options);
}  // namespace

store::StoreResult<std::uint64_t> queue_all_graph_sources(const store::Connection& db, const GraphOptions& options) {
  if (!options.enabled) return 0;
  // One transaction for the walk, so the rows are not each a commit of their own; what was written
  // before an error is committed all the same, as if each row had been.
  const bool own = !db.in_transaction() && db.execute_batch("BEGIN DEFERRED").has_value();
  auto r = walk_all_graph_sources(db, options);
  if (own && db.in_transaction())
    if (auto c = db.execute_batch("COMMIT"); !c) {
      (void)db.execute_batch("ROLLBACK");
      if (r) r = std::unexpected(std::move(c).error());
    }
  return r;
}

namespace {
store::StoreResult<std::uint64_t> walk_all_graph_sources(const store::Connection& db, const GraphOptions& options) {
  std::uint64_t queued = 0;
  auto record = [&](SourceKind kind, std::int64_t id) -> store::StoreResult<void> {
    if (KIVO_TRY(record_graph_source(db, kind, id))) ++queued;
    return {};
  };
  if (options.read_notes)
    for (const auto& n : KIVO_TRY(store::list_notes_recent(db, 200))) KIVO_TRY(record(SourceKind::note, n.id));
  if (options.read_outlines)
    for (const auto& [meeting_id, json] : KIVO_TRY(store::list_ready_meeting_notes(db)))
      KIVO_TRY(record(SourceKind::meeting_notes, meeting_id));
  if (options.read_transcripts)
    for (const auto& m : KIVO_TRY(store::list_meetings_page(db, {std::nullopt, 200})))
      if (m.state != "recording") KIVO_TRY(record(SourceKind::meeting, m.id));
  if (options.read_dictations) {
    store::HistoryPageRequest page{std::nullopt, 200};
    for (;;) {
      auto p = KIVO_TRY(store::list_history_page(db, page));
      for (const auto& e : p.entries) KIVO_TRY(record(SourceKind::dictation, e.id));
      if (!p.next_before) break;
      page.before = p.next_before;
    }
  }
  return queued;
}
}  // namespace

void queue_missing_outlines(GraphHost& host, bool enabled, bool read_outlines) {
  if (!enabled || !read_outlines || !host.language_model_installed()) return;
  std::vector<std::int64_t> wanted;
  {
    auto store = host.store();
    auto db = store.lock();
    auto meetings = store::list_meetings_page(*db, {std::nullopt, 200});
    if (!meetings) return;
    for (const auto& m : *meetings) {
      if (m.state == "recording") continue;
      auto notes = store::get_meeting_notes(*db, m.id);
      if (notes && *notes && (*notes)->state == store::MeetingJobState::ready) continue;
      wanted.push_back(m.id);
    }
  }
  std::uint64_t queued = 0;
  for (auto id : wanted) {
    if (auto refusal = host.enqueue_outline(id))
      log::debug("outline not queued", {{"code", *refusal}, {"meeting_id", id}});
    else
      ++queued;
  }
  if (queued > 0) log::info("outlines queued for the graph", {{"queued", queued}});
}

void clear_dictation_batch(GraphEngine& engine) {
  locked(engine.dictation_batch, [](auto& b) {
    b.pending = 0;
    b.first_at.reset();
  });
}

void queue_graph_source(const SharedGraphHost& host, const SharedGraphEngine& engine, SourceKind kind,
                        std::int64_t id) {
  const auto options = host->graph_options();
  if (!options.enabled || !reads_kind(options, kind)) return;
  const auto kind_text = store::graph::source_kind_text(kind);
  store::StoreResult<bool> written = false;
  {
    auto store = host->store();
    auto db = store.lock();
    written = record_graph_source(*db, kind, id);
  }
  if (!written) {
    log::warn("graph source not queued", {{"error", written.error().message()}, {"kind", kind_text}, {"id", id}});
    return;
  }
  if (!*written) return;
  log::debug("graph source queued", {{"kind", kind_text}, {"id", id}});
  if (kind == SourceKind::dictation) {
    const auto now = host->clock().now();
    const bool held = locked(engine->dictation_batch, [&](auto& b) {
      ++b.pending;
      if (!b.first_at) b.first_at = now;
      if (b.pending < kDictationBatchSize && (now < *b.first_at || now - *b.first_at < kDictationBatchAge)) return true;
      b.pending = 0;
      b.first_at.reset();
      return false;
    });
    if (held) return;
  }
  if (auto reason = auto_run_refusal(*host, *engine, false)) {
    log::debug("graph run not scheduled", {{"reason", *reason}});
    return;
  }
  arm_graph_debounce(host, engine);
}

void sweep_graph_sources(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  const auto options = host->graph_options();
  if (!options.enabled || graph_job_busy(*engine)) return;
  {
    auto store = host->store();
    auto db = store.lock();
    if (auto n = queue_all_graph_sources(*db, options))
      log::info("graph sources swept", {{"queued", *n}});
    else
      log::warn("graph sweep failed", {{"error", n.error().message()}});
  }
  queue_missing_outlines(*host, options.enabled, options.read_outlines);
  clear_dictation_batch(*engine);
  queue_graph_job(host, engine, GraphJobKind::extract, GraphJobTrigger::automatic);
}

}  // namespace kivo::graphjobs
