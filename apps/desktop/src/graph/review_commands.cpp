// The review inbox and the user's decisions on what extraction and reasoning left for review:
// pending facts, stored facts and their conflicts, duplicate entities and merges, axiom violations and
// ontology defects, and the history of those decisions. Every decision is one store call under the
// lock; its notices ("review", then "graph" where the graph changed) follow once the lock is let go.
#include <algorithm>

#include "kivo/core/utf8.hpp"
#include "kivo/graph/values.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/chunks.hpp"
#include "kivo/store/graph/defects.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/merges.hpp"
#include "kivo/store/graph/pending.hpp"
#include "kivo/store/graph/resolution.hpp"
#include "kivo/store/graph/review_counts.hpp"
#include "kivo/store/graph/violations.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/notes.hpp"

#include "command_interface.hpp"
#include "graph_command_support.hpp"
#include "graph_records.hpp"

namespace kivo::desktop {

namespace sg = store::graph;

namespace {

// Upper bound handed to the "lowconf" listing. That queue's total comes from count_review_inbox,
// which isn't given this value, so a change here has to keep the two in agreement or the total
// won't fit the listed rows.
constexpr float kLowConfidence = 0.75F;
// The actor stored with decisions whose store call takes one: retracting or resolving a violation,
// merging entities and resolving a defect.
constexpr std::string_view kYou = "you";

// ---- the inbox records ----

RecordJson review_counts_record(const sg::ReviewCounts& c) {
  return RecordJson{{"pending", c.pending},         {"duplicates", c.duplicates}, {"conflicts", c.conflicts},
                    {"unconfirmed", c.unconfirmed}, {"lowconf", c.lowconf},       {"violations", c.violations},
                    {"defects", c.defects},         {"merges", c.merges}};
}

// A pending fact with what is known of its source. All three source fields are none when the chunk
// is gone; the title alone is none when the source row can't be read or its title is blank.
struct PendingFactView {
  sg::PendingFact fact;
  std::optional<std::string> source_kind;
  std::optional<std::int64_t> source_id;
  std::optional<std::string> source_title;
};

std::optional<std::string> unless_blank(std::optional<std::string> title) {
  // Trimming serves the test only: a title of spaces becomes none, while " Plan " is returned with
  // its spaces.
  if (!title || trim_unicode_space(*title).empty()) return std::nullopt;
  return title;
}

// The title candidate of a chunk's source; a missing or unreadable source row gives none.
std::optional<std::string> source_title_of(const store::Connection& db, sg::SourceKind kind, std::int64_t id) {
  switch (kind) {
    case sg::SourceKind::dictation: {
      auto e = store::get_history_entry(db, id);
      // A store error and an absent row are treated alike, here and in the cases below, so one bad
      // source costs a title and not the whole page.
      if (!e || !*e) return std::nullopt;
      // A dictation is labelled by the first ten characters of its creation time. Starting at 0,
      // substr can't throw, and a shorter text is returned whole.
      return (*e)->created_at.substr(0, 10);
    }
    case sg::SourceKind::meeting:
    // Meeting notes carry the meeting's id as their source id, so both kinds read the same row and
    // show the same title.
    case sg::SourceKind::meeting_notes: {
      auto m = store::get_meeting(db, id);
      if (!m || !*m) return std::nullopt;
      return (*m)->title;
    }
    case sg::SourceKind::note: {
      auto n = store::read_note(db, id);
      if (!n || !*n) return std::nullopt;
      return (*n)->title;
    }
  }
  return std::nullopt;
}

store::StoreResult<PendingFactView> attach_pending_fact_source(const store::Connection& db, sg::PendingFact fact) {
  PendingFactView view;
  // A store error here fails the call, unlike one while reading the title. A chunk that is simply
  // absent doesn't: the fact is still listed, with no source.
  auto chunk = KIVO_TRY(sg::get_graph_chunk(db, fact.chunk_id));
  if (chunk) {
    view.source_kind = std::string(sg::source_kind_text(chunk->source_kind));
    view.source_id = chunk->source_id;
    view.source_title = unless_blank(source_title_of(db, chunk->source_kind, chunk->source_id));
  }
  // Moved last, because the chunk lookup above still reads the fact's chunk_id.
  view.fact = std::move(fact);
  return view;
}

GenericJson pending_fact_view_to_value(const PendingFactView& v) {
  // Optional fields are sent as null and not left out, so each row has the same keys. proposed_by
  // is null for every row.
  const auto& f = v.fact;
  return GenericJson{{"chunk_id", f.chunk_id},
                     {"confidence", f32_value(f.confidence)},
                     {"created_at", f.created_at},
                     {"id", f.id},
                     {"object_id", or_null(f.object_id)},
                     {"object_name", or_null(f.object_name)},
                     {"object_value", or_null(f.object_value)},
                     {"predicate_id", or_null(f.predicate_id)},
                     {"predicate_label", or_null(f.predicate_label)},
                     {"proposed_by", nullptr},
                     {"proposed_predicate", or_null(f.proposed_predicate)},
                     {"quote", f.quote},
                     {"source_id", or_null(v.source_id)},
                     {"source_kind", or_null(v.source_kind)},
                     {"source_title", or_null(v.source_title)},
                     {"subject_id", f.subject_id},
                     {"subject_name", f.subject_name},
                     {"valid_from", or_null(f.valid_from)},
                     {"valid_from_precision", or_null(f.valid_from_precision)},
                     {"valid_to", or_null(f.valid_to)},
                     {"valid_to_precision", or_null(f.valid_to_precision)}};
}

// Each fact is moved out of the list and costs a chunk lookup and, where the chunk exists, a
// source lookup. The first store error ends the loop and no partial list is returned.
store::StoreResult<GenericJson> pending_items(const store::Connection& db, std::vector<sg::PendingFact> facts) {
  GenericJson items = GenericJson::array();
  for (auto& f : facts)
    items.push_back(pending_fact_view_to_value(KIVO_TRY(attach_pending_fact_source(db, std::move(f)))));
  return items;
}

GenericJson entity_summary_value(const sg::ReviewEntitySummary& s) {
  return GenericJson{
      {"color", s.color}, {"degree", s.degree},       {"disambiguator", or_null(s.disambiguator)}, {"id", s.id},
      {"name", s.name},   {"top_facts", s.top_facts}, {"type_label", or_null(s.type_label)}};
}

GenericJson duplicate_item_value(const sg::ResolutionReviewItem& r) {
  // Both sides go through entity_summary_value, so the left and right entity have the same shape.
  return GenericJson{{"created_at", r.created_at},
                     {"id", r.id},
                     {"left", entity_summary_value(r.left)},
                     {"reason", or_null(r.reason)},
                     {"right", entity_summary_value(r.right)},
                     {"score", f32_value(r.score)},
                     {"stage", r.stage}};
}

GenericJson conflict_item_value(const sg::FactConflict& c) {
  return GenericJson{{"created_at", c.created_at},
                     {"id", c.id},
                     {"new_confidence", f32_value(c.new_confidence)},
                     {"new_fact_id", c.new_fact_id},
                     {"new_object", or_null(c.new_object)},
                     {"new_subject", c.new_subject},
                     {"new_valid_from", or_null(c.new_valid_from)},
                     {"old_fact_id", c.old_fact_id},
                     {"old_object", or_null(c.old_object)},
                     {"old_subject", c.old_subject},
                     {"old_valid_from", or_null(c.old_valid_from)},
                     {"predicate_label", c.predicate_label},
                     {"reason", c.reason}};
}

// Shared by the "unconfirmed" and "lowconf" queues, whose rows are the same type and differ only
// in how they were selected.
GenericJson fact_queue_item_value(const sg::FactListRow& f) {
  return GenericJson{{"confidence", f32_value(f.confidence)},
                     {"evidence_count", f.evidence_count},
                     {"id", f.id},
                     {"object_name", or_null(f.object_name)},
                     {"predicate_label", or_null(f.predicate_label)},
                     {"quote", or_null(f.quote)},
                     {"subject_name", f.subject_name},
                     {"valid_from", or_null(f.valid_from)},
                     {"valid_to", or_null(f.valid_to)}};
}

GenericJson violation_item_value(const sg::ViolationRow& v) {
  GenericJson path = GenericJson::array();
  for (const auto& p : v.path) path.push_back(GenericJson{{"id", p.id}, {"text", p.text}});
  // Counted from the row and not from the JSON built above, which is moved into the answer below.
  // An empty path gives an empty array and 0; three steps give 3.
  const auto path_len = static_cast<std::int64_t>(v.path.size());
  return GenericJson{{"detail", v.detail},
                     {"detected_at", v.detected_at},
                     {"hint", or_null(v.hint)},
                     {"id", v.id},
                     {"kind", v.kind},
                     {"left_fact", v.left_fact},
                     {"left_text", v.left_text},
                     {"path", std::move(path)},
                     {"path_len", path_len},
                     {"predicate", or_null(v.predicate)},
                     {"right_fact", v.right_fact},
                     {"right_text", v.right_text}};
}

GenericJson defect_item_value(const sg::DefectRow& d) {
  return GenericJson{{"detail", d.detail},
                     {"detected_at", d.detected_at},
                     {"id", d.id},
                     {"kind", d.kind},
                     {"other_label", or_null(d.other_label)},
                     {"path_labels", d.path_labels},
                     {"subject_label", or_null(d.subject_label)}};
}

GenericJson merge_item_value(const sg::EntityMergeListRow& m) {
  return GenericJson{{"actor", or_null(m.actor)},
                     {"created_at", m.created_at},
                     {"id", m.id},
                     {"reason", or_null(m.reason)},
                     {"reverted_at", or_null(m.reverted_at)},
                     {"source_name", m.source_name},
                     {"target_name", m.target_name}};
}

template <class Rows, class F>
GenericJson array_of(const Rows& rows, F&& item) {
  // Starts as an explicit array, so a queue without rows answers an empty array and not null.
  GenericJson out = GenericJson::array();
  for (const auto& r : rows) out.push_back(item(r));
  return out;
}

// total counts the whole queue, items holds one page of it. With 120 entries, limit 50 and offset
// 100, items has 20 rows and total is 120.
struct QueuePage {
  GenericJson items;
  std::int64_t total = 0;
};

// One page of a queue; none for a name that is not a queue.
store::StoreResult<std::optional<QueuePage>> queue_page(const store::Connection& db, std::string_view queue,
                                                        const sg::ReviewCounts& counts, std::int64_t limit,
                                                        std::int64_t offset) {
  if (queue == "pending") {
    auto page = KIVO_TRY(sg::list_pending_facts(db, limit, offset));
    // Braced initialisers run left to right, so the facts are moved out first; total is a separate
    // member and is still valid when read after that.
    return QueuePage{KIVO_TRY(pending_items(db, std::move(page.facts))), page.total};
  }
  if (queue == "duplicates") {
    auto page = KIVO_TRY(sg::list_resolution_reviews(db, limit, offset));
    return QueuePage{array_of(page.items, duplicate_item_value), page.total};
  }
  // This listing returns rows without a total, so the total comes from the counts, as it does for
  // "unconfirmed" and "lowconf". The counts were taken under the same lock, so no other decision
  // can fall between them and the page.
  if (queue == "conflicts")
    return QueuePage{array_of(KIVO_TRY(sg::list_fact_conflicts(db, limit, offset)), conflict_item_value),
                     counts.conflicts};
  if (queue == "unconfirmed")
    return QueuePage{array_of(KIVO_TRY(sg::list_stale_facts(db, limit, offset)), fact_queue_item_value),
                     counts.unconfirmed};
  if (queue == "lowconf")
    return QueuePage{
        array_of(KIVO_TRY(sg::list_low_confidence_facts(db, kLowConfidence, limit, offset)), fact_queue_item_value),
        counts.lowconf};
  if (queue == "violations") {
    auto page = KIVO_TRY(sg::list_axiom_violations(db, limit, offset));
    return QueuePage{array_of(page.rows, violation_item_value), page.total};
  }
  if (queue == "defects") {
    auto page = KIVO_TRY(sg::list_ontology_defects(db, limit, offset));
    return QueuePage{array_of(page.rows, defect_item_value), page.total};
  }
  if (queue == "merges") {
    auto page = KIVO_TRY(sg::list_entity_merges(db, limit, offset));
    return QueuePage{array_of(page.merges, merge_item_value), page.total};
  }
  // An unknown name is a success holding no page, which keeps it apart from a store error;
  // graph_review turns it into "bad_queue".
  return std::optional<QueuePage>();
}

ipc::Answer graph_review(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
  auto queue = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "queue"));
  auto limit = KIVO_TRY(ipc::optional<std::int64_t>(call.command, call.args, "limit"));
  auto offset = KIVO_TRY(ipc::optional<std::int64_t>(call.command, call.args, "offset"));
  // An absent limit gives 50, and a given one is held within 1 to 200: 0 becomes 1 and 500 becomes
  // 200.
  const std::int64_t size = limit ? std::clamp<std::int64_t>(*limit, 1, 200) : 50;
  // Absent or negative offsets both start at the first row.
  const std::int64_t skip = std::max<std::int64_t>(offset.value_or(0), 0);
  // Carries the counts and the page out of the locked section together, so the answer is built
  // after the lock is released.
  struct Out {
    sg::ReviewCounts counts;
    std::optional<QueuePage> page;
  };
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<Out> {
    // Counting settles the stale conflicts first, whatever queue was asked for.
    auto counts = KIVO_TRY(sg::count_review_inbox(db));
    auto page = KIVO_TRY(queue_page(db, queue, counts, size, skip));
    return Out{counts, std::move(page)};
  });
  if (!r) return graph_fail(r.error());
  // The queue name is first tested after the counting, so a request with a bad name has already
  // settled the stale conflicts when it is refused.
  if (!r->page) return graph_refuse("bad_queue");
  return answer_record_json(RecordJson{{"counts", review_counts_record(r->counts)},
                                       {"queue", queue},
                                       {"items", RecordJson(r->page->items)},
                                       {"total", r->page->total}});
}

