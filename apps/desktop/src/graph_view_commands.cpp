// The graph browser's commands: the overview, an entity's neighbourhood, the name search and the
// headline counts; an entity's detail, history and edit; the change timeline; where a fact was read and
// what a source gave; and the proofs of derived and blocked facts. Only `graph_update_entity` changes
// anything (and sends "graph").
#include <algorithm>

#include "kivo/core/utf8.hpp"
#include "kivo/store/graph/chunks.hpp"
#include "kivo/store/graph/derived.hpp"
#include "kivo/store/graph/entities.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/history.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/views.hpp"
#include "kivo/store/graph/violations.hpp"

#include "command_interface.hpp"
#include "graph_command_support.hpp"

namespace kivo::desktop {

namespace sg = store::graph;

namespace {

// Raises to lo first and then lowers to hi, so hi wins if the bounds are ever crossed, a case in
// which std::clamp is undefined. Callers name T, because a literal bound is an int and would not
// match a 64-bit or 8-bit value by deduction.
template <class T>
T clamp_to(T v, T lo, T hi) {
  return std::min(hi, std::max(lo, v));
}

// An entity with what the graph holds about it: its facts, what was derived from them and what was
// held back, and the other entities of the same name.
struct EntityDetailView {
  sg::EntityDetail detail;
  std::vector<sg::DerivedFactRow> derived;
  std::vector<sg::EntityContradiction> blocked;
  std::vector<sg::GraphNode> same_name;
};
// The detail goes through include_fields and gets no key of its own; the three lists are named
// beside its fields and must not reuse one of their names.
template <class F>
void describe(F& f, EntityDetailView& v) {
  f.record("EntityDetailView");
  include_fields(f, v.detail);
  f("derived", v.derived);
  f("blocked", v.blocked);
  f("same_name", v.same_name);
}

// An entity after an edit, and the others that now share its name.
struct EntityUpdated {
  sg::GraphNode entity;
  // Read after the edit, so it follows the new name and not the old one.
  std::vector<sg::GraphNode> same_name;
};
template <class F>
void describe(F& f, EntityUpdated& v) {
  f.record("EntityUpdated");
  f("entity", v.entity);
  f("same_name", v.same_name);
}

// One change of an entity's facts, with who made it.
struct EntityHistoryEvent {
  sg::EntityHistoryRow row;
  std::optional<std::string> actor_name;
};
template <class F>
void describe(F& f, EntityHistoryEvent& e) {
  f.record("EntityHistoryEvent");
  include_fields(f, e.row);
  f("actor_name", e.actor_name);
}
struct EntityHistoryView {
  std::vector<EntityHistoryEvent> events;
  // The store's count for the entity, which can be larger than the number of events on this page.
  std::int64_t total = 0;
};
template <class F>
void describe(F& f, EntityHistoryView& v) {
  f.record("EntityHistoryView");
  f("events", v.events);
  f("total", v.total);
}

// One change of the timeline: the change, under the entity it is about, as one line of text.
struct TimelineEvent {
  sg::GraphChange change;
  // The id of the fact, not of the change. Two changes of one fact carry the same id, so it cannot
  // serve as a unique key for the lines of a timeline.
  std::int64_t id = 0;
  std::int64_t entity_id = 0;
  std::string entity_name;
  std::string text;
  std::optional<std::string> actor_name;  // the engine's changes name nobody
};
template <class F>
void describe(F& f, TimelineEvent& e) {
  f.record("TimelineEvent");
  include_fields(f, e.change);
  f("id", e.id);
  f("entity_id", e.entity_id);
  f("entity_name", e.entity_name);
  f("text", e.text);
  f("actor_name", e.actor_name);
}
struct ChangeTimeline {
  std::vector<TimelineEvent> events;
  // The number of events in this answer, unlike the totals of the paged histories, which come from
  // the store.
  std::int64_t total = 0;
};
template <class F>
void describe(F& f, ChangeTimeline& t) {
  f.record("ChangeTimeline");
  f("events", t.events);
  f("total", t.total);
}

struct FactEvidenceList {
  std::vector<sg::FactEvidence> evidence;
};
template <class F>
void describe(F& f, FactEvidenceList& l) {
  f.record("FactEvidenceList");
  f("evidence", l.evidence);
}

struct SourceExtractions {
  std::vector<sg::ChunkFactLine> facts;
};
template <class F>
void describe(F& f, SourceExtractions& s) {
  f.record("SourceExtractions");
  f("facts", s.facts);
}

// None when no derived fact has the id.
struct DerivedProofView {
  std::optional<sg::DerivedFactProof> proof;
};
template <class F>
void describe(F& f, DerivedProofView& v) {
  f.record("DerivedProofView");
  f("proof", v.proof);
}

// None when no held-back derivation has the id.
struct BlockedProofView {
  // Absent and empty are different answers: absent means the id was not found, while an empty list
  // is a derivation that was found but has no steps.
  std::optional<std::vector<sg::ProofStep>> steps;
};
template <class F>
void describe(F& f, BlockedProofView& v) {
  f.record("BlockedProofView");
  f("steps", v.steps);
}

// "Sam · favourite colour · \"blue\"": the present parts joined by " · ".
std::string join_fact_parts(std::initializer_list<std::optional<std::string>> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!p) continue;
    // Tests the text gathered so far rather than the position, so no separator is put in front
    // when the leading parts are absent.
    if (!out.empty()) out += " \u00b7 ";
    out += *p;
  }
  return out;
}

