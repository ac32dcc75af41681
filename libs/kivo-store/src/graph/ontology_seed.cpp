/*
 * Merges an ontology pack, a set of classes and relation types, into the SQLite tables that store
 * them. The merge walks the pack in four passes: class rows, relation rows, class links, relation
 * links, so a link can name a type that stands later in the pack. In-memory maps and a parent
 * index are read before the first record and updated as rows are written, and the later passes
 * look up ids there. The walk keeps its place, so it can stop between records and go on later.
 * Rows marked as edited keep their own values and only gain links. Seeding wraps the whole merge
 * in one transaction and is gated by the stored pack version.
 */
#include "kivo/store/graph/ontology_seed.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <sqlite3.h>

#include "kivo/core/log.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/ontology_edits.hpp"
#include "kivo/store/graph/settings.hpp"

#include "graph/ontology_index.hpp"
#include "graph/pack_merge.hpp"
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

// Sums what the merge wrote, leaving out skipped_retired, so a seed that only skipped retired keys
// counts as zero and does not bump the ontology version.
std::uint64_t counted_changes(const SeedReport& r) {
  return r.classes_added + r.classes_updated + r.relations_added + r.relations_updated + r.links_added;
}

StoreResult<std::int64_t> read_int0(const Statement& s) { return s.get_int(0); }

// The kind travels with the id so the link pass can tell when a pack relation shares its key with
// a stored relation of another kind.
struct RelationEntry {
  std::int64_t id = 0;
  std::string kind;
};

// Counts the wanted ids that are not stored yet. A repeated id counts each time it appears: wanted
// {3, 3, 5} against existing {5} gives 2.
std::size_t count_new(const std::vector<std::int64_t>& wanted, const std::vector<std::int64_t>& existing) {
  return static_cast<std::size_t>(std::count_if(wanted.begin(), wanted.end(), [&](std::int64_t id) {
    return std::find(existing.begin(), existing.end(), id) == existing.end();
  }));
}

// A statement prepared once for a whole merge and run once per record.
class Reused {
 public:
  static StoreResult<Reused> make(const Connection& db, std::string_view sql) {
    return Reused(db, KIVO_TRY(db.prepare(sql)));
  }
  StoreResult<std::int64_t> execute(std::span<const Param> params) {
    // An earlier call that failed while binding or stepping returned before its own reset, so the
    // statement is brought back to a clean start here. Clearing the bindings keeps values of the
    // previous record from leaking into this one.
    sqlite3_reset(st_.raw());
    sqlite3_clear_bindings(st_.raw());
    KIVO_TRY(st_.bind_all(params));
    const bool row = KIVO_TRY(st_.step());
    // Resetting straight after the step ends the statement, so it does not stay open on the
    // connection between records.
    sqlite3_reset(st_.raw());
    if (row) return std::unexpected(StoreError::database("Execute returned results - did you mean to call query?"));
    // The number of rows the statement changed; an INSERT OR IGNORE whose row was already there
    // gives 0, which the link passes use to count only new links.
    return db_->changes();
  }
  StoreResult<std::int64_t> execute(Params params) {
    return execute(std::span<const Param>(params.begin(), params.size()));
  }

 private:
  // The connection is held by plain pointer and not owned, so it must outlive the statement.
  Reused(const Connection& db, Statement st) : db_(&db), st_(std::move(st)) {}
  const Connection* db_;
  Statement st_;
};

