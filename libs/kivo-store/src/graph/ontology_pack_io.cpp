#include "kivo/store/graph/ontology_pack_io.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "kivo/core/log.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/graph/names.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/ontology_edits.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/long_job.hpp"

#include "graph/holds.hpp"
#include "graph/ontology_index.hpp"
#include "graph/pack_merge.hpp"
#include "graph/stored_json.hpp"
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

namespace {

// The first problem of the pack, the stored classes and relations given by the keys they hold (all of
// them, or at least every key the pack links to without holding it).
StoreResult<void> check_pack_records(const Pack& pack, std::unordered_set<std::string> classes,
                                     std::unordered_set<std::string> relations) {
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

}  // namespace

StoreResult<void> check_pack_import(const Connection& db, const Pack& pack) {
  std::unordered_set<std::string> classes;
  for (const auto& [key, id] : KIVO_TRY(map_entity_type_ids(db))) classes.insert(key);
  std::unordered_set<std::string> relations;
  for (const auto& k : KIVO_TRY(list_relation_type_keys(db))) relations.insert(k.key);
  return check_pack_records(pack, std::move(classes), std::move(relations));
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

// ---- the sliced forms ----

namespace {

using Steady = detail::Holds::Steady;

StoreResult<std::int64_t> ontology_version(const Connection& db) {
  return db.query_int("SELECT ontology_version FROM graph_settings WHERE id = 1");
}

// The preview a batch of rows or records per hold: first the stored ontology page by page (classes,
// relation types, parent links: what the import's merge keeps in memory as well), then, after the
// check (run between two holds, in memory), each pack class and relation against what is stored.
class PreviewWalk {
 public:
  // `pause_for_check`: end the hold before the check, so it runs without the lock.
  PreviewWalk(const Pack& pack, bool pause_for_check) : pack_(pack), pause_for_check_(pause_for_check) {}

  // Reads from where the last run stopped until `stop()`; true once everything is read.
  StoreResult<bool> run(const Connection& db, const std::function<bool()>& stop) {
    if (step_ == 0) {
      auto st = KIVO_TRY(
          db.prepare("SELECT id, key, edited_at IS NOT NULL FROM entity_types WHERE id > ?1 ORDER BY id LIMIT 256"));
      if (!KIVO_TRY(page(st, stop, [&](const Statement& r) -> StoreResult<void> {
            stored_.classes.emplace(KIVO_TRY(r.get_text(1)),
                                    detail::ClassRow{KIVO_TRY(r.get_int(0)), KIVO_TRY(r.get_bool(2))});
            return {};
          })))
        return false;
    }
    if (step_ == 1) {
      auto st = KIVO_TRY(db.prepare(
          "SELECT id, key, edited_at IS NOT NULL, kind FROM relation_types WHERE id > ?1 ORDER BY id LIMIT 256"));
      if (!KIVO_TRY(page(st, stop, [&](const Statement& r) -> StoreResult<void> {
            stored_.relations.emplace(
                KIVO_TRY(r.get_text(1)),
                detail::RelationRow{KIVO_TRY(r.get_int(0)), KIVO_TRY(r.get_bool(2)), KIVO_TRY(r.get_text(3))});
            return {};
          })))
        return false;
    }
    if (step_ == 2) {
      auto st = KIVO_TRY(db.prepare(
          "SELECT rowid, child_id, parent_id FROM entity_type_parents WHERE rowid > ?1 ORDER BY rowid LIMIT 256"));
      if (!KIVO_TRY(page(st, stop, [&](const Statement& r) -> StoreResult<void> {
            stored_.parent_links.emplace_back(KIVO_TRY(r.get_int(1)), KIVO_TRY(r.get_int(2)));
            return {};
          })))
        return false;
      if (pause_for_check_) return false;
    }
    if (step_ == 3) {
      KIVO_TRY(check());
      for (; at_ < pack_.classes.size(); ++at_) {
        const auto& c = pack_.classes[at_];
        const auto state = stored_.classes.find(c.key);
        if (state == stored_.classes.end())
          preview_.new_classes.push_back(c.key);
        else if (state->second.edited)
          preview_.kept_classes.push_back(c.key);
        else
          (KIVO_TRY(class_as_packed(db, c)) ? preview_.unchanged_classes : preview_.updated_classes).push_back(c.key);
        if (stop()) {
          ++at_;
          return false;
        }
      }
      next_step();
    }
    if (step_ == 4) {
      for (; at_ < pack_.relations.size(); ++at_) {
        const auto& r = pack_.relations[at_];
        const auto state = stored_.relations.find(r.key);
        if (state == stored_.relations.end())
          preview_.new_relations.push_back(r.key);
        else if (state->second.kind != r.kind)
          preview_.kind_conflicts.push_back(r.key);
        else if (state->second.edited)
          preview_.kept_relations.push_back(r.key);
        else
          (KIVO_TRY(relation_as_packed(db, r)) ? preview_.unchanged_relations : preview_.updated_relations)
              .push_back(r.key);
        if (stop()) {
          ++at_;
          return false;
        }
      }
      next_step();
    }
    return true;
  }

  // The check against the stored keys, once they are all read; later calls do nothing.
  StoreResult<void> check() {
    if (step_ != 3 || checked_) return {};
    std::unordered_set<std::string> classes, relations;
    classes.reserve(stored_.classes.size() + pack_.classes.size());
    for (const auto& [key, row] : stored_.classes) classes.insert(key);
    for (const auto& [key, row] : stored_.relations) relations.insert(key);
    KIVO_TRY(check_pack_records(pack_, std::move(classes), std::move(relations)));
    checked_ = true;
    return {};
  }

  ImportPreview take_preview() { return std::move(preview_); }
  detail::StoredOntology take_stored() { return std::move(stored_); }

 private:
  // Pages of `st` (?1 the last key read) into `row` until `stop()` or the last page; true at the
  // last page, the walk then at its next step.
  template <class Row>
  StoreResult<bool> page(Statement& st, const std::function<bool()>& stop, Row&& row) {
    for (;;) {
      sqlite3_reset(st.raw());
      const std::array<Param, 1> params{after_};
      KIVO_TRY(st.bind_all(params));
      int n = 0;
      while (KIVO_TRY(st.step())) {
        after_ = KIVO_TRY(st.get_int(0));
        KIVO_TRY(row(static_cast<const Statement&>(st)));
        ++n;
      }
      sqlite3_reset(st.raw());
      if (n < 256) {
        next_step();
        return true;
      }
      if (stop()) return false;
    }
  }
  void next_step() {
    ++step_;
    at_ = 0;
    after_ = std::numeric_limits<std::int64_t>::min();
  }
  const Pack& pack_;
  bool pause_for_check_;
  int step_ = 0;
  std::size_t at_ = 0;
  std::int64_t after_ = std::numeric_limits<std::int64_t>::min();
  bool checked_ = false;
  detail::StoredOntology stored_;
  ImportPreview preview_;
};

struct SlicedPreview {
  ImportPreview preview;
  detail::StoredOntology stored;
  std::int64_t version = 0;  // the ontology version both describe
};

// Read again from the start when the ontology changed between two holds; after a few such restarts
// the rest is read in one hold, so an ontology edited without pause cannot keep the preview going.
StoreResult<SlicedPreview> sliced_preview(const StoreHandle& store, const Pack& pack, const HoldSlicing& slicing) {
  constexpr int kRestarts = 3;
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt == kRestarts;
    detail::Holds holds(store, slicing);
    PreviewWalk walk(pack, !last);
    std::optional<std::int64_t> version;
    bool done = false, changed = false;
    while (!done && !changed) {
      KIVO_TRY(holds.read([&](const Connection& db, Steady::time_point since) -> StoreResult<void> {
        const auto now = KIVO_TRY(ontology_version(db));
        if (version && *version != now) {
          changed = true;
          return {};
        }
        version = now;
        done = KIVO_TRY(walk.run(db, [&] { return !last && holds.over(since); }));
        return {};
      }));
      if (!done && !changed) KIVO_TRY(walk.check());
    }
    if (!changed) return SlicedPreview{walk.take_preview(), walk.take_stored(), *version};
  }
}

// The pending import's place: where the merge stands and its counts so far.
struct Pending {
  detail::MergePlace place;
  SeedReport report;
};

SeedReport report_from_json(const nlohmann::json& j) {
  SeedReport r;
  auto get = [&](const char* key) { return j.is_object() ? j.value(key, std::uint64_t{0}) : std::uint64_t{0}; };
  r.classes_added = get("classes_added");
  r.classes_updated = get("classes_updated");
  r.relations_added = get("relations_added");
  r.relations_updated = get("relations_updated");
  r.skipped_retired = get("skipped_retired");
  r.links_added = get("links_added");
  return r;
}

StoreResult<std::optional<Pending>> read_pending(const Connection& db) {
  using Row = std::tuple<std::int64_t, std::int64_t, std::string>;
  const auto rows =
      KIVO_TRY(db.query_list<Row>("SELECT step, position, report FROM ontology_import_pending WHERE id = 1", {},
                                  [](const Statement& s) -> StoreResult<Row> {
                                    return Row{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_text(2))};
                                  }));
  if (rows.empty()) return std::nullopt;
  const auto& [step, position, report] = rows.front();
  return Pending{detail::MergePlace{step, position}, report_from_json(parse_stored_json(report))};
}

// The pack text is stored and read back a part per hold: a 4 MiB text written or freed at once would
// hold the lock for tens of milliseconds.
constexpr std::size_t kTextPartBytes = 256 * 1024;

StoreResult<void> store_text(const StoreHandle& store, const HoldSlicing& slicing, std::string_view text) {
  detail::Holds holds(store, slicing);
  for (std::size_t at = 0, seq = 0; at < text.size(); ++seq) {
    std::size_t n = std::min(kTextPartBytes, text.size() - at);
    // A part ends at a character's start, so every part is whole UTF-8.
    while (at + n < text.size() && n > 1 && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) --n;
    const std::string part(text.substr(at, n));
    KIVO_TRY(holds.write([&](const Connection& db, Steady::time_point) -> StoreResult<void> {
      KIVO_TRY(db.execute("INSERT INTO ontology_import_text (seq, part) VALUES (?1, ?2)",
                          {static_cast<std::int64_t>(seq), part}));
      return {};
    }));
    at += n;
  }
  return {};
}

StoreResult<std::string> read_text(const StoreHandle& store, const HoldSlicing& slicing) {
  detail::Holds holds(store, slicing);
  std::string text;
  for (std::int64_t after = -1;;) {
    using Row = std::pair<std::int64_t, std::string>;
    const auto rows = KIVO_TRY(holds.read([&](const Connection& db, Steady::time_point) {
      return db.query_list<Row>("SELECT seq, part FROM ontology_import_text WHERE seq > ?1 ORDER BY seq LIMIT 1",
                                {after}, [](const Statement& s) -> StoreResult<Row> {
                                  return Row{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_text(1))};
                                });
    }));
    if (rows.empty()) return text;
    after = rows.front().first;
    text += rows.front().second;
  }
}

