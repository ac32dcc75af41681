#pragma once
// The read model of the graph browser: nodes, edges among a set of entities, source nodes with their
// mention edges, the overview, the neighbourhood of one entity (at most 300 entities, 2 hops), the
// name search, the entity detail and the short fact lines of an entity. Read only; no transaction.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/fields.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/graph/rows.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct GraphOverview {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::int64_t total_nodes = 0;
  std::int64_t total_edges = 0;
};
template <class F>
void describe(F& f, GraphOverview& r) {
  f.record("GraphOverview");
  f("nodes", r.nodes);
  f("edges", r.edges);
  f("total_nodes", r.total_nodes);
  f("total_edges", r.total_edges);
}

struct EntitySubgraph {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

struct SourceNodes {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

struct GraphSearchPage {
  std::vector<GraphNode> nodes;
  std::int64_t total = 0;
};
template <class F>
void describe(F& f, GraphSearchPage& r) {
  f.record("GraphSearchPage");
  f("entities", r.nodes);
  f("total", r.total);
}

struct EntityDetail {
  GraphNode entity;
  std::vector<EntityFactRow> facts;
};
template <class F>
void describe(F& f, EntityDetail& r) {
  f.record("EntityDetail");
  f("entity", r.entity);
  f("facts", r.facts);
}

// The fixed node tails every node list uses.
enum class NodeTail : std::uint8_t {
  by_id,                 // ?1 entity id
  top,                   // ?1 limit
  in_id_list,            // ?1 JSON id list
  in_id_list_any_order,  // ?1 JSON id list, in no particular order (for a caller that places them itself)
  search,                // ?1 query, ?2 limit, ?3 offset
  same_name,             // ?1 entity id
};

inline constexpr std::size_t kSubgraphEntityCap = 300;

StoreResult<std::vector<GraphNode>> select_graph_nodes(const Connection& db, NodeTail tail, Params params);
// Merged entities are found too; absent when no entity has the id.
StoreResult<std::optional<GraphNode>> get_graph_node(const Connection& db, std::int64_t entity_id);
StoreResult<std::vector<GraphEdge>> list_graph_edges(const Connection& db, std::span<const std::int64_t> ids,
                                                     const std::optional<std::string>& at);
StoreResult<SourceNodes> list_source_nodes(const Connection& db, std::span<const std::int64_t> ids);
StoreResult<GraphOverview> list_top_graph_nodes(const Connection& db, std::int64_t limit,
                                                const std::optional<std::string>& at, bool sources);
StoreResult<EntitySubgraph> get_entity_subgraph(const Connection& db, std::int64_t entity_id, std::uint8_t hops,
                                                const std::optional<std::string>& at, bool sources);
StoreResult<GraphSearchPage> search_graph_entities(const Connection& db, std::string_view query, std::int64_t limit,
                                                   std::int64_t offset);

// NotFound "entity" when no entity has the id.
StoreResult<EntityDetail> get_entity_detail(const Connection& db, std::int64_t entity_id);
StoreResult<std::vector<GraphNode>> list_same_name_entities(const Connection& db, std::int64_t entity_id);
StoreResult<std::vector<std::string>> list_entity_fact_lines(const Connection& db, std::int64_t entity_id,
                                                             std::int64_t limit);

}  // namespace kivo::store::graph
