/*
 * Reads the views of the graph from SQLite: an overview of the best-connected entities, the
 * neighbourhood of one entity, name search, and an entity's facts. The overview and the
 * neighbourhood first settle a list of entity ids, then fetch nodes and edges for that list, and
 * on request add the sources of their facts as extra nodes with negative ids. Node queries share
 * one SELECT completed by a tail or a search condition. Overview, neighbourhood, search and detail
 * each run their statements in one read snapshot so that the parts agree, and these snapshots
 * nest.
 */
#include "kivo/store/graph/views.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <sqlite3.h>

#include "kivo/core/utf8.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/transaction.hpp"

#include "graph/evidence_words.hpp"
#include "view_sql.hpp"

namespace kivo::store::graph {

namespace {

// The degree (a self loop counted once) is the entity's kept count of its live facts, so that ordering
// by it reads no fact.
constexpr std::string_view kNodeSelect =
    "SELECT e.id, e.canonical_name AS name, t.key AS type_key, t.label AS type_label, coalesce(t.color_index, 14) AS "
    "color, coalesce(t.shape, 'circle') AS shape, e.live_degree AS degree, e.disambiguator FROM entities e LEFT JOIN "
    "entity_types t ON t.id = e.type_id ";

// ?1 is the query, matched as a substring of the name or of an alias. An empty query matches every
// named entity not merged away, since instr() finds an empty string at position 1. Aliases that
// are not valid JSON are read as an empty list, because json_each() would fail the statement on
// them; the '[]' test spares entities without aliases the subquery.
constexpr std::string_view kSearchCondition =
    "e.merged_into IS NULL AND (instr(lower(e.canonical_name), lower(?1)) > 0 OR (e.aliases <> '[]' AND EXISTS (SELECT "
    "1 FROM "
    "json_each(CASE WHEN json_valid(e.aliases) THEN e.aliases ELSE '[]' END) a WHERE instr(lower(a.value), lower(?1)) "
    "> 0)))";

// The tail fixes what the parameters mean: an id for by_id and same_name, a limit for top, a JSON
// array of ids for the two list tails, and query, limit, offset for search. The by_id and list
// tails do not test merged_into, so they also return entities merged into another.
std::string node_tail(NodeTail tail) {
  switch (tail) {
    case NodeTail::by_id:
      return "WHERE e.id = ?1";
    case NodeTail::top:
      return "WHERE e.merged_into IS NULL ORDER BY e.live_degree DESC, e.created_at, e.id LIMIT ?1";
    case NodeTail::in_id_list:
      return "WHERE e.id IN (SELECT value FROM json_each(?1)) ORDER BY degree DESC, e.id";
    case NodeTail::in_id_list_any_order:
      return "WHERE e.id IN (SELECT value FROM json_each(?1))";
    case NodeTail::search:
      return "WHERE " + std::string(kSearchCondition) +
             " ORDER BY degree DESC, e.canonical_name, e.id LIMIT ?2 OFFSET ?3";
    case NodeTail::same_name:
      // For an id without a row the inner SELECT is NULL and the comparison matches nothing.
      return "WHERE e.merged_into IS NULL AND e.id <> ?1 AND lower(e.canonical_name) = (SELECT lower(canonical_name) "
             "FROM entities WHERE id = ?1) ORDER BY degree DESC, e.id LIMIT 10";
  }
  return "WHERE 0";
}

// A fact is contested while an open violation names it (as the right fact only for kinds other than a
// derived contradiction) or an open conflict names it. A fact without a relation shows the word its
// evidence proposes, filled in afterwards for all of them from one statement (two grouped lookups a
// fact here were most of an overview's time). The stored and the derived facts are found from their
// subjects alone ("+" keeps the object's list out of the index): through both lists SQLite sought every
// pair of ids, 22,500 seeks for an overview of 150 entities; and a subject's facts, mostly written
// together as one source was read, lie on a few pages, where those naming one object lie apart.
constexpr std::string_view kEdgeSql =
    "SELECT f.id AS id, f.subject_id AS source, f.object_id AS target, r.key AS predicate, r.label AS label, (r.id "
    "IS NULL) AS inferred, 0 AS derived, NULL AS "
    "rule, '[]' AS premises, f.valid_from AS valid_from, f.valid_to AS valid_to, f.confidence AS confidence, (EXISTS "
    KIVO_OPEN_VIOLATION_IDS_OF_FACT("f.id") " OR EXISTS " KIVO_OPEN_CONFLICT_IDS_OF_FACT(
        "f.id") ") AS contested, 0 AS blocked FROM facts f LEFT JOIN "
    "relation_types r ON r.id = f.predicate_id WHERE "
    "f.invalidated_at IS NULL AND f.object_id IS NOT NULL AND f.subject_id IN (SELECT value FROM json_each(?1)) AND "
    "+f.object_id IN (SELECT value FROM json_each(?1)) AND (?2 IS NULL OR ((f.valid_from IS NULL OR f.valid_from <= "
    "?2) AND (f.valid_to IS NULL OR f.valid_to > ?2))) "
    "UNION ALL "
    "SELECT d.id, d.subject_id, d.object_id, r.key, r.label, 0, 1, ru.kind, (SELECT json_group_array(premise_fact_id) "
    "FROM (SELECT premise_fact_id FROM fact_derivations WHERE derived_fact_id = d.id ORDER BY seq)), d.valid_from, "
    "d.valid_to, d.confidence, 0, 0 FROM derived_facts d JOIN relation_types r ON r.id = d.predicate_id JOIN rules ru "
    "ON ru.id = d.rule_id WHERE d.invalidated_at IS NULL AND d.subject_id IN (SELECT value FROM json_each(?1)) AND "
    "+d.object_id IN (SELECT value FROM json_each(?1)) AND (?2 IS NULL OR ((d.valid_from IS NULL OR d.valid_from <= "
    "?2) AND (d.valid_to IS NULL OR d.valid_to > ?2))) "
    "UNION ALL "
    "SELECT v.id, json_extract(v.detail, '$.subject_id'), json_extract(v.detail, '$.object_id'), "
    "json_extract(v.detail, '$.predicate'), json_extract(v.detail, '$.predicate'), 0, 1, json_extract(v.detail, "
    "'$.rule'), v.path, json_extract(v.detail, '$.valid_from'), json_extract(v.detail, '$.valid_to'), 0.0, 1, 1 FROM "
    "axiom_violations v WHERE v.kind = 'derived_contradiction' AND v.status = 'open' AND json_valid(v.detail) AND "
    "json_extract(v.detail, '$.subject_id') IN (SELECT value FROM json_each(?1)) AND json_extract(v.detail, "
    "'$.object_id') IN (SELECT value FROM json_each(?1)) AND (?2 IS NULL OR ((json_extract(v.detail, '$.valid_from') "
    "IS NULL OR json_extract(v.detail, '$.valid_from') <= ?2) AND (json_extract(v.detail, '$.valid_to') IS NULL OR "
    "json_extract(v.detail, '$.valid_to') > ?2)))";

// ?1 is the entity. A self loop has the direction 'out' and, through id IN, appears once. A fact
// is stale when none of its evidence points to a chunk still current, which includes a fact
// without evidence. The evidence time is the latest over the sources, with kinds other than note
// and dictation looked up as meetings. For contested, the newest open violation wins, and a
// conflict counts only when there is none. Facts without a start come last.
constexpr std::string_view kDetailSql =
    "SELECT f.id AS id, CASE WHEN f.subject_id = ?1 THEN 'out' ELSE 'in' END AS direction, coalesce(r.key, "
    KIVO_SURFACE_PREDICATE_OF("f.id") ") AS predicate_key, coalesce(r.label, " KIVO_SURFACE_PREDICATE_OF(
        "f.id") ") AS predicate_label, (r.id IS NULL) AS inferred, r.temporal AS temporal, CASE WHEN f.subject_id = ?1 THEN f.object_id ELSE f.subject_id END "
    "AS other_id, o.canonical_name AS other_name, f.object_value AS object_value, f.valid_from AS valid_from, "
    "f.valid_to AS valid_to, f.valid_from_precision AS valid_from_precision, f.valid_to_precision AS "
    "valid_to_precision, f.confidence AS confidence, (SELECT count(*) FROM fact_evidence fe WHERE fe.fact_id = f.id) "
    "AS evidence_count, NOT EXISTS (SELECT 1 FROM fact_evidence fe JOIN graph_chunks c ON c.id = fe.chunk_id WHERE "
    "fe.fact_id = f.id AND c.superseded_at IS NULL) AS stale, (f.supersedes IS NOT NULL) AS corrected, (SELECT "
    "max(CASE fe.source_kind WHEN 'note' THEN (SELECT n.updated_at FROM notes n WHERE n.id = fe.source_id) WHEN "
    "'dictation' THEN (SELECT h.created_at FROM history h WHERE h.id = fe.source_id) ELSE (SELECT m.started_at FROM "
    "meetings m WHERE m.id = fe.source_id) END) FROM fact_evidence fe WHERE fe.fact_id = f.id) AS "
    "last_evidence_time, coalesce((SELECT json_object('kind', ov.kind, 'ref_id', ov.id, 'derived', CASE WHEN ov.kind "
    "= 'derived_contradiction' THEN json_extract(ov.detail, '$.subject') || ' · ' || json_extract(ov.detail, "
    "'$.predicate') || ' · ' || json_extract(ov.detail, '$.object') END) FROM " KIVO_OPEN_VIOLATIONS_OF_FACT(
        "f.id") " ov ORDER BY ov.detected_at DESC, ov.id DESC LIMIT 1), (SELECT json_object('kind', "
    "'temporal_conflict', 'ref_id', oc.id) FROM " KIVO_OPEN_CONFLICTS_OF_FACT("f.id") " oc ORDER BY oc.created_at "
    "DESC, oc.id DESC LIMIT 1)) "
    "AS contested FROM facts "
    "f LEFT JOIN relation_types r ON r.id = "
    "f.predicate_id LEFT JOIN entities o ON o.id = CASE "
    "WHEN f.subject_id = ?1 THEN f.object_id ELSE f.subject_id END WHERE f.invalidated_at IS NULL AND f.id IN " KIVO_LIVE_FACT_IDS_OF_ENTITY_1 " ORDER BY f.valid_from IS NULL, f.valid_from, f.recorded_at, f.id";

}  // namespace

StoreResult<std::vector<GraphNode>> select_graph_nodes(const Connection& db, NodeTail tail, Params params) {
  return db.query_list<GraphNode>(std::string(kNodeSelect) + node_tail(tail), params, read_graph_node_row);
}

StoreResult<std::optional<GraphNode>> get_graph_node(const Connection& db, std::int64_t entity_id) {
  auto nodes = KIVO_TRY(select_graph_nodes(db, NodeTail::by_id, {entity_id}));
  // A missing entity is an empty optional, not an error; get_entity_detail turns it into
  // not_found.
  if (nodes.empty()) return std::optional<GraphNode>{};
  return std::optional<GraphNode>(std::move(nodes.front()));
}

// Gives edges whose two ends are both in ids: stored facts, derived facts, then blocked
// derivations. With a time, an interval includes its start and excludes its end, and a missing
// bound is open: a fact valid from 3 to 5 shows at 4 but not at 5. Without a time, every interval
// passes.
StoreResult<std::vector<GraphEdge>> list_graph_edges(const Connection& db, std::span<const std::int64_t> ids,
                                                     const std::optional<std::string>& at) {
  if (ids.empty()) return std::vector<GraphEdge>{};
  return in_read_snapshot(db, [&]() -> StoreResult<std::vector<GraphEdge>> {
    auto edges = KIVO_TRY(db.query_list<GraphEdge>(kEdgeSql, {ids_to_json(ids), at}, read_graph_edge_row));
    // The stored facts come first, found from their subjects; they are given in the order of their
    // objects, then ids, as the views have always listed them.
    const auto stored_end = std::ranges::find_if(edges, [](const GraphEdge& e) { return e.derived || e.blocked; });
    std::sort(edges.begin(), stored_end, [](const GraphEdge& a, const GraphEdge& b) {
      return std::tie(a.target, a.id) < std::tie(b.target, b.id);
    });
    // Only ids from facts may be looked up here: derived and blocked rows carry ids of
    // derived_facts and axiom_violations, which can equal a fact's id.
    std::vector<std::int64_t> untyped;
    for (const auto& e : edges)
      if (!e.derived && e.inferred) untyped.push_back(e.id);
    if (untyped.empty()) return edges;
    const auto words = KIVO_TRY(detail::proposed_words(db, untyped));
    // The word serves as both key and label. A fact whose evidence proposes no word keeps the
    // empty values it was read with.
    for (auto& e : edges)
      if (!e.derived && e.inferred)
        if (const auto it = words.find(e.id); it != words.end()) e.predicate = e.label = it->second;
    return edges;
  });
}

// Reads which sources mention the listed entities, fetches the titles kind by kind, then builds a
// square node for each source and an edge to it from each listed entity it mentions. It opens no
// snapshot itself; list_top_graph_nodes and get_entity_subgraph call it inside theirs, which keeps
// its statements in agreement.
StoreResult<SourceNodes> list_source_nodes(const Connection& db, std::span<const std::int64_t> ids) {
  SourceNodes out;
  if (ids.empty()) return out;
  struct Row {
    std::string kind;
    std::int64_t source_id = 0;
    // NULL when that end of the fact is not among the listed ids, so no edge starts at an entity
    // outside the view.
    std::optional<std::int64_t> subject, object;
  };
  const auto rows = KIVO_TRY(
      db.query_list<Row>(detail::kSourceRowsSql, {ids_to_json(ids)}, [](const Statement& s) -> StoreResult<Row> {
        return Row{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_opt_int(2)),
                   KIVO_TRY(s.get_opt_int(3))};
      }));
  // The ordered map lists sources by kind, then id, the same on each call. The set holds an entity
  // once however many facts of the source name it, and its size becomes the node's degree.
  std::map<std::pair<std::string, std::int64_t>, std::set<std::int64_t>> sources;
  for (const auto& r : rows) {
    auto& set = sources[{r.kind, r.source_id}];
    if (r.subject) set.insert(*r.subject);
    if (r.object) set.insert(*r.object);
  }
  // The titles, one statement a kind over that kind's sources: a statement a source was most of the
  // time of a view showing a few hundred of them.
  struct Kind {
    // title_sql takes a JSON array of source ids and returns id and title for each element, with a
    // NULL title when the source row is gone.
    std::string_view name, title_sql, fallback;
    std::int64_t code;
  };
  static constexpr Kind kKinds[] = {
      {"meeting",
       "SELECT value, (SELECT nullif(trim(m.title), '') FROM meetings m WHERE m.id = value) FROM json_each(?1)",
       "Meeting", 1},
      {"note", "SELECT value, (SELECT nullif(trim(n.title), '') FROM notes n WHERE n.id = value) FROM json_each(?1)",
       "Note", 2},
      {"dictation", "SELECT value, (SELECT substr(h.text, 1, 40) FROM history h WHERE h.id = value) FROM json_each(?1)",
       "Dictation", 3},
  };
  std::map<std::pair<std::string, std::int64_t>, std::optional<std::string>> titles;
  for (const auto& kind : kKinds) {
    std::vector<std::int64_t> of_kind;
    for (const auto& [key, entities] : sources)
      if (key.first == kind.name) of_kind.push_back(key.second);
    if (of_kind.empty()) continue;
    using Title = std::pair<std::int64_t, std::optional<std::string>>;
    const auto rows = KIVO_TRY(
        db.query_list<Title>(kind.title_sql, {ids_to_json(of_kind)}, [](const Statement& s) -> StoreResult<Title> {
          return Title{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_opt_text(1))};
        }));
    for (const auto& [id, title] : rows) titles[{std::string(kind.name), id}] = title;
  }
  for (const auto& [key, entities] : sources) {
    const auto& [kind, source_id] = key;
    const auto known = std::ranges::find(kKinds, kind, &Kind::name);
    // A source of a kind outside the table gets neither node nor edges.
    if (known == std::end(kKinds)) continue;
    const std::int64_t code = known->code;
    const std::string_view fallback = known->fallback;
    const auto found = titles.find(key);
    // Empty both when no row was found and when the title is NULL, as for a blank meeting title;
    // the fallback name then applies.
    const std::optional<std::string> title = found != titles.end() ? found->second : std::nullopt;
    GraphNode node;
    // Negative, to stay clear of positive entity ids: note 7 becomes -(2 * 1000000000 + 7) =
    // -2000000007. The kinds stay apart as long as source ids are below 1000000000.
    node.id = -(code * 1'000'000'000 + source_id);
    node.name = title ? *title : std::string(fallback);
    node.shape = "square";
    node.color = 14;
    node.kind = kind;
    node.degree = static_cast<std::int64_t>(entities.size());
    for (const auto entity : entities) {
      GraphEdge e;
      // Wrapping arithmetic: a huge entity id must not overflow into undefined behaviour.
      const auto u = (static_cast<std::uint64_t>(code) + 4ULL * static_cast<std::uint64_t>(entity)) * 1'000'000'000ULL +
                     static_cast<std::uint64_t>(source_id);
      // Entity 5 in note 7 gives (2 + 4 * 5) * 1000000000 + 7 = 22000000007, stored as
      // -22000000007. The factor 4 leaves room for the codes 1 to 3, so a further kind with a
      // larger code would need a larger factor.
      e.id = static_cast<std::int64_t>(0ULL - u);
      e.source = entity;
      e.target = node.id;
      e.predicate = "mentioned_in";
      e.label = "mentioned in";
      e.confidence = 1.0;
      out.edges.push_back(std::move(e));
    }
    out.nodes.push_back(std::move(node));
  }
  return out;
}