// The stored text's parts dropped, one per hold.
StoreResult<void> drop_text(const StoreHandle& store, const HoldSlicing& slicing) {
  detail::Holds holds(store, slicing);
  for (bool more = true; more;) {
    KIVO_TRY(holds.write([&](const Connection& db, Steady::time_point) -> StoreResult<void> {
      KIVO_TRY(db.execute(
          "DELETE FROM ontology_import_text WHERE seq = (SELECT seq FROM ontology_import_text ORDER BY seq LIMIT 1)"));
      more = db.changes() > 0;
      return {};
    }));
  }
  return {};
}

StoreResult<void> store_place(const Connection& db, const detail::PackMerge& merge) {
  KIVO_TRY(db.execute("UPDATE ontology_import_pending SET step = ?1, position = ?2, report = ?3 WHERE id = 1",
                      {merge.place().step, merge.place().position, serialize_seed_report(merge.report()).dump()}));
  return {};
}

// The import's end, in the transaction of its last records: the audit event (its id answered), the
// ontology version raised when anything changed and the pending row gone.
StoreResult<std::int64_t> end_import(const Connection& db, const Pack& pack, const SeedReport& rep) {
  KIVO_TRY(log_graph_audit(db, "you", "ontology.imported", "ontology", std::nullopt,
                           nlohmann::json{{"version", pack.version}, {"report", serialize_seed_report(rep)}}));
  const auto audit_id = db.last_insert_rowid();
  if (rep.classes_added + rep.classes_updated + rep.relations_added + rep.relations_updated + rep.links_added > 0)
    KIVO_TRY(bump_ontology_version(db));
  KIVO_TRY(db.execute("DELETE FROM ontology_import_pending WHERE id = 1"));
  return audit_id;
}

