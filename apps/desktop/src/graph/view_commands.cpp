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
#include "graph_records.hpp"

namespace kivo::desktop {

namespace sg = store::graph;

namespace {

// T is named at each call, because int literals beside a 64-bit or 8-bit value would make the
// deduction of T fail. The result is a copy, since std::min and std::max hand back references to
// the parameters. Were lo above hi, hi would win.
template <class T>
T clamp_to(T v, T lo, T hi) {
  return std::min(hi, std::max(lo, v));
}

// Shared by graph_overview and graph_neighborhood, so both send one shape. The totals come in
// apart from the lists because they may be larger than what is drawn: 150 nodes can be sent beside
// a total of thousands.
RecordJson view_json(const std::vector<sg::GraphNode>& nodes, const std::vector<sg::GraphEdge>& edges,
                     std::int64_t total_nodes, std::int64_t total_edges) {
  // Made as an array from the start, so that an empty view is sent as [] and not as null.
  RecordJson n = RecordJson::array();
  for (const auto& x : nodes) n.push_back(graph_node_record(x));
  RecordJson e = RecordJson::array();
  for (const auto& x : edges) e.push_back(graph_edge_record(x));
  // RecordJson is an ordered object, so the keys go out in the order written here. Moving the
  // arrays in saves a deep copy of each record.
  return RecordJson{
      {"nodes", std::move(n)}, {"edges", std::move(e)}, {"total_nodes", total_nodes}, {"total_edges", total_edges}};
}

// Arguments are read and checked before the store is touched: a bad one ends the call through
// KIVO_TRY without the lock being taken. The JSON is built from the returned view after the lock
// has been let go.
ipc::Answer graph_overview(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
  auto limit = KIVO_TRY(ipc::optional<std::int64_t>(call.command, call.args, "limit")).value_or(150);
  auto at_text = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "at"));
  auto sources = KIVO_TRY(ipc::optional<bool>(call.command, call.args, "sources")).value_or(false);
  // Out-of-range limits are pulled in and not refused: 5 becomes 10, 5000 becomes 1000, and an
  // absent limit stays at 150.
  limit = clamp_to<std::int64_t>(limit, 10, 1000);
  // Absent or blank text gives an empty `at`, while unreadable text ends the call here with
  // "bad_at".
  auto at = KIVO_TRY(as_text(normalize_at_argument(at_text)));
  auto view =
      under_store(state, [&](store::Connection& db) { return sg::list_top_graph_nodes(db, limit, at, sources); });
  if (!view) return graph_fail(view.error());
  return answer_record_json(view_json(view->nodes, view->edges, view->total_nodes, view->total_edges));
}

// Sends the entities around one entity in the same shape as the overview. The lists are local to
// the entity, but the totals are those of the whole graph and do not follow `at`.
ipc::Answer graph_neighborhood(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
  auto entity = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "entity"));
  auto hops = KIVO_TRY(ipc::optional<std::uint8_t>(call.command, call.args, "hops")).value_or(1);
  auto at_text = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "at"));
  auto sources = KIVO_TRY(ipc::optional<bool>(call.command, call.args, "sources")).value_or(false);
  // Zero hops become 1 and anything above 2 becomes 2, so the walk never goes deeper than two
  // steps, whatever the caller asks.
  hops = clamp_to<std::uint8_t>(hops, 1, 2);
  auto at = KIVO_TRY(as_text(normalize_at_argument(at_text)));
  // Carries both results out of the lambda, so that the records can be built without the lock.
  struct Out {
    sg::EntitySubgraph view;
    sg::GraphCounts counts;
  };
  // Both reads share one hold of the lock, so no other holder can change the graph between the
  // view and the counts. The return type is spelled out because KIVO_TRY returns an error from the
  // lambda while its last line returns an Out.
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<Out> {
    auto view = KIVO_TRY(sg::get_entity_subgraph(db, entity, hops, at, sources));
    auto counts = KIVO_TRY(sg::count_graph_rows(db));
    return Out{std::move(view), counts};
  });
  if (!r) return graph_fail(r.error());
  // Entities fill total_nodes and facts fill total_edges, since a fact is what the view draws as
  // an edge.
  return answer_record_json(view_json(r->view.nodes, r->view.edges, r->counts.entities, r->counts.facts));
}