TimelineEvent timeline_event(sg::GraphChange c) {
  std::optional<std::string> object = c.object_name;
  // An object that is an entity is shown by its name. Otherwise the value is written as JSON, so
  // text keeps its quotes while a number stands bare: "blue" in quotes, but 3 as it is. With
  // neither, the line ends after the predicate.
  if (!object && c.object_value) object = c.object_value->dump();
  TimelineEvent e;
  e.id = c.fact_id;
  e.entity_id = c.subject_id;
  e.entity_name = c.subject_name;
  e.text = join_fact_parts({c.subject_name, c.predicate_label, object});
  // Moved last, since the lines above still read from the change. Moving it earlier would leave
  // the names and the text empty.
  e.change = std::move(c);
  return e;
}

struct GraphOverviewArgs {
  std::optional<std::int64_t> limit;
  std::optional<std::string> at;
  std::optional<bool> sources;
};
template <class F>
void describe(F& f, GraphOverviewArgs& a) {
  f.record("GraphOverviewArgs");
  f("limit", a.limit);
  f("at", a.at);
  f("sources", a.sources);
}

ipc::Answer graph_overview(const shell::AppHandle&, AppState& state, const ipc::Call&, const GraphOverviewArgs& a) {
  auto limit = a.limit.value_or(150);
  auto at_text = a.at;
  auto sources = a.sources.value_or(false);
  // 150 nodes when no limit is given, and 10 to 1000 otherwise: 5 becomes 10 and 5000 becomes
  // 1000.
  limit = clamp_to<std::int64_t>(limit, 10, 1000);
  // An `at` that cannot be read ends the command here, before the lock is taken.
  auto at = KIVO_TRY(as_text(normalize_at_argument(at_text)));
  auto view =
      under_store(state, [&](store::Connection& db) { return sg::list_top_graph_nodes(db, limit, at, sources); });
  if (!view) return graph_fail(view.error());
  return ipc::answer_value(*view);
}

struct GraphNeighborhoodArgs {
  std::int64_t entity = 0;
  std::optional<std::uint8_t> hops;
  std::optional<std::string> at;
  std::optional<bool> sources;
};
template <class F>
void describe(F& f, GraphNeighborhoodArgs& a) {
  f.record("GraphNeighborhoodArgs");
  f("entity", a.entity);
  f("hops", a.hops);
  f("at", a.at);
  f("sources", a.sources);
}

