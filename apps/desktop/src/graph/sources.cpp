#include "graph/sources.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>

#include "kivo/core/log.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/llm/notes.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/sources.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/index_merging.hpp"
#include "kivo/store/long_job.hpp"
#include "kivo/store/meeting_jobs.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/notes.hpp"

namespace kivo::graphjobs {

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

bool blank(const std::optional<std::string>& s) { return !s || trim_unicode_space(*s).empty(); }

// A dictation's label: its day and the application it was typed into.
std::string dictation_label(const store::HistoryEntry& row) {
  std::string label = "[" + date_prefix(row.created_at).value_or("");
  if (row.target_app) label += ", " + *row.target_app;
  label += "]";
  return label;
}

SourceDocument dictation_document(const store::HistoryEntry& row) {
  SourceDocument d;
  d.date = date_prefix(row.created_at);
  const auto label = dictation_label(row);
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

SourceDocument meeting_document(const store::MeetingRow& meeting, const std::vector<store::MeetingSegment>& segments,
                                bool readable) {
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
  if (!blank(meeting.title)) d.title = meeting.title;
  d.date = date_prefix(meeting.started_at);
  d.detail = llm::MeetingSource{d.title, split_attendees(meeting.attendees), meeting.app};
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

std::optional<SourceDocument> meeting_notes_document(const std::string& json,
                                                     const std::optional<store::MeetingRow>& meeting) {
  auto notes = llm::deserialize_notes(json);
  if (!notes) return std::nullopt;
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

std::string dictation_text(const store::HistoryEntry& row) { return dictation_label(row) + " " + trimmed(row.text); }

store::StoreResult<std::optional<SourceMaterial>> read_source_material(const store::Connection& db, SourceKind kind,
                                                                       std::int64_t id) {
  SourceMaterial m;
  m.kind = kind;
  m.id = id;
  switch (kind) {
    case SourceKind::dictation:
      m.dictation = KIVO_TRY(store::get_history_entry(db, id));
      if (!m.dictation) return std::nullopt;
      break;
    case SourceKind::meeting: {
      m.meeting = KIVO_TRY(store::get_meeting(db, id));
      if (!m.meeting) return std::nullopt;
      auto polish = store::get_meeting_polish(db, id);
      m.readable = polish && *polish && (*polish)->state == store::MeetingJobState::ready;
      m.segments = KIVO_TRY(store::list_meeting_segments(db, id));
      break;
    }
    case SourceKind::note:
      m.note = KIVO_TRY(store::read_note(db, id));
      if (!m.note) return std::nullopt;
      break;
    case SourceKind::meeting_notes: {
      auto row = KIVO_TRY(store::get_meeting_notes(db, id));
      if (!row || !row->json) return std::nullopt;
      m.notes_json = std::move(row->json);
      m.meeting = KIVO_TRY(store::get_meeting(db, id));
      break;
    }
  }
  return m;
}

std::optional<SourceDocument> build_source_document(const SourceMaterial& m) {
  std::optional<SourceDocument> doc;
  switch (m.kind) {
    case SourceKind::dictation:
      if (m.dictation) doc = dictation_document(*m.dictation);
      break;
    case SourceKind::meeting:
      if (m.meeting) doc = meeting_document(*m.meeting, m.segments, m.readable);
      break;
    case SourceKind::note:
      if (m.note) doc = note_document(*m.note);
      break;
    case SourceKind::meeting_notes:
      if (m.notes_json) doc = meeting_notes_document(*m.notes_json, m.meeting);
      break;
  }
  if (doc) doc->text_hash = graph::hash_source_text(doc->text);
  return doc;
}

store::StoreResult<std::optional<SourceDocument>> chunk_graph_source(const store::Connection& db, SourceKind kind,
                                                                     std::int64_t id) {
  auto material = KIVO_TRY(read_source_material(db, kind, id));
  if (!material) return std::nullopt;
  return build_source_document(*material);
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
      // a failed ROLLBACK means SQLite has already ended the transaction; the first error is the one answered.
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

namespace {

using store::graph::GraphSweepRow;
using store::graph::SweepKind;
using store::graph::SweepStage;
using Steady = std::chrono::steady_clock;

constexpr SweepStage next_stage(SweepStage s) { return static_cast<SweepStage>(static_cast<int>(s) + 1); }

bool stage_reads(const GraphOptions& o, SweepStage s) {
  switch (s) {
    case SweepStage::notes:
      return o.read_notes;
    case SweepStage::outlines:
      return o.read_outlines;
    case SweepStage::meetings:
      return o.read_transcripts;
    case SweepStage::dictations:
      return o.read_dictations;
    default:
      return false;
  }
}

SourceKind stage_kind(SweepStage s) {
  switch (s) {
    case SweepStage::outlines:
      return SourceKind::meeting_notes;
    case SweepStage::meetings:
      return SourceKind::meeting;
    case SweepStage::dictations:
      return SourceKind::dictation;
    default:
      return SourceKind::note;
  }
}

// A sliced job's run: the store, the slicing, the row as it stands, the slices committed.
class SliceRun {
 public:
  SliceRun(const store::StoreHandle& store, const SweepSlicing& slicing, const CancelFlag* cancel, GraphSweepRow row)
      : store_(store), long_job_(store), slicing_(slicing), cancel_(cancel), row(std::move(row)) {}

  // One slice: body(db) in one transaction with the row's new state (cleared once the job is done),
  // committed before the lock goes. False when the body or the commit failed (all rolled back).
  template <class F>
  store::StoreResult<void> slice(F&& body) {
    {
      auto db = store_.lock();
      const auto since = Steady::now();
      const auto saved = row;
      if (auto b = db->execute_batch("BEGIN IMMEDIATE"); !b) return std::unexpected(std::move(b).error());
      if (slicing_.in_slice) slicing_.in_slice(*db, slices_ + 1);
      auto r = body(*db, since);
      if (r)
        r = row.stage == SweepStage::done ? store::graph::clear_graph_sweep(*db)
                                          : store::graph::write_graph_sweep(*db, row);
      if (r)
        if (auto c = db->execute_batch("COMMIT"); !c) r = std::unexpected(std::move(c).error());
      if (!r) {
        // a failed ROLLBACK means SQLite has already ended the transaction; the first error is the one answered.
        if (db->in_transaction()) (void)db->execute_batch("ROLLBACK");
        row = saved;
        return r;
      }
    }
    ++slices_;
    if (slicing_.after_slice) slicing_.after_slice(slices_);
    return {};
  }
  // Reads under one short hold, outside any transaction.
  template <class F>
  auto read(F&& body) {
    auto db = store_.lock();
    return body(*db, Steady::now());
  }
  bool over(Steady::time_point since) const { return Steady::now() - since >= slicing_.budget; }
  bool cancelled() const { return cancel_ && cancel_->is_cancelled(); }
  const SweepSlicing& slicing() const { return slicing_; }
  const store::StoreHandle& store() const { return store_; }

 private:
  const store::StoreHandle& store_;
  // The log is copied back in a few large copies while the job runs, not after every thousand pages.
  store::LongStoreJob long_job_;
  const SweepSlicing& slicing_;
  const CancelFlag* cancel_;
  std::uint64_t slices_ = 0;

 public:
  GraphSweepRow row;
};

const std::vector<std::string> kRebuildRequeueStates{"done", "failed", "skipped", "running"};

// How many rows the next purge or requeue statement changes: halved after a statement that took more
// than half a slice's budget (on a busy machine a few hundred deletes take tens of milliseconds, and a
// slice is never shorter than its one statement), doubled back up to the slicing's bound after a
// quick one. With no budget (each slice one statement, as tests cut them) the rows stay as they are.
class StepRows {
 public:
  explicit StepRows(const SweepSlicing& s)
      : most_(std::max<std::int64_t>(s.purge_rows, 1)), now_(most_), budget_(s.budget) {}
  std::int64_t operator()() const { return now_; }
  void took(Steady::duration d) {
    if (budget_ <= Steady::duration::zero()) return;
    if (d > budget_ / 2)
      now_ = std::max<std::int64_t>(now_ / 2, 1);
    else if (d < budget_ / 8)
      now_ = std::min(now_ * 2, most_);
  }

 private:
  std::int64_t most_, now_;
  Steady::duration budget_;
};

// The purge (and for a rebuild the requeue after it), statement by statement, a few hundred rows at a
// time, as many as fit in a slice's budget. A statement refused on the way (another writer came
// between two slices and left a row the sliced order cannot delete) is settled by the whole purge in
// one transaction. The entity name index's merging is held back in the purge's slices (see
// kivo/store/index_merging.hpp): each merges first, for up to half its budget, what the slices before
// left, then purges, then merges with what is left of its budget; once every step is done the stage
// goes on in slices of merging alone while one is due, and only then ends.
store::StoreResult<void> run_purge_stages(SliceRun& run, bool& requeue_failed) {
  const bool clear_audit = run.row.kind == SweepKind::purge_all;
  const auto steps = store::graph::purge_step_count(clear_audit);
  const auto budget = std::chrono::duration_cast<Steady::duration>(run.slicing().budget);
  StepRows rows(run.slicing());
  std::uint64_t merge_only = 0;  // slices of the stage once every step was done
  while (run.row.stage == SweepStage::purge) {
    bool refused = false;
    auto sliced = run.slice([&](const store::Connection& db, Steady::time_point since) -> store::StoreResult<void> {
      auto& r = run.row;
      auto merging = KIVO_TRY(store::IndexMerging::hold(db, store::graph_purge_indexes(), store::kMergeAtWhileWriting));
      KIVO_TRY(merging.merge_until(since + budget / 2, true));
      while (static_cast<std::size_t>(r.step) < steps) {
        const auto t0 = Steady::now();
        auto done = store::graph::run_purge_step(db, static_cast<std::size_t>(r.step), clear_audit, rows(), r.position);
        rows.took(Steady::now() - t0);
        if (!done) {
          refused = true;
          return std::unexpected(std::move(done).error());
        }
        if (done->changed > 0) merging.wrote();
        if (!done->last_rowid) {
          ++r.step;
          r.position.reset();
        } else {
          r.position = done->last_rowid;
        }
        if (run.over(since)) break;
      }
      KIVO_TRY(merging.merge_until(since + budget));
      if (static_cast<std::size_t>(r.step) >= steps &&
          (!merging.due() || ++merge_only >= store::kMostMergeOnlySlices)) {
        r.stage = r.kind == SweepKind::rebuild ? SweepStage::requeue : SweepStage::done;
        r.step = 0;
        r.position.reset();
      }
      return merging.release();
    });
    if (!sliced && !refused) return sliced;
    if (!sliced) {
      log::info("graph purge finished in one transaction", {{"error", sliced.error().message()}});
      KIVO_TRY(run.slice([&](const store::Connection& db, Steady::time_point) -> store::StoreResult<void> {
        // The whole purge inside the slice's one transaction.
        for (std::size_t step = 0; step < steps; ++step)
          for (std::optional<std::int64_t> after;;) {
            auto d = KIVO_TRY(store::graph::run_purge_step(db, step, clear_audit, 1 << 30, after));
            if (!d.last_rowid) break;
            after = d.last_rowid;
          }
        run.row.stage = run.row.kind == SweepKind::rebuild ? SweepStage::requeue : SweepStage::done;
        run.row.step = 0;
        run.row.position.reset();
        return {};
      }));
    }
    if (run.cancelled()) return {};
  }
  while (run.row.stage == SweepStage::requeue) {
    auto r = run.slice([&](const store::Connection& db, Steady::time_point since) -> store::StoreResult<void> {
      for (;;) {
        auto& row = run.row;
        if (static_cast<std::size_t>(row.step) >= store::graph::kRequeueSteps) {
          row.stage = SweepStage::notes;
          row.step = 0;
          row.position.reset();
          return {};
        }
        const auto t0 = Steady::now();
        auto done = KIVO_TRY(store::graph::run_requeue_step(db, static_cast<std::size_t>(row.step),
                                                            kRebuildRequeueStates, rows(), row.position));
        rows.took(Steady::now() - t0);
        if (row.step == 1) row.requeued += done.changed;
        if (!done.last_rowid) {
          ++row.step;
          row.position.reset();
        } else {
          row.position = done.last_rowid;
        }
        if (run.over(since)) return {};
      }
    });
    if (!r) {
      // The requeue's failure does not stop a rebuild: the walk follows.
      requeue_failed = true;
      run.row.stage = SweepStage::notes;
      run.row.step = 0;
      run.row.position.reset();
    }
    if (run.cancelled()) return {};
  }
  return {};
}

// Writes the documents [from, to) of `docs` (none: the source is gone) in as many slices as their
// writes need; `position_of(i)` is where the stage goes on after document i, `last` whether document
// to-1 ends the stage.
template <class P>
store::StoreResult<void> write_documents(
    SliceRun& run, SourceKind kind, const std::vector<std::pair<std::int64_t, std::optional<SourceDocument>>>& docs,
    P position_of, bool last) {
  std::size_t i = 0;
  while (i < docs.size()) {
    KIVO_TRY(run.slice([&](const store::Connection& db, Steady::time_point since) -> store::StoreResult<void> {
      const auto settings = KIVO_TRY(store::graph::read_graph_settings(db));
      std::size_t wrote = 0;
      while (i + wrote < docs.size() && (wrote == 0 || !run.over(since))) {
        const auto& [id, doc] = docs[i + wrote];
        if (doc && KIVO_TRY(store::graph::enqueue_graph_source(
                       db, kind, id, doc->text_hash, store::graph::kGraphPromptVersion, settings.ontology_version)))
          ++run.row.queued;
        run.row.position = position_of(i + wrote);
        ++wrote;
      }
      if (last && i + wrote == docs.size()) {
        run.row.stage = next_stage(run.row.stage);
        run.row.position.reset();
      }
      i += wrote;
      return {};
    }));
    if (run.cancelled()) return {};
  }
  return {};
}

// Reads the material of `ids` from the row's position on, in holds of at most `sources` sources and
// the budget, builds each document outside the lock, and writes them.
store::StoreResult<void> walk_listed(SliceRun& run, SourceKind kind, const std::vector<std::int64_t>& ids) {
  using Materials = std::vector<std::pair<std::int64_t, std::optional<SourceMaterial>>>;
  const auto stage = run.row.stage;
  while (run.row.stage == stage && !run.cancelled()) {
    const auto at = static_cast<std::size_t>(std::max<std::int64_t>(run.row.position.value_or(0), 0));
    if (at >= ids.size()) {
      run.row.stage = next_stage(stage);
      run.row.position.reset();
      break;
    }
    auto materials = KIVO_TRY(run.read([&](const store::Connection& db,
                                           Steady::time_point since) -> store::StoreResult<Materials> {
      Materials out;
      while (at + out.size() < ids.size() && out.size() < run.slicing().sources && (out.empty() || !run.over(since))) {
        const auto id = ids[at + out.size()];
        out.emplace_back(id, KIVO_TRY(read_source_material(db, kind, id)));
      }
      return out;
    }));
    std::vector<std::pair<std::int64_t, std::optional<SourceDocument>>> docs;
    docs.reserve(materials.size());
    for (const auto& [id, m] : materials) docs.emplace_back(id, m ? build_source_document(*m) : std::nullopt);
    KIVO_TRY(write_documents(
        run, kind, docs, [&](std::size_t i) { return static_cast<std::int64_t>(at + i + 1); },
        at + docs.size() == ids.size()));
  }
  return {};
}

store::StoreResult<void> walk_dictations(SliceRun& run) {
  const std::size_t most = std::max<std::size_t>(run.slicing().sources, 1);
  while (run.row.stage == SweepStage::dictations && !run.cancelled()) {
    // Pages of the history from the row's position, in one hold, up to `sources` dictations or the
    // budget: the write slices after it then go by their budget, not by the history's page size.
    auto page = KIVO_TRY(
        run.read([&](const store::Connection& db, Steady::time_point since) -> store::StoreResult<store::HistoryPage> {
          store::HistoryPage out;
          store::HistoryPageRequest request{run.row.position, 0};
          for (;;) {
            request.limit = static_cast<std::uint32_t>(std::min<std::size_t>(most - out.entries.size(), 200));
            auto next = KIVO_TRY(store::list_history_page(db, request));
            std::move(next.entries.begin(), next.entries.end(), std::back_inserter(out.entries));
            out.next_before = next.next_before;
            if (!out.next_before || out.entries.size() >= most || run.over(since)) return out;
            request.before = out.next_before;
          }
        }));
    if (page.entries.empty()) {
      // Nothing (left) to walk: the stage ends in a slice of its own.
      KIVO_TRY(run.slice([&](const store::Connection&, Steady::time_point) -> store::StoreResult<void> {
        run.row.stage = next_stage(run.row.stage);
        run.row.position.reset();
        return {};
      }));
      break;
    }
    std::vector<std::pair<std::int64_t, std::optional<SourceDocument>>> docs;
    docs.reserve(page.entries.size());
    // Queueing needs a dictation's hash alone: its chunks are cut when it is extracted.
    for (const auto& e : page.entries) {
      SourceDocument d;
      d.text_hash = graph::hash_source_text(dictation_text(e));
      docs.emplace_back(e.id, std::move(d));
    }
    KIVO_TRY(write_documents(
        run, SourceKind::dictation, docs, [&](std::size_t i) { return docs[i].first; }, !page.next_before.has_value()));
  }
  return {};
}

// The ids a listed stage walks: the 200 newest notes, the ready meeting notes, the 200 newest
// meetings not recording.
store::StoreResult<std::vector<std::int64_t>> stage_ids(const store::Connection& db, SweepStage stage) {
  std::vector<std::int64_t> ids;
  if (stage == SweepStage::notes)
    for (const auto& n : KIVO_TRY(store::list_notes_recent(db, 200))) ids.push_back(n.id);
  if (stage == SweepStage::outlines)
    for (const auto& [meeting_id, json] : KIVO_TRY(store::list_ready_meeting_notes(db))) ids.push_back(meeting_id);
  if (stage == SweepStage::meetings)
    for (const auto& m : KIVO_TRY(store::list_meetings_page(db, {std::nullopt, 200})))
      if (m.state != "recording") ids.push_back(m.id);
  return ids;
}

store::StoreResult<void> run_walk_stages(SliceRun& run, const GraphOptions& options) {
  while (run.row.stage != SweepStage::done && !run.cancelled()) {
    const auto stage = run.row.stage;
    if (!options.enabled || !stage_reads(options, stage)) {
      run.row.stage = next_stage(stage);
      run.row.position.reset();
    } else if (stage == SweepStage::dictations) {
      KIVO_TRY(walk_dictations(run));
    } else {
      auto ids =
          KIVO_TRY(run.read([&](const store::Connection& db, Steady::time_point) { return stage_ids(db, stage); }));
      KIVO_TRY(walk_listed(run, stage_kind(stage), ids));
    }
  }
  return {};
}

}  // namespace

namespace {
SweepOutcome continue_graph_sweep_with(const store::StoreHandle& store, const GraphOptions& options,
                                       const SweepSlicing& slicing, const CancelFlag* cancel,
                                       std::optional<GraphSweepRow> start) {
  SweepOutcome out;
  if (!start) {
    auto recorded = [&] {
      auto db = store.lock();
      return store::graph::read_graph_sweep(*db);
    }();
    if (!recorded) {
      out.end = SweepOutcome::End::failed;
      out.error = recorded.error();
      return out;
    }
    if (!*recorded) return out;
    start = **recorded;
  }
  SliceRun run(store, slicing, cancel, *start);
  bool requeue_failed = false;
  if (auto r = run_purge_stages(run, requeue_failed); !r) {
    out.end = SweepOutcome::End::failed;
    out.error = r.error();
    out.row = run.row;
    return out;
  }
  out.requeue_failed = requeue_failed;
  if (run.cancelled() && run.row.stage != SweepStage::done) {
    out.end = SweepOutcome::End::cancelled;
    out.row = run.row;
    return out;
  }
  auto walked = run_walk_stages(run, options);
  if (!walked) {
    // The first error of the walk ends it; what was written before it stays queued.
    out.walk_error = walked.error();
    run.row.stage = SweepStage::done;
  }
  if (run.row.stage == SweepStage::done) {
    // The job's end: its row goes (a stage passed over left nothing to commit).
    auto db = store.lock();
    if (auto cleared = store::graph::clear_graph_sweep(*db); !cleared)
      log::warn("the finished graph sweep could not be cleared; the next one starts over",
                {{"error", cleared.error().message()}});
  }
  if (run.row.stage != SweepStage::done) out.end = SweepOutcome::End::cancelled;
  out.row = run.row;
  return out;
}

}  // namespace

SweepOutcome continue_graph_sweep(const store::StoreHandle& store, const GraphOptions& options,
                                  const SweepSlicing& slicing, const CancelFlag* cancel) {
  return continue_graph_sweep_with(store, options, slicing, cancel, std::nullopt);
}

SweepOutcome purge_graph_in_slices(const store::StoreHandle& store, const SweepSlicing& slicing, bool clear_audit) {
  GraphSweepRow row;
  row.kind = clear_audit ? SweepKind::purge_all : SweepKind::purge;
  row.stage = SweepStage::purge;
  {
    auto counts = store::graph::count_purge_targets(store);
    if (!counts) {
      SweepOutcome out;
      out.end = SweepOutcome::End::failed;
      out.error = counts.error();
      return out;
    }
    row.purged = *counts;
  }
  return continue_graph_sweep_with(store, GraphOptions{}, slicing, nullptr, row);
}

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
  engine.dictation_batch.with([](auto& b) {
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
    const bool held = engine->dictation_batch.with([&](auto& b) {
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

namespace {

// What follows a sliced job that was not cancelled.
void end_sliced_job(const SharedGraphHost& host, const SharedGraphEngine& engine, const SweepOutcome& o,
                    const GraphOptions& options) {
  if (o.end == SweepOutcome::End::cancelled) {
    log::info("graph sweep stopped between two slices; it goes on later",
              {{"kind", store::graph::sweep_kind_text(o.row.kind)}, {"queued", o.row.queued}});
    return;
  }
  const auto trigger = o.row.manual ? GraphJobTrigger::manual : GraphJobTrigger::automatic;
  switch (o.row.kind) {
    case SweepKind::extract:
      if (o.walk_error)
        log::warn("graph sweep failed", {{"error", o.walk_error->message()}});
      else
        log::info("graph sources swept", {{"queued", o.row.queued}});
      queue_missing_outlines(*host, options.enabled, options.read_outlines);
      clear_dictation_batch(*engine);
      queue_graph_job(host, engine, GraphJobKind::extract, trigger);
      return;
    case SweepKind::rebuild: {
      if (o.end == SweepOutcome::End::failed) {
        log::error("graph purge failed", {{"error", o.error ? o.error->message() : std::string()}});
        return;
      }
      const auto some = [](bool ok, std::int64_t n) { return ok ? std::optional<std::int64_t>(n) : std::nullopt; };
      log::info("graph rebuild queued", {{"entities", o.row.purged.entities},
                                         {"facts", o.row.purged.facts},
                                         {"requeued", some(!o.requeue_failed, o.row.requeued)},
                                         {"swept", some(!o.walk_error, o.row.queued)}});
      queue_missing_outlines(*host, options.enabled, options.read_outlines);
      emit_graph_change(*host, "graph");
      queue_graph_job(host, engine, GraphJobKind::rebuild, GraphJobTrigger::manual);
      return;
    }
    case SweepKind::purge:
    case SweepKind::purge_all:
      if (o.end == SweepOutcome::End::failed) {
        log::error("graph purge failed", {{"error", o.error ? o.error->message() : std::string()}});
        return;
      }
      log::info("graph purged", {{"scope", o.row.kind == SweepKind::purge_all ? "all" : "facts"},
                                 {"entities", o.row.purged.entities},
                                 {"facts", o.row.purged.facts}});
      emit_graph_change(*host, "graph");
      return;
  }
}

// The status of the purge or rebuild recorded in graph_sweep, shown from its start to its end (a
// failure or a cancel leaves it recorded, to go on at the next chance); none when no purge or rebuild
// is recorded.
std::optional<GraphJobStatus> recorded_purge_status(GraphHost& host, const GraphJobStatus& from) {
  auto store = host.store();
  auto db = store.lock();
  auto r = store::graph::read_graph_sweep(*db);
  if (!r || !*r) return std::nullopt;
  return purge_job_status(from, (*r)->kind);
}

// Once a sliced job has ended its run here: a purge or rebuild still recorded is shown as under way;
// otherwise a status still saying one is under way gives way to the one from before it began.
void settle_purge_status(GraphHost& host, GraphEngine& engine, const GraphJobStatus& before) {
  const auto now = engine.job_status.copy();
  if (auto recorded = recorded_purge_status(host, now)) {
    if (recorded->phase != now.phase || recorded->kind != now.kind) emit_graph_status(host, engine, *recorded);
    return;
  }
  if (!is_purge_phase(now.phase)) return;
  emit_graph_status(host, engine,
                    is_purge_phase(before.phase) ? status_from(now, "idle", std::nullopt)
                                                 : status_from(now, before.phase, before.kind));
}

// Holds the engine's one sliced job for a scope: its flag for the busy test and its cancel flag.
class SweepTurn {
 public:
  explicit SweepTurn(GraphEngine& engine) : engine_(engine), lock_(engine.sweep_run, std::try_to_lock) {
    if (!lock_.owns_lock()) return;
    engine_.sweeping.store(true);
    engine_.sweep_cancel.with([&](auto& c) { c = cancel; });
  }
  ~SweepTurn() {
    if (!lock_.owns_lock()) return;
    engine_.sweep_cancel.with([](auto& c) { c.reset(); });
    engine_.sweeping.store(false);
  }
  SweepTurn(const SweepTurn&) = delete;
  SweepTurn& operator=(const SweepTurn&) = delete;
  explicit operator bool() const { return lock_.owns_lock(); }
  CancelFlag cancel;

 private:
  GraphEngine& engine_;
  std::unique_lock<std::mutex> lock_;
};

// Runs the recorded job (if any) to its end; its outcome, or none when there was none. A purge or a
// rebuild goes on whatever the graph's switch says (until it ends the graph is part-deleted); the
// sweep waits for the graph to be on, whose switching on sweeps everything anyway.
std::optional<SweepOutcome> finish_recorded(const SharedGraphHost& host, const SharedGraphEngine& engine,
                                            SweepTurn& turn, const GraphOptions& options) {
  auto store = host->store();
  std::optional<GraphSweepRow> recorded;
  {
    auto db = store.lock();
    auto r = store::graph::read_graph_sweep(*db);
    if (!r) {
      log::warn("graph sweep not read", {{"error", r.error().message()}});
      return std::nullopt;
    }
    recorded = *r;
  }
  if (!recorded) return std::nullopt;
  if (recorded->kind == SweepKind::extract && !options.enabled) return std::nullopt;
  log::info("graph sweep goes on where it stopped",
            {{"kind", store::graph::sweep_kind_text(recorded->kind)}, {"queued", recorded->queued}});
  if (auto shown = purge_job_status(engine->job_status.copy(), recorded->kind))
    emit_graph_status(*host, *engine, std::move(*shown));
  return continue_graph_sweep(store, options, engine->sweep_slicing, &turn.cancel);
}

SweepOutcome failed_outcome(const GraphSweepRow& row, store::StoreError error, bool walk) {
  SweepOutcome failed;
  // The sweep's walk fails at once (its ending follows all the same); a purge fails.
  failed.end = walk ? SweepOutcome::End::finished : SweepOutcome::End::failed;
  (walk ? failed.walk_error : failed.error) = std::move(error);
  failed.row = row;
  return failed;
}

// run_graph_sweep's work, once its turn is held.
SweepOutcome run_sliced_job(const SharedGraphHost& host, const SharedGraphEngine& engine, SweepTurn& turn,
                            const GraphOptions& options, SweepKind kind, bool manual) {
  if (auto earlier = finish_recorded(host, engine, turn, options)) {
    end_sliced_job(host, engine, *earlier, options);
    // Stopped again or failed: the new job waits for it. Of the same kind: it was this job.
    if (earlier->end != SweepOutcome::End::finished || earlier->row.kind == kind) return *earlier;
  }
  GraphSweepRow row;
  row.kind = kind;
  row.manual = manual;
  row.stage = kind == SweepKind::extract ? SweepStage::notes : SweepStage::purge;
  if (auto shown = purge_job_status(engine->job_status.copy(), kind))
    emit_graph_status(*host, *engine, std::move(*shown));
  auto store = host->store();
  if (kind != SweepKind::extract) {
    // Counted in short holds of their own, before the job is recorded.
    auto counts = store::graph::count_purge_targets(store);
    if (!counts) {
      auto failed = failed_outcome(row, counts.error(), false);
      end_sliced_job(host, engine, failed, options);
      return failed;
    }
    row.purged = *counts;
  }
  {
    auto db = store.lock();
    if (auto w = store::graph::write_graph_sweep(*db, row); !w) {
      auto failed = failed_outcome(row, w.error(), kind == SweepKind::extract);
      end_sliced_job(host, engine, failed, options);
      return failed;
    }
  }
  auto o = continue_graph_sweep(store, options, engine->sweep_slicing, &turn.cancel);
  end_sliced_job(host, engine, o, options);
  return o;
}

}  // namespace

std::optional<SweepOutcome> run_graph_sweep(const SharedGraphHost& host, const SharedGraphEngine& engine,
                                            SweepKind kind, bool manual) {
  SweepTurn turn(*engine);
  if (!turn) return std::nullopt;
  const auto before = engine->job_status.copy();
  auto o = run_sliced_job(host, engine, turn, host->graph_options(), kind, manual);
  settle_purge_status(*host, *engine, before);
  return o;
}

bool resume_graph_sweep(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  SweepTurn turn(*engine);
  if (!turn) return false;
  const auto options = host->graph_options();
  const auto before = engine->job_status.copy();
  auto o = finish_recorded(host, engine, turn, options);
  if (!o) return false;
  end_sliced_job(host, engine, *o, options);
  settle_purge_status(*host, *engine, before);
  return true;
}

void sweep_graph_sources(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  const auto options = host->graph_options();
  if (!options.enabled || graph_job_busy(*engine)) return;
  // Every outcome is announced where the job ends; none means another job holds the slot.
  (void)run_graph_sweep(host, engine, SweepKind::extract, false);
}

}  // namespace kivo::graphjobs
