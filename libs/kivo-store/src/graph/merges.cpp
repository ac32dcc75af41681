/*
 * Folds one entity into another in a transaction, and can take such a merge back. The merge saves
 * the target's old profile, type and aliases in entity_merges, then repoints the source's facts
 * and notes the ids it touched, by role, in entity_merge_facts. The undo finds its facts through
 * those recorded roles, not by guessing from what the target holds now, so a new step that changes
 * facts needs a recorded role and a matching undo step. The source row itself stays in the table,
 * marked by merged_into, while name hints and the audit log are updated along with the facts.
 */
#include "kivo/store/graph/merges.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kivo/graph/vectors.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/rows.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/signature.hpp"

#include "graph/tx.hpp"

namespace kivo::store::graph {

namespace {

// An entity as it stood before the merge wrote anything. The profile stays in its stored encoding,
// so the ledger row gets the same bytes back without a decode and encode in between.
struct MergeEntityState {
  std::optional<std::int64_t> type_id;
  std::string canonical_name;
  std::vector<std::string> aliases;
  std::optional<std::vector<std::uint8_t>> profile;
  std::int64_t profile_n = 0;
  std::optional<std::int64_t> merged_into;
};

// An id with no row becomes a not_found error here, so callers never handle a missing entity
// themselves. An entity already merged away is still returned; the caller has to look at
// merged_into.
StoreResult<MergeEntityState> load_merge_entity(const Connection& db, std::int64_t id) {
  auto row = KIVO_TRY(db.query_optional<MergeEntityState>(
      "SELECT type_id, canonical_name, aliases, profile_embedding, profile_n, merged_into FROM entities WHERE id = ?1",
      {id}, [](const Statement& s) -> StoreResult<MergeEntityState> {
        MergeEntityState e;
        e.type_id = KIVO_TRY(s.get_opt_int(0));
        e.canonical_name = KIVO_TRY(s.get_text(1));
        e.aliases = parse_text_list(KIVO_TRY(s.get_opt_text(2)));
        e.profile = KIVO_TRY(s.get_opt_blob(3));
        e.profile_n = KIVO_TRY(s.get_int(4));
        e.merged_into = KIVO_TRY(s.get_opt_int(5));
        return e;
      }));
  if (!row) return std::unexpected(StoreError::not_found("entity"));
  return std::move(*row);
}

// Also run with UPDATE ... RETURNING, so that changing rows and learning which ones changed is a
// single statement.
StoreResult<std::vector<std::int64_t>> query_id_list(const Connection& db, std::string_view sql, Params params) {
  return db.query_list<std::int64_t>(sql, params, [](const Statement& s) { return s.get_int(0); });
}

// The role strings are a contract with revert_entity_merge, which looks them up by exact text. One
// fact can be listed under several roles, for example moved_subject and invalidated.
StoreResult<void> record_merge_facts(const Connection& db, std::int64_t merge_id, std::span<const std::int64_t> ids,
                                     std::string_view role) {
  for (const auto id : ids)
    KIVO_TRY(db.execute("INSERT OR IGNORE INTO entity_merge_facts (merge_id, fact_id, role) VALUES (?1, ?2, ?3)",
                        {merge_id, id, role}));
  return {};
}

// Folds A-Z only and compares other bytes exactly, as SQLite's built-in lower() does. That keeps
// it in step with the name lookup in refresh_disambiguators.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Keeps the target's aliases in their order, then appends the source's name and its aliases unless
// they match the target's name or a name already in the list. Target "Mercury" with ["Hg"] and
// source "Quicksilver" with ["HG", "mercury"] give ["Hg", "Quicksilver"].
std::vector<std::string> merge_alias_lists(const MergeEntityState& target, const MergeEntityState& source) {
  auto out = target.aliases;
  auto add = [&](const std::string& name) {
    if (ascii_iequal(name, target.canonical_name)) return;
    for (const auto& have : out)
      if (ascii_iequal(name, have)) return;
    out.push_back(name);
  };
  add(source.canonical_name);
  for (const auto& a : source.aliases) add(a);
  return out;
}

struct Profile {
  std::optional<std::vector<std::uint8_t>> blob;
  std::int64_t n = 0;
};

// Averages the two profiles, each weighted by its profile_n. With n 3 and 1, components 0.2 and
// 0.6 become (0.2 * 3 + 0.6 * 1) / 4 = 0.3, and the new n is 4.
Profile merge_profiles(const MergeEntityState& target, const MergeEntityState& source) {
  auto usable = [](const MergeEntityState& e) -> std::optional<std::vector<float>> {
    if (!e.profile) return std::nullopt;
    return kivo::graph::decode_embedding_blob(*e.profile);
  };
  const auto t = usable(target);
  const auto s = usable(source);
  if (t && s && t->size() == s->size()) {
    // A count below 2 weighs as 1, so a profile stored with n 0 still contributes and the divisor
    // cannot be zero. The stored n adds the raw counts, not these weights: 0 and 1 are averaged
    // evenly but give n 1.
    const float wt = static_cast<float>(target.profile_n >= 2 ? target.profile_n : 1);
    const float ws = static_cast<float>(source.profile_n >= 2 ? source.profile_n : 1);
    std::vector<float> mean(t->size());
    for (std::size_t i = 0; i < mean.size(); ++i) mean[i] = ((*t)[i] * wt + (*s)[i] * ws) / (wt + ws);
    return Profile{kivo::graph::encode_embedding_blob(mean), target.profile_n + source.profile_n};
  }
  // Vectors of different lengths also end up here: they cannot be averaged, so the target's
  // profile stays as it was and the source's count is not added.
  if (t) return Profile{target.profile, target.profile_n};
  if (s) return Profile{source.profile, source.profile_n};
  return Profile{std::nullopt, 0};
}

// The span points into b and copies nothing, which is why callers pass a profile held in a local
// that lives through the execute call.
Param blob_param(const std::optional<std::vector<std::uint8_t>>& b) {
  if (!b) return Param();
  return Param(Param::Blob{std::span<const std::uint8_t>(*b)});
}

// Moving facts can put two values of a one-value relation on the same entity, one from each side.
// This runs conflict detection again for the moved facts and returns the ids of the closed
// versions it reports, which the merge must record to be undoable.
StoreResult<std::vector<std::int64_t>> recheck_functional_after_merge(const Connection& db,
                                                                      std::span<const std::int64_t> moved) {
  std::vector<std::int64_t> corrections;
  if (moved.empty()) return corrections;
  struct Candidate {
    std::int64_t id = 0, subject = 0, predicate = 0;
    std::optional<std::int64_t> object;
    std::optional<std::string> value, valid_from, precision;
    float confidence = 0;
  };
  // Only live facts with no end date matter, and only for state relations that are functional in
  // at least one direction. They go through oldest recorded first, with the id settling ties, so
  // the outcome does not depend on the order of the ids passed in.
  const auto candidates = KIVO_TRY(db.query_list<Candidate>(
      "SELECT f.id, f.subject_id, f.predicate_id, f.object_id, f.object_value, f.valid_from, f.valid_from_precision, "
      "f.confidence FROM facts f JOIN relation_types r ON r.id = f.predicate_id WHERE f.id IN (SELECT value FROM "
      "json_each(?1)) AND f.invalidated_at IS NULL AND f.valid_to IS NULL AND f.valid_to_precision IS NULL AND "
      "r.temporal = 'state' AND (r.functional = 1 OR r.inverse_functional = 1) ORDER BY f.recorded_at, f.id",
      {ids_to_json(moved)}, [](const Statement& s) -> StoreResult<Candidate> {
        Candidate c;
        c.id = KIVO_TRY(s.get_int(0));
        c.subject = KIVO_TRY(s.get_int(1));
        c.predicate = KIVO_TRY(s.get_int(2));
        c.object = KIVO_TRY(s.get_opt_int(3));
        c.value = KIVO_TRY(s.get_opt_text(4));
        c.valid_from = KIVO_TRY(s.get_opt_text(5));
        c.precision = KIVO_TRY(s.get_opt_text(6));
        c.confidence = static_cast<float>(KIVO_TRY(s.get_double(7)));
        return c;
      }));
  for (const auto& c : candidates) {
    // The list was read before the loop began, and handling an earlier candidate may have closed
    // or invalidated this one. It is looked up again so that a fact no longer current does not
    // take part in another conflict.
    if (!KIVO_TRY(id_row_exists(db,
                                "SELECT 1 FROM facts WHERE id = ?1 AND invalidated_at IS NULL AND valid_to IS NULL AND "
                                "valid_to_precision IS NULL",
                                c.id)))
      continue;
    FactValidity v;
    v.valid_from = c.valid_from;
    // The precision is set only along with a date; a date stored without a precision is parsed
    // from an empty string.
    if (c.valid_from) v.valid_from_precision = kivo::graph::parse_date_precision(c.precision.value_or(""));
    std::optional<std::string_view> value;
    if (c.value) value = *c.value;
    const auto res =
        KIVO_TRY(detect_fact_conflicts(db, c.id, c.subject, c.predicate, c.object, value, v, c.confidence));
    corrections.insert(corrections.end(), res.closed_version_ids.begin(), res.closed_version_ids.end());
  }
  return corrections;
}

// Settles pending reviews that name the source. With source 7 and target 3, a review of 7 and 9
// becomes one of 3 and 9, and a review of 7 and 3 is closed as merged.
StoreResult<void> retarget_pair_reviews(const Connection& db, std::int64_t source, std::int64_t target,
                                        std::optional<std::string_view> actor) {
  // The two-argument min and max put a pair in a fixed order, so (7, 3) and (3, 7) count as the
  // same pair. The source-target pair is left out because redirecting it would make a review of
  // the target against itself.
  constexpr std::string_view kInvolvesSourceNotPair =
      "r.status = 'pending' AND (r.left_id = ?1 OR r.right_id = ?1) AND NOT (min(r.left_id, r.right_id) = min(?1, ?2) "
      "AND max(r.left_id, r.right_id) = max(?1, ?2))";
  // The other entity of such a review: the side that is not the source.
  KIVO_TRY(db.execute(
      std::string("DELETE FROM resolution_reviews WHERE id IN (SELECT r.id FROM resolution_reviews r WHERE ")
          .append(kInvolvesSourceNotPair)
          .append(" AND EXISTS (SELECT 1 FROM resolution_reviews o WHERE o.status = 'pending' AND o.id <> r.id AND "
                  "min(o.left_id, o.right_id) = min(?2, CASE WHEN r.left_id = ?1 THEN r.right_id ELSE r.left_id END) "
                  "AND max(o.left_id, o.right_id) = max(?2, CASE WHEN r.left_id = ?1 THEN r.right_id ELSE r.left_id "
                  "END)))"),
      {source, target}));
  // Runs after the delete: if 3 and 9 already had a pending review, the one for 7 and 9 is gone by
  // now and is not turned into a second review of the same pair.
  KIVO_TRY(db.execute(
      std::string("UPDATE resolution_reviews AS r SET left_id = CASE WHEN r.left_id = ?1 THEN ?2 ELSE r.left_id END, "
                  "right_id = CASE WHEN r.right_id = ?1 THEN ?2 ELSE r.right_id END, reason = coalesce(r.reason, '') "
                  "|| '|redirected' WHERE ")
          .append(kInvolvesSourceNotPair),
      {source, target}));
  // The question this pair's review asked has been answered by the merge, so it is closed in the
  // name of whoever merged.
  KIVO_TRY(db.execute(
      "UPDATE resolution_reviews AS r SET status = 'merged', decided_at = datetime('now'), decided_by = ?3 WHERE "
      "r.status = 'pending' AND min(r.left_id, r.right_id) = min(?1, ?2) AND max(r.left_id, r.right_id) = max(?1, "
      "?2)",
      {source, target, actor}));
  return {};
}

StoreResult<std::vector<std::int64_t>> merge_fact_ids_by_role(const Connection& db, std::int64_t merge_id,
                                                              std::string_view role) {
  return query_id_list(db, "SELECT fact_id FROM entity_merge_facts WHERE merge_id = ?1 AND role = ?2 ORDER BY fact_id",
                       {merge_id, role});
}

}  // namespace

std::string aliases_to_json(std::span<const std::string> names) {
  try {
    return nlohmann::json(std::vector<std::string>(names.begin(), names.end())).dump();
  } catch (const nlohmann::json::exception&) {
    // dump() throws on text that is not valid UTF-8; the whole list is then written as an empty
    // array rather than letting the exception out through code that reports errors as StoreResult.
    return "[]";
  }
}

// Recomputes the hint that tells apart unmerged entities sharing a name, ignoring ASCII case.
// Merged entities are filtered out, so merged_into must be up to date before the call.
StoreResult<void> refresh_disambiguators(const Connection& db, std::string_view name) {
  const auto ids = KIVO_TRY(query_id_list(
      db, "SELECT id FROM entities WHERE merged_into IS NULL AND lower(canonical_name) = lower(?1) ORDER BY id",
      {name}));
  if (ids.empty()) return {};
  // A name held by one entity needs no hint. The IS NOT NULL test spares a write when there is
  // none to clear.
  if (ids.size() == 1) {
    KIVO_TRY(
        db.execute("UPDATE entities SET disambiguator = NULL WHERE id = ?1 AND disambiguator IS NOT NULL", {ids[0]}));
    return {};
  }
  const RowReader<std::string> text = [](const Statement& s) { return s.get_text(0); };
  // The hint is the name of a related entity: a works_at fact wins over the other relations
  // whatever its confidence, then higher confidence, then the later record. Facts holding a plain
  // value have no object to join and are passed over. Without such a fact the label of the
  // entity's type is used.
  for (const auto id : ids) {
    auto found = KIVO_TRY(db.query_optional<std::string>(
        "SELECT o.canonical_name FROM facts f JOIN relation_types r ON r.id = f.predicate_id JOIN entities o ON o.id = "
        "f.object_id WHERE f.subject_id = ?1 AND f.invalidated_at IS NULL AND r.key IN ('works_at', 'part_of', "
        "'located_in', 'leads', 'member_of') ORDER BY (r.key = 'works_at') DESC, f.confidence DESC, f.recorded_at "
        "DESC, f.id DESC LIMIT 1",
        {id}, text));
    if (!found)
      found = KIVO_TRY(db.query_optional<std::string>(
          "SELECT t.label FROM entities e JOIN entity_types t ON t.id = e.type_id WHERE e.id = ?1", {id}, text));
    KIVO_TRY(db.execute("UPDATE entities SET disambiguator = ?2 WHERE id = ?1", {id, found}));
  }
  return {};
}

// Checks the request, then does all its writes in one transaction and returns the id that
// revert_entity_merge takes. Entity 1 may be a target but not a source. Both sides must be
// unmerged, so facts are not moved onto an entity that has itself been merged away.
StoreResult<std::int64_t> merge_entities(const Connection& db, std::int64_t source_id, std::int64_t target_id,
                                         std::optional<std::string_view> merged_by, std::string_view reason) {
  if (source_id == target_id)
    return std::unexpected(StoreError::invalid("Cannot merge an entity into itself", "self_merge"));
  if (source_id == 1)
    return std::unexpected(StoreError::invalid("The owner entity cannot be merged away", "owner_entity"));
  const auto source = KIVO_TRY(load_merge_entity(db, source_id));
  const auto target = KIVO_TRY(load_merge_entity(db, target_id));
  if (source.merged_into || target.merged_into)
    return std::unexpected(StoreError::invalid("Entity already merged", "already_merged"));

  return detail::in_transaction(db, [&]() -> StoreResult<std::int64_t> {
    const auto target_aliases = aliases_to_json(target.aliases);
    // Written first because the fact roles below need its id, and it must hold the target's values
    // from before the update. Nothing of the source is saved: apart from merged_into and
    // updated_at its row is not changed.
    KIVO_TRY(db.execute(
        "INSERT INTO entity_merges (source_id, target_id, target_profile_before, target_profile_n_before, "
        "target_type_before, target_aliases_before, merged_by, reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        {source_id, target_id, blob_param(target.profile), target.profile_n, target.type_id, target_aliases, merged_by,
         reason}));
    // Has to be read before another insert on this connection moves the last row id.
    const auto merge_id = db.last_insert_rowid();

    // Facts linking the two would end up linking the target to itself. They are invalidated before
    // the repointing, while their two ends can still be told apart.
    const auto between = KIVO_TRY(query_id_list(
        db,
        "UPDATE facts SET invalidated_at = datetime('now') WHERE invalidated_at IS NULL AND ((subject_id = ?1 AND "
        "object_id = ?2) OR (subject_id = ?2 AND object_id = ?1)) RETURNING id",
        {source_id, target_id}));
    // Takes invalidated facts too, so history moves along, including the facts just invalidated
    // above. The returned ids let the undo move back exactly these and leave the target's own
    // facts alone.
    const auto subjects = KIVO_TRY(query_id_list(
        db, "UPDATE facts SET subject_id = ?2 WHERE subject_id = ?1 RETURNING id", {source_id, target_id}));
    const auto objects = KIVO_TRY(
        query_id_list(db, "UPDATE facts SET object_id = ?2 WHERE object_id = ?1 RETURNING id", {source_id, target_id}));
    // Can only run once both ends are repointed, since that is what makes facts equal. The lowest
    // id survives: of equal facts 5, 8 and 9, 8 and 9 are invalidated. IS is used because = is not
    // true for two NULLs, and a fact may lack an object, a value or a start date.
    const auto duplicates = KIVO_TRY(query_id_list(
        db,
        "SELECT f.id FROM facts f WHERE f.invalidated_at IS NULL AND (f.subject_id = ?1 OR f.object_id = ?1) AND "
        "EXISTS (SELECT 1 FROM facts g WHERE g.invalidated_at IS NULL AND g.id < f.id AND g.subject_id = f.subject_id "
        "AND g.predicate_id IS f.predicate_id AND g.object_id IS f.object_id AND g.object_value IS f.object_value AND "
        "g.valid_from IS f.valid_from) ORDER BY f.id",
        {target_id}));
    KIVO_TRY(
        db.execute("UPDATE facts SET invalidated_at = datetime('now') WHERE id IN (SELECT value FROM json_each(?1))",
                   {ids_to_json(duplicates)}));
    KIVO_TRY(record_merge_facts(db, merge_id, between, "invalidated"));
    KIVO_TRY(record_merge_facts(db, merge_id, duplicates, "invalidated"));
    KIVO_TRY(record_merge_facts(db, merge_id, subjects, "moved_subject"));
    KIVO_TRY(record_merge_facts(db, merge_id, objects, "moved_object"));
    // A fact with the source at both ends is in both lists, so the union is sorted and made
    // unique; it also gives the count in the audit entry.
    std::vector<std::int64_t> moved = subjects;
    moved.insert(moved.end(), objects.begin(), objects.end());
    std::sort(moved.begin(), moved.end());
    moved.erase(std::unique(moved.begin(), moved.end()), moved.end());

    const auto aliases = merge_alias_lists(target, source);
    const auto profile = merge_profiles(target, source);
    // The target's own type wins; the source's only fills a gap.
    const auto type = target.type_id ? target.type_id : source.type_id;
    KIVO_TRY(db.execute(
        "UPDATE entities SET aliases = ?2, profile_embedding = ?3, profile_n = ?4, type_id = ?5, updated_at = "
        "datetime('now') WHERE id = ?1",
        {target_id, aliases_to_json(aliases), blob_param(profile.blob), profile.n, type}));
    // From here on the source no longer counts among the unmerged entities, which the
    // disambiguator refresh below relies on.
    KIVO_TRY(db.execute("UPDATE entities SET merged_into = ?2, updated_at = datetime('now') WHERE id = ?1",
                        {source_id, target_id}));
    KIVO_TRY(retarget_pair_reviews(db, source_id, target_id, merged_by));

    // The follow-up checks and the audit row belong to the same change: they commit or roll back with it.
    const auto corrections = KIVO_TRY(recheck_functional_after_merge(db, moved));
    KIVO_TRY(record_merge_facts(db, merge_id, corrections, "temporal_correction"));
    // Corrections are checked as well as moved facts. Facts that break their relation's signature
    // are recorded as a violation, but do not stop the merge.
    auto checked = moved;
    checked.insert(checked.end(), corrections.begin(), corrections.end());
    const auto broken = KIVO_TRY(facts_breaking_signature(db, checked));
    if (!broken.empty()) KIVO_TRY(record_signature_violation(db, broken));
    // The source's name now has one holder fewer, and the target's hint may change with the facts
    // it gained. Names equal apart from ASCII case form one group, which the first call has
    // already covered.
    KIVO_TRY(refresh_disambiguators(db, source.canonical_name));
    if (!ascii_iequal(target.canonical_name, source.canonical_name))
      KIVO_TRY(refresh_disambiguators(db, target.canonical_name));
    KIVO_TRY(log_graph_audit(db, merged_by, "merge.apply", "entity_merge", merge_id,
                             nlohmann::json{{"source", source_id},
                                            {"target", target_id},
                                            {"moved", moved.size()},
                                            {"corrections", corrections.size()},
                                            {"reason", std::string(reason)}}));
    return merge_id;
  });
}