ipc::Answer graph_neighborhood(const shell::AppHandle&, AppState& state, const ipc::Call&,
                               const GraphNeighborhoodArgs& a) {
  auto entity = a.entity;
  auto hops = a.hops.value_or(1);
  auto at_text = a.at;
  auto sources = a.sources.value_or(false);
  // One or two steps from the entity: 0 becomes 1 and 5 becomes 2. The type is spelled out because
  // hops is 8 bits wide and the bounds are ints.
  hops = clamp_to<std::uint8_t>(hops, 1, 2);
  auto at = KIVO_TRY(as_text(normalize_at_argument(at_text)));
  // Carries both results out of a single turn under the lock, so the subgraph and the counts are
  // read without another holder of the lock coming between them.
  struct Out {
    sg::EntitySubgraph view;
    sg::GraphCounts counts;
  };
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<Out> {
    auto view = KIVO_TRY(sg::get_entity_subgraph(db, entity, hops, at, sources));
    auto counts = KIVO_TRY(sg::count_graph_rows(db));
    return Out{std::move(view), counts};
  });
  if (!r) return graph_fail(r.error());
  // Answers with the same record as graph_overview, so one reader can draw both. The nodes and
  // edges are those of the neighbourhood, but the two counts are for the whole graph:
  // count_graph_rows is not told the entity.
  return ipc::answer_value(
      sg::GraphOverview{std::move(r->view.nodes), std::move(r->view.edges), r->counts.entities, r->counts.facts});
}

// The one command here without an argument struct, which is why its binding says takes_nothing().
ipc::Answer graph_counts(const shell::AppHandle&, AppState& state, const ipc::Call&) {
  auto counts = under_store(state, [](store::Connection& db) { return sg::count_graph_rows(db); });
  if (!counts) return graph_fail(counts.error());
  return ipc::answer_value(*counts);
}

struct GraphSearchEntitiesArgs {
  std::string query;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};
template <class F>
void describe(F& f, GraphSearchEntitiesArgs& a) {
  f.record("GraphSearchEntitiesArgs");
  f("query", a.query);
  f("limit", a.limit);
  f("offset", a.offset);
}

ipc::Answer graph_search_entities(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                  const GraphSearchEntitiesArgs& a) {
  auto query = a.query;
  auto limit = a.limit.value_or(50);
  auto offset = a.offset.value_or(0);
  // 50 results when no limit is given, 1 to 500 otherwise. A negative offset is read as 0. The
  // query goes to the store as typed, blank or not.
  limit = clamp_to<std::int64_t>(limit, 1, 500);
  offset = std::max<std::int64_t>(offset, 0);
  auto page =
      under_store(state, [&](store::Connection& db) { return sg::search_graph_entities(db, query, limit, offset); });
  if (!page) return graph_fail(page.error());
  return ipc::answer_value(*page);
}

// ---- entity detail, edit, history ----

struct GraphEntityDetailArgs {
  std::int64_t entity = 0;
};
template <class F>
void describe(F& f, GraphEntityDetailArgs& a) {
  f.record("GraphEntityDetailArgs");
  f("entity", a.entity);
}

ipc::Answer graph_entity_detail(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                const GraphEntityDetailArgs& a) {
  auto entity = a.entity;
  // Four reads in one turn under the lock, so the parts of the answer belong together. The first
  // one to fail ends the command with its error; a partly filled view is not sent.
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<EntityDetailView> {
    EntityDetailView out;
    out.detail = KIVO_TRY(sg::get_entity_detail(db, entity));
    out.same_name = KIVO_TRY(sg::list_same_name_entities(db, entity));
    out.derived = KIVO_TRY(sg::derived_facts_of_entity(db, entity));
    out.blocked = KIVO_TRY(sg::entity_contradictions(db, entity));
    return out;
  });
  if (!r) return graph_fail(r.error());
  return ipc::answer_value(*r);
}

struct GraphUpdateEntityArgs {
  std::int64_t entity = 0;
  // The type and the name can each be left out. An absent one reaches the store as none, which
  // keeps "not given" apart from an empty name.
  std::optional<std::int64_t> type;
  std::optional<std::string> name;
};
template <class F>
void describe(F& f, GraphUpdateEntityArgs& a) {
  f.record("GraphUpdateEntityArgs");
  f("entity", a.entity);
  f("type", a.type);
  f("name", a.name);
}

ipc::Answer graph_update_entity(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                                const GraphUpdateEntityArgs& a) {
  auto entity = a.entity;
  auto type = a.type;
  auto name = a.name;
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<EntityUpdated> {
    // A view into the local `name`, which outlives the store call. A name that was not given
    // leaves it empty.
    std::optional<std::string_view> new_name;
    if (name) new_name = *name;
    auto node = KIVO_TRY(sg::rename_or_retype_entity(db, entity, type, new_name));
    // Must follow the edit: the namesakes depend on the name the entity has now. Doing it in the
    // same turn under the lock keeps another change from slipping in between.
    auto same = KIVO_TRY(sg::list_same_name_entities(db, entity));
    return EntityUpdated{std::move(node), std::move(same)};
  });
  if (!r) return graph_fail(r.error());
  // Sent once the lock is released and only after success, so a listener that reads the graph in
  // response can take the lock and finds the edit in place.
  emit_graph_change(app, "graph");
  return ipc::answer_value(*r);
}