// The stored parent links in both directions, kept in step with every link the merge writes, so a
// cycle check is a search in memory rather than a recursive query per class.
class ParentIndex {
 public:
  static StoreResult<ParentIndex> load(const Connection& db) {
    using Row = std::pair<std::int64_t, std::int64_t>;
    // Sorting by is_primary DESC puts the primary parent first in each child's list.
    const auto rows = KIVO_TRY(
        db.query_list<Row>("SELECT child_id, parent_id FROM entity_type_parents ORDER BY child_id, is_primary DESC", {},
                           [](const Statement& s) -> StoreResult<Row> {
                             return Row{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1))};
                           }));
    return of(rows);
  }
  static ParentIndex of(std::span<const std::pair<std::int64_t, std::int64_t>> links) {
    ParentIndex index;
    for (const auto& [child, parent] : links) index.link(child, parent);
    return index;
  }

  // An id without parents gets a shared empty list, so the caller always receives a valid
  // reference. The reference points into the index, so a caller that goes on to link or unlink the
  // same child must copy the list first.
  const std::vector<std::int64_t>& parents_of(std::int64_t id) const {
    static const std::vector<std::int64_t> none;
    const auto it = parents_.find(id);
    return it == parents_.end() ? none : it->second;
  }
  // Appends without looking for duplicates, so call it once for each row actually written; a
  // second call for the same pair would leave an entry behind in children_ after unlink_all.
  void link(std::int64_t child, std::int64_t parent) {
    parents_[child].push_back(parent);
    children_[parent].push_back(child);
  }
  // Removes the links from the child up to its parents, in both maps. Links from its own children
  // up to it stay, as their rows are not touched either.
  void unlink_all(std::int64_t child) {
    const auto it = parents_.find(child);
    if (it == parents_.end()) return;
    for (const auto parent : it->second) {
      auto& kids = children_[parent];
      if (const auto k = std::find(kids.begin(), kids.end(), child); k != kids.end()) kids.erase(k);
    }
    parents_.erase(it);
  }

  // Whether `target` is one of `from` or an ancestor of one: searched upwards from `from` and downwards
  // from `target` at once, a node from each side in turn, so the search ends as soon as the smaller
  // side is used up (a new class at the bottom of a long chain has no children to search).
  bool reaches(std::span<const std::int64_t> from, std::int64_t target) const {
    // The seen sets keep a node from being queued twice, so the search ends even if the stored
    // links already hold a cycle. With 3 under 2 and 2 under 1, reaches({3}, 1) first steps up
    // from 3 to 2, then down from 1 to 2, finds 2 in up_seen and returns true.
    std::unordered_set<std::int64_t> up_seen, down_seen;
    std::deque<std::int64_t> up, down;
    for (const auto id : from) {
      if (id == target) return true;
      if (up_seen.insert(id).second) up.push_back(id);
    }
    down_seen.insert(target);
    down.push_back(target);
    // One empty queue is enough to answer no: either every ancestor of `from` has been visited
    // without meeting the target's side, or every descendant of `target` has been visited without
    // meeting the other side.
    while (!up.empty() && !down.empty()) {
      const auto u = up.front();
      up.pop_front();
      for (const auto p : parents_of(u)) {
        if (down_seen.contains(p)) return true;
        if (up_seen.insert(p).second) up.push_back(p);
      }
      const auto d = down.front();
      down.pop_front();
      if (const auto it = children_.find(d); it != children_.end())
        for (const auto c : it->second) {
          if (up_seen.contains(c)) return true;
          if (down_seen.insert(c).second) down.push_back(c);
        }
    }
    return false;
  }

 private:
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> parents_;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> children_;
};

// The statements of the class link pass.
struct ParentStatements {
  Reused delete_all;
  Reused insert;
  Reused insert_or_ignore;
  Reused disjoint;
  Reused disjoint_mirror;
  static StoreResult<ParentStatements> make(const Connection& db) {
    auto delete_all = KIVO_TRY(Reused::make(db, "DELETE FROM entity_type_parents WHERE child_id = ?1"));
    auto insert = KIVO_TRY(
        Reused::make(db, "INSERT INTO entity_type_parents (child_id, parent_id, is_primary) VALUES (?1, ?2, ?3)"));
    auto insert_or_ignore = KIVO_TRY(Reused::make(
        db, "INSERT OR IGNORE INTO entity_type_parents (child_id, parent_id, is_primary) VALUES (?1, ?2, ?3)"));
    auto disjoint =
        KIVO_TRY(Reused::make(db, "INSERT OR IGNORE INTO entity_type_disjoint (a_id, b_id) VALUES (?1, ?2)"));
    // The placeholders are swapped, so the same two arguments write the pair in the opposite
    // direction and disjointness can be read from either class.
    auto disjoint_mirror =
        KIVO_TRY(Reused::make(db, "INSERT OR IGNORE INTO entity_type_disjoint (a_id, b_id) VALUES (?2, ?1)"));
    return ParentStatements{std::move(delete_all), std::move(insert), std::move(insert_or_ignore), std::move(disjoint),
                            std::move(disjoint_mirror)};
  }
};