namespace {

// The ids are the entities of the view, and the sources go after the nodes and edges already
// there. Both lists are touched only once the read has succeeded.
StoreResult<void> append_sources(const Connection& db, std::span<const std::int64_t> ids, std::vector<GraphNode>& nodes,
                                 std::vector<GraphEdge>& edges) {
  auto sources = KIVO_TRY(list_source_nodes(db, ids));
  nodes.insert(nodes.end(), sources.nodes.begin(), sources.nodes.end());
  edges.insert(edges.end(), sources.edges.begin(), sources.edges.end());
  return {};
}

}  // namespace

namespace {

struct TopEntities {
  std::vector<std::int64_t> ids;  // in overview order
  std::int64_t unmerged = 0;      // entities not merged away, the owner entity (id 1) left out
  std::int64_t edge_facts = 0;    // live facts with an object entity
};

// The overview's entities: the best `limit` by degree descending, creation time, id, as the node
// select's "top" tail orders them, read in that order from the index over the entities' kept degrees
// (a negative limit keeps every entity, as LIMIT does); the totals from the graph's kept counts.
StoreResult<TopEntities> top_entities(const Connection& db, std::int64_t limit) {
  TopEntities out;
  // INDEXED BY makes SQLite reject the statement if it cannot use entities_degree, so a dropped or
  // renamed index shows as an error here and not as a slow sort.
  out.ids = KIVO_TRY(db.query_list<std::int64_t>(
      "SELECT id FROM entities INDEXED BY entities_degree WHERE merged_into IS NULL ORDER BY live_degree DESC, "
      "created_at, id LIMIT ?1",
      {limit}, [](const Statement& s) { return s.get_int(0); }));
  struct Totals {
    std::int64_t entities = 0, edge_facts = 0;
  };
  const auto totals = KIVO_TRY(db.query_row<Totals>("SELECT entities, edge_facts FROM graph_counts WHERE id = 1", {},
                                                    [](const Statement& s) -> StoreResult<Totals> {
                                                      return Totals{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1))};
                                                    }));
  out.unmerged = totals.entities;
  out.edge_facts = totals.edge_facts;
  return out;
}

}  // namespace