struct GraphEntityHistoryArgs {
  std::int64_t entity = 0;
  std::int64_t page = 0;
  std::int64_t per = 0;
};
template <class F>
void describe(F& f, GraphEntityHistoryArgs& a) {
  f.record("GraphEntityHistoryArgs");
  f("entity", a.entity);
  f("page", a.page);
  f("per", a.per);
}

ipc::Answer graph_entity_history(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                 const GraphEntityHistoryArgs& a) {
  auto entity = a.entity;
  auto page = a.page;
  auto per = a.per;
  // Clamped before page_offset uses it, so that the offset counts pages of the size really served.
  // A size left at 0 becomes 1, and 1000 becomes 200.
  per = clamp_to<std::int64_t>(per, 1, 200);
  const std::int64_t offset = page_offset(page, per);
  auto r =
      under_store(state, [&](store::Connection& db) { return sg::list_entity_fact_history(db, entity, per, offset); });
  if (!r) return graph_fail(r.error());
  EntityHistoryView view;
  // From here on the lock is no longer held; the rows are already in memory and the database is
  // not read again.
  view.total = r->total;
  for (auto& h : r->rows) {
    // Copied before the row is moved, because the braces below evaluate the move first.
    auto actor = h.actor;
    view.events.push_back(EntityHistoryEvent{std::move(h), std::move(actor)});
  }
  return ipc::answer_value(view);
}

// ---- the change timeline ----

std::string blank_or(const std::optional<std::string>& text, std::string_view fallback) {
  if (!text || trim_unicode_space(*text).empty()) return std::string(fallback);
  return *text;
}

struct GraphChangesArgs {
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::int64_t> entity;
  // Handed to the store as given, so a missing list and an empty one arrive there as two different
  // values.
  std::optional<std::vector<std::string>> kinds;
  std::optional<std::int64_t> limit;
};
template <class F>
void describe(F& f, GraphChangesArgs& a) {
  f.record("GraphChangesArgs");
  f("since", a.since);
  f("until", a.until);
  f("entity", a.entity);
  f("kinds", a.kinds);
  f("limit", a.limit);
}

ipc::Answer graph_changes(const shell::AppHandle&, AppState& state, const ipc::Call&, const GraphChangesArgs& a) {
  auto since = a.since;
  auto until = a.until;
  auto entity = a.entity;
  auto kinds = a.kinds;
  auto limit = a.limit.value_or(100);
  limit = clamp_to<std::int64_t>(limit, 1, 1000);
  // The two fallbacks stand for a range that is open at that end, so the store call needs just one
  // form, with both bounds set. Leaving out both asks for changes of whatever time, up to the
  // limit.
  const std::string from = blank_or(since, "1970-01-01 00:00:00");
  const std::string to = blank_or(until, "9999-12-31 23:59:59");
  auto rows = under_store(
      state, [&](store::Connection& db) { return sg::list_graph_changes(db, from, to, entity, kinds, limit); });
  if (!rows) return graph_fail(rows.error());
  ChangeTimeline timeline;
  for (auto& c : *rows) timeline.events.push_back(timeline_event(std::move(c)));
  // Counts the lines made here, since the store hands back rows without a total. It therefore
  // cannot show whether the limit cut the list short.
  timeline.total = static_cast<std::int64_t>(timeline.events.size());
  return ipc::answer_value(timeline);
}

// ---- evidence, extractions, proofs ----

struct GraphFactEvidenceArgs {
  std::int64_t fact = 0;
};
template <class F>
void describe(F& f, GraphFactEvidenceArgs& a) {
  f.record("GraphFactEvidenceArgs");
  f("fact", a.fact);
}

ipc::Answer graph_fact_evidence(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                const GraphFactEvidenceArgs& a) {
  auto fact = a.fact;
  auto rows = under_store(state, [&](store::Connection& db) { return sg::list_fact_evidence(db, fact); });
  if (!rows) return graph_fail(rows.error());
  return ipc::answer_value(FactEvidenceList{std::move(*rows)});
}