// ---- decisions ----

void notify_review_and_graph(const shell::AppHandle& app) {
  // Callers get here only after their store call succeeded, so a refused or failed decision sends
  // no notice.
  emit_graph_change(app, "review");
  emit_graph_change(app, "graph");
}

// A partial date argument: none when absent or blank, "bad_date" when it reads as no date.
AppResult<std::optional<kivo::graph::PartialDate>> optional_date(const std::optional<std::string>& text) {
  // Returned as a success without a value, so a caller can tell "no date given" from a date that
  // can't be read.
  if (!text || trim_unicode_space(*text).empty()) return std::optional<kivo::graph::PartialDate>();
  auto d = kivo::graph::parse_partial_date(*text);
  if (!d) return app_error("bad_date");
  return d;
}

// Retraction takes its own path: it needs the main window, uses the fact argument, ignores close
// and answers a fact id. The other three resolutions share one store call, use close and ignore
// the fact.
ipc::Answer graph_decide_violation(const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
  auto violation = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "violation"));
  auto resolution = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "resolution"));
  auto close = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "close"));
  auto fact = KIVO_TRY(ipc::optional<std::int64_t>(call.command, call.args, "fact"));
  if (resolution == "fact_retracted") {
    // Refused before the store is touched. The other resolutions have no such limit and work from
    // any window.
    if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
    // The fact argument may be absent and is passed on as it came; the answer therefore carries
    // the id the store call returned, not the argument.
    auto retracted = under_store(
        state, [&](store::Connection& db) { return sg::retract_violating_fact(db, violation, fact, kYou); });
    if (!retracted) return graph_fail(retracted.error());
    notify_review_and_graph(app);
    return answer_record_json(RecordJson{{"fact", *retracted}, {"ok", true}});
  }
  if (resolution != "accepted" && resolution != "fact_closed" && resolution != "axiom_relaxed")
    return graph_refuse("bad_resolution");
  // Read before the lock is taken, so a bad date changes nothing. It is checked for all three
  // resolutions, even where no fact is being closed.
  auto date = KIVO_TRY(as_text(optional_date(close)));
  auto r = under_store(state, [&](store::Connection& db) {
    // Only a view of the date's text. That is enough because the date lives in the enclosing
    // function and outlasts this call.
    std::optional<std::string_view> close_at;
    if (date) close_at = date->text;
    return sg::resolve_axiom_violation(db, violation, resolution, close_at, kYou);
  });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  return ok_answer();
}