// The edges are restricted to the chosen entities and to the time, but the totals describe the
// whole graph regardless of both. Source nodes and edges are added to the lists and not to the
// totals.
StoreResult<GraphOverview> list_top_graph_nodes(const Connection& db, std::int64_t limit,
                                                const std::optional<std::string>& at, bool sources) {
  return in_read_snapshot(db, [&]() -> StoreResult<GraphOverview> {
    GraphOverview out;
    const auto top = KIVO_TRY(top_entities(db, limit));
    if (!top.ids.empty()) {
      // The node rows of the chosen entities, each put in its place in the overview's order.
      auto nodes = KIVO_TRY(select_graph_nodes(db, NodeTail::in_id_list_any_order, {ids_to_json(top.ids)}));
      // Maps an id to its position: with ids 9, 4, 7, the row of entity 4 goes to slot 1 wherever
      // SQLite returned it. A slot without a row is skipped below.
      std::unordered_map<std::int64_t, std::size_t> place;
      for (std::size_t i = 0; i < top.ids.size(); ++i) place.emplace(top.ids[i], i);
      std::vector<std::optional<GraphNode>> placed(top.ids.size());
      for (auto& node : nodes)
        if (const auto it = place.find(node.id); it != place.end()) placed[it->second] = std::move(node);
      for (auto& node : placed)
        if (node) out.nodes.push_back(std::move(*node));
    }
    const auto& ids = top.ids;
    out.edges = KIVO_TRY(list_graph_edges(db, ids, at));
    if (sources) KIVO_TRY(append_sources(db, ids, out.nodes, out.edges));
    out.total_nodes = top.unmerged;
    out.total_edges = top.edge_facts + KIVO_TRY(count_graph_rows(db)).derived;
    return out;
  });
}