// An unedited class takes over the pack's parent list as a whole, while an edited one keeps its
// parents and only gains those that are missing. Each database write is followed by the same
// change in the index, because the cycle checks for later classes rely on it.
StoreResult<void> merge_class_parents(ParentIndex& index, ParentStatements& sql, std::int64_t class_id, bool edited,
                                      const std::vector<std::int64_t>& wanted, SeedReport& rep) {
  // A copy, not a reference: link and unlink_all change the indexed list, while the tests below
  // need the parents as they were before this merge.
  const std::vector<std::int64_t> existing = index.parents_of(class_id);
  std::vector<std::int64_t> fresh;
  for (const auto id : wanted)
    if (std::find(existing.begin(), existing.end(), id) == existing.end()) fresh.push_back(id);
  if (!edited) {
    // The sizes matter too: wanted {4} against existing {4, 5} has nothing fresh, yet goes on so
    // that 5 is removed. A list that differs only in order stops here, so the primary parent stays
    // as it is.
    if (fresh.empty() && wanted.size() == existing.size()) return {};
    // As set_class_parents: a class is never its own parent and no parent may close a cycle; such a
    // pack parent list is dropped and the class keeps its parents.
    if (std::find(wanted.begin(), wanted.end(), class_id) != wanted.end()) return {};
    // The class's current parents are still in the index at this point. They cannot cause a false
    // hit, since a path that uses them has already reached class_id.
    if (!wanted.empty() && index.reaches(wanted, class_id)) return {};
    if (!existing.empty()) {
      KIVO_TRY(sql.delete_all.execute({class_id}));
      index.unlink_all(class_id);
    }
    // Drops repeats and marks the first parent written as primary: wanted {7, 7, 9} writes 7 as
    // primary and 9 as a plain parent. The order of the pack's list therefore decides the primary.
    std::vector<std::int64_t> written;
    for (const auto parent : wanted) {
      if (std::find(written.begin(), written.end(), parent) != written.end()) continue;
      KIVO_TRY(sql.insert.execute({class_id, parent, written.empty()}));
      index.link(class_id, parent);
      written.push_back(parent);
    }
    // Counts only parents the class did not have, not the rows written again: going from {4} to
    // {4, 9} inserts two rows but adds 1.
    rep.links_added += fresh.size();
    return {};
  }
  // For an edited class each missing parent is judged alone, so one that would close a cycle is
  // skipped and the others can still be added.
  bool inserted_any = false;
  for (const auto parent : fresh) {
    if (parent == class_id) continue;
    const std::int64_t from[] = {parent};
    if (index.reaches(from, class_id)) continue;
    // A new parent becomes primary only if the class had none before and none was added in this
    // loop, so an edited class keeps the primary it has.
    const bool primary = existing.empty() && !inserted_any;
    const auto n = KIVO_TRY(sql.insert_or_ignore.execute({class_id, parent, primary}));
    // An ignored insert changes no row, so it is neither indexed nor counted, and the next parent
    // can still become the primary.
    if (n > 0) {
      index.link(class_id, parent);
      inserted_any = true;
      rep.links_added += static_cast<std::uint64_t>(n);
    }
  }
  return {};
}

