#pragma once
// The graph view records as the JSON the front end receives: fields in the order of the records,
// absent values as null, 32-bit confidences as the number they widen to, non-finite numbers as null.
#include <nlohmann/json.hpp>

#include "kivo/store/graph/history.hpp"
#include "kivo/store/graph/rows.hpp"
#include "kivo/store/graph/views.hpp"

namespace kivo::store::graph {

nlohmann::ordered_json graph_node_json(const GraphNode& n);
nlohmann::ordered_json graph_edge_json(const GraphEdge& e);
nlohmann::ordered_json entity_fact_row_json(const EntityFactRow& r);
nlohmann::ordered_json entity_detail_json(const EntityDetail& d);
nlohmann::ordered_json graph_overview_json(const GraphOverview& o);
nlohmann::ordered_json entity_subgraph_json(const EntitySubgraph& s);
nlohmann::ordered_json graph_change_json(const GraphChange& c);
nlohmann::ordered_json entity_history_row_json(const EntityHistoryRow& h);

}  // namespace kivo::store::graph