// Walks outward from the entity, round by round, over live stored facts, then reads nodes and
// edges for the ids gathered. The time filters the edges and not the walk, so a neighbour can
// appear without an edge at that time. An unknown id gives no node for it, and not the not_found
// error of get_entity_detail.
StoreResult<EntitySubgraph> get_entity_subgraph(const Connection& db, std::int64_t entity_id, std::uint8_t hops,
                                                const std::optional<std::string>& at, bool sources) {
  return in_read_snapshot(db, [&]() -> StoreResult<EntitySubgraph> {
    // Held to one or two rounds: 0 becomes 1, and 5 becomes 2.
    const int rounds = hops == 0 ? 1 : (hops > 2 ? 2 : hops);
    std::unordered_set<std::int64_t> seen{entity_id};
    std::vector<std::int64_t> ids{entity_id};
    std::vector<std::int64_t> frontier{entity_id};
    // Stops early when a round found nobody new or the cap is reached; the start entity counts
    // towards the cap.
    for (int hop = 0; hop < rounds && !frontier.empty() && seen.size() < kSubgraphEntityCap; ++hop) {
      struct Pair {
        std::int64_t subject = 0, object = 0;
      };
      const auto read = [](const Statement& s) -> StoreResult<Pair> {
        return Pair{KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_int(2))};
      };
      const auto pairs = KIVO_TRY(frontier.size() == 1
                                      ? db.query_list<Pair>(detail::kNeighbourFactsOfOneSql, {frontier.front()}, read)
                                      : db.query_list<Pair>(detail::kNeighbourFactsSql, {ids_to_json(frontier)}, read));
      std::vector<std::int64_t> next;
      for (const auto& p : pairs) {
        // One end comes from the frontier and is already seen, so in effect the other end is
        // added. The pairs come in fact id order, so when the cap cuts in, neighbours from lower
        // fact ids are kept.
        for (const auto id : {p.subject, p.object}) {
          if (seen.size() >= kSubgraphEntityCap) break;
          if (seen.insert(id).second) {
            ids.push_back(id);
            next.push_back(id);
          }
        }
      }
      // Holds just the newly found entities, so no entity is expanded twice.
      frontier = std::move(next);
    }
    EntitySubgraph out;
    out.nodes = KIVO_TRY(select_graph_nodes(db, NodeTail::in_id_list, {ids_to_json(ids)}));
    // Covers facts between two neighbours as well, not just those the walk followed.
    out.edges = KIVO_TRY(list_graph_edges(db, ids, at));
    if (sources) KIVO_TRY(append_sources(db, ids, out.nodes, out.edges));
    return out;
  });
}