// Uses the same count_graph_rows as the neighbourhood's totals, so the two agree for an unchanged
// graph. The row is answered as a typed record and needs no JSON built by hand.
ipc::Answer graph_counts(const shell::AppHandle&, AppState& state, const ipc::Call&) {
  auto counts = under_store(state, [](store::Connection& db) { return sg::count_graph_rows(db); });
  if (!counts) return graph_fail(counts.error());
  return ipc::answer_value(*counts);
}

// A window of matches: limit and offset choose the rows, and total comes from the store's page,
// not from the number of rows sent. The query is passed on as typed, blank text included.
ipc::Answer graph_search_entities(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
  auto query = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "query"));
  auto limit = KIVO_TRY(ipc::optional<std::int64_t>(call.command, call.args, "limit")).value_or(50);
  auto offset = KIVO_TRY(ipc::optional<std::int64_t>(call.command, call.args, "offset")).value_or(0);
  limit = clamp_to<std::int64_t>(limit, 1, 500);
  // A negative offset starts at the first match. There is no upper bound here, unlike for the
  // limit.
  offset = std::max<std::int64_t>(offset, 0);
  auto page =
      under_store(state, [&](store::Connection& db) { return sg::search_graph_entities(db, query, limit, offset); });
  if (!page) return graph_fail(page.error());
  GenericJson entities = GenericJson::array();
  for (const auto& n : page->nodes) entities.push_back(graph_node_value(n));
  return answer_generic(GenericJson{{"entities", std::move(entities)}, {"total", page->total}});
}

// ---- entity detail, edit, history ----

ipc::Answer graph_entity_detail(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
  // Four reads make up one answer, and the first that fails ends the command with its error, so a
  // partly filled detail is never sent.
  auto entity = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "entity"));
  struct Out {
    sg::EntityDetail detail;
    std::vector<sg::GraphNode> same_name;
    std::vector<sg::DerivedFactRow> derived;
    std::vector<sg::EntityContradiction> blocked;
  };
  // One hold of the lock covers all four reads, so facts, derived facts and blocked derivations
  // describe the same state of the graph. Turning them into records waits until the lock is free.
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<Out> {
    Out out;
    out.detail = KIVO_TRY(sg::get_entity_detail(db, entity));
    out.same_name = KIVO_TRY(sg::list_same_name_entities(db, entity));
    out.derived = KIVO_TRY(sg::derived_facts_of_entity(db, entity));
    out.blocked = KIVO_TRY(sg::entity_contradictions(db, entity));
    return out;
  });
  if (!r) return graph_fail(r.error());
  // Each list is converted by its own record function and starts as an array, so an entity without
  // facts still answers with "facts": [].
  RecordJson facts = RecordJson::array();
  for (const auto& f : r->detail.facts) facts.push_back(entity_fact_line_record(f));
  RecordJson derived = RecordJson::array();
  for (const auto& d : r->derived) derived.push_back(derived_fact_line_record(d));
  RecordJson blocked = RecordJson::array();
  for (const auto& b : r->blocked) blocked.push_back(blocked_derivation_record(b));
  RecordJson same = RecordJson::array();
  for (const auto& n : r->same_name) same.push_back(graph_node_record(n));
  return answer_record_json(RecordJson{{"entity", graph_node_record(r->detail.entity)},
                                       {"facts", std::move(facts)},
                                       {"derived", std::move(derived)},
                                       {"blocked", std::move(blocked)},
                                       {"same_name", std::move(same)}});
}

// Changes the name, the class or both; an absent argument reaches the store as an empty optional.
// The answer carries the changed entity along with its namesakes, so the caller needs no second
// request to show a clash of names.
ipc::Answer graph_update_entity(const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
  auto entity = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "entity"));
  auto type = KIVO_TRY(ipc::optional<std::int64_t>(call.command, call.args, "type"));
  auto name = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "name"));
  struct Out {
    sg::GraphNode node;
    std::vector<sg::GraphNode> same_name;
  };
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<Out> {
    // A view into `name`, which outlives the lambda because under_store runs it before returning.
    // It must not be kept beyond this call.
    std::optional<std::string_view> new_name;
    if (name) new_name = *name;
    auto node = KIVO_TRY(sg::rename_or_retype_entity(db, entity, type, new_name));
    // Read after the change, so that a rename is matched by the new name and not by the old one.
    auto same = KIVO_TRY(sg::list_same_name_entities(db, entity));
    return Out{std::move(node), std::move(same)};
  });
  if (!r) return graph_fail(r.error());
  // Sent after the lock is let go and only on success: a listener that reads the graph in response
  // neither waits on this handler nor sees the state before the change.
  emit_graph_change(app, "graph");
  GenericJson same = GenericJson::array();
  for (const auto& n : r->same_name) same.push_back(graph_node_value(n));
  return answer_generic(GenericJson{{"entity", graph_node_value(r->node)}, {"same_name", std::move(same)}});
}