ipc::Answer graph_decide_pending(const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
  auto pending = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "pending"));
  auto action = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "action"));
  // Rejecting answers a plain confirmation, while confirming below answers the stored fact's id,
  // whether it was created and its conflicts. Callers have to read the answer by the action they
  // sent.
  if (action == "reject") {
    auto r = under_store(state, [&](store::Connection& db) { return sg::reject_pending_fact(db, pending); });
    if (!r) return graph_fail(r.error());
    notify_review_and_graph(app);
    return ok_answer();
  }
  // Any other word is refused before a store call is made, so a misspelt action never counts as a
  // confirmation.
  if (action != "confirm") return graph_refuse("bad_action");
  auto r = under_store(state, [&](store::Connection& db) { return sg::confirm_pending_fact(db, pending); });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  return answer_generic(
      GenericJson{{"conflicts", r->conflicts}, {"created", r->created}, {"fact_id", r->fact_id}, {"ok", true}});
}

ipc::Answer graph_pending_for_chunk(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
  auto chunk = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "chunk"));
  // The return type is written out because KIVO_TRY can leave the lambda with an error as well as
  // with the finished list. The list has no page limit: all pending facts the store returns for
  // the chunk are answered.
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<GenericJson> {
    return pending_items(db, KIVO_TRY(sg::list_pending_facts_by_chunk(db, chunk)));
  });
  if (!r) return graph_fail(r.error());
  return answer_generic(GenericJson{{"items", std::move(*r)}});
}

