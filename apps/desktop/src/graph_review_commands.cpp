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

namespace kivo::desktop {

namespace sg = store::graph;

namespace {

// The threshold of the "lowconf" queue, given to the store when that queue's rows are listed. The
// queue's total comes from count_review_inbox, which is not given this number, so rows and total
// agree only while the store counts by the same limit.
constexpr float kLowConfidence = 0.75F;
// The actor handed to the store with decisions on violations, merges made by hand and defects. The
// store calls for pending facts, stored facts, conflicts and resolution reviews take no actor from
// here.
constexpr std::string_view kYou = "you";

// ---- the inbox records ----

// A pending fact with the source its sentence came from (none when the chunk is gone).
struct PendingFactView {
  sg::PendingFact fact;
  std::optional<std::string> source_kind;
  std::optional<std::int64_t> source_id;
  std::optional<std::string> source_title;
};
// Argument structs and answer structs are both described this way, which is why the value is taken
// by plain reference. The fact goes through include_fields and gets no "fact" key of its own, so
// the source names below must not clash with a field of the pending fact.
template <class F>
void describe(F& f, PendingFactView& v) {
  f.record("PendingFactView");
  include_fields(f, v.fact);
  f("source_kind", v.source_kind);
  f("source_id", v.source_id);
  f("source_title", v.source_title);
}

// A violation with the length of its cycle (no path: 0).
struct ViolationView {
  sg::ViolationRow row;
  std::int64_t path_len = 0;
};
template <class F>
void describe(F& f, ViolationView& v) {
  f.record("ViolationView");
  include_fields(f, v.row);
  f("path_len", v.path_len);
}

// One page of one queue, beside the counts of every queue; the queue's name tells the pages apart.
template <FixedText Queue, class Item>
struct QueuePage {
  // Left empty by page_of and filled in by graph_review once the page is built, so that queue_page
  // need not copy the counts in each of its branches.
  sg::ReviewCounts counts;
  // The queue's name is part of the type. "unconfirmed" and "lowconf" both hold FactListRow, and
  // without the name they would be the same type twice in ReviewPage, which could then not be
  // built from such a page.
  ConstantText<Queue> queue;
  std::vector<Item> items;
  std::int64_t total = 0;
};
// "PendingReviewPage" for the "pending" queue.
template <FixedText Queue>
std::string_view queue_page_name() {
  // Built once for each queue and kept for the life of the program, because the caller gets a
  // string_view into it. A plain local string would leave that view dangling.
  static const std::string name = [] {
    std::string n(Queue.view());
    // Raises the first letter by ASCII arithmetic: 'p' is 112, 112 - 97 + 65 = 80, which is 'P'. A
    // queue name must therefore be non-empty and start with a lowercase ASCII letter.
    n[0] = static_cast<char>(n[0] - 'a' + 'A');
    return n + "ReviewPage";
  }();
  return name;
}
template <class F, FixedText Queue, class Item>
void describe(F& f, QueuePage<Queue, Item>& p) {
  f.record(queue_page_name<Queue>());
  f("counts", p.counts);
  f("queue", p.queue);
  f("items", p.items);
  f("total", p.total);
}
using ReviewPage =
    std::variant<QueuePage<"pending", PendingFactView>, QueuePage<"duplicates", sg::ResolutionReviewItem>,
                 QueuePage<"conflicts", sg::FactConflict>, QueuePage<"unconfirmed", sg::FactListRow>,
                 QueuePage<"lowconf", sg::FactListRow>, QueuePage<"violations", ViolationView>,
                 QueuePage<"defects", sg::DefectRow>, QueuePage<"merges", sg::EntityMergeListRow>>;

// The pending facts of one chunk.
struct ChunkPendingFacts {
  std::vector<PendingFactView> items;
};
template <class F>
void describe(F& f, ChunkPendingFacts& c) {
  f.record("ChunkPendingFacts");
  f("items", c.items);
}

// A decision on a pending fact; a confirmation also tells the fact it became, whether that fact is new
// and how many conflicts it raised.
struct PendingDecided {
  // graph_decide_pending fills this struct by position (conflicts, created, fact_id, ok), so the
  // fields must keep this order. A rejection answers with the defaults: three empty values and ok.
  std::optional<std::uint64_t> conflicts;
  std::optional<bool> created;
  std::optional<std::int64_t> fact_id;
  bool ok = true;
};
template <class F>
void describe(F& f, PendingDecided& d) {
  f.record("PendingDecided");
  f("conflicts", d.conflicts);
  f("created", d.created);
  f("fact_id", d.fact_id);
  f("ok", d.ok);
}

// A decision on a violation; a retraction also tells the fact it withdrew.
struct ViolationDecided {
  // Filled by position after a retraction, so it must stay ahead of ok. The other resolutions
  // leave it empty.
  std::optional<std::int64_t> fact;
  bool ok = true;
};
template <class F>
void describe(F& f, ViolationDecided& d) {
  f.record("ViolationDecided");
  f("fact", d.fact);
  f("ok", d.ok);
}

// One recorded decision, with who made it (none: the adjudicator); its detail is an object.
struct DecisionEvent {
  sg::GraphAuditEvent event;
  // A copy of the event's own actor, set by graph_review_history before the event is moved into
  // this struct.
  std::optional<std::string> actor_name;
};
template <class F>
void describe(F& f, DecisionEvent& e) {
  f.record("DecisionEvent");
  include_fields(f, e.event);
  f("actor_name", e.actor_name);
}
struct DecisionHistory {
  std::vector<DecisionEvent> events;
  sg::DecisionNames names;
  // The store's count for the whole history, not the number of events on this page.
  std::int64_t total = 0;
};
template <class F>
void describe(F& f, DecisionHistory& h) {
  f.record("DecisionHistory");
  f("events", h.events);
  f("names", h.names);
  f("total", h.total);
}

// Turns a title of nothing but white space into none, so that a reader has one case of "no title"
// to handle. A title with other text comes back as it was, with its outer spaces kept.
std::optional<std::string> unless_blank(std::optional<std::string> title) {
  if (!title || trim_unicode_space(*title).empty()) return std::nullopt;
  return title;
}

// The title candidate of a chunk's source; a missing or unreadable source row gives none.
std::optional<std::string> source_title_of(const store::Connection& db, sg::SourceKind kind, std::int64_t id) {
  switch (kind) {
    case sg::SourceKind::dictation: {
      auto e = store::get_history_entry(db, id);
      // The first test is a store error, the second a row that does not exist. Both end as "no
      // title", so a source that cannot be read costs the pending fact its title but does not fail
      // the whole page.
      if (!e || !*e) return std::nullopt;
      // A dictation is titled by its day: the first ten characters, the length of YYYY-MM-DD. A
      // shorter text is taken whole, since substr from position 0 does not throw.
      return (*e)->created_at.substr(0, 10);
    }
    // Notes of a meeting carry the meeting's id as their source id, so both kinds are looked up in
    // the same place and show the same title.
    case sg::SourceKind::meeting:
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
  // Reached by a kind that has no case above. The switch has no default, so a compiler can warn
  // when a new source kind is added and not handled here.
  return std::nullopt;
}

// Looks up the fact's chunk, then the source the chunk points to. A chunk that is not there leaves
// the three source fields empty, while a store error on the chunk is passed up and ends the
// command, unlike an error on the source row.
store::StoreResult<PendingFactView> attach_pending_fact_source(const store::Connection& db, sg::PendingFact fact) {
  PendingFactView view;
  auto chunk = KIVO_TRY(sg::get_graph_chunk(db, fact.chunk_id));
  if (chunk) {
    view.source_kind = std::string(sg::source_kind_text(chunk->source_kind));
    view.source_id = chunk->source_id;
    view.source_title = unless_blank(source_title_of(db, chunk->source_kind, chunk->source_id));
  }
  // Moved last, because the chunk lookup above still reads fact.chunk_id.
  view.fact = std::move(fact);
  return view;
}

// Used by the "pending" queue and by graph_pending_for_chunk, so both show a pending fact in the
// same form. The order of the facts is kept. Each one costs a chunk lookup and, where the chunk
// exists, a source lookup, all of it under the lock. The first store error drops what was gathered
// so far.
store::StoreResult<std::vector<PendingFactView>> pending_items(const store::Connection& db,
                                                               std::vector<sg::PendingFact> facts) {
  std::vector<PendingFactView> items;
  items.reserve(facts.size());
  for (auto& f : facts) items.push_back(KIVO_TRY(attach_pending_fact_source(db, std::move(f))));
  return items;
}

// Queue is named by the caller and Item follows from the vector. The two empty braces are the
// counts, which graph_review fills in later, and the constant queue name. Returning ReviewPage
// turns the page into the variant's matching alternative.
template <FixedText Queue, class Item>
ReviewPage page_of(std::vector<Item> items, std::int64_t total) {
  return QueuePage<Queue, Item>{{}, {}, std::move(items), total};
}

ViolationView violation_view(sg::ViolationRow row) {
  // Read before the row is moved. A braced initialiser runs from left to right, so taking the size
  // inside it would measure a path that had already been moved away.
  const auto path_len = static_cast<std::int64_t>(row.path.size());
  return ViolationView{std::move(row), path_len};
}

// One page of a queue; none for a name that is not a queue.
store::StoreResult<std::optional<ReviewPage>> queue_page(const store::Connection& db, std::string_view queue,
                                                         const sg::ReviewCounts& counts, std::int64_t limit,
                                                         std::int64_t offset) {
  // The names compared here must match the ones in ReviewPage: a new queue needs a branch, an
  // alternative in the variant and a total. The limit and offset are used as given, since
  // graph_review has already brought them into range.
  if (queue == "pending") {
    auto page = KIVO_TRY(sg::list_pending_facts(db, limit, offset));
    return page_of<"pending">(KIVO_TRY(pending_items(db, std::move(page.facts))), page.total);
  }
  if (queue == "duplicates") {
    auto page = KIVO_TRY(sg::list_resolution_reviews(db, limit, offset));
    return page_of<"duplicates">(std::move(page.items), page.total);
  }
  // This list and the next two bring back rows without a total, so the total is taken from the
  // inbox counts. The other queues get theirs from the page the store returns.
  if (queue == "conflicts")
    return page_of<"conflicts">(KIVO_TRY(sg::list_fact_conflicts(db, limit, offset)), counts.conflicts);
  if (queue == "unconfirmed")
    return page_of<"unconfirmed">(KIVO_TRY(sg::list_stale_facts(db, limit, offset)), counts.unconfirmed);
  if (queue == "lowconf")
    return page_of<"lowconf">(KIVO_TRY(sg::list_low_confidence_facts(db, kLowConfidence, limit, offset)),
                              counts.lowconf);
  if (queue == "violations") {
    auto page = KIVO_TRY(sg::list_axiom_violations(db, limit, offset));
    std::vector<ViolationView> items;
    for (auto& v : page.rows) items.push_back(violation_view(std::move(v)));
    return page_of<"violations">(std::move(items), page.total);
  }
  if (queue == "defects") {
    auto page = KIVO_TRY(sg::list_ontology_defects(db, limit, offset));
    return page_of<"defects">(std::move(page.rows), page.total);
  }
  if (queue == "merges") {
    auto page = KIVO_TRY(sg::list_entity_merges(db, limit, offset));
    return page_of<"merges">(std::move(page.merges), page.total);
  }
  // An unknown name is a successful result with nothing in it, not a store error. graph_review
  // relies on the difference to answer "bad_queue".
  return std::optional<ReviewPage>();
}

struct GraphReviewArgs {
  std::string queue;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};
template <class F>
void describe(F& f, GraphReviewArgs& a) {
  f.record("GraphReviewArgs");
  f("queue", a.queue);
  f("limit", a.limit);
  f("offset", a.offset);
}

ipc::Answer graph_review(const shell::AppHandle&, AppState& state, const ipc::Call&, const GraphReviewArgs& a) {
  auto queue = a.queue;
  auto limit = a.limit;
  auto offset = a.offset;
  // A missing limit gives 50. A given one is held to 1..200: 0 becomes 1 and 500 becomes 200.
  const std::int64_t size = limit ? std::clamp<std::int64_t>(*limit, 1, 200) : 50;
  // A missing or negative offset starts at the first row.
  const std::int64_t skip = std::max<std::int64_t>(offset.value_or(0), 0);
  // The counts and the page are read in one turn under the lock, so no other holder of the lock
  // can change the inbox between them. The counts must come first, because three of the queues
  // take their total from them.
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<std::optional<ReviewPage>> {
    // Counting settles the stale conflicts first, whatever queue was asked for.
    auto counts = KIVO_TRY(sg::count_review_inbox(db));
    auto page = KIVO_TRY(queue_page(db, queue, counts, size, skip));
    // Works on whichever page the variant holds, since QueuePage gives each alternative a counts
    // field. An alternative without one would not compile here.
    if (page) std::visit([&](auto& p) { p.counts = counts; }, *page);
    return page;
  });
  if (!r) return graph_fail(r.error());
  // The outer result was a success, so an empty inner value can only mean a name that queue_page
  // does not know. The count has already run by then.
  if (!*r) return graph_refuse("bad_queue");
  return ipc::answer_value(**r);
}

// ---- decisions ----

void notify_review_and_graph(const shell::AppHandle& app) {
  emit_graph_change(app, "review");
  emit_graph_change(app, "graph");
}

// A partial date argument: none when absent or blank, "bad_date" when it reads as no date.
AppResult<std::optional<kivo::graph::PartialDate>> optional_date(const std::optional<std::string>& text) {
  if (!text || trim_unicode_space(*text).empty()) return std::optional<kivo::graph::PartialDate>();
  auto d = kivo::graph::parse_partial_date(*text);
  if (!d) return app_error("bad_date");
  return d;
}

struct GraphDecideViolationArgs {
  std::int64_t violation = 0;
  std::string resolution;
  // Read for the resolutions other than "fact_retracted"; a retraction ignores it, even when it
  // holds no valid date.
  std::optional<std::string> close;
  // Used by "fact_retracted" alone. It is passed to the store as it is, empty or not, and the
  // answer carries the id the store gives back.
  std::optional<std::int64_t> fact;
};
template <class F>
void describe(F& f, GraphDecideViolationArgs& a) {
  f.record("GraphDecideViolationArgs");
  f("violation", a.violation);
  f("resolution", a.resolution);
  f("close", a.close);
  f("fact", a.fact);
}

ipc::Answer graph_decide_violation(const shell::AppHandle& app, AppState& state, const ipc::Call& call,
                                   const GraphDecideViolationArgs& a) {
  auto violation = a.violation;
  auto resolution = a.resolution;
  auto close = a.close;
  auto fact = a.fact;
  // A retraction is handled first because it differs from the other resolutions in each step: it
  // is accepted from the main window only, it has a store call of its own, and it answers with the
  // fact that was withdrawn.
  if (resolution == "fact_retracted") {
    if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
    auto retracted = under_store(
        state, [&](store::Connection& db) { return sg::retract_violating_fact(db, violation, fact, kYou); });
    if (!retracted) return graph_fail(retracted.error());
    notify_review_and_graph(app);
    return ipc::answer_value(ViolationDecided{*retracted, true});
  }
  // The resolution goes to the store as text, so this list decides which words can get there. A
  // new resolution has to be added here as well as in the store.
  if (resolution != "accepted" && resolution != "fact_closed" && resolution != "axiom_relaxed")
    return graph_refuse("bad_resolution");
  // A bad date leaves the command here, before the lock is taken and before anything has changed.
  auto date = KIVO_TRY(as_text(optional_date(close)));
  auto r = under_store(state, [&](store::Connection& db) {
    // A view into date, which lives in the enclosing function and so outlasts the store call. It
    // stays empty when no date was given.
    std::optional<std::string_view> close_at;
    if (date) close_at = date->text;
    return sg::resolve_axiom_violation(db, violation, resolution, close_at, kYou);
  });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  return ipc::answer_value(ViolationDecided{});
}

struct GraphDecidePendingArgs {
  std::int64_t pending = 0;
  std::string action;
};
template <class F>
void describe(F& f, GraphDecidePendingArgs& a) {
  f.record("GraphDecidePendingArgs");
  f("pending", a.pending);
  f("action", a.action);
}

ipc::Answer graph_decide_pending(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                                 const GraphDecidePendingArgs& a) {
  auto pending = a.pending;
  auto action = a.action;
  // A rejection has no fact to report, so it answers with the defaults. Whatever is neither
  // "reject" nor "confirm" is refused below without a store call.
  if (action == "reject") {
    auto r = under_store(state, [&](store::Connection& db) { return sg::reject_pending_fact(db, pending); });
    if (!r) return graph_fail(r.error());
    notify_review_and_graph(app);
    return ipc::answer_value(PendingDecided{});
  }
  if (action != "confirm") return graph_refuse("bad_action");
  auto r = under_store(state, [&](store::Connection& db) { return sg::confirm_pending_fact(db, pending); });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  // The values follow the field order of PendingDecided. `created` is false when the store reports
  // that the confirmation did not make a new fact.
  return ipc::answer_value(PendingDecided{r->conflicts, r->created, r->fact_id, true});
}

struct GraphPendingForChunkArgs {
  std::int64_t chunk = 0;
};
template <class F>
void describe(F& f, GraphPendingForChunkArgs& a) {
  f.record("GraphPendingForChunkArgs");
  f("chunk", a.chunk);
}

// Takes no limit or offset: the answer holds whatever the store lists for the chunk, in the same
// form as the items of the "pending" queue.
ipc::Answer graph_pending_for_chunk(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                    const GraphPendingForChunkArgs& a) {
  auto chunk = a.chunk;
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<std::vector<PendingFactView>> {
    return pending_items(db, KIVO_TRY(sg::list_pending_facts_by_chunk(db, chunk)));
  });
  if (!r) return graph_fail(r.error());
  return ipc::answer_value(ChunkPendingFacts{std::move(*r)});
}

// The arguments of both graph_confirm_fact and graph_reject_fact; a change here changes both
// commands.
struct FactId {
  std::int64_t fact = 0;
};
template <class F>
void describe(F& f, FactId& a) {
  f.record("FactId");
  f("fact", a.fact);
}

ipc::Answer graph_confirm_fact(const shell::AppHandle& app, AppState& state, const ipc::Call&, const FactId& a) {
  auto fact = a.fact;
  auto r = under_store(state, [&](store::Connection& db) { return sg::confirm_fact(db, fact); });
  if (!r) return graph_fail(r.error());
  // Sends "review" alone, where a rejection also sends "graph": views that listen only for "graph"
  // are not told of a confirmation.
  emit_graph_change(app, "review");
  return ok_answer();
}

ipc::Answer graph_reject_fact(const shell::AppHandle& app, AppState& state, const ipc::Call&, const FactId& a) {
  auto fact = a.fact;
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

struct GraphCloseFactArgs {
  std::int64_t fact = 0;
  // Required, unlike the optional close dates of the violation and conflict commands. Blank text
  // is not read as "no date" here but goes to the parser like other text.
  std::string to;
  std::optional<std::string> precision;
};
template <class F>
void describe(F& f, GraphCloseFactArgs& a) {
  f.record("GraphCloseFactArgs");
  f("fact", a.fact);
  f("to", a.to);
  f("precision", a.precision);
}

ipc::Answer graph_close_fact(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                             const GraphCloseFactArgs& a) {
  auto fact = a.fact;
  auto to = a.to;
  auto precision_text = a.precision;
  auto date = kivo::graph::parse_partial_date(to);
  if (!date) return graph_refuse("bad_date");
  // The precision comes from how the date was written, unless the caller names one. A named
  // precision replaces it without being compared with the date.
  auto precision = date->precision;
  if (precision_text) {
    precision = kivo::graph::parse_date_precision(*precision_text);
    // `unknown` is how the parser reports a word it cannot read, so it cannot be asked for by
    // name.
    if (precision == kivo::graph::DatePrecision::unknown) return graph_refuse("bad_precision");
  }
  // Stores the text the parser returned, not the argument as it was typed.
  auto r = under_store(state, [&](store::Connection& db) { return sg::close_fact(db, fact, date->text, precision); });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  return ipc::answer_value(ClosedFact{*r, true});
}

struct GraphResolveConflictArgs {
  std::int64_t conflict = 0;
  std::string action;
  std::optional<std::string> close;
};
template <class F>
void describe(F& f, GraphResolveConflictArgs& a) {
  f.record("GraphResolveConflictArgs");
  f("conflict", a.conflict);
  f("action", a.action);
  f("close", a.close);
}

ipc::Answer graph_resolve_conflict(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                                   const GraphResolveConflictArgs& a) {
  auto conflict = a.conflict;
  auto action = a.action;
  auto close = a.close;
  // The accepted words are passed on to the store unchanged, so this list and the store's must
  // agree.
  if (action != "keep" && action != "close" && action != "reject_new") return graph_refuse("bad_action");
  // The date is read whatever the action is, so "keep" with an unreadable close date is refused
  // with "bad_date" as well.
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

struct GraphDecideReviewArgs {
  std::int64_t review = 0;
  std::string action;
};
template <class F>
void describe(F& f, GraphDecideReviewArgs& a) {
  f.record("GraphDecideReviewArgs");
  f("review", a.review);
  f("action", a.action);
}

ipc::Answer graph_decide_review(const shell::AppHandle& app, AppState& state, const ipc::Call& call,
                                const GraphDecideReviewArgs& a) {
  auto review = a.review;
  auto action = a.action;
  if (action != "keep" && action != "merge") return graph_refuse("bad_action");
  // Only "merge" is tied to the main window; "keep" is accepted from others too. The word itself
  // is checked first, so an unknown action gives "bad_action" from whichever window it came.
  if (action == "merge" && !from_main_window(call)) return graph_refuse(kMainWindowOnly);
  auto r = under_store(state, [&](store::Connection& db) { return sg::decide_resolution_review(db, review, action); });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  return ok_answer();
}

struct GraphMergeEntitiesArgs {
  std::int64_t source = 0;
  std::int64_t target = 0;
};
template <class F>
void describe(F& f, GraphMergeEntitiesArgs& a) {
  f.record("GraphMergeEntitiesArgs");
  f("source", a.source);
  f("target", a.target);
}

ipc::Answer graph_merge_entities(const shell::AppHandle& app, AppState& state, const ipc::Call& call,
                                 const GraphMergeEntitiesArgs& a) {
  auto source = a.source;
  auto target = a.target;
  if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
  // Refused before the lock is taken: merging an entity with itself has no meaning.
  if (source == target) return graph_refuse("same_entity");
  auto r = under_store(
      state, [&](store::Connection& db) { return sg::merge_entities(db, source, target, kYou, "merged by hand"); });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  // The id answered here is what graph_revert_merge takes to undo the merge.
  return ipc::answer_value(MergeDone{*r, true});
}

struct GraphRevertMergeArgs {
  std::int64_t merge = 0;
};
template <class F>
void describe(F& f, GraphRevertMergeArgs& a) {
  f.record("GraphRevertMergeArgs");
  f("merge", a.merge);
}

ipc::Answer graph_revert_merge(const shell::AppHandle& app, AppState& state, const ipc::Call& call,
                               const GraphRevertMergeArgs& a) {
  auto merge = a.merge;
  // Undoing a merge is held to the main window just as making one is.
  if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
  auto r = under_store(state, [&](store::Connection& db) { return sg::revert_entity_merge(db, merge); });
  if (!r) return graph_fail(r.error());
  notify_review_and_graph(app);
  return ok_answer();
}

struct GraphDecideDefectArgs {
  std::int64_t defect = 0;
  std::string resolution;
};
template <class F>
void describe(F& f, GraphDecideDefectArgs& a) {
  f.record("GraphDecideDefectArgs");
  f("defect", a.defect);
  f("resolution", a.resolution);
}

ipc::Answer graph_decide_defect(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                                const GraphDecideDefectArgs& a) {
  auto defect = a.defect;
  auto resolution = a.resolution;
  // The resolution is handed to the store as given. An error from the store comes back through
  // graph_fail, and then no notice is sent.
  auto r = under_store(
      state, [&](store::Connection& db) { return sg::resolve_ontology_defect(db, defect, resolution, kYou); });
  if (!r) return graph_fail(r.error());
  emit_graph_change(app, "review");
  return ok_answer();
}

struct GraphReviewHistoryArgs {
  std::int64_t page = 0;
  std::int64_t per = 0;
};
template <class F>
void describe(F& f, GraphReviewHistoryArgs& a) {
  f.record("GraphReviewHistoryArgs");
  f("page", a.page);
  f("per", a.per);
}

ipc::Answer graph_review_history(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                 const GraphReviewHistoryArgs& a) {
  auto page = a.page;
  auto per = a.per;
  // Clamped before the offset is worked out, so that offsets count pages of the size really
  // served. With 500 asked for, pages hold 200 rows and the offset must step by 200; stepping by
  // 500 would skip rows. A missing size is 0 and becomes 1.
  per = std::clamp<std::int64_t>(per, 1, 200);
  const std::int64_t offset = page_offset(page, per);
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<DecisionHistory> {
    auto audit = KIVO_TRY(sg::list_decision_audit(db, per, offset));
    DecisionHistory history;
    // Has to run before the loop below, which moves the events out of the list.
    history.names = KIVO_TRY(sg::name_decision_targets(db, audit.events));
    history.total = audit.total;
    for (auto& e : audit.events) {
      // Replaces a null detail with an empty object, so a reader can look up keys without testing
      // for null first.
      if (e.detail.is_null()) e.detail = nlohmann::json::object();
      // Copied before the event is moved: the braces below are evaluated from left to right, so
      // e.actor would be read after the move.
      auto actor = e.actor;
      history.events.push_back(DecisionEvent{std::move(e), std::move(actor)});
    }
    return history;
  });
  if (!r) return graph_fail(r.error());
  return ipc::answer_value(*r);
}

}  // namespace

void bind_graph_review_commands(CommandBinder& c) {
  // The handlers share one return type, ipc::Answer, so the signature does not show which record a
  // command sends. answers<> names it, and must be changed together with the answer_value calls in
  // the handler.
  c.on("graph_review", Kind::synchronous, graph_review).answers<ReviewPage>();
  c.on("graph_decide_violation", Kind::synchronous, graph_decide_violation).answers<ViolationDecided>();
  c.on("graph_decide_pending", Kind::synchronous, graph_decide_pending).answers<PendingDecided>();
  c.on("graph_pending_for_chunk", Kind::synchronous, graph_pending_for_chunk).answers<ChunkPendingFacts>();
  c.on("graph_confirm_fact", Kind::synchronous, graph_confirm_fact).answers<Confirmed>();
  c.on("graph_reject_fact", Kind::synchronous, graph_reject_fact).answers<Confirmed>();
  c.on("graph_close_fact", Kind::synchronous, graph_close_fact).answers<ClosedFact>();
  c.on("graph_resolve_conflict", Kind::synchronous, graph_resolve_conflict).answers<Confirmed>();
  c.on("graph_decide_review", Kind::synchronous, graph_decide_review).answers<Confirmed>();
  c.on("graph_merge_entities", Kind::synchronous, graph_merge_entities).answers<MergeDone>();
  c.on("graph_revert_merge", Kind::synchronous, graph_revert_merge).answers<Confirmed>();
  c.on("graph_decide_defect", Kind::synchronous, graph_decide_defect).answers<Confirmed>();
  c.on("graph_review_history", Kind::synchronous, graph_review_history).answers<DecisionHistory>();
}

}  // namespace kivo::desktop