StoreResult<Pack> pending_pack(const std::string& text) {
  auto loaded = kivo::graph::load_ontology_pack(text);
  if (const auto* problem = std::get_if<kivo::graph::PackProblem>(&loaded))
    return std::unexpected(bad_pack(kivo::graph::fmt_pack_problem(*problem)));
  return std::get<Pack>(std::move(loaded));
}

// What an import's own holds change in the ontology's stored rows is kept beside the changes, in the
// same transactions, on the store's connection (temporary tables and triggers), so that an import that
// fails part-way can be undone: the triggers record only while one of the import's holds has them on,
// never another caller's writes between its holds. An update keeps the row's values before and after
// it, a removed link its values, and a link added between rows that were there before the import its
// row. The classes and relations the import adds (past the largest ids at its start) are not recorded
// one by one: they are found again by the pack's new keys, and their own links go with them.
constexpr std::string_view kUndoCaptureRows = R"sql(
CREATE TEMP TABLE IF NOT EXISTS ontology_import_capture (id INTEGER PRIMARY KEY CHECK (id = 1),
  recording INTEGER NOT NULL, classes_below INTEGER NOT NULL, relations_below INTEGER NOT NULL);
DELETE FROM ontology_import_capture;
INSERT INTO ontology_import_capture VALUES (1, 0, (SELECT coalesce(max(id), 0) + 1 FROM entity_types),
  (SELECT coalesce(max(id), 0) + 1 FROM relation_types));
