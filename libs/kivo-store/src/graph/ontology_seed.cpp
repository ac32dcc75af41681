#include "kivo/store/graph/ontology_seed.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kivo/core/log.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/ontology_edits.hpp"
#include "kivo/store/graph/settings.hpp"

#include "graph/side_sql.hpp"
#include "graph/tx.hpp"

namespace kivo::store::graph {

namespace {

constexpr std::string_view kTarget = "kivo_store::graph";

using kivo::graph::Pack;
using kivo::graph::PackClass;
using kivo::graph::PackRelation;

StoreError bad_pack(const kivo::graph::PackProblem& p) {
  return StoreError::invalid(kivo::graph::fmt_pack_problem(p), "bad_pack");
}

std::uint64_t counted_changes(const SeedReport& r) {
  return r.classes_added + r.classes_updated + r.relations_added + r.relations_updated + r.links_added;
}

StoreResult<std::int64_t> read_int0(const Statement& s) { return s.get_int(0); }

struct RelationEntry {
  std::int64_t id = 0;
  std::string kind;
};

std::size_t count_new(const std::vector<std::int64_t>& wanted, const std::vector<std::int64_t>& existing) {
  return static_cast<std::size_t>(std::count_if(wanted.begin(), wanted.end(), [&](std::int64_t id) {
    return std::find(existing.begin(), existing.end(), id) == existing.end();
  }));
}

StoreResult<void> merge_class_parents(const Connection& db, std::int64_t class_id, bool edited,
                                      const std::vector<std::int64_t>& wanted, SeedReport& rep) {
  const auto existing = KIVO_TRY(db.query_list<std::int64_t>(
      "SELECT parent_id FROM entity_type_parents WHERE child_id = ?1 ORDER BY is_primary DESC", {class_id}, read_int0));
  std::vector<std::int64_t> fresh;
  for (const auto id : wanted)
    if (std::find(existing.begin(), existing.end(), id) == existing.end()) fresh.push_back(id);
  if (!edited) {
    if (fresh.empty() && wanted.size() == existing.size()) return {};
    auto set = set_class_parents(db, class_id, wanted);
    if (!set) {
      // A pack parent that would make the class its own ancestor is dropped; the class keeps its parents.
      if (set.error().kind() == StoreError::Kind::invalid) return {};
      return std::unexpected(std::move(set).error());
    }
    rep.links_added += fresh.size();
    return {};
  }
  bool inserted_any = false;
  for (const auto parent : fresh) {
    if (parent == class_id) continue;
    const auto closes_cycle = KIVO_TRY(db.query_int(
        "WITH RECURSIVE up(id) AS ( SELECT ?2 UNION SELECT p.parent_id FROM entity_type_parents p JOIN up ON "
        "p.child_id = up.id) SELECT count(*) FROM up WHERE id = ?1",
        {class_id, parent}));
    if (closes_cycle > 0) continue;
    const bool primary = existing.empty() && !inserted_any;
    const auto n = KIVO_TRY(
        db.execute("INSERT OR IGNORE INTO entity_type_parents (child_id, parent_id, is_primary) VALUES (?1, ?2, ?3)",
                   {class_id, parent, primary}));
    if (n > 0) {
      inserted_any = true;
      rep.links_added += static_cast<std::uint64_t>(n);
    }
  }
  return {};
}

StoreResult<void> merge_relation_side(const Connection& db, RelationSide side, std::int64_t relation_id, bool edited,
                                      const std::vector<std::int64_t>& wanted, SeedReport& rep) {
  const auto& sql = detail::side_sql(side);
  const auto existing = KIVO_TRY(db.query_list<std::int64_t>(sql.select_ids, {relation_id}, read_int0));
  const auto fresh = count_new(wanted, existing);
  if (!edited) {
    if (fresh == 0 && wanted.size() == existing.size()) return {};
    KIVO_TRY(replace_relation_side(db, side, relation_id, wanted));
    rep.links_added += fresh;
    return {};
  }
  for (const auto cls : wanted) {
    const auto n = KIVO_TRY(db.execute(sql.insert_one, {relation_id, cls}));
    rep.links_added += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

std::string seed_report_debug(const SeedReport& r) {
  return fmt::format(
      "SeedReport {{ classes_added: {}, classes_updated: {}, relations_added: {}, relations_updated: {}, "
      "skipped_retired: {}, links_added: {} }}",
      r.classes_added, r.classes_updated, r.relations_added, r.relations_updated, r.skipped_retired, r.links_added);
}

nlohmann::json serialize_seed_report(const SeedReport& r) {
  return nlohmann::json{{"classes_added", r.classes_added},     {"classes_updated", r.classes_updated},
                        {"relations_added", r.relations_added}, {"relations_updated", r.relations_updated},
                        {"skipped_retired", r.skipped_retired}, {"links_added", r.links_added}};
}

std::vector<std::int64_t> collect_class_ids(std::span<const std::string> keys, const ClassKeyMap& classes) {
  std::vector<std::int64_t> out;
  out.reserve(keys.size());
  for (const auto& k : keys)
    if (const auto it = classes.find(k); it != classes.end()) out.push_back(it->second);
  return out;
}

StoreResult<SeedReport> merge_ontology_pack(const Connection& db, const Pack& pack, bool builtin, bool skip_retired) {
  SeedReport rep;

  // 1. Built-in keys the user deleted stay deleted when seeding.
  std::set<std::pair<std::string, std::string>> retired;
  if (skip_retired) {
    using Row = std::pair<std::string, std::string>;
    const auto rows = KIVO_TRY(db.query_list<Row>("SELECT kind, key FROM ontology_retired_keys", {},
                                                  [](const Statement& s) -> StoreResult<Row> {
                                                    return Row{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_text(1))};
                                                  }));
    retired.insert(rows.begin(), rows.end());
  }
  std::vector<const PackClass*> classes;
  for (const auto& c : pack.classes) {
    if (retired.contains({"entity_type", c.key})) {
      ++rep.skipped_retired;
      continue;
    }
    classes.push_back(&c);
  }
  std::vector<const PackRelation*> relations;
  for (const auto& r : pack.relations) {
    if (retired.contains({"relation_type", r.key})) {
      ++rep.skipped_retired;
      continue;
    }
    relations.push_back(&r);
  }

  // 2. Class rows.
  for (const auto* c : classes) {
    const auto state = KIVO_TRY(lookup_entity_type_key(db, c->key));
    std::optional<std::int64_t> color;
    if (c->color) color = *c->color;
    if (!state) {
      const std::int64_t stored_color = color ? *color : class_color_from_key(c->key);
      const std::string shape = c->shape.value_or("square");
      KIVO_TRY(db.execute(
          "INSERT INTO entity_types (key, label, description, color_index, shape, builtin, pinned) VALUES (?1, ?2, "
          "?3, ?4, ?5, ?6, ?7)",
          {c->key, c->label, c->description, stored_color, shape, builtin, c->pinned}));
      ++rep.classes_added;
    } else if (!state->edited) {
      KIVO_TRY(
          db.execute("UPDATE entity_types SET label = ?2, description = ?3, pinned = ?4, color_index = COALESCE(?5, "
                     "color_index), shape = COALESCE(?6, shape), builtin = max(builtin, ?7) WHERE id = ?1",
                     {state->id, c->label, c->description, c->pinned, color, c->shape, builtin}));
      ++rep.classes_updated;
    }
  }

  // 3. Relation rows.
  for (const auto* r : relations) {
    const auto state = KIVO_TRY(relation_type_key_state(db, r->key));
    const bool attribute = r->kind == "attribute";
    const Param datatype = attribute ? Param(r->datatype) : Param();
    const Param unit = attribute ? Param(r->unit) : Param();
    if (!state) {
      const std::array<Param, 14> params{r->key,       r->label,      r->description,        r->kind,
                                         r->temporal,  r->functional, r->inverse_functional, r->transitive,
                                         r->symmetric, r->asymmetric, r->irreflexive,        datatype,
                                         unit,         builtin};
      KIVO_TRY(db.execute(
          "INSERT INTO relation_types (key, label, description, kind, temporal, functional, inverse_functional, "
          "is_transitive, is_symmetric, is_asymmetric, is_irreflexive, datatype, unit, builtin) VALUES (?1, ?2, ?3, "
          "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
          std::span<const Param>(params)));
      ++rep.relations_added;
    } else if (!state->edited && state->kind == r->kind) {
      const std::array<Param, 13> params{
          state->id,     r->label,     r->description, r->temporal,    r->functional, r->inverse_functional,
          r->transitive, r->symmetric, r->asymmetric,  r->irreflexive, datatype,      unit,
          builtin};
      KIVO_TRY(db.execute(
          "UPDATE relation_types SET label = ?2, description = ?3, temporal = ?4, functional = ?5, "
          "inverse_functional = ?6, is_transitive = ?7, is_symmetric = ?8, is_asymmetric = ?9, is_irreflexive = ?10, "
          "datatype = ?11, unit = ?12, builtin = max(builtin, ?13) WHERE id = ?1",
          std::span<const Param>(params)));
      ++rep.relations_updated;
    }
  }

  // 4. Maps, read after the rows so links may name anything stored.
  const auto class_map = KIVO_TRY(map_entity_type_ids(db));
  std::unordered_map<std::string, RelationEntry> relation_map;
  for (auto& k : KIVO_TRY(list_relation_type_keys(db))) relation_map.emplace(k.key, RelationEntry{k.id, k.kind});

  // 5. Class links.
  for (const auto* c : classes) {
    const auto it = class_map.find(c->key);
    const auto state = KIVO_TRY(lookup_entity_type_key(db, c->key));
    if (it == class_map.end() || !state) continue;
    const auto class_id = it->second;
    KIVO_TRY(merge_class_parents(db, class_id, state->edited, collect_class_ids(c->parents, class_map), rep));
    for (const auto& other_key : c->disjoint) {
      const auto o = class_map.find(other_key);
      if (o == class_map.end() || o->second == class_id) continue;
      const auto n = KIVO_TRY(
          db.execute("INSERT OR IGNORE INTO entity_type_disjoint (a_id, b_id) VALUES (?1, ?2)", {class_id, o->second}));
      KIVO_TRY(
          db.execute("INSERT OR IGNORE INTO entity_type_disjoint (a_id, b_id) VALUES (?2, ?1)", {class_id, o->second}));
      rep.links_added += static_cast<std::uint64_t>(n);
    }
  }

  // 6. Relation links.
  for (const auto* r : relations) {
    const auto it = relation_map.find(r->key);
    if (it == relation_map.end() || it->second.kind != r->kind) continue;
    const auto state = KIVO_TRY(relation_type_key_state(db, r->key));
    if (!state) continue;
    const auto rel_id = state->id;
    const bool attribute = r->kind == "attribute";
    KIVO_TRY(merge_relation_side(db, RelationSide::domains, rel_id, state->edited,
                                 collect_class_ids(r->domains, class_map), rep));
    KIVO_TRY(merge_relation_side(db, RelationSide::ranges, rel_id, state->edited,
                                 attribute ? std::vector<std::int64_t>{} : collect_class_ids(r->ranges, class_map),
                                 rep));
    if (attribute) continue;

    using Links = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
    const auto current =
        KIVO_TRY(db.query_row<Links>("SELECT inverse_of, sub_property_of FROM relation_types WHERE id = ?1", {rel_id},
                                     [](const Statement& s) -> StoreResult<Links> {
                                       return Links{KIVO_TRY(s.get_opt_int(0)), KIVO_TRY(s.get_opt_int(1))};
                                     }));
    auto resolve = [&](const std::optional<std::string>& key) -> std::optional<std::int64_t> {
      if (!key) return std::nullopt;
      const auto found = relation_map.find(*key);
      if (found == relation_map.end()) return std::nullopt;
      return found->second.id;
    };
    if (const auto inverse = resolve(r->inverse_of)) {
      if (!(state->edited && current.first)) {
        if (KIVO_TRY(set_relation_inverse(db, rel_id, *inverse))) ++rep.links_added;
      }
    }
    if (const auto super = resolve(r->sub_property_of); super && *super != rel_id) {
      if (!(state->edited && current.second) && current.second != super) {
        KIVO_TRY(db.execute("UPDATE relation_types SET sub_property_of = ?2 WHERE id = ?1", {rel_id, *super}));
        ++rep.links_added;
      }
    }
  }
  return rep;
}

StoreResult<SeedReport> seed_ontology_pack(const Connection& db, const Pack& pack) {
  if (const auto problem = kivo::graph::validate_ontology_pack(pack)) return std::unexpected(bad_pack(*problem));
  const auto settings = KIVO_TRY(read_graph_settings(db));
  if (settings.pack_version >= static_cast<std::int64_t>(pack.version)) return SeedReport{};
  const auto report = KIVO_TRY(detail::in_transaction(db, [&]() -> StoreResult<SeedReport> {
    const auto rep = KIVO_TRY(merge_ontology_pack(db, pack, true, true));
    KIVO_TRY(db.execute("UPDATE graph_settings SET pack_version = ?1, seeded_at = datetime('now') WHERE id = 1",
                        {static_cast<std::int64_t>(pack.version)}));
    KIVO_TRY(log_graph_audit(db, std::nullopt, "ontology.seeded", "ontology", std::nullopt,
                             nlohmann::json{{"version", pack.version}, {"report", serialize_seed_report(rep)}}));
    if (counted_changes(rep) > 0) KIVO_TRY(bump_ontology_version(db));
    return rep;
  }));
  log::info("ontology seeded", {{"version", pack.version}, {"report", seed_report_debug(report)}}, kTarget);
  return report;
}

StoreResult<SeedReport> seed_builtin_ontology(const Connection& db) {
  auto loaded = kivo::graph::load_ontology_pack(kivo::graph::builtin_pack_text());
  if (const auto* problem = std::get_if<kivo::graph::PackProblem>(&loaded)) return std::unexpected(bad_pack(*problem));
  return seed_ontology_pack(db, std::get<Pack>(loaded));
}

StoreResult<SeedReport> restore_builtin_ontology(const Connection& db) {
  KIVO_TRY(db.execute("UPDATE graph_settings SET pack_version = 0 WHERE id = 1"));
  KIVO_TRY(db.execute("DELETE FROM ontology_retired_keys"));
  return seed_builtin_ontology(db);
}

}  // namespace kivo::store::graph