struct GraphSourceExtractionsArgs {
  // The id has meaning only together with the kind: a note and a meeting may have the same number.
  std::string kind;
  std::int64_t id = 0;
};
template <class F>
void describe(F& f, GraphSourceExtractionsArgs& a) {
  f.record("GraphSourceExtractionsArgs");
  f("kind", a.kind);
  f("id", a.id);
}

ipc::Answer graph_source_extractions(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                     const GraphSourceExtractionsArgs& a) {
  auto kind_text = a.kind;
  auto id = a.id;
  auto kind = sg::parse_source_kind(kind_text);
  // An unknown kind is refused before the lock is taken, so the store call below can rely on a
  // parsed kind.
  if (!kind) return graph_refuse("bad_kind");
  auto rows = under_store(state, [&](store::Connection& db) { return sg::list_source_chunk_facts(db, *kind, id); });
  if (!rows) return graph_fail(rows.error());
  return ipc::answer_value(SourceExtractions{std::move(*rows)});
}

struct GraphDerivedProofArgs {
  std::int64_t derived = 0;
};
template <class F>
void describe(F& f, GraphDerivedProofArgs& a) {
  f.record("GraphDerivedProofArgs");
  f("derived", a.derived);
}

ipc::Answer graph_derived_proof(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                const GraphDerivedProofArgs& a) {
  auto derived = a.derived;
  auto proof = under_store(state, [&](store::Connection& db) { return sg::derived_fact_proof(db, derived); });
  if (!proof) return graph_fail(proof.error());
  // A store error has been answered above. An unknown id is not an error: the inner value is empty
  // and the answer is a success without a proof.
  return ipc::answer_value(DerivedProofView{std::move(*proof)});
}

struct GraphBlockedProofArgs {
  // The id of a violation, as in graph_decide_violation, and not that of a derived fact, which
  // graph_derived_proof takes.
  std::int64_t violation = 0;
};
template <class F>
void describe(F& f, GraphBlockedProofArgs& a) {
  f.record("GraphBlockedProofArgs");
  f("violation", a.violation);
}

ipc::Answer graph_blocked_proof(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                const GraphBlockedProofArgs& a) {
  auto violation = a.violation;
  auto steps = under_store(state, [&](store::Connection& db) { return sg::violation_path(db, violation); });
  if (!steps) return graph_fail(steps.error());
  return ipc::answer_value(BlockedProofView{std::move(*steps)});
}

}  // namespace

// Each name is tied to its handler and to the record it answers with. The handlers return the
// common ipc::Answer, so the compiler does not compare the type in answers<> with what is sent;
// the two have to be changed together. graph_overview and graph_neighborhood share one record on
// purpose of their common shape.
void bind_graph_view_commands(CommandBinder& c) {
  c.on("graph_overview", Kind::synchronous, graph_overview).answers<sg::GraphOverview>();
  c.on("graph_neighborhood", Kind::synchronous, graph_neighborhood).answers<sg::GraphOverview>();
  c.on("graph_search_entities", Kind::synchronous, graph_search_entities).answers<sg::GraphSearchPage>();
  c.on("graph_counts", Kind::synchronous, graph_counts).takes_nothing().answers<sg::GraphCounts>();
  c.on("graph_entity_detail", Kind::synchronous, graph_entity_detail).answers<EntityDetailView>();
  c.on("graph_update_entity", Kind::synchronous, graph_update_entity).answers<EntityUpdated>();
  c.on("graph_entity_history", Kind::synchronous, graph_entity_history).answers<EntityHistoryView>();
  c.on("graph_changes", Kind::synchronous, graph_changes).answers<ChangeTimeline>();
  c.on("graph_fact_evidence", Kind::synchronous, graph_fact_evidence).answers<FactEvidenceList>();
  c.on("graph_source_extractions", Kind::synchronous, graph_source_extractions).answers<SourceExtractions>();
  c.on("graph_derived_proof", Kind::synchronous, graph_derived_proof).answers<DerivedProofView>();
  c.on("graph_blocked_proof", Kind::synchronous, graph_blocked_proof).answers<BlockedProofView>();
}

}  // namespace kivo::desktop