CREATE TEMP TABLE IF NOT EXISTS ontology_import_undo (seq INTEGER PRIMARY KEY, tbl TEXT NOT NULL, op TEXT NOT NULL,
  row_id INTEGER NOT NULL, before TEXT, after TEXT);
DELETE FROM ontology_import_undo;
CREATE TEMP TRIGGER IF NOT EXISTS ontology_import_undo_class_update AFTER UPDATE ON entity_types
  WHEN (SELECT recording FROM ontology_import_capture) BEGIN
  INSERT INTO ontology_import_undo (tbl, op, row_id, before, after) VALUES ('entity_types', 'update', old.id,
    json_array(old.label, old.description, old.color_index, old.shape, old.builtin, old.pinned),
    json_array(new.label, new.description, new.color_index, new.shape, new.builtin, new.pinned)); END;
CREATE TEMP TRIGGER IF NOT EXISTS ontology_import_undo_relation_update AFTER UPDATE ON relation_types
  WHEN (SELECT recording FROM ontology_import_capture) BEGIN
  INSERT INTO ontology_import_undo (tbl, op, row_id, before, after) VALUES ('relation_types', 'update', old.id,
    json_array(old.label, old.description, old.temporal, old.functional, old.inverse_functional, old.is_transitive,
      old.is_symmetric, old.is_asymmetric, old.is_irreflexive, old.inverse_of, old.sub_property_of, old.datatype,
      old.unit, old.builtin),
    json_array(new.label, new.description, new.temporal, new.functional, new.inverse_functional, new.is_transitive,
      new.is_symmetric, new.is_asymmetric, new.is_irreflexive, new.inverse_of, new.sub_property_of, new.datatype,
      new.unit, new.builtin)); END;
CREATE TEMP TRIGGER IF NOT EXISTS ontology_import_undo_parent_insert AFTER INSERT ON entity_type_parents
  WHEN (SELECT recording AND max(new.child_id, new.parent_id) < classes_below FROM ontology_import_capture) BEGIN
  INSERT INTO ontology_import_undo (tbl, op, row_id) VALUES ('entity_type_parents', 'insert', new.rowid); END;
CREATE TEMP TRIGGER IF NOT EXISTS ontology_import_undo_parent_delete AFTER DELETE ON entity_type_parents
  WHEN (SELECT recording FROM ontology_import_capture) BEGIN
  INSERT INTO ontology_import_undo (tbl, op, row_id, before) VALUES ('entity_type_parents', 'delete', old.rowid,
    json_array(old.child_id, old.parent_id, old.is_primary)); END;
