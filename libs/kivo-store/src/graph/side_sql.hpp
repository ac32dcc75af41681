#pragma once
// Every statement that works on one side of a relation type, written out once per side table. Callers
// choose a set by the side; no table name is ever joined into a statement at run time.
#include <string_view>

#include "kivo/store/graph/ontology.hpp"

namespace kivo::store::graph::detail {

struct SideSql {
  std::string_view select_ids;     // ?1 relation
  std::string_view count_rows;     // ?1 relation
  std::string_view delete_all;     // ?1 relation
  std::string_view insert_json;    // ?1 relation, ?2 JSON id list
  std::string_view insert_one;     // ?1 relation, ?2 class
  std::string_view count_fitting;  // ?1 relation, ?2 class: rows naming the class or an ancestor
  std::string_view select_keys;    // (relation id, class key) of every row, by class key
};

inline constexpr SideSql kDomainSql{
    "SELECT entity_type_id FROM relation_type_domains WHERE relation_type_id = ?1",
    "SELECT count(*) FROM relation_type_domains WHERE relation_type_id = ?1",
    "DELETE FROM relation_type_domains WHERE relation_type_id = ?1",
    "INSERT OR IGNORE INTO relation_type_domains (relation_type_id, entity_type_id) SELECT ?1, value FROM "
    "json_each(?2)",
    "INSERT OR IGNORE INTO relation_type_domains (relation_type_id, entity_type_id) VALUES (?1, ?2)",
    "WITH RECURSIVE up(id) AS ( SELECT ?2 UNION SELECT p.parent_id FROM entity_type_parents p JOIN up ON p.child_id "
    "= up.id) SELECT count(*) FROM relation_type_domains d JOIN up ON up.id = d.entity_type_id WHERE "
    "d.relation_type_id = ?1",
    "SELECT s.relation_type_id, t.key FROM relation_type_domains s JOIN entity_types t ON t.id = s.entity_type_id "
    "ORDER BY t.key",
};

inline constexpr SideSql kRangeSql{
    "SELECT entity_type_id FROM relation_type_ranges WHERE relation_type_id = ?1",
    "SELECT count(*) FROM relation_type_ranges WHERE relation_type_id = ?1",
    "DELETE FROM relation_type_ranges WHERE relation_type_id = ?1",
    "INSERT OR IGNORE INTO relation_type_ranges (relation_type_id, entity_type_id) SELECT ?1, value FROM "
    "json_each(?2)",
    "INSERT OR IGNORE INTO relation_type_ranges (relation_type_id, entity_type_id) VALUES (?1, ?2)",
    "WITH RECURSIVE up(id) AS ( SELECT ?2 UNION SELECT p.parent_id FROM entity_type_parents p JOIN up ON p.child_id "
    "= up.id) SELECT count(*) FROM relation_type_ranges d JOIN up ON up.id = d.entity_type_id WHERE "
    "d.relation_type_id = ?1",
    "SELECT s.relation_type_id, t.key FROM relation_type_ranges s JOIN entity_types t ON t.id = s.entity_type_id "
    "ORDER BY t.key",
};

inline const SideSql& side_sql(RelationSide side) { return side == RelationSide::domains ? kDomainSql : kRangeSql; }

}  // namespace kivo::store::graph::detail
