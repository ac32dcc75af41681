#pragma once
// The JSON records of the graph commands. `*_record` writes a record in the field order of its
// table (ordered_json); `*_value` builds a generic object, whose keys come out in byte order.
#include <span>
#include <vector>

#include "kivo/store/graph/derived.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/history.hpp"
#include "kivo/store/graph/rows.hpp"
#include "kivo/store/graph/settings.hpp"

#include "graph_command_support.hpp"

namespace kivo::desktop {

RecordJson graph_node_record(const store::graph::GraphNode& n);
GenericJson graph_node_value(const store::graph::GraphNode& n);
RecordJson graph_edge_record(const store::graph::GraphEdge& e);

RecordJson entity_fact_line_record(const store::graph::EntityFactRow& r);
RecordJson derived_fact_line_record(const store::graph::DerivedFactRow& d);
GenericJson derived_fact_row_value(const store::graph::DerivedFactRow& d);
RecordJson blocked_derivation_record(const store::graph::EntityContradiction& b);
GenericJson entity_history_event_value(const store::graph::EntityHistoryRow& h);
GenericJson timeline_event_from_change(const store::graph::GraphChange& c);

GenericJson evidence_list_to_value(std::span<const store::graph::FactEvidence> rows);
GenericJson source_chunk_fact_value(const store::graph::ChunkFactLine& f);
GenericJson proof_steps_to_value(std::span<const store::graph::ProofStep> steps);

// "Sam · favourite colour · \"blue\"": the present parts joined by " · ".
std::string join_fact_parts(std::initializer_list<std::optional<std::string>> parts);

}  // namespace kivo::desktop