// Unlike the search, this takes a page number and a page size, both required, and works out the
// offset itself.
ipc::Answer graph_entity_history(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
  auto entity = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "entity"));
  auto page = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "page"));
  auto per = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "per"));
  // Must come before page_offset, which divides by `per` and needs it to be at least 1. It also
  // means the offset follows the clamped size: page 3 with per 500 gives per 200 and offset 400.
  per = clamp_to<std::int64_t>(per, 1, 200);
  const std::int64_t offset = page_offset(page, per);
  auto r =
      under_store(state, [&](store::Connection& db) { return sg::list_entity_fact_history(db, entity, per, offset); });
  if (!r) return graph_fail(r.error());
  GenericJson events = GenericJson::array();
  for (const auto& h : r->rows) events.push_back(entity_history_event_value(h));
  return answer_generic(GenericJson{{"events", std::move(events)}, {"total", r->total}});
}

// ---- the change timeline ----

std::string blank_or(const std::optional<std::string>& text, std::string_view fallback) {
  // Trimming serves only the test for blank. Text with content is returned as it came, outer
  // spaces included.
  if (!text || trim_unicode_space(*text).empty()) return std::string(fallback);
  return *text;
}

// Every filter is optional. Absent `entity` and `kinds` are passed to the store as empty
// optionals, while the two time bounds are filled in here, so the query always gets both ends.
ipc::Answer graph_changes(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
  auto since = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "since"));
  auto until = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "until"));
  auto entity = KIVO_TRY(ipc::optional<std::int64_t>(call.command, call.args, "entity"));
  auto kinds = KIVO_TRY(ipc::optional<std::vector<std::string>>(call.command, call.args, "kinds"));
  auto limit = KIVO_TRY(ipc::optional<std::int64_t>(call.command, call.args, "limit")).value_or(100);
  limit = clamp_to<std::int64_t>(limit, 1, 1000);
  // These bounds stand for an open start and an open end: with only `until` given, the range runs
  // from 1970 up to that text. A blank field counts as absent.
  const std::string from = blank_or(since, "1970-01-01 00:00:00");
  const std::string to = blank_or(until, "9999-12-31 23:59:59");
  // The rows become the answer while the lock is held.
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<GenericJson> {
    auto rows = KIVO_TRY(sg::list_graph_changes(db, from, to, entity, kinds, limit));
    GenericJson events = GenericJson::array();
    for (const auto& c : rows) events.push_back(timeline_event_from_change(c));
    // Counted before `events` is moved into the answer, as the moved-from array would no longer
    // hold the rows. This is the number of events sent, so it never exceeds the rows the store
    // listed under `limit`, and it is not a count of all matches.
    const auto total = static_cast<std::int64_t>(events.size());
    return GenericJson{{"events", std::move(events)}, {"total", total}};
  });
  if (!r) return graph_fail(r.error());
  return answer_generic(*r);
}

// ---- evidence, extractions, proofs ----

ipc::Answer graph_fact_evidence(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
  auto fact = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "fact"));
  // The rows are turned into JSON inside the lambda, so the lock is held for that too, and what
  // comes out is the finished answer.
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<GenericJson> {
    auto rows = KIVO_TRY(sg::list_fact_evidence(db, fact));
    return GenericJson{{"evidence", evidence_list_to_value(rows)}};
  });
  if (!r) return graph_fail(r.error());
  return answer_generic(*r);
}

ipc::Answer graph_source_extractions(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
  auto kind_text = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "kind"));
  auto id = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "id"));
  auto kind = sg::parse_source_kind(kind_text);
  // An unknown kind is refused before the lock is taken, with a code of its own instead of a store
  // error. Past this line `kind` holds a value, which the lambda relies on.
  if (!kind) return graph_refuse("bad_kind");
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<GenericJson> {
    auto rows = KIVO_TRY(sg::list_source_chunk_facts(db, *kind, id));
    GenericJson facts = GenericJson::array();
    for (const auto& f : rows) facts.push_back(source_chunk_fact_value(f));
    return GenericJson{{"facts", std::move(facts)}};
  });
  if (!r) return graph_fail(r.error());
  return answer_generic(*r);
}