CREATE TEMP TRIGGER IF NOT EXISTS ontology_import_undo_disjoint_insert AFTER INSERT ON entity_type_disjoint
  WHEN (SELECT recording AND max(new.a_id, new.b_id) < classes_below FROM ontology_import_capture) BEGIN
  INSERT INTO ontology_import_undo (tbl, op, row_id) VALUES ('entity_type_disjoint', 'insert', new.rowid); END;
)sql";

// A relation's classes on one side (`relation_type_domains` or `relation_type_ranges`): a link added
// between rows from before the import and a link removed.
constexpr std::string_view kUndoCaptureSide = R"sql(
CREATE TEMP TRIGGER IF NOT EXISTS ontology_import_undo_{0}_insert AFTER INSERT ON {0}
  WHEN (SELECT recording AND new.relation_type_id < relations_below AND new.entity_type_id < classes_below
    FROM ontology_import_capture) BEGIN
  INSERT INTO ontology_import_undo (tbl, op, row_id) VALUES ('{0}', 'insert', new.rowid); END;
CREATE TEMP TRIGGER IF NOT EXISTS ontology_import_undo_{0}_delete AFTER DELETE ON {0}
  WHEN (SELECT recording FROM ontology_import_capture) BEGIN
  INSERT INTO ontology_import_undo (tbl, op, row_id, before) VALUES ('{0}', 'delete', old.rowid,
    json_array(old.relation_type_id, old.entity_type_id)); END;
)sql";
constexpr std::array<std::string_view, 2> kRelationSides{"relation_type_domains", "relation_type_ranges"};

std::string undo_capture_sql() {
  std::string sql(kUndoCaptureRows);
  for (const auto side : kRelationSides) sql += fmt::format(kUndoCaptureSide, side);
  return sql;
}

// The capture taken off the connection again.
std::string undo_capture_drop_sql() {
  std::string sql;
  for (const auto* trigger : {"class_update", "relation_update", "parent_insert", "parent_delete", "disjoint_insert"})
    sql += fmt::format("DROP TRIGGER IF EXISTS temp.ontology_import_undo_{};", trigger);
  for (const auto side : kRelationSides)
    sql += fmt::format(
        "DROP TRIGGER IF EXISTS temp.ontology_import_undo_{0}_insert; DROP TRIGGER IF EXISTS "
        "temp.ontology_import_undo_{0}_delete;",
        side);
  return sql + "DROP TABLE IF EXISTS temp.ontology_import_undo; DROP TABLE IF EXISTS temp.ontology_import_capture;";
}