// Merges one side of a relation, its domains or its ranges, by the same rule as class parents:
// replace the list when unedited, only add when edited.
StoreResult<void> merge_relation_side(const Connection& db, RelationSide side, std::int64_t relation_id, bool edited,
                                      const std::vector<std::int64_t>& wanted, SeedReport& rep) {
  const auto& sql = detail::side_sql(side);
  const auto existing = KIVO_TRY(db.query_list<std::int64_t>(sql.select_ids, {relation_id}, read_int0));
  const auto fresh = count_new(wanted, existing);
  if (!edited) {
    // An empty wanted list with stored ids does not stop here, so the stored side is replaced by
    // nothing.
    if (fresh == 0 && wanted.size() == existing.size()) return {};
    KIVO_TRY(replace_relation_side(db, side, relation_id, wanted));
    rep.links_added += fresh;
    return {};
  }
  // Each wanted id is passed on, including those already stored; the count comes from the rows
  // changed.
  for (const auto cls : wanted) {
    const auto n = KIVO_TRY(db.execute(sql.insert_one, {relation_id, cls}));
    rep.links_added += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

// Maps every stored class key to its id and an edited flag, which is true once edited_at holds a
// value. That flag decides whether the merge may overwrite the row.
StoreResult<std::unordered_map<std::string, detail::ClassRow>> detail::load_class_rows(const Connection& db) {
  using Row = std::pair<std::string, ClassRow>;
  auto rows = KIVO_TRY(db.query_list<Row>(
      "SELECT key, id, edited_at IS NOT NULL FROM entity_types", {}, [](const Statement& s) -> StoreResult<Row> {
        return Row{KIVO_TRY(s.get_text(0)), ClassRow{KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_bool(2))}};
      }));
  std::unordered_map<std::string, ClassRow> out;
  out.reserve(rows.size());
  for (auto& [key, row] : rows) out.emplace(std::move(key), row);
  return out;
}

// Also reads the kind, since a pack relation may update a stored one only when both have the same
// kind.
StoreResult<std::unordered_map<std::string, detail::RelationRow>> detail::load_relation_rows(const Connection& db) {
  using Row = std::pair<std::string, RelationRow>;
  auto rows = KIVO_TRY(db.query_list<Row>("SELECT key, id, edited_at IS NOT NULL, kind FROM relation_types", {},
                                          [](const Statement& s) -> StoreResult<Row> {
                                            return Row{KIVO_TRY(s.get_text(0)),
                                                       RelationRow{KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_bool(2)),
                                                                   KIVO_TRY(s.get_text(3))}};
                                          }));
  std::unordered_map<std::string, RelationRow> out;
  out.reserve(rows.size());
  for (auto& [key, row] : rows) out.emplace(std::move(key), std::move(row));
  return out;
}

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

// Keys with no stored class are dropped silently, so the result can be shorter than the input.
// Order and repeats are kept; the order matters because the first parent id becomes the primary
// one.
std::vector<std::int64_t> collect_class_ids(std::span<const std::string> keys, const ClassKeyMap& classes) {
  std::vector<std::int64_t> out;
  out.reserve(keys.size());
  for (const auto& k : keys)
    if (const auto it = classes.find(k); it != classes.end()) out.push_back(it->second);
  return out;
}

struct detail::PackMerge::State {
  // Not owned: the pack passed to the constructor must stay alive, and at the same address, until
  // the last run.
  const Pack* pack = nullptr;
  bool builtin = false;
  bool skip_retired = false;
  MergePlace place;
  SeedReport rep;
  // Set by load or adopt. While it is false, run reads the store itself; afterwards the cached
  // rows serve all further runs of this merge.
  bool loaded = false;
  std::set<std::pair<std::string, std::string>> retired;
  std::unordered_map<std::string, detail::ClassRow> class_rows;
  std::unordered_map<std::string, detail::RelationRow> relation_rows;
  // Key to id for every class known so far, stored or just inserted. It has to gain an entry with
  // each insert into class_rows, or links to the new class would be dropped.
  ClassKeyMap class_map;
  std::unordered_map<std::string, RelationEntry> relation_map;
  ParentIndex parent_index;

  // False for every key unless the merge was asked to skip retired ones. The kind is part of the
  // lookup, so a retired class key does not hide a relation type with the same key.
  bool is_retired(std::string_view kind, const std::string& key) const {
    return skip_retired && retired.contains({std::string(kind), key});
  }
};