ipc::Answer graph_confirm_fact(const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
  auto fact = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "fact"));
  auto r = under_store(state, [&](store::Connection& db) { return sg::confirm_fact(db, fact); });
  if (!r) return graph_fail(r.error());
  // Confirming sends "review" alone, while rejecting a fact below also sends "graph". A view that
  // listens only for "graph" doesn't hear of a confirmation.
  emit_graph_change(app, "review");
  return ok_answer();
}

ipc::Answer graph_reject_fact(const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
  auto fact = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "fact"));
  auto r = under_store(state, [&](store::Connection& db) { return sg::reject_fact(db, fact); });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  return ok_answer();
}

// A fact closed by hand: its id, and the confirmation.
struct ClosedFact {
  std::int64_t fact_id = 0;
  bool ok = true;
};
// Templated on the visitor, so one list of fields serves whatever F is passed. A field added to
// the struct has to be added here as well to be part of the description.
template <class F>
void describe(F& f, ClosedFact& r) {
  f.record("ClosedFact");
  f("fact_id", r.fact_id);
  f("ok", r.ok);
}
// Two entities merged by hand: the merge's id, and the confirmation.
struct MergeDone {
  std::int64_t merge = 0;
  bool ok = true;
};
template <class F>
void describe(F& f, MergeDone& r) {
  f.record("MergeDone");
  f("merge", r.merge);
  f("ok", r.ok);
}