ipc::Answer graph_derived_proof(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
  auto derived = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "derived"));
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<GenericJson> {
    // KIVO_TRY takes off the store error only; what remains is an optional that may be empty.
    auto proof = KIVO_TRY(sg::derived_fact_proof(db, derived));
    // No proof for this id is a normal answer, {"proof": null}, and not an error. A caller has to
    // test for null before reading "derived" or "steps".
    if (!proof) return GenericJson{{"proof", nullptr}};
    return GenericJson{{"proof", GenericJson{{"derived", derived_fact_row_value(proof->derived)},
                                             {"steps", proof_steps_to_value(proof->steps)}}}};
  });
  if (!r) return graph_fail(r.error());
  return answer_generic(*r);
}

ipc::Answer graph_blocked_proof(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
  auto violation = KIVO_TRY(ipc::required<std::int64_t>(call.command, call.args, "violation"));
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<GenericJson> {
    auto steps = KIVO_TRY(sg::violation_path(db, violation));
    // Null means that the store gave no path for this violation, which differs from an empty list
    // of steps. The steps have the same form as those of graph_derived_proof, without a fact
    // beside them.
    if (!steps) return GenericJson{{"steps", nullptr}};
    return GenericJson{{"steps", proof_steps_to_value(*steps)}};
  });
  if (!r) return graph_fail(r.error());
  return answer_generic(*r);
}

}  // namespace

// Each argument declared here repeats a name and type that the handler reads itself, with
// std::optional where it calls ipc::optional. The two lists are kept in step by hand: a new
// argument has to be added in both places.
void bind_graph_view_commands(CommandBinder& c) {
  c.on("graph_overview", Kind::synchronous, graph_overview)
      .takes<std::optional<std::int64_t>>("limit")
      .takes<std::optional<std::string>>("at")
      .takes<std::optional<bool>>("sources");
  c.on("graph_neighborhood", Kind::synchronous, graph_neighborhood)
      .takes<std::int64_t>("entity")
      .takes<std::optional<std::uint8_t>>("hops")
      .takes<std::optional<std::string>>("at")
      .takes<std::optional<bool>>("sources");
  c.on("graph_search_entities", Kind::synchronous, graph_search_entities)
      .takes<std::string>("query")
      .takes<std::optional<std::int64_t>>("limit")
      .takes<std::optional<std::int64_t>>("offset");
  // The one command here that declares its answer's type, since the others put their JSON together
  // themselves.
  c.on("graph_counts", Kind::synchronous, graph_counts).takes_nothing().answers<sg::GraphCounts>();
  c.on("graph_entity_detail", Kind::synchronous, graph_entity_detail).takes<std::int64_t>("entity");
  c.on("graph_update_entity", Kind::synchronous, graph_update_entity)
      .takes<std::int64_t>("entity")
      .takes<std::optional<std::int64_t>>("type")
      .takes<std::optional<std::string>>("name");
  c.on("graph_entity_history", Kind::synchronous, graph_entity_history)
      .takes<std::int64_t>("entity")
      .takes<std::int64_t>("page")
      .takes<std::int64_t>("per");
  c.on("graph_changes", Kind::synchronous, graph_changes)
      .takes<std::optional<std::string>>("since")
      .takes<std::optional<std::string>>("until")
      .takes<std::optional<std::int64_t>>("entity")
      .takes<std::optional<std::vector<std::string>>>("kinds")
      .takes<std::optional<std::int64_t>>("limit");
  c.on("graph_fact_evidence", Kind::synchronous, graph_fact_evidence).takes<std::int64_t>("fact");
  c.on("graph_source_extractions", Kind::synchronous, graph_source_extractions)
      .takes<std::string>("kind")
      .takes<std::int64_t>("id");
  c.on("graph_derived_proof", Kind::synchronous, graph_derived_proof).takes<std::int64_t>("derived");
  c.on("graph_blocked_proof", Kind::synchronous, graph_blocked_proof).takes<std::int64_t>("violation");
}

}  // namespace kivo::desktop
