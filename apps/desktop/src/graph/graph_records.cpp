/*
 * Turns graph store rows into the JSON that the graph commands answer. Nodes, edges, entity facts,
 * history rows and changes get their fields from the store's own writers, and some builders here
 * add keys on top; the other rows are spelled out field by field. The functions hold no state and
 * read nothing but the row they are given, so they can be called in any order. Proof steps nest
 * their evidence through the same list builder that serves evidence alone.
 */
#include "graph_records.hpp"

#include "kivo/store/graph/view_json.hpp"

namespace kivo::desktop {

namespace sg = store::graph;

namespace {

// One field list serves both the record and the generic value, so the two forms cannot drift
// apart. With RecordJson the order written here is the order that comes out, so moving a line
// changes the record; with GenericJson it has no effect.
template <class J>
J derived_json(const sg::DerivedFactRow& d) {
  return J{{"id", d.id},
           {"subject_id", d.subject_id},
           {"subject", d.subject},
           {"object_id", d.object_id},
           {"object", d.object},
           {"predicate", d.predicate},
           {"rule", d.rule},
           {"valid_from", or_null(d.valid_from)},
           {"valid_to", or_null(d.valid_to)},
           {"confidence", f32_value(d.confidence)},
           {"derived_at", d.derived_at},
           {"premises", d.premises}};
}

}  // namespace

// An absent part leaves no doubled separator: "Sam", nothing, "blue" gives "Sam · blue", and no
// parts at all give an empty string. A part that is present but empty still counts once something
// stands before it, so "Sam" and "" give "Sam · ".
std::string join_fact_parts(std::initializer_list<std::optional<std::string>> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!p) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += *p;
  }
  return out;
}

RecordJson graph_node_record(const sg::GraphNode& n) { return sg::graph_node_json(n); }
// Converting to GenericJson gives up the record's field order but keeps the same fields and values
// as graph_node_record.
GenericJson graph_node_value(const sg::GraphNode& n) { return GenericJson(sg::graph_node_json(n)); }
RecordJson graph_edge_record(const sg::GraphEdge& e) { return sg::graph_edge_json(e); }

RecordJson entity_fact_line_record(const sg::EntityFactRow& r) { return sg::entity_fact_row_json(r); }

RecordJson derived_fact_line_record(const sg::DerivedFactRow& d) { return derived_json<RecordJson>(d); }
GenericJson derived_fact_row_value(const sg::DerivedFactRow& d) { return derived_json<GenericJson>(d); }

RecordJson blocked_derivation_record(const sg::EntityContradiction& b) {
  return RecordJson{{"violation_id", b.violation_id},
                    {"subject_id", b.subject_id},
                    {"subject", b.subject},
                    {"object_id", b.object_id},
                    {"object", b.object},
                    {"predicate", b.predicate},
                    {"rule", b.rule},
                    {"via_label", b.via_label},
                    {"valid_from", or_null(b.valid_from)},
                    {"valid_to", or_null(b.valid_to)},
                    {"against_fact", b.against_fact},
                    {"against_text", b.against_text},
                    {"premises", b.premises}};
}

GenericJson entity_history_event_value(const sg::EntityHistoryRow& h) {
  GenericJson out(sg::entity_history_row_json(h));
  // Set after the row is converted, so it adds to the store's fields, or replaces a key of that
  // name.
  out["actor_name"] = or_null(h.actor);
  return out;
}

// Gives a change the keys of a timeline event, with the subject as the event's entity and the
// fact's id as the event's id.
GenericJson timeline_event_from_change(const sg::GraphChange& c) {
  std::optional<std::string> object = c.object_name;
  // A value is dumped as JSON, so the string blue keeps its quotes in the text while the number 42
  // reads 42. With neither a name nor a value the text ends at the predicate.
  if (!object && c.object_value) object = c.object_value->dump();
  GenericJson out(sg::graph_change_json(c));
  out["id"] = c.fact_id;
  out["entity_id"] = c.subject_id;
  out["entity_name"] = c.subject_name;
  out["text"] = join_fact_parts({c.subject_name, c.predicate_label, object});
  // The key is present as in entity_history_event_value, but here it is always null.
  out["actor_name"] = nullptr;
  return out;
}

GenericJson evidence_list_to_value(std::span<const sg::FactEvidence> rows) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  GenericJson out = GenericJson::array();
  for (const auto& e : rows)
    out.push_back(GenericJson{{"proposed_predicate", or_null(e.proposed_predicate)},
                              {"quote", or_null(e.quote)},
                              {"chunk_id", e.chunk_id},
                              {"segment_id", or_null(e.segment_id)},
                              {"source_kind", e.source_kind},
                              {"source_id", e.source_id},
                              {"source_title", or_null(e.source_title)},
                              {"seq", e.seq},
                              {"source_version", e.source_version},
                              {"stale", e.stale}});
  return out;
}

GenericJson source_chunk_fact_value(const sg::ChunkFactLine& f) {
  // The row's predicate_unknown flag is answered under the name "inferred"; the predicate itself
  // may be null.
  return GenericJson{{"chunk_id", f.chunk_id},
                     {"fact_id", f.fact_id},
                     {"subject_id", f.subject_id},
                     {"subject", f.subject},
                     {"predicate", or_null(f.predicate)},
                     {"inferred", f.predicate_unknown},
                     {"object_id", or_null(f.object_id)},
                     {"object", or_null(f.object)},
                     {"valid_from", or_null(f.valid_from)},
                     {"valid_to", or_null(f.valid_to)},
                     {"confidence", f32_value(f.confidence)}};
}

// Steps keep the order of the span, and a retracted one is listed with its flag, not left out.
GenericJson proof_steps_to_value(std::span<const sg::ProofStep> steps) {
  GenericJson out = GenericJson::array();
  for (const auto& s : steps)
    out.push_back(GenericJson{{"seq", s.seq},
                              {"fact_id", s.fact_id},
                              {"subject_id", s.subject_id},
                              {"subject", s.subject},
                              {"predicate_id", or_null(s.predicate_id)},
                              {"predicate", or_null(s.predicate)},
                              {"object_id", or_null(s.object_id)},
                              {"object", or_null(s.object)},
                              {"valid_from", or_null(s.valid_from)},
                              {"valid_to", or_null(s.valid_to)},
                              {"confidence", f32_value(s.confidence)},
                              {"retracted", s.retracted},
                              {"evidence", evidence_list_to_value(s.evidence)}});
  return out;
}

}  // namespace kivo::desktop