namespace {

// The statements of one run, prepared once per run (a run is one hold of the store lock).
struct MergeStatements {
  Reused insert_class;
  Reused update_class;
  Reused insert_relation;
  Reused update_relation;
  ParentStatements parents;
  static StoreResult<MergeStatements> make(const Connection& db) {
    auto insert_class = KIVO_TRY(Reused::make(
        db,
        "INSERT INTO entity_types (key, label, description, color_index, shape, builtin, pinned) VALUES (?1, ?2, "
        "?3, ?4, ?5, ?6, ?7)"));
    // A null description, colour or shape keeps the stored value through COALESCE. Taking the max
    // of builtin lets a merge turn the flag on but not off.
    auto update_class = KIVO_TRY(Reused::make(
        db,
        "UPDATE entity_types SET label = ?2, description = COALESCE(?3, description), pinned = ?4, color_index = "
        "COALESCE(?5, color_index), shape = COALESCE(?6, shape), builtin = max(builtin, ?7) WHERE id = ?1"));
    auto insert_relation = KIVO_TRY(Reused::make(
        db,
        "INSERT INTO relation_types (key, label, description, kind, temporal, functional, inverse_functional, "
        "is_transitive, is_symmetric, is_asymmetric, is_irreflexive, datatype, unit, builtin) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"));
    // Datatype and unit have no COALESCE, so a null clears them. The kind is not written at all,
    // as the caller updates only rows whose kind already matches.
    auto update_relation = KIVO_TRY(Reused::make(
        db,
        "UPDATE relation_types SET label = ?2, description = COALESCE(?3, description), temporal = ?4, functional = "
        "?5, inverse_functional = ?6, is_transitive = ?7, is_symmetric = ?8, is_asymmetric = ?9, is_irreflexive = "
        "?10, datatype = ?11, unit = ?12, builtin = max(builtin, ?13) WHERE id = ?1"));
    auto parents = KIVO_TRY(ParentStatements::make(db));
    return MergeStatements{std::move(insert_class), std::move(update_class), std::move(insert_relation),
                           std::move(update_relation), std::move(parents)};
  }
};

using MergeState = detail::PackMerge::State;

// Inserts a class whose key is unknown and updates one that is stored and unedited. An edited
// class falls through both branches: its row stays as it is and no counter moves, though it still
// takes part in the link pass.
StoreResult<void> merge_class_row(const Connection& db, MergeState& s, MergeStatements& sql, const PackClass& c) {
  const auto state = s.class_rows.find(c.key);
  std::optional<std::int64_t> color;
  if (c.color) color = *c.color;
  const std::string label(trim_unicode_space(c.label));
  const std::string description(trim_unicode_space(c.description));
  if (state == s.class_rows.end()) {
    // A new row needs concrete values, so a missing colour is derived from the key and a missing
    // shape becomes "square". On update the same gaps are passed as null and keep what is stored.
    const std::int64_t stored_color = color ? *color : class_color_from_key(c.key);
    const std::string shape = c.shape.value_or("square");
    KIVO_TRY(sql.insert_class.execute({c.key, label, description, stored_color, shape, s.builtin, c.pinned}));
    // Must be read right after the insert, before another insert on this connection replaces it.
    const auto id = db.last_insert_rowid();
    s.class_rows.emplace(c.key, detail::ClassRow{id, false});
    s.class_map.emplace(c.key, id);
    ++s.rep.classes_added;
  } else if (!state->second.edited) {
    // A description the pack leaves out keeps the stored one.
    const Param kept_or_new = c.description_left_out ? Param() : Param(description);
    KIVO_TRY(sql.update_class.execute({state->second.id, label, kept_or_new, c.pinned, color, c.shape, s.builtin}));
    ++s.rep.classes_updated;
  }
  return {};
}

// A stored relation is updated only if it is unedited and of the same kind as the pack's. With a
// different kind the row is left alone, and merge_relation_links skips its links as well.
StoreResult<void> merge_relation_row(const Connection& db, MergeState& s, MergeStatements& sql, const PackRelation& r) {
  const auto state = s.relation_rows.find(r.key);
  const bool attribute = r.kind == "attribute";
  // Only attributes carry a datatype and a unit; for other kinds both are bound as null, which
  // also clears old values on update.
  const Param datatype = attribute ? Param(r.datatype) : Param();
  const Param unit = attribute ? Param(r.unit) : Param();
  const std::string label(trim_unicode_space(r.label));
  const std::string description(trim_unicode_space(r.description));
  if (state == s.relation_rows.end()) {
    const std::array<Param, 14> params{
        r.key,        label,       description,  r.kind,        r.temporal, r.functional, r.inverse_functional,
        r.transitive, r.symmetric, r.asymmetric, r.irreflexive, datatype,   unit,         s.builtin};
    KIVO_TRY(sql.insert_relation.execute(std::span<const Param>(params)));
    const auto id = db.last_insert_rowid();
    // The new row enters both maps as unedited, so the link pass can replace its sides, and other
    // relations can name it as inverse or parent property.
    s.relation_rows.emplace(r.key, detail::RelationRow{id, false, r.kind});
    s.relation_map.emplace(r.key, RelationEntry{id, r.kind});
    ++s.rep.relations_added;
  } else if (!state->second.edited && state->second.kind == r.kind) {
    const Param kept_or_new = r.description_left_out ? Param() : Param(description);
    const std::array<Param, 13> params{
        state->second.id, label,       kept_or_new,  r.temporal,    r.functional, r.inverse_functional,
        r.transitive,     r.symmetric, r.asymmetric, r.irreflexive, datatype,     unit,
        s.builtin};
    KIVO_TRY(sql.update_relation.execute(std::span<const Param>(params)));
    ++s.rep.relations_updated;
  }
  return {};
}

// Adds the parents and the disjoint pairs of one class. Disjoint pairs are only ever added here,
// for edited and unedited classes alike; a pair the pack no longer names stays.
StoreResult<void> merge_class_links(MergeState& s, MergeStatements& sql, const PackClass& c) {
  const auto row = s.class_rows.find(c.key);
  // The class may be absent when a merge starts from a later place and the row is no longer
  // stored; there is then nothing to link.
  if (row == s.class_rows.end()) return {};
  const auto class_id = row->second.id;
  KIVO_TRY(merge_class_parents(s.parent_index, sql.parents, class_id, row->second.edited,
                               collect_class_ids(c.parents, s.class_map), s.rep));
  for (const auto& other_key : c.disjoint) {
    const auto o = s.class_map.find(other_key);
    // Skips keys that have no stored class, and a class listed as disjoint with itself.
    if (o == s.class_map.end() || o->second == class_id) continue;
    // Only the first insert is counted, so one pair adds 1 although it takes two rows. If the
    // other class lists the pair too, its row already exists as the mirror and adds 0.
    const auto n = KIVO_TRY(sql.parents.disjoint.execute({class_id, o->second}));
    KIVO_TRY(sql.parents.disjoint_mirror.execute({class_id, o->second}));
    s.rep.links_added += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Writes domains and ranges first, then the inverse and the parent property. Nothing is linked
// when the stored relation has another kind than the pack's, since the links were meant for a
// different sort of relation.
StoreResult<void> merge_relation_links(const Connection& db, MergeState& s, const PackRelation& r) {
  const auto it = s.relation_map.find(r.key);
  if (it == s.relation_map.end() || it->second.kind != r.kind) return {};
  const auto state = s.relation_rows.find(r.key);
  if (state == s.relation_rows.end()) return {};
  const auto rel_id = state->second.id;
  const bool edited = state->second.edited;
  const bool attribute = r.kind == "attribute";
  KIVO_TRY(
      merge_relation_side(db, RelationSide::domains, rel_id, edited, collect_class_ids(r.domains, s.class_map), s.rep));
  // An attribute has no class ranges, so it is given an empty list, which removes stored ranges
  // from an unedited row.
  KIVO_TRY(merge_relation_side(db, RelationSide::ranges, rel_id, edited,
                               attribute ? std::vector<std::int64_t>{} : collect_class_ids(r.ranges, s.class_map),
                               s.rep));
  if (attribute) return {};

  using Links = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
  // Read from the table at this moment because the maps do not hold these two columns.
  const auto current =
      KIVO_TRY(db.query_row<Links>("SELECT inverse_of, sub_property_of FROM relation_types WHERE id = ?1", {rel_id},
                                   [](const Statement& st) -> StoreResult<Links> {
                                     return Links{KIVO_TRY(st.get_opt_int(0)), KIVO_TRY(st.get_opt_int(1))};
                                   }));
  // A key that names no known relation resolves to nothing, and the link is left as it stands.
  auto resolve = [&](const std::optional<std::string>& key) -> std::optional<std::int64_t> {
    if (!key) return std::nullopt;
    const auto found = s.relation_map.find(*key);
    if (found == s.relation_map.end()) return std::nullopt;
    return found->second.id;
  };
  if (const auto inverse = resolve(r.inverse_of)) {
    // An edited relation keeps an inverse it already has and takes the pack's only when it has
    // none.
    if (!(edited && current.first)) {
      if (KIVO_TRY(set_relation_inverse(db, rel_id, *inverse))) ++s.rep.links_added;
    }
  }
  // A relation is not made its own parent property. An edited one keeps the value it has, and a
  // value equal to the stored one is neither written nor counted.
  if (const auto super = resolve(r.sub_property_of); super && *super != rel_id) {
    if (!(edited && current.second) && current.second != super) {
      KIVO_TRY(db.execute("UPDATE relation_types SET sub_property_of = ?2 WHERE id = ?1", {rel_id, *super}));
      ++s.rep.links_added;
    }
  }
  return {};
}

}  // namespace

// Passing a saved place and the report so far continues an earlier merge: the walk starts at that
// record and the counters add to the old totals.
detail::PackMerge::PackMerge(const Pack& pack, bool builtin, bool skip_retired, MergePlace from, SeedReport so_far)
    : s_(std::make_unique<State>()) {
  s_->pack = &pack;
  s_->builtin = builtin;
  s_->skip_retired = skip_retired;
  s_->place = from;
  s_->rep = so_far;
}
// Defined here, after State is complete, because destroying or moving the unique_ptr needs the
// full type.
detail::PackMerge::~PackMerge() = default;
detail::PackMerge::PackMerge(PackMerge&&) noexcept = default;
detail::PackMerge& detail::PackMerge::operator=(PackMerge&&) noexcept = default;
const detail::MergePlace& detail::PackMerge::place() const { return s_->place; }
const SeedReport& detail::PackMerge::report() const { return s_->rep; }

// Rebuilds all cached state from the database without touching the place or the report, so it can
// be called again in the middle of a merge to pick up changes made by others.
StoreResult<void> detail::PackMerge::load(const Connection& db) {
  auto& s = *s_;
  // Built-in keys the user deleted stay deleted when seeding.
  s.retired.clear();
  if (s.skip_retired) {
    using Row = std::pair<std::string, std::string>;
    const auto rows = KIVO_TRY(db.query_list<Row>("SELECT kind, key FROM ontology_retired_keys", {},
                                                  [](const Statement& st) -> StoreResult<Row> {
                                                    return Row{KIVO_TRY(st.get_text(0)), KIVO_TRY(st.get_text(1))};
                                                  }));
    s.retired.insert(rows.begin(), rows.end());
  }
  // Every stored class and relation type is read once; the rows the merge inserts join the maps, so
  // links may name anything stored.
  s.class_rows = KIVO_TRY(detail::load_class_rows(db));
  s.relation_rows = KIVO_TRY(detail::load_relation_rows(db));
  s.class_map.clear();
  s.class_map.reserve(s.class_rows.size());
  for (const auto& [key, row] : s.class_rows) s.class_map.emplace(key, row.id);
  s.relation_map.clear();
  for (const auto& [key, row] : s.relation_rows) s.relation_map.emplace(key, RelationEntry{row.id, row.kind});
  s.parent_index = KIVO_TRY(ParentIndex::load(db));
  s.loaded = true;
  return {};
}

// Fills the same state as load, but from rows the caller has already read. It leaves the retired
// set empty, so after it no key counts as retired, even with skip_retired set.
void detail::PackMerge::adopt(StoredOntology stored) {
  auto& s = *s_;
  s.retired.clear();
  s.class_rows = std::move(stored.classes);
  s.relation_rows = std::move(stored.relations);
  s.class_map.clear();
  s.class_map.reserve(s.class_rows.size());
  for (const auto& [key, row] : s.class_rows) s.class_map.emplace(key, row.id);
  s.relation_map.clear();
  for (const auto& [key, row] : s.relation_rows) s.relation_map.emplace(key, RelationEntry{row.id, row.kind});
  s.parent_index = ParentIndex::of(stored.parent_links);
  s.loaded = true;
}

// Processes records from the saved place until the merge is done or `stop` says so, and returns
// whether it is done. `stop` is asked after a record, so a call with work left handles at least
// one and repeated calls make progress.
StoreResult<bool> detail::PackMerge::run(const Connection& db, const std::function<bool()>& stop) {
  auto& s = *s_;
  if (!s.loaded) KIVO_TRY(load(db));
  if (s.place.step >= kMergeDone) return true;
  auto sql = KIVO_TRY(MergeStatements::make(db));
  const auto& classes = s.pack->classes;
  const auto& relations = s.pack->relations;
  // Even steps walk the classes and odd ones the relations, matching the switch below.
  auto size_of = [&](std::int64_t step) {
    return static_cast<std::int64_t>(step % 2 == 0 ? classes.size() : relations.size());
  };
  while (s.place.step < kMergeDone) {
    // A finished or empty list leads to the start of the next step without asking `stop`, as no
    // record was handled.
    if (s.place.position >= size_of(s.place.step)) {
      s.place = MergePlace{s.place.step + 1, 0};
      continue;
    }
    const auto at = static_cast<std::size_t>(s.place.position);
    switch (s.place.step) {
      case 0:
        if (s.is_retired("entity_type", classes[at].key))
          ++s.rep.skipped_retired;
        else
          KIVO_TRY(merge_class_row(db, s, sql, classes[at]));
        break;
      case 1:
        if (s.is_retired("relation_type", relations[at].key))
          ++s.rep.skipped_retired;
        else
          KIVO_TRY(merge_relation_row(db, s, sql, relations[at]));
        break;
      case 2:
        if (!s.is_retired("entity_type", classes[at].key)) KIVO_TRY(merge_class_links(s, sql, classes[at]));
        break;
      default:
        if (!s.is_retired("relation_type", relations[at].key)) KIVO_TRY(merge_relation_links(db, s, relations[at]));
        break;
    }
    // Advanced only once the record is merged. An error returns earlier, so the place still names
    // the record that failed.
    ++s.place.position;
    if (stop()) break;
  }
  // A step whose last record this run wrote is over: the place moves past it, so a walk that stopped
  // after the very last record reads as done.
  while (s.place.step < kMergeDone && s.place.position >= size_of(s.place.step))
    s.place = MergePlace{s.place.step + 1, 0};
  return s.place.step >= kMergeDone;
}

// The stop function always says no, so run goes through to the end and its result needs no check
// beyond errors. No transaction is opened here; seed_ontology_pack supplies one around this call.
StoreResult<SeedReport> merge_ontology_pack(const Connection& db, const Pack& pack, bool builtin, bool skip_retired) {
  detail::PackMerge merge(pack, builtin, skip_retired);
  KIVO_TRY(merge.run(db, [] { return false; }));
  return merge.report();
}

// Validates the pack before anything is read or written, then merges it if it is newer than the
// last one seeded.
StoreResult<SeedReport> seed_ontology_pack(const Connection& db, const Pack& pack) {
  if (const auto problem = kivo::graph::validate_ontology_pack(pack)) return std::unexpected(bad_pack(*problem));
  const auto settings = KIVO_TRY(read_graph_settings(db));
  // With stored version 3, a pack of version 3 or lower returns an empty report and writes
  // nothing; version 4 is merged.
  if (settings.pack_version >= static_cast<std::int64_t>(pack.version)) return SeedReport{};
  const auto report = KIVO_TRY(detail::in_transaction(db, [&]() -> StoreResult<SeedReport> {
    // The version stamp and the audit entry share the transaction with the merge, so a failed seed
    // does not leave the version raised and the next call tries again.
    const auto rep = KIVO_TRY(merge_ontology_pack(db, pack, true, true));
    KIVO_TRY(db.execute("UPDATE graph_settings SET pack_version = ?1, seeded_at = datetime('now') WHERE id = 1",
                        {static_cast<std::int64_t>(pack.version)}));
    KIVO_TRY(log_graph_audit(db, std::nullopt, "ontology.seeded", "ontology", std::nullopt,
                             nlohmann::json{{"version", pack.version}, {"report", serialize_seed_report(rep)}}));
    // Updates count even if they wrote the same values, so the version stays put only when no row
    // was added or updated and no link was added.
    if (counted_changes(rep) > 0) KIVO_TRY(bump_ontology_version(db));
    return rep;
  }));
  // Logged after the transaction has returned without error, so a failed seed leaves no such
  // message.
  log::info("ontology seeded", {{"version", pack.version}, {"report", seed_report_debug(report)}}, kTarget);
  return report;
}

StoreResult<SeedReport> seed_builtin_ontology(const Connection& db) {
  auto loaded = kivo::graph::load_ontology_pack(kivo::graph::builtin_pack_text());
  if (const auto* problem = std::get_if<kivo::graph::PackProblem>(&loaded)) return std::unexpected(bad_pack(*problem));
  return seed_ontology_pack(db, std::get<Pack>(loaded));
}

// Setting the version to 0 gets a pack of version 1 or higher past the gate, and emptying the
// retired keys lets deleted built-in types be inserted again. Both must happen before seeding.
// Types marked as edited still keep their own values.
StoreResult<SeedReport> restore_builtin_ontology(const Connection& db) {
  KIVO_TRY(db.execute("UPDATE graph_settings SET pack_version = 0 WHERE id = 1"));
  KIVO_TRY(db.execute("DELETE FROM ontology_retired_keys"));
  return seed_builtin_ontology(db);
}

}  // namespace kivo::store::graph