ipc::Answer graph_close_fact(const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
  auto fact = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "fact"));
  auto to = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "to"));
  auto precision_text = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "precision"));
  // The date is required here, so a blank text isn't read as "no date" as in optional_date; it
  // goes straight to the parser.
  auto date = kivo::graph::parse_partial_date(to);
  if (!date) return graph_refuse("bad_date");
  // The precision read from the date's own text stands unless the caller names one, which then
  // replaces it. The text is left as it was parsed, so text and precision can differ in detail.
  auto precision = date->precision;
  if (precision_text) {
    precision = kivo::graph::parse_date_precision(*precision_text);
    // Covers any word that parses to unknown. Refusing it keeps a caller's mistake from replacing
    // the good precision already taken from the date.
    if (precision == kivo::graph::DatePrecision::unknown) return graph_refuse("bad_precision");
  }
  auto r = under_store(state, [&](store::Connection& db) { return sg::close_fact(db, fact, date->text, precision); });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  // Uses the id returned by the store call, which is the one to go on with, and not the id that
  // was passed in.
  return ipc::answer_value(ClosedFact{*r, true});
}

ipc::Answer graph_resolve_conflict(const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
  auto conflict = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "conflict"));
  auto action = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "action"));
  auto close = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "close"));
  // Checked before the date, so a request with both wrong is answered "bad_action".
  if (action != "keep" && action != "close" && action != "reject_new") return graph_refuse("bad_action");
  // The date is read whatever the action, so an unreadable close refuses even "keep". Without one,
  // the store call gets no closing date and nothing is filled in for it here.
  auto date = KIVO_TRY(as_text(optional_date(close)));
  auto r = under_store(state, [&](store::Connection& db) {
    std::optional<std::string_view> close_at;
    if (date) close_at = date->text;
    return sg::resolve_fact_conflict(db, conflict, action, close_at);
  });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  return ok_answer();
}