StoreResult<GraphSearchPage> search_graph_entities(const Connection& db, std::string_view query, std::int64_t limit,
                                                   std::int64_t offset) {
  return in_read_snapshot(db, [&]() -> StoreResult<GraphSearchPage> {
    // Surrounding space is dropped first, so a query of spaces counts as empty and pages through
    // the unmerged entities.
    const auto q = kivo::trim_unicode_space(query);
    GraphSearchPage out;
    // A page short of its limit holds the last of the matches (one snapshot, one condition), so their
    // number is the page's offset and rows; only a full page, or one past the end, counts them again.
    const auto total_of_page = [&]() -> std::optional<std::int64_t> {
      const auto rows = static_cast<std::int64_t>(out.nodes.size());
      const std::int64_t skipped = std::max<std::int64_t>(offset, 0);
      // A full page may have more behind it. A negative limit means no limit to SQLite, so such a
      // page holds the whole rest.
      if (limit >= 0 && rows >= limit) return std::nullopt;
      // With offset 20, limit 10 and 4 rows, the total is 24.
      if (rows > 0) return skipped + rows;
      // No rows at offset 0 means no matches; no rows after a skip does not tell how many were
      // skipped.
      if (skipped == 0) return std::int64_t{0};
      return std::nullopt;
    };
    // A query of three characters or more is first looked up in the trigram index of names and
    // aliases. The index folds case at least as widely as lower() does, so every entity the search
    // condition accepts is among the index's matches, and the condition itself still decides.
    std::size_t characters = 0;
    // Counts the bytes that do not continue a character, so é counts once; a trigram needs three
    // characters, not three bytes.
    for (const char c : q) characters += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
    if (characters < 3) {
      out.nodes = KIVO_TRY(select_graph_nodes(db, NodeTail::search, {q, limit, offset}));
      if (const auto total = total_of_page()) {
        out.total = *total;
        return out;
      }
      out.total = KIVO_TRY(db.query_int("SELECT count(*) FROM entities e WHERE " + std::string(kSearchCondition), {q}));
      return out;
    }
    // The quotes make the query one literal phrase for FTS5, so AND or * in it has no special
    // meaning; a quote inside is doubled, as a"b becomes "a""b".
    std::string phrase = "\"";
    for (const char c : q) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrase += '"';
    // The phrase is ?4 because ?2 and ?3 are limit and offset; the count below has neither, so
    // there it is ?2. The query stays ?1 in both, as the shared condition needs.
    const std::string where = "WHERE e.id IN (SELECT rowid FROM entity_names WHERE entity_names MATCH ?4) AND " +
                              std::string(kSearchCondition);
    out.nodes = KIVO_TRY(db.query_list<GraphNode>(
        std::string(kNodeSelect) + where + " ORDER BY degree DESC, e.canonical_name, e.id LIMIT ?2 OFFSET ?3",
        {q, limit, offset, phrase}, read_graph_node_row));
    if (const auto total = total_of_page()) {
      out.total = *total;
      return out;
    }
    out.total = KIVO_TRY(db.query_int(
        "SELECT count(*) FROM entities e WHERE e.id IN (SELECT rowid FROM entity_names WHERE entity_names MATCH ?2) "
        "AND " +
            std::string(kSearchCondition),
        {q, phrase}));
    return out;
  });
}

