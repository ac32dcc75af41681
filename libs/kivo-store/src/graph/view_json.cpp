/*
 * Turns the graph view structs into ordered JSON objects whose keys come out in the order written
 * here. Small helpers map missing optionals to null, so a key stays present whether or not it has
 * a value. The row functions build on them, and the detail, overview and subgraph functions nest
 * those rows in arrays.
 */
#include "kivo/store/graph/view_json.hpp"

#include <cmath>

namespace kivo::store::graph {

namespace {

using J = nlohmann::ordered_json;

template <class T>
J opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  return J(*v);
}

// The value is already JSON, of the kind that sorts its object keys; copying it into ordered JSON
// keeps that sorted order inside the value.
J opt_json(const std::optional<nlohmann::json>& v) {
  if (!v) return nullptr;
  return J(*v);
}

// A 32-bit confidence as the number it widens to (0.8f is 0.800000011920929), the value the front end
// receives; null when not finite.
J float_number(float f) {
  // NaN and infinity have no JSON number.
  if (!std::isfinite(f)) return nullptr;
  return static_cast<double>(f);
}

}  // namespace

J graph_node_json(const GraphNode& n) {
  // The braces become an object because each inner entry has two elements and starts with a
  // string; one entry of another shape would turn the whole value into an array.
  return J{
      {"id", n.id},         {"name", n.name},   {"type_key", opt(n.type_key)}, {"type_label", opt(n.type_label)},
      {"color", n.color},   {"shape", n.shape}, {"degree", n.degree},          {"disambiguator", opt(n.disambiguator)},
      {"kind", opt(n.kind)}};
}

// The confidence is narrowed to 32 bits before it is widened again, so an edge with 0.8 goes out
// as 0.800000011920929, in line with the values held as floats.
J graph_edge_json(const GraphEdge& e) {
  return J{{"id", e.id},
           {"source", e.source},
           {"target", e.target},
           {"predicate", opt(e.predicate)},
           {"label", opt(e.label)},
           {"inferred", e.inferred},
           {"derived", e.derived},
           {"rule", opt(e.rule)},
           {"premises", e.premises},
           {"valid_from", opt(e.valid_from)},
           {"valid_to", opt(e.valid_to)},
           {"confidence", float_number(static_cast<float>(e.confidence))},
           {"contested", e.contested},
           {"blocked", e.blocked}};
}

J entity_fact_row_json(const EntityFactRow& r) {
  return J{{"id", r.id},
           {"direction", r.direction},
           {"predicate_key", opt(r.predicate_key)},
           {"predicate_label", opt(r.predicate_label)},
           {"inferred", r.inferred},
           {"temporal", opt(r.temporal)},
           {"other_id", opt(r.other_id)},
           {"other_name", opt(r.other_name)},
           {"object_value", opt_json(r.object_value)},
           {"valid_from", opt(r.valid_from)},
           {"valid_to", opt(r.valid_to)},
           {"valid_from_precision", opt(r.valid_from_precision)},
           {"valid_to_precision", opt(r.valid_to_precision)},
           {"confidence", float_number(static_cast<float>(r.confidence))},
           {"evidence_count", r.evidence_count},
           {"stale", r.stale},
           {"corrected", r.corrected},
           {"last_evidence_time", opt(r.last_evidence_time)},
           {"contested", opt_json(r.contested)}};
}

J entity_detail_json(const EntityDetail& d) {
  // Starting from array() makes an entity without facts give [], where a default-built value would
  // give null.
  J facts = J::array();
  for (const auto& f : d.facts) facts.push_back(entity_fact_row_json(f));
  return J{{"entity", graph_node_json(d.entity)}, {"facts", std::move(facts)}};
}

namespace {

J nodes_and_edges(const std::vector<GraphNode>& nodes, const std::vector<GraphEdge>& edges) {
  J n = J::array();
  for (const auto& x : nodes) n.push_back(graph_node_json(x));
  J e = J::array();
  for (const auto& x : edges) e.push_back(graph_edge_json(x));
  return J{{"nodes", std::move(n)}, {"edges", std::move(e)}};
}

}  // namespace

J graph_overview_json(const GraphOverview& o) {
  auto j = nodes_and_edges(o.nodes, o.edges);
  // The totals are set by key after the two arrays and come from the struct; they are not the
  // lengths of the arrays and can differ from them.
  j["total_nodes"] = o.total_nodes;
  j["total_edges"] = o.total_edges;
  return j;
}

J entity_subgraph_json(const EntitySubgraph& s) { return nodes_and_edges(s.nodes, s.edges); }

// The fact and its subject are written directly, while the object may be given by name, as a plain
// value or not at all, with null for whatever is missing.
J graph_change_json(const GraphChange& c) {
  return J{{"fact_id", c.fact_id},
           {"at", c.at},
           {"kind", c.kind},
           {"subject_id", c.subject_id},
           {"subject_name", c.subject_name},
           {"predicate_label", opt(c.predicate_label)},
           {"object_name", opt(c.object_name)},
           {"object_value", opt_json(c.object_value)},
           {"valid_from", opt(c.valid_from)},
           {"valid_to", opt(c.valid_to)},
           {"valid_from_precision", opt(c.valid_from_precision)},
           {"valid_to_precision", opt(c.valid_to_precision)},
           {"confidence", float_number(c.confidence)},
           {"source_kind", opt(c.source_kind)},
           {"source_id", opt(c.source_id)},
           {"source_title", opt(c.source_title)},
           {"quote", opt(c.quote)}};
}

J entity_history_row_json(const EntityHistoryRow& h) {
  J confidence = nullptr;
  // opt() would write the raw float; going through float_number makes a non-finite confidence
  // null, the same as a missing one.
  if (h.confidence) confidence = float_number(*h.confidence);
  // Here fact_id is optional, unlike in graph_change_json, so a reader of history rows must expect
  // null.
  return J{{"fact_id", opt(h.fact_id)},
           {"at", h.at},
           {"kind", h.kind},
           {"direction", opt(h.direction)},
           {"predicate_label", opt(h.predicate_label)},
           {"other_name", opt(h.other_name)},
           {"object_value", opt_json(h.object_value)},
           {"valid_from", opt(h.valid_from)},
           {"valid_to", opt(h.valid_to)},
           {"valid_from_precision", opt(h.valid_from_precision)},
           {"valid_to_precision", opt(h.valid_to_precision)},
           {"confidence", confidence},
           {"actor", opt(h.actor)},
           {"action", opt(h.action)},
           {"source_kind", opt(h.source_kind)},
           {"source_id", opt(h.source_id)},
           {"source_title", opt(h.source_title)},
           {"quote", opt(h.quote)},
           {"from_type_label", opt(h.from_type_label)},
           {"to_type_label", opt(h.to_type_label)}};
}

}  // namespace kivo::store::graph