ipc::Answer graph_decide_review(const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
  auto review = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "review"));
  auto action = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "action"));
  // The word is tested before the window, so an unknown action gets "bad_action" from any window.
  if (action != "keep" && action != "merge") return graph_refuse("bad_action");
  // Merging from the review queue has the same window rule as merging by hand; keeping two
  // entities apart is open to any window.
  if (action == "merge" && !from_main_window(call)) return graph_refuse(kMainWindowOnly);
  auto r = under_store(state, [&](store::Connection& db) { return sg::decide_resolution_review(db, review, action); });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  return ok_answer();
}

ipc::Answer graph_merge_entities(const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
  auto source = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "source"));
  auto target = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "target"));
  if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
  // An entity can't be merged into itself. Equal ids are refused here, before the lock is taken.
  if (source == target) return graph_refuse("same_entity");
  // The order of the ids matters: source first, then target. The actor and the fixed reason are
  // passed along with the merge.
  auto r = under_store(
      state, [&](store::Connection& db) { return sg::merge_entities(db, source, target, kYou, "merged by hand"); });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  // Answers the merge's id, which is what graph_revert_merge takes as its "merge" argument to undo
  // it.
  return ipc::answer_value(MergeDone{*r, true});
}

ipc::Answer graph_revert_merge(const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
  auto merge = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "merge"));
  // Undoing a merge is held to the main window just as making one is.
  if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
  auto r = under_store(state, [&](store::Connection& db) { return sg::revert_entity_merge(db, merge); });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  return ok_answer();
}

ipc::Answer graph_decide_defect(const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
  auto defect = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "defect"));
  auto resolution = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "resolution"));
  // The resolution word is passed on as written, with no list of accepted words here as there is
  // for violations. An error from the store call becomes the answer.
  auto r = under_store(
      state, [&](store::Connection& db) { return sg::resolve_ontology_defect(db, defect, resolution, kYou); });
  if (!r) return graph_fail(r.error());
  // Only the inbox is told: this decision sends no "graph" notice, unlike the decision on a
  // violation.
  emit_graph_change(app, "review");
  return ok_answer();
}

ipc::Answer graph_review_history(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
  auto page = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "page"));
  auto per = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "per"));
  // Held to 1 to 200 before the offset is worked out. With per 500, both the page fetched and the
  // step between pages are 200; an offset taken from the raw 500 would skip rows.
  per = std::clamp<std::int64_t>(per, 1, 200);
  const std::int64_t offset = page_offset(page, per);
  // The events and the names for them are read under one lock, so a rename or a merge can't fall
  // between the two reads.
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<GenericJson> {
    auto audit = KIVO_TRY(sg::list_decision_audit(db, per, offset));
    GenericJson events = GenericJson::array();
    // The actor is sent twice, as actor and as actor_name, with the same value. A null detail
    // becomes an empty object, so a client can look up keys without testing for null first.
    for (const auto& e : audit.events)
      events.push_back(GenericJson{{"action", e.action},
                                   {"actor", or_null(e.actor)},
                                   {"actor_name", or_null(e.actor)},
                                   {"created_at", e.created_at},
                                   {"detail", e.detail.is_null() ? GenericJson::object() : e.detail},
                                   {"id", e.id},
                                   {"target_id", or_null(e.target_id)},
                                   {"target_kind", e.target_kind}});
    // Looks up names for the targets of this page's events only, not for the whole history.
    const auto found = KIVO_TRY(sg::name_decision_targets(db, audit.events));
    // The three groups are created up front, so each is there as an empty object even when no
    // event on the page has a target of that kind.
    GenericJson names{
        {"entities", GenericJson::object()}, {"facts", GenericJson::object()}, {"classes", GenericJson::object()}};
    // JSON object keys are text, so the ids are written as decimal strings: entity 7 is found
    // under "7". A client has to convert an event's target_id the same way.
    for (const auto& [id, name] : found.entities) names["entities"][std::to_string(id)] = name;
    for (const auto& [id, label] : found.classes) names["classes"][std::to_string(id)] = label;
    // A fact has no single name, so its entry holds the subject, predicate and object to build a
    // sentence from. Predicate and object are null when absent.
    for (const auto& [id, w] : found.facts)
      names["facts"][std::to_string(id)] = GenericJson{{"subject", w.subject},
                                                       {"predicate", or_null(w.predicate)},
                                                       {"object", or_null(w.object)},
                                                       {"object_value", w.object_value}};
    // total is the length of the whole history and not of this page, so a client can work out how
    // many pages there are.
    return GenericJson{{"events", std::move(events)}, {"names", std::move(names)}, {"total", audit.total}};
  });
  if (!r) return graph_fail(r.error());
  return answer_generic(*r);
}

}  // namespace