// Undoes a merge from its ledger row and recorded fact ids. An unknown id, a merge already
// reverted or a later merge still in force is refused before anything is written.
StoreResult<void> revert_entity_merge(const Connection& db, std::int64_t merge_id) {
  struct Ledger {
    std::int64_t source = 0, target = 0;
    std::optional<std::vector<std::uint8_t>> profile;
    std::int64_t profile_n = 0;
    std::optional<std::int64_t> type;
    std::optional<std::string> aliases;
    bool reverted = false;
  };
  const auto row = KIVO_TRY(db.query_optional<Ledger>(
      "SELECT source_id, target_id, target_profile_before, target_profile_n_before, target_type_before, "
      "target_aliases_before, reverted_at IS NOT NULL FROM entity_merges WHERE id = ?1",
      {merge_id}, [](const Statement& s) -> StoreResult<Ledger> {
        Ledger l;
        l.source = KIVO_TRY(s.get_int(0));
        l.target = KIVO_TRY(s.get_int(1));
        l.profile = KIVO_TRY(s.get_opt_blob(2));
        l.profile_n = KIVO_TRY(s.get_int(3));
        l.type = KIVO_TRY(s.get_opt_int(4));
        l.aliases = KIVO_TRY(s.get_opt_text(5));
        l.reverted = KIVO_TRY(s.get_bool(6));
        return l;
      }));
  if (!row) return std::unexpected(StoreError::not_found("merge"));
  if (row->reverted) return std::unexpected(StoreError::invalid("Merge already reverted", "already_reverted"));
  // A later merge into or out of the same target built on this one: undoing this first would restore
  // the target's old aliases, profile and type over that merge's and leave its facts on the wrong entity.
  const auto later = KIVO_TRY(db.query_int(
      "SELECT count(*) FROM entity_merges WHERE id > ?1 AND reverted_at IS NULL AND (source_id = ?2 OR target_id = "
      "?2)",
      {merge_id, row->target}));
  if (later > 0)
    return std::unexpected(
        StoreError::invalid("A later merge involves the same entity; revert that merge first", "later_merge"));

  return detail::in_transaction(db, [&]() -> StoreResult<void> {
    const auto subjects = KIVO_TRY(merge_fact_ids_by_role(db, merge_id, "moved_subject"));
    const auto objects = KIVO_TRY(merge_fact_ids_by_role(db, merge_id, "moved_object"));
    const auto invalidated = KIVO_TRY(merge_fact_ids_by_role(db, merge_id, "invalidated"));
    const auto corrections = KIVO_TRY(merge_fact_ids_by_role(db, merge_id, "temporal_correction"));
    // Goes by recorded id, not by current subject, because the target also has facts of its own
    // that must stay.
    KIVO_TRY(db.execute("UPDATE facts SET subject_id = ?1 WHERE id IN (SELECT value FROM json_each(?2))",
                        {row->source, ids_to_json(subjects)}));
    KIVO_TRY(db.execute("UPDATE facts SET object_id = ?1 WHERE id IN (SELECT value FROM json_each(?2))",
                        {row->source, ids_to_json(objects)}));
    // Only facts that were live at the merge were recorded as invalidated, so older invalidations
    // are not lifted here.
    KIVO_TRY(db.execute("UPDATE facts SET invalidated_at = NULL WHERE id IN (SELECT value FROM json_each(?1))",
                        {ids_to_json(invalidated)}));
    const auto corr = ids_to_json(corrections);
    // Brings back the versions that the corrections replaced. It must run before the corrections
    // are invalidated, because it follows supersedes only from corrections still live; the other
    // way round it would find none.
    KIVO_TRY(db.execute(
        "UPDATE facts SET invalidated_at = NULL WHERE id IN ( SELECT supersedes FROM facts WHERE id IN (SELECT value "
        "FROM json_each(?1)) AND invalidated_at IS NULL AND supersedes IS NOT NULL)",
        {corr}));
    KIVO_TRY(db.execute(
        "UPDATE facts SET invalidated_at = datetime('now') WHERE id IN (SELECT value FROM json_each(?1)) AND "
        "invalidated_at IS NULL",
        {corr}));
    // Puts the saved values back as a whole instead of subtracting the source's share, which an
    // averaged profile would not allow.
    KIVO_TRY(db.execute(
        "UPDATE entities SET aliases = ?2, profile_embedding = ?3, profile_n = ?4, type_id = ?5, updated_at = "
        "datetime('now') WHERE id = ?1",
        {row->target, row->aliases, blob_param(row->profile), row->profile_n, row->type}));
    // Must come before the refresh below, which sees unmerged entities only; the source would
    // otherwise get no hint.
    KIVO_TRY(db.execute("UPDATE entities SET merged_into = NULL, updated_at = datetime('now') WHERE id = ?1",
                        {row->source}));
    // Makes a second revert fail and stops this merge from blocking the revert of an earlier one
    // on the same entity.
    KIVO_TRY(db.execute("UPDATE entity_merges SET reverted_at = datetime('now') WHERE id = ?1", {merge_id}));
    // Both names are refreshed because the source is a holder of its name again and the target has
    // lost facts its hint may have come from. If the names are the same, the second pass just
    // repeats the first.
    for (const auto id : {row->source, row->target}) {
      const auto name = KIVO_TRY(db.query_optional<std::string>(
          "SELECT canonical_name FROM entities WHERE id = ?1", {id}, [](const Statement& s) { return s.get_text(0); }));
      if (name) KIVO_TRY(refresh_disambiguators(db, *name));
    }
    KIVO_TRY(log_graph_audit(db, "you", "merge.revert", "entity_merge", merge_id,
                             nlohmann::json{{"source", row->source}, {"target", row->target}}));
    return {};
  });
}

}  // namespace kivo::store::graph
