/*
 * Creates entities, changes their name or class by hand, and stores the type words proposed for
 * them. A manual change is checked first, then written in one transaction with its audit rows and,
 * for a new class, a batch entry that records the old and new class. Names shared by several
 * entities need disambiguators, so these are refreshed after each such write. The changed entity
 * is read back once the transaction is done.
 */
#include "kivo/store/graph/entities.hpp"

#include <nlohmann/json.hpp>

#include "kivo/core/utf8.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/views.hpp"

#include "graph/tx.hpp"

namespace kivo::store::graph {

namespace {

// Counted in characters, not bytes: a name of 100 is accepted and one of 101 refused.
constexpr std::size_t kMaxEntityName = 100;

// Counts the bytes that do not continue a UTF-8 sequence, which have the top bits 10. "é" is C3
// A9: C3 counts and A9 does not, so the result is 1.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++n;
  return n;
}

// Folds A to Z alone, so "É" and "é" count as different.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace

// The name is trimmed but not checked for being empty or too long, and disambiguators are not
// refreshed; both are left to the caller. A null specific type stays null through substr.
StoreResult<std::int64_t> insert_entity(const Connection& db, std::optional<std::int64_t> type_id,
                                        std::string_view name, std::optional<std::string_view> specific_type) {
  KIVO_TRY(
      db.execute("INSERT INTO entities (type_id, canonical_name, specific_type) VALUES (?1, ?2, substr(?3, 1, 60))",
                 {type_id, kivo::trim_unicode_space(name), specific_type}));
  return db.last_insert_rowid();
}

StoreResult<GraphNode> rename_or_retype_entity(const Connection& db, std::int64_t entity_id,
                                               std::optional<std::int64_t> type_id,
                                               std::optional<std::string_view> name) {
  // A missing argument means leave that field as it is, so a class can be replaced here but not
  // removed.
  std::optional<std::string> new_name;
  if (name) {
    new_name = std::string(kivo::trim_unicode_space(*name));
    if (new_name->empty()) return std::unexpected(StoreError::invalid("Name cannot be empty", "entity_name_required"));
    if (scalar_count(*new_name) > kMaxEntityName)
      return std::unexpected(StoreError::invalid("Name is too long (max 100)", "entity_name_too_long"));
  }
  if (type_id && !KIVO_TRY(id_row_exists(db, "SELECT id FROM entity_types WHERE id = ?1", *type_id)))
    return std::unexpected(StoreError::invalid("No such class", "unknown_entity_type"));

  KIVO_TRY(detail::in_transaction(db, [&]() -> StoreResult<void> {
    struct Current {
      std::optional<std::int64_t> type_id;
      std::string name;
    };
    // An entity merged into another counts as not found, so changes cannot land on a row that no
    // longer stands for itself.
    const auto current = KIVO_TRY(
        db.query_optional<Current>("SELECT type_id, canonical_name FROM entities WHERE id = ?1 AND merged_into IS NULL",
                                   {entity_id}, [](const Statement& s) -> StoreResult<Current> {
                                     return Current{KIVO_TRY(s.get_opt_int(0)), KIVO_TRY(s.get_text(1))};
                                   }));
    if (!current) return std::unexpected(StoreError::not_found("entity"));
    std::string name_now = current->name;
    if (new_name && *new_name != current->name) {
      KIVO_TRY(db.execute("UPDATE entities SET canonical_name = ?2, updated_at = datetime('now') WHERE id = ?1",
                          {entity_id, *new_name}));
      KIVO_TRY(log_graph_audit(db, "you", "entity.renamed", "entity", entity_id,
                               {{"from", current->name}, {"to", *new_name}}));
      // Must follow the update, as the refresh has to see who bears each name now. A change of
      // case alone, such as "berlin" to "Berlin", refreshes just the new name; otherwise the old
      // name is refreshed too, having lost a bearer.
      if (!ascii_iequal(current->name, *new_name)) KIVO_TRY(refresh_disambiguators(db, current->name));
      KIVO_TRY(refresh_disambiguators(db, *new_name));
      name_now = *new_name;
    }
    if (type_id && current->type_id != type_id) {
      // A person's choice settles the class, so the open proposal is cleared along with marking
      // the source as human.
      KIVO_TRY(
          db.execute("UPDATE entities SET type_id = ?2, type_source = 'human', proposed_type = NULL, updated_at = "
                     "datetime('now') WHERE id = ?1",
                     {entity_id, *type_id}));
      const auto batch = KIVO_TRY(create_graph_batch(db, "retype", "you"));
      KIVO_TRY(db.execute(
          "INSERT INTO entity_retypes (batch_id, entity_id, from_type_id, to_type_id, actor) VALUES (?1, ?2, ?3, ?4, "
          "?5)",
          {batch, entity_id, current->type_id, *type_id, "you"}));
      nlohmann::json detail = {{"batch", batch}, {"from_type_id", nullptr}, {"to_type_id", *type_id}};
      if (current->type_id) detail["from_type_id"] = *current->type_id;
      KIVO_TRY(log_graph_audit(db, "you", "entity.retyped", "entity", entity_id, detail));
      // Uses the name as it stands after a rename in this same call; the old one would refresh the
      // wrong group.
      KIVO_TRY(refresh_disambiguators(db, name_now));
    }
    return {};
  }));
  auto node = KIVO_TRY(get_graph_node(db, entity_id));
  if (!node) return std::unexpected(StoreError::not_found("entity"));
  return std::move(*node);
}

StoreResult<std::optional<EntityTypeHints>> get_entity_type_hints(const Connection& db, std::int64_t entity_id) {
  return db.query_optional<EntityTypeHints>(
      "SELECT proposed_type, specific_type FROM entities WHERE id = ?1", {entity_id},
      [](const Statement& s) -> StoreResult<EntityTypeHints> {
        return EntityTypeHints{KIVO_TRY(s.get_opt_text(0)), KIVO_TRY(s.get_opt_text(1))};
      });
}

StoreResult<std::optional<std::string>> entity_name_by_id(const Connection& db, std::int64_t entity_id) {
  // Merged entities are answered too, since merged_into is not tested.
  return db.query_optional<std::string>("SELECT canonical_name FROM entities WHERE id = ?1", {entity_id},
                                        [](const Statement& s) { return s.get_text(0); });
}

StoreResult<void> set_proposed_type(const Connection& db, std::int64_t entity_id, std::string_view word) {
  // The first proposal stays: a later word changes nothing once one is stored. An unknown entity
  // is no error.
  KIVO_TRY(db.execute("UPDATE entities SET proposed_type = substr(?2, 1, 60) WHERE id = ?1 AND proposed_type IS NULL",
                      {entity_id, word}));
  return {};
}

StoreResult<void> set_specific_type(const Connection& db, std::int64_t entity_id, std::string_view word) {
  // Here the latest word wins, unlike the proposed type above.
  KIVO_TRY(db.execute("UPDATE entities SET specific_type = substr(?2, 1, 60) WHERE id = ?1", {entity_id, word}));
  return {};
}

}  // namespace kivo::store::graph