// The argument names and types declared here repeat what each handler reads with ipc::required and
// ipc::optional, so the two must change together. Handlers with a fixed answer type declare it;
// the five without one build their JSON by hand.
void bind_graph_review_commands(CommandBinder& c) {
  c.on("graph_review", Kind::synchronous, graph_review)
      .takes<std::string>("queue")
      .takes<std::optional<std::int64_t>>("limit")
      .takes<std::optional<std::int64_t>>("offset");
  // No answer type is declared because there are two shapes: a retraction answers the fact's id
  // with the confirmation, the other resolutions the confirmation alone.
  c.on("graph_decide_violation", Kind::synchronous, graph_decide_violation)
      .takes<std::int64_t>("violation")
      .takes<std::string>("resolution")
      .takes<std::optional<std::string>>("close")
      .takes<std::optional<std::int64_t>>("fact");
  // Also without a declared type, since confirming answers four keys and rejecting only the
  // confirmation.
  c.on("graph_decide_pending", Kind::synchronous, graph_decide_pending)
      .takes<std::int64_t>("pending")
      .takes<std::string>("action");
  c.on("graph_pending_for_chunk", Kind::synchronous, graph_pending_for_chunk).takes<std::int64_t>("chunk");
  c.on("graph_confirm_fact", Kind::synchronous, graph_confirm_fact).takes<std::int64_t>("fact").answers<Confirmed>();
  c.on("graph_reject_fact", Kind::synchronous, graph_reject_fact).takes<std::int64_t>("fact").answers<Confirmed>();
  // "to" is plain text and required, while "precision" may be left out, in line with the handler's
  // fallback to the precision of the date itself.
  c.on("graph_close_fact", Kind::synchronous, graph_close_fact)
      .takes<std::int64_t>("fact")
      .takes<std::string>("to")
      .takes<std::optional<std::string>>("precision")
      .answers<ClosedFact>();
  c.on("graph_resolve_conflict", Kind::synchronous, graph_resolve_conflict)
      .takes<std::int64_t>("conflict")
      .takes<std::string>("action")
      .takes<std::optional<std::string>>("close")
      .answers<Confirmed>();
  c.on("graph_decide_review", Kind::synchronous, graph_decide_review)
      .takes<std::int64_t>("review")
      .takes<std::string>("action")
      .answers<Confirmed>();
  c.on("graph_merge_entities", Kind::synchronous, graph_merge_entities)
      .takes<std::int64_t>("source")
      .takes<std::int64_t>("target")
      .answers<MergeDone>();
  c.on("graph_revert_merge", Kind::synchronous, graph_revert_merge).takes<std::int64_t>("merge").answers<Confirmed>();
  c.on("graph_decide_defect", Kind::synchronous, graph_decide_defect)
      .takes<std::int64_t>("defect")
      .takes<std::string>("resolution")
      .answers<Confirmed>();
  // Both paging arguments are required here, unlike the limit and offset of graph_review, so
  // leaving one out is an error and not a default.
  c.on("graph_review_history", Kind::synchronous, graph_review_history)
      .takes<std::int64_t>("page")
      .takes<std::int64_t>("per");
}

}  // namespace kivo::desktop