// How one kept change is undone, with ?1 the row id, ?2 the values before and ?3 those after. A
// change is undone only where nothing else has come over it since: an updated row only while it still
// holds what the import wrote, a removed link only while both its ends are there.
struct UndoStep {
  std::string table, op, sql;
  int params;
};
const std::vector<UndoStep>& undo_steps() {
  static const std::vector<UndoStep> steps = [] {
    std::vector<UndoStep> out{
        {"entity_types", "update",
         "UPDATE entity_types SET label = json_extract(?2, '$[0]'), description = json_extract(?2, '$[1]'), "
         "color_index = json_extract(?2, '$[2]'), shape = json_extract(?2, '$[3]'), builtin = json_extract(?2, "
         "'$[4]'), pinned = json_extract(?2, '$[5]') WHERE id = ?1 AND json_array(label, description, color_index, "
         "shape, builtin, pinned) = ?3",
         3},
        {"relation_types", "update",
         "UPDATE relation_types SET label = json_extract(?2, '$[0]'), description = json_extract(?2, '$[1]'), "
         "temporal = json_extract(?2, '$[2]'), functional = json_extract(?2, '$[3]'), inverse_functional = "
         "json_extract(?2, '$[4]'), is_transitive = json_extract(?2, '$[5]'), is_symmetric = json_extract(?2, "
         "'$[6]'), is_asymmetric = json_extract(?2, '$[7]'), is_irreflexive = json_extract(?2, '$[8]'), inverse_of "
         "= json_extract(?2, '$[9]'), sub_property_of = json_extract(?2, '$[10]'), datatype = json_extract(?2, "
         "'$[11]'), unit = json_extract(?2, '$[12]'), builtin = json_extract(?2, '$[13]') WHERE id = ?1 AND "
         "json_array(label, description, temporal, functional, inverse_functional, is_transitive, is_symmetric, "
         "is_asymmetric, is_irreflexive, inverse_of, sub_property_of, datatype, unit, builtin) = ?3",
         3},
        {"entity_type_parents", "insert", "DELETE FROM entity_type_parents WHERE rowid = ?1", 1},
        {"entity_type_parents", "delete",
         "INSERT OR IGNORE INTO entity_type_parents (child_id, parent_id, is_primary) SELECT json_extract(?2, "
         "'$[0]'), json_extract(?2, '$[1]'), json_extract(?2, '$[2]') WHERE (SELECT count(*) FROM entity_types WHERE "
         "id IN (json_extract(?2, '$[0]'), json_extract(?2, '$[1]'))) = 2",
         2},
        {"entity_type_disjoint", "insert", "DELETE FROM entity_type_disjoint WHERE rowid = ?1", 1}};
    for (const auto side : kRelationSides) {
      out.push_back({std::string(side), "insert", fmt::format("DELETE FROM {} WHERE rowid = ?1", side), 1});
      out.push_back(
          {std::string(side), "delete",
           fmt::format("INSERT OR IGNORE INTO {} (relation_type_id, entity_type_id) SELECT json_extract(?2, '$[0]'), "
                       "json_extract(?2, '$[1]') WHERE EXISTS (SELECT 1 FROM relation_types WHERE id = "
                       "json_extract(?2, '$[0]')) AND EXISTS (SELECT 1 FROM entity_types WHERE id = json_extract(?2, "
                       "'$[1]'))",
                       side),
           2});
    }
    return out;
  }();
  return steps;
}

// The rows the import added, by the pack's new keys, taken out once the kept changes are undone: only
// those past the largest ids at its start, never edited, and not used since (an entity of the class,
// a fact of the relation), which stay with that use.
constexpr std::string_view kUndoAddedRelation =
    "DELETE FROM relation_types WHERE key = ?1 AND id >= (SELECT relations_below FROM temp.ontology_import_capture) "
    "AND edited_at IS NULL AND NOT EXISTS (SELECT 1 FROM facts WHERE predicate_id = relation_types.id)";
constexpr std::string_view kUndoAddedClass =
    "DELETE FROM entity_types WHERE key = ?1 AND id >= (SELECT classes_below FROM temp.ontology_import_capture) AND "
    "edited_at IS NULL AND NOT EXISTS (SELECT 1 FROM entities WHERE type_id = entity_types.id) AND NOT EXISTS "
    "(SELECT 1 FROM entity_merges WHERE target_type_before = entity_types.id)";

StoreResult<void> record_changes(const Connection& db, bool on) {
  KIVO_TRY(db.execute("UPDATE temp.ontology_import_capture SET recording = ?1", {on}));
  return {};
}

// Undoes up to `rows` kept changes, the newest first; `left` is false once none is left.
StoreResult<void> undo_changes(const Connection& db, std::int64_t rows, bool& left, bool& undid) {
  struct Change {
    std::int64_t seq = 0;
    std::string table, op;
    std::int64_t row_id = 0;
    std::optional<std::string> before, after;
  };
  const auto changes = KIVO_TRY(db.query_list<Change>(
      "SELECT seq, tbl, op, row_id, before, after FROM temp.ontology_import_undo ORDER BY seq DESC LIMIT ?1", {rows},
      [](const Statement& s) -> StoreResult<Change> {
        return Change{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_text(1)),     KIVO_TRY(s.get_text(2)),
                      KIVO_TRY(s.get_int(3)), KIVO_TRY(s.get_opt_text(4)), KIVO_TRY(s.get_opt_text(5))};
      }));
  for (const auto& c : changes) {
    const auto& steps = undo_steps();
    const auto step =
        std::ranges::find_if(steps, [&](const UndoStep& u) { return u.table == c.table && u.op == c.op; });
    if (step == steps.end()) continue;
    const std::array<Param, 3> all{c.row_id, c.before, c.after};
    auto st = KIVO_TRY(db.prepare(step->sql));
    KIVO_TRY(st.bind_all(std::span<const Param>(all).first(static_cast<std::size_t>(step->params))));
    while (KIVO_TRY(st.step())) {
    }
    undid = true;
  }
  if (!changes.empty())
    KIVO_TRY(db.execute("DELETE FROM temp.ontology_import_undo WHERE seq >= ?1", {changes.back().seq}));
  left = changes.size() == static_cast<std::size_t>(rows);
  return {};
}

