#include "kivo/store/graph/ontology_pack_io.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "kivo/core/utf8.hpp"
#include "kivo/graph/names.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/ontology_edits.hpp"
#include "kivo/store/graph/settings.hpp"

#include "graph/ontology_index.hpp"
#include "graph/tx.hpp"

namespace kivo::store::graph {

namespace {

using kivo::graph::Pack;
using kivo::graph::PackClass;
using kivo::graph::PackRelation;
using IdKeys = std::unordered_map<std::int64_t, std::string>;

StoreError bad_pack(std::string message) { return StoreError::invalid(std::move(message), "bad_pack"); }

std::string bad_key_text(std::string_view key) {
  return fmt::format("bad key {}: must be lowercase snake_case (a-z, 0-9, _), max 40 chars", key);
}

StoreResult<IdKeys> read_id_keys(const Connection& db, std::string_view sql) {
  using Row = std::pair<std::int64_t, std::string>;
  const auto rows = KIVO_TRY(db.query_list<Row>(sql, {}, [](const Statement& s) -> StoreResult<Row> {
    return Row{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_text(1))};
  }));
  return IdKeys(rows.begin(), rows.end());
}

std::vector<std::string> sorted_keys(const std::vector<std::int64_t>& ids, const IdKeys& keys) {
  std::vector<std::string> out;
  for (const auto id : ids)
    if (const auto it = keys.find(id); it != keys.end()) out.push_back(it->second);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> key_of(const std::optional<std::int64_t>& id, const IdKeys& keys) {
  if (!id) return std::nullopt;
  const auto it = keys.find(*id);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

}  // namespace

StoreResult<Pack> build_ontology_pack(const Connection& db) {
  const auto class_keys = KIVO_TRY(read_id_keys(db, "SELECT id, key FROM entity_types"));
  const auto relation_keys = KIVO_TRY(read_id_keys(db, "SELECT id, key FROM relation_types"));
  const auto pinned_ids =
      KIVO_TRY(db.query_list<std::int64_t>("SELECT id FROM entity_types WHERE pinned = 1 ORDER BY key", {},
                                           [](const Statement& s) { return s.get_int(0); }));
  const std::unordered_set<std::int64_t> pinned(pinned_ids.begin(), pinned_ids.end());

  Pack pack;
  for (const auto& t : KIVO_TRY(list_entity_types(db))) {
    PackClass c;
    c.key = t.key;
    c.label = t.label;
    c.description = t.description;
    c.shape = t.shape;
    c.color = t.color;
    c.parents = sorted_keys(t.parents, class_keys);
    c.disjoint = sorted_keys(t.disjoint, class_keys);
    c.pinned = pinned.contains(t.id);
    pack.classes.push_back(std::move(c));
  }
  for (const auto& t : KIVO_TRY(list_relation_types(db))) {
    PackRelation r;
    r.key = t.key;
    r.label = t.label;
    r.description = t.description;
    r.kind = t.kind;
    r.temporal = t.temporal;
    r.functional = t.functional;
    r.inverse_functional = t.inverse_functional;
    r.transitive = t.is_transitive;
    r.symmetric = t.is_symmetric;
    r.asymmetric = t.is_asymmetric;
    r.irreflexive = t.is_irreflexive;
    r.inverse_of = key_of(t.inverse_of, relation_keys);
    r.sub_property_of = key_of(t.sub_property_of, relation_keys);
    r.datatype = t.datatype;
    r.unit = t.unit;
    r.domains = sorted_keys(t.domains, class_keys);
    r.ranges = sorted_keys(t.ranges, class_keys);
    pack.relations.push_back(std::move(r));
  }
  const auto settings = KIVO_TRY(read_graph_settings(db));
  pack.version = settings.pack_version >= 1 && settings.pack_version <= std::numeric_limits<std::uint32_t>::max()
                     ? static_cast<std::uint32_t>(settings.pack_version)
                     : 1U;
  return pack;
}

StoreResult<void> check_pack_import(const Connection& db, const Pack& pack) {
  std::unordered_set<std::string> classes;
  for (const auto& [key, id] : KIVO_TRY(map_entity_type_ids(db))) classes.insert(key);
  std::unordered_set<std::string> relations;
  for (const auto& k : KIVO_TRY(list_relation_type_keys(db))) relations.insert(k.key);

  std::unordered_set<std::string> seen;
  for (const auto& c : pack.classes) {
    if (kivo::graph::check_ontology_key(c.key)) return std::unexpected(bad_pack(bad_key_text(c.key)));
    if (!seen.insert(c.key).second) return std::unexpected(bad_pack(fmt::format("duplicate class {}", c.key)));
    if (c.color && *c.color > 15) return std::unexpected(bad_pack(fmt::format("class {}: colour out of range", c.key)));
    if (c.shape && *c.shape != "circle" && *c.shape != "square")
      return std::unexpected(bad_pack(fmt::format("class {}: shape", c.key)));
    if (trim_unicode_space(c.label).empty())
      return std::unexpected(bad_pack(fmt::format("class {}: blank label", c.key)));
    classes.insert(c.key);
  }
  for (const auto& c : pack.classes) {
    for (const auto* list : {&c.parents, &c.disjoint})
      for (const auto& other : *list)
        if (!classes.contains(other))
          return std::unexpected(bad_pack(fmt::format("class {} points at unknown class {}", c.key, other)));
  }
  seen.clear();
  for (const auto& r : pack.relations) {
    if (kivo::graph::check_ontology_key(r.key)) return std::unexpected(bad_pack(bad_key_text(r.key)));
    if (!seen.insert(r.key).second) return std::unexpected(bad_pack(fmt::format("duplicate relation {}", r.key)));
    if (trim_unicode_space(r.label).empty())
      return std::unexpected(bad_pack(fmt::format("relation {}: blank label", r.key)));
    relations.insert(r.key);
  }
  for (const auto& r : pack.relations) {
    RelationShape shape{r.kind,       r.temporal,  r.functional, r.inverse_functional,
                        r.transitive, r.symmetric, r.asymmetric, r.irreflexive,
                        false,        false,       std::nullopt, r.domains.size()};
    if (r.datatype) shape.datatype = *r.datatype;
    if (auto ok = check_relation_shape(shape); !ok)
      return std::unexpected(bad_pack(fmt::format("relation {}: {}", r.key, ok.error().message())));
    if (r.kind == "attribute" && (r.inverse_of || r.sub_property_of))
      return std::unexpected(bad_pack(fmt::format("relation {}: an attribute has no links", r.key)));
    for (const auto* list : {&r.domains, &r.ranges})
      for (const auto& other : *list)
        if (!classes.contains(other))
          return std::unexpected(bad_pack(fmt::format("relation {} points at unknown class {}", r.key, other)));
    for (const auto* link : {&r.inverse_of, &r.sub_property_of}) {
      if (!*link) continue;
      if (**link == r.key) return std::unexpected(bad_pack(fmt::format("relation {} points at itself", r.key)));
      if (!relations.contains(**link))
        return std::unexpected(bad_pack(fmt::format("relation {} points at unknown relation {}", r.key, **link)));
    }
  }
  return {};
}

namespace {

// Whether the stored class already holds what an import of `c` would write (the fields the merge
// updates, read the way it reads them).
StoreResult<bool> class_as_packed(const Connection& db, const PackClass& c) {
  // A parameter only views its text: the trimmed texts live here for the whole query.
  const std::string label(trim_unicode_space(c.label));
  const std::string text(trim_unicode_space(c.description));
  const Param description = c.description_left_out ? Param() : Param(text);
  const Param color = c.color ? Param(static_cast<std::int64_t>(*c.color)) : Param();
  const Param shape = c.shape ? Param(*c.shape) : Param();
  return KIVO_TRY(db.query_int(
             "SELECT count(*) FROM entity_types WHERE key = ?1 AND label IS ?2 AND (?3 IS NULL OR description IS "
             "?3) AND pinned IS ?4 AND (?5 IS NULL OR color_index IS ?5) AND (?6 IS NULL OR shape IS ?6)",
             {c.key, label, description, c.pinned, color, shape})) > 0;
}

StoreResult<bool> relation_as_packed(const Connection& db, const PackRelation& r) {
  const bool attribute = r.kind == "attribute";
  const std::string label(trim_unicode_space(r.label));
  const std::string text(trim_unicode_space(r.description));
  const Param description = r.description_left_out ? Param() : Param(text);
  const Param datatype = attribute && r.datatype ? Param(*r.datatype) : Param();
  const Param unit = attribute && r.unit ? Param(*r.unit) : Param();
  return KIVO_TRY(db.query_int(
             "SELECT count(*) FROM relation_types WHERE key = ?1 AND label IS ?2 AND (?3 IS NULL OR description IS "
             "?3) AND temporal IS ?4 AND functional IS ?5 AND inverse_functional IS ?6 AND is_transitive IS ?7 AND "
             "is_symmetric IS ?8 AND is_asymmetric IS ?9 AND is_irreflexive IS ?10 AND datatype IS ?11 AND unit IS ?12",
             {r.key, label, description, r.temporal, r.functional, r.inverse_functional, r.transitive, r.symmetric,
              r.asymmetric, r.irreflexive, datatype, unit})) > 0;
}

}  // namespace

StoreResult<ImportPreview> preview_ontology_import(const Connection& db, const Pack& pack) {
  KIVO_TRY(check_pack_import(db, pack));
  ImportPreview p;
  const auto class_rows = KIVO_TRY(detail::load_class_rows(db));
  for (const auto& c : pack.classes) {
    const auto state = class_rows.find(c.key);
    if (state == class_rows.end())
      p.new_classes.push_back(c.key);
    else if (state->second.edited)
      p.kept_classes.push_back(c.key);
    else
      (KIVO_TRY(class_as_packed(db, c)) ? p.unchanged_classes : p.updated_classes).push_back(c.key);
  }
  const auto relation_rows = KIVO_TRY(detail::load_relation_rows(db));
  for (const auto& r : pack.relations) {
    const auto state = relation_rows.find(r.key);
    if (state == relation_rows.end())
      p.new_relations.push_back(r.key);
    else if (state->second.kind != r.kind)
      p.kind_conflicts.push_back(r.key);
    else if (state->second.edited)
      p.kept_relations.push_back(r.key);
    else
      (KIVO_TRY(relation_as_packed(db, r)) ? p.unchanged_relations : p.updated_relations).push_back(r.key);
  }
  return p;
}

StoreResult<SeedReport> apply_ontology_import(const Connection& db, const Pack& pack) {
  KIVO_TRY(check_pack_import(db, pack));
  return detail::in_transaction(db, [&]() -> StoreResult<SeedReport> {
    const auto rep = KIVO_TRY(merge_ontology_pack(db, pack, false, false));
    KIVO_TRY(log_graph_audit(db, "you", "ontology.imported", "ontology", std::nullopt,
                             nlohmann::json{{"version", pack.version}, {"report", serialize_seed_report(rep)}}));
    if (rep.classes_added + rep.classes_updated + rep.relations_added + rep.relations_updated + rep.links_added > 0)
      KIVO_TRY(bump_ontology_version(db));
    return rep;
  });
}

}  // namespace kivo::store::graph