StoreResult<EntityDetail> get_entity_detail(const Connection& db, std::int64_t entity_id) {
  return in_read_snapshot(db, [&]() -> StoreResult<EntityDetail> {
    auto node = KIVO_TRY(get_graph_node(db, entity_id));
    if (!node) return std::unexpected(StoreError::not_found("entity"));
    EntityDetail out;
    out.entity = std::move(*node);
    out.facts = KIVO_TRY(db.query_list<EntityFactRow>(kDetailSql, {entity_id}, read_entity_fact_row));
    return out;
  });
}

StoreResult<std::vector<GraphNode>> list_same_name_entities(const Connection& db, std::int64_t entity_id) {
  return select_graph_nodes(db, NodeTail::same_name, {entity_id});
}

// Gives the facts as text, highest confidence first and the latest recorded first among equals.
// read_fact_line_row receives direction, relation word, other entity, start and end in this order.
// A fact with neither relation type nor proposed word is dropped before the limit applies, so it
// does not use up a line.
StoreResult<std::vector<std::string>> list_entity_fact_lines(const Connection& db, std::int64_t entity_id,
                                                             std::int64_t limit) {
  return db.query_list<std::string>(
      "SELECT CASE WHEN f.subject_id = ?1 THEN 'out' ELSE 'in' END, coalesce(r.label, " KIVO_SURFACE_PREDICATE_OF(
          "f.id") "), o.canonical_name, f.valid_from, f.valid_to FROM facts f LEFT JOIN relation_types r ON "
      "r.id = f.predicate_id LEFT JOIN entities o ON o.id = CASE WHEN f.subject_id = ?1 THEN f.object_id ELSE "
      "f.subject_id END WHERE f.invalidated_at IS NULL AND f.id IN " KIVO_LIVE_FACT_IDS_OF_ENTITY_1
      " AND coalesce(r.label, " KIVO_SURFACE_PREDICATE_OF("f.id") ") IS NOT NULL ORDER BY f.confidence DESC, f.recorded_at DESC, f.id DESC LIMIT ?2",
      {entity_id, limit}, read_fact_line_row);
}

}  // namespace kivo::store::graph