// Undoes a failed import: its kept changes, the newest first, then the relations and classes it
// added, a batch a hold. The hold that ends it also drops the pending place and, when anything was
// undone, raises the ontology version (what was read meanwhile was read under the version from before
// the import).
StoreResult<void> undo_import(const StoreHandle& store, const HoldSlicing& slicing, const ImportPreview& preview) {
  detail::Holds holds(store, slicing);
  bool undid = false;
  bool changes_left = true;
  std::size_t next_relation = 0, next_class = 0;
  const auto& relations = preview.new_relations;
  const auto& classes = preview.new_classes;
  for (bool done = false; !done;) {
    KIVO_TRY(holds.write([&](const Connection& db, Steady::time_point since) -> StoreResult<void> {
      do {
        if (changes_left) {
          KIVO_TRY(undo_changes(db, holds.rows(), changes_left, undid));
        } else if (next_relation < relations.size() || next_class < classes.size()) {
          const bool relation = next_relation < relations.size();
          auto& next = relation ? next_relation : next_class;
          const auto& keys = relation ? relations : classes;
          auto st = KIVO_TRY(db.prepare(relation ? kUndoAddedRelation : kUndoAddedClass));
          for (const auto end = std::min(keys.size(), next + static_cast<std::size_t>(holds.rows())); next < end;
               ++next) {
            sqlite3_reset(st.raw());
            const std::array<Param, 1> key{keys[next]};
            KIVO_TRY(st.bind_all(key));
            while (KIVO_TRY(st.step())) {
            }
            undid = undid || db.changes() > 0;
          }
        } else {
          KIVO_TRY(db.execute("DELETE FROM ontology_import_pending WHERE id = 1"));
          if (undid) KIVO_TRY(bump_ontology_version(db));
          done = true;
        }
      } while (!done && !holds.over(since));
      return {};
    }));
  }
  return {};
}

struct Walked {
  SeedReport report;
  std::int64_t import_id = 0;
};

// The merge from its stored place to the end, a batch of records per write hold. What the merge keeps
// in memory is read again whenever the ontology version moved between two holds (an edit or a seeding
// came between); the import's own holds leave it alone until the last one.
StoreResult<Walked> walk_import(const StoreHandle& store, const HoldSlicing& slicing, const Pack& pack,
                                const Pending& from, std::optional<SlicedPreview> read = std::nullopt,
                                bool undoable = false) {
  detail::Holds holds(store, slicing);
  detail::PackMerge merge(pack, false, false, from.place, from.report);
  std::optional<std::int64_t> version;
  if (read) {
    merge.adopt(std::move(read->stored));
    version = read->version;
  }
  std::optional<std::int64_t> import_id;
  while (!import_id) {
    KIVO_TRY(holds.write([&](const Connection& db, Steady::time_point since) -> StoreResult<void> {
      if (const auto now = KIVO_TRY(ontology_version(db)); now != version) {
        KIVO_TRY(merge.load(db));
        version = now;
      }
      if (undoable) KIVO_TRY(record_changes(db, true));
      if (KIVO_TRY(merge.run(db, [&] { return holds.over(since); })))
        import_id = KIVO_TRY(end_import(db, pack, merge.report()));
      else
        KIVO_TRY(store_place(db, merge));
      if (undoable) KIVO_TRY(record_changes(db, false));
      return {};
    }));
  }
  return Walked{merge.report(), *import_id};
}

// One import at a time in the process: a second waits for the first, then goes on from what it left.
std::mutex& import_mutex() {
  static std::mutex m;
  return m;
}

// The pending import carried to its end; the text of an import that never began (cut short while its
// text was stored) or already ended (cut short while its text was dropped) is dropped.
StoreResult<std::optional<Walked>> finish_pending(const StoreHandle& store, const HoldSlicing& slicing) {
  const auto pending = KIVO_TRY(
      detail::Holds(store, slicing).read([](const Connection& db, Steady::time_point) { return read_pending(db); }));
  std::optional<Walked> walked;
  if (pending) {
    const auto pack = KIVO_TRY(pending_pack(KIVO_TRY(read_text(store, slicing))));
    walked = KIVO_TRY(walk_import(store, slicing, pack, *pending));
  }
  KIVO_TRY(drop_text(store, slicing));
  return walked;
}

}  // namespace

StoreResult<ImportPreview> preview_ontology_import(const StoreHandle& store, const Pack& pack,
                                                   const HoldSlicing& slicing) {
  return KIVO_TRY(sliced_preview(store, pack, slicing)).preview;
}

StoreResult<ImportOutcome> import_ontology_pack(const StoreHandle& store, std::string_view text, const Pack& pack,
                                                const HoldSlicing& slicing) {
  const std::lock_guard one_at_a_time(import_mutex());
  LongStoreJob marked(store);
  KIVO_TRY(finish_pending(store, slicing));
  constexpr int kRestarts = 3;
  bool text_stored = false;
  for (int attempt = 0;; ++attempt) {
    auto previewed = KIVO_TRY(sliced_preview(store, pack, slicing));
    if (!std::exchange(text_stored, true)) KIVO_TRY(store_text(store, slicing, text));
    // The import begins only on the ontology its preview read; else it is previewed again (and at the
    // last attempt previewed and begun in one hold).
    bool begun = false;
    KIVO_TRY(detail::Holds(store, slicing).write([&](const Connection& db, Steady::time_point) -> StoreResult<void> {
      if (KIVO_TRY(ontology_version(db)) != previewed.version) {
        if (attempt < kRestarts) return {};
        previewed.preview = KIVO_TRY(preview_ontology_import(db, pack));
      }
      KIVO_TRY(db.execute("INSERT INTO ontology_import_pending (id) VALUES (1)"));
      KIVO_TRY(db.execute_batch(undo_capture_sql()));
      begun = true;
      return {};
    }));
    if (!begun) continue;
    auto preview = std::move(previewed.preview);
    // Read beside the preview, the stored ontology needs no reading again for the merge, unless the
    // preview's last attempt had to be taken under the first hold.
    std::optional<SlicedPreview> read;
    if (attempt < kRestarts) read = std::move(previewed);
    auto walked = walk_import(store, slicing, pack, Pending{}, std::move(read), true);
    // A failed import changes nothing: what its holds wrote is undone before its failure is answered.
    // Should the undoing fail as well, the import stays pending and goes on at the next import or start.
    if (!walked)
      if (auto undone = undo_import(store, slicing, preview); !undone)
        log::warn("the failed ontology import could not be undone; it is carried to its end later",
                  {{"error", undone.error().message()}}, "kivo_store::graph");
    if (auto dropped = store.lock()->execute_batch(undo_capture_drop_sql()); !dropped)
      log::warn("the ontology import's record of its changes could not be dropped",
                {{"error", dropped.error().message()}}, "kivo_store::graph");
    if (!walked) {
      // Undone, its text goes too; the failure answered is the import's own.
      const auto left =
          detail::Holds(store, slicing).read([](const Connection& db, Steady::time_point) { return read_pending(db); });
      if (left && !*left) (void)drop_text(store, slicing);
      return std::unexpected(std::move(walked).error());
    }
    // The import has ended; a failure to drop its text leaves the text to the next import or start.
    if (auto dropped = drop_text(store, slicing); !dropped)
      log::warn("the ended ontology import's text could not be dropped", {{"error", dropped.error().message()}},
                "kivo_store::graph");
    return ImportOutcome{std::move(preview), walked->report, walked->import_id};
  }
}

StoreResult<std::optional<ImportOutcome>> finish_pending_ontology_import(const StoreHandle& store,
                                                                         const HoldSlicing& slicing) {
  const std::lock_guard one_at_a_time(import_mutex());
  LongStoreJob marked(store);
  const auto walked = KIVO_TRY(finish_pending(store, slicing));
  if (!walked) return std::nullopt;
  return ImportOutcome{ImportPreview{}, walked->report, walked->import_id};
}

}  // namespace kivo::store::graph
