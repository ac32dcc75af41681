/*
 * Decides whether a name found in text refers to an entity already in the graph or needs a new
 * row, and which pairs to put forward for human review. Control enters at resolve_entity_mention,
 * which searches for the same name first inside the mention's class and, only if that finds
 * nothing, across the other classes. Embedding similarity picks between linking, creating, and
 * creating with a review. A link made with a vector feeds it back into the stored profile, so each
 * decision shapes later ones. Review proposals are returned to the caller rather than written
 * here, and a new entity is inserted before its proposals are built because they carry its id.
 */
#include "kivo/store/graph/resolution.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "kivo/graph/names.hpp"
#include "kivo/graph/vectors.hpp"
#include "kivo/store/graph/entities.hpp"
#include "kivo/store/graph/merges.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/settings.hpp"

namespace kivo::store::graph {

namespace {

// Two thresholds make three bands for a same-class name match: 0.60 links, 0.45 creates a new
// entity and proposes a review against the best match, and 0.20 creates one without that review.
constexpr float kLinkSimilarity = 0.55F;
constexpr float kProposeSimilarity = 0.35F;
constexpr std::size_t kMaxDriftProposals = 4;
constexpr std::size_t kMaxContainsProposals = 4;
// Counted in characters on both sides: scalar_count measures the mention and SQL length() measures
// the stored names and aliases.
constexpr std::int64_t kContainsMinLength = 4;
// This limit applies in SQL, before the class checks in propose_containment_reviews, so it has to
// stay above kMaxContainsProposals to leave spare rows for those that are dropped.
constexpr std::int64_t kContainsRows = 16;

std::string unicode_lower(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  // The root locale keeps the result independent of the host's language settings; under Turkish
  // rules, for instance, "I" would lower to a dotless letter and no longer match.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Counts code points by skipping UTF-8 continuation bytes, which have the form 10xxxxxx. "né" is
// three bytes, the last one a continuation byte, so it counts as 2.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++n;
  return n;
}

std::string two_decimals(float score) { return fmt::format("{:.2f}", score); }

// An empty result means "cannot be compared" and differs from a similarity of 0. Callers rely on
// this: an entity without a profile can still be linked as a fallback, while one with a low score
// cannot.
std::optional<float> similarity(const std::optional<std::vector<float>>& profile,
                                const std::optional<std::vector<float>>& vector) {
  if (!profile || !vector) return std::nullopt;
  return kivo::graph::cosine_similarity(*profile, *vector);
}

std::optional<std::vector<float>> profile_from_blob(const std::optional<std::vector<std::uint8_t>>& blob) {
  if (!blob) return std::nullopt;
  return kivo::graph::decode_embedding_blob(*blob);
}

std::string key_or_untyped(const std::optional<std::string>& key) { return key ? *key : "(untyped)"; }

// The reason reads like "type_drift|person vs (untyped) 0.41". Without a similarity the number is
// left off and the score becomes 0, so the reason text is what tells a missing similarity from a
// real 0.
ReviewProposal drift_proposal(std::int64_t entity_id, const std::optional<std::string>& mention_key,
                              const ResolutionCandidate& c, const std::optional<std::vector<float>>& vector) {
  const auto sim = similarity(c.profile_vector, vector);
  ReviewProposal p;
  p.reason = "type_drift|" + key_or_untyped(mention_key) + " vs " + key_or_untyped(c.type_key);
  if (sim) p.reason += " " + two_decimals(*sim);
  p.left_id = entity_id;
  p.right_id = c.id;
  p.score = sim.value_or(0.0F);
  return p;
}

// Whether two classes sit in one branch of the class tree: one is an ancestor of the other, or they
// share an ancestor that is not a root.
StoreResult<bool> classes_related(const Connection& db, std::int64_t mention_type, std::int64_t other_type) {
  const std::int64_t m[] = {mention_type};
  const std::int64_t o[] = {other_type};
  const auto mention_up = KIVO_TRY(type_ancestor_ids(db, m));
  const auto other_up = KIVO_TRY(type_ancestor_ids(db, o));
  if (std::ranges::find(mention_up, other_type) != mention_up.end()) return true;
  if (std::ranges::find(other_up, mention_type) != other_up.end()) return true;
  std::vector<std::int64_t> common;
  // Reached only when neither class is an ancestor of the other, so the shared ancestors alone
  // decide.
  for (const auto id : mention_up)
    if (std::ranges::find(other_up, id) != other_up.end()) common.push_back(id);
  if (common.empty()) return false;
  // A root has no row as a child in entity_type_parents, so one row for any shared ancestor proves
  // that a non-root is shared. If 5 is a child of 1, shared ancestors {5, 1} give true, while {1}
  // alone gives false.
  return KIVO_TRY(db.query_int("SELECT EXISTS (SELECT 1 FROM entity_type_parents WHERE child_id IN (SELECT value FROM "
                               "json_each(?1)))",
                               {ids_to_json(common)})) != 0;
}

}  // namespace

// IS and IS NOT treat null as a value, so the two modes split the name matches without overlap.
// With no type_id, same_class finds untyped entities and the other mode finds typed ones; with a
// type_id, the other mode also returns untyped entities. Rows come back in id order, which the
// callers' tie-breaks depend on.
StoreResult<std::vector<ResolutionCandidate>> find_same_name_candidates(const Connection& db,
                                                                        std::optional<std::int64_t> type_id,
                                                                        std::string_view variants_json,
                                                                        std::string_view lower_name, bool same_class) {
  static constexpr std::string_view kColumns =
      "SELECT e.id, e.canonical_name, t.key, e.type_id, e.type_source, e.profile_embedding, (SELECT count(*) FROM "
      "facts f WHERE (f.subject_id = e.id OR f.object_id = e.id) AND f.invalidated_at IS NULL) FROM entities e LEFT "
      "JOIN entity_types t ON t.id = e.type_id WHERE ";
  // Entity 1 can match only when its canonical name equals the mention's lowered name, never
  // through an alias or another variant alone. Aliases that are not valid JSON are read as an
  // empty list, because json_each would otherwise fail the whole query.
  static constexpr std::string_view kRest =
      " AND e.merged_into IS NULL AND (e.id <> 1 OR lower(e.canonical_name) = ?3) AND (lower(e.canonical_name) IN "
      "(SELECT value FROM json_each(?2)) OR EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(e.aliases) THEN "
      "e.aliases ELSE '[]' END) a WHERE lower(a.value) IN (SELECT value FROM json_each(?2)))) ORDER BY e.id";
  const std::string sql =
      std::string(kColumns) + (same_class ? "e.type_id IS ?1" : "e.type_id IS NOT ?1") + std::string(kRest);
  return db.query_list<ResolutionCandidate>(sql, {type_id, variants_json, lower_name},
                                            [](const Statement& s) -> StoreResult<ResolutionCandidate> {
                                              ResolutionCandidate c;
                                              c.id = KIVO_TRY(s.get_int(0));
                                              c.canonical_name = KIVO_TRY(s.get_text(1));
                                              c.type_key = KIVO_TRY(s.get_opt_text(2));
                                              c.type_id = KIVO_TRY(s.get_opt_int(3));
                                              c.type_source = KIVO_TRY(s.get_text(4));
                                              c.profile_vector = profile_from_blob(KIVO_TRY(s.get_opt_blob(5)));
                                              c.live_fact_count = KIVO_TRY(s.get_int(6));
                                              return c;
                                            });
}

// Reads the stored profile and its sample count, folds the new vector in, and writes both back in
// one statement, so the count keeps matching the mean it weights. A missing entity is reported as
// not_found.
StoreResult<void> update_entity_profile(const Connection& db, std::int64_t entity_id, std::span<const float> vector) {
  struct Old {
    std::optional<std::vector<std::uint8_t>> blob;
    std::int64_t n = 0;
  };
  const auto old = KIVO_TRY(db.query_optional<Old>("SELECT profile_embedding, profile_n FROM entities WHERE id = ?1",
                                                   {entity_id}, [](const Statement& s) -> StoreResult<Old> {
                                                     return Old{KIVO_TRY(s.get_opt_blob(0)), KIVO_TRY(s.get_int(1))};
                                                   }));
  if (!old) return std::unexpected(StoreError::not_found("entity"));
  const auto mean = kivo::graph::update_profile_mean(profile_from_blob(old->blob), old->n, vector);
  const auto blob = kivo::graph::encode_embedding_blob(mean.vector);
  KIVO_TRY(db.execute(
      "UPDATE entities SET profile_embedding = ?2, profile_n = ?3, updated_at = datetime('now') WHERE id = ?1",
      {entity_id, Param(Param::Blob{blob}), mean.count}));
  return {};
}

StoreResult<std::int64_t> create_resolved_entity(const Connection& db, std::optional<std::int64_t> type_id,
                                                 std::string_view name,
                                                 const std::optional<std::vector<float>>& vector) {
  const auto id = KIVO_TRY(insert_entity(db, type_id, name, std::nullopt));
  if (vector) {
    const auto blob = kivo::graph::encode_embedding_blob(*vector);
    // The count starts at 1 because the profile is exactly this one vector; update_entity_profile
    // passes that count on when the next vector arrives.
    KIVO_TRY(db.execute("UPDATE entities SET profile_embedding = ?2, profile_n = 1 WHERE id = ?1",
                        {id, Param(Param::Blob{blob})}));
  }
  return id;
}

StoreResult<std::optional<std::string>> entity_type_key(const Connection& db, std::optional<std::int64_t> type_id) {
  if (!type_id) return std::optional<std::string>{};
  return db.query_optional<std::string>("SELECT key FROM entity_types WHERE id = ?1", {*type_id},
                                        [](const Statement& s) { return s.get_text(0); });
}

// Walks up from the class to its ancestors, takes the classes declared disjoint from any of them,
// then walks down to all descendants of those. If 7 is under 3, a row (3, 9) exists and 12 is
// under 9, the result for 7 is {9, 12}. Only a_id is matched on the way up, so a pair works from
// both sides only if it is stored in both directions. UNION drops repeated ids, which also ends
// the recursion if the parent links form a loop.
StoreResult<std::unordered_set<std::int64_t>> disjoint_type_ids(const Connection& db,
                                                                std::optional<std::int64_t> type_id) {
  std::unordered_set<std::int64_t> out;
  if (!type_id) return out;
  const auto ids = KIVO_TRY(db.query_list<std::int64_t>(
      "WITH RECURSIVE up(id) AS ( SELECT ?1 UNION SELECT p.parent_id FROM entity_type_parents p JOIN up ON p.child_id "
      "= up.id), hit(id) AS (SELECT d.b_id FROM entity_type_disjoint d JOIN up ON d.a_id = up.id), down(id) AS ( "
      "SELECT id FROM hit UNION SELECT p.child_id FROM entity_type_parents p JOIN down ON p.parent_id = down.id) "
      "SELECT id FROM down",
      {*type_id}, [](const Statement& s) { return s.get_int(0); }));
  out.insert(ids.begin(), ids.end());
  return out;
}

std::vector<ReviewProposal> propose_ambiguous_name_review(std::int64_t new_id, std::int64_t other_id, float score) {
  ReviewProposal p;
  p.reason = "ambiguous_name|" + two_decimals(score);
  p.left_id = new_id;
  p.right_id = other_id;
  p.score = score;
  return {p};
}

// Keeps the order of the candidates, so a caller that shortens the list drops the last ones.
std::vector<ReviewProposal> propose_type_drift_reviews(std::int64_t entity_id,
                                                       const std::optional<std::string>& mention_key,
                                                       std::span<const ResolutionCandidate> candidates,
                                                       const std::optional<std::vector<float>>& vector) {
  std::vector<ReviewProposal> out;
  out.reserve(candidates.size());
  for (const auto& c : candidates) out.push_back(drift_proposal(entity_id, mention_key, c, vector));
  return out;
}

std::vector<NewResolutionReview> propose_containment_reviews(std::span<const ContainmentCandidate> candidates,
                                                             const std::unordered_set<std::int64_t>& disjoint,
                                                             const std::optional<std::string>& mention_key,
                                                             std::int64_t new_id,
                                                             const std::optional<std::vector<float>>& vector,
                                                             std::size_t cap) {
  std::vector<NewResolutionReview> out;
  // Needed because the cap is tested after a push: with a cap of 0 the size would go straight to 1
  // and never equal it, leaving the list unbounded.
  if (cap == 0) return out;
  for (const auto& c : candidates) {
    // Untyped candidates cannot be disjoint from anything and go on to the key comparison.
    if (c.type_id && disjoint.contains(*c.type_id)) continue;
    if (kivo::graph::compare_entity_type_keys(mention_key, c.type_key) == kivo::graph::TypeAgreement::different)
      continue;
    NewResolutionReview p;
    p.reason = "contains|" + c.canonical_name;
    p.left_id = new_id;
    p.right_id = c.id;
    // The one similarity of the graph (built without fused multiply-add); 0 where it does not exist.
    p.score = similarity(c.profile, vector).value_or(0.0F);
    out.push_back(std::move(p));
    if (out.size() == cap) break;
  }
  return out;
}

// Looks for entities whose name or alias contains the mention or is contained in it: for "acme
// labs", both "acme" and "acme labs europe" qualify. Equal canonical names are left out because
// same-name matching already handled them, as are the new entity itself and entity 1. Shorter
// canonical names come first, and so get the limited places first.
StoreResult<std::vector<ReviewProposal>> propose_contains_reviews(const Connection& db,
                                                                  std::optional<std::int64_t> type_id,
                                                                  std::string_view name, std::int64_t new_id,
                                                                  const std::optional<std::vector<float>>& vector) {
  const auto lower = unicode_lower(name);
  // A very short mention would be a substring of many unrelated names, so "Ann" with 3 characters
  // yields nothing.
  if (scalar_count(lower) < static_cast<std::size_t>(kContainsMinLength)) return std::vector<ReviewProposal>{};
  const auto mention_key = KIVO_TRY(entity_type_key(db, type_id));
  const auto disjoint = KIVO_TRY(disjoint_type_ids(db, type_id));
  // Names the model wrote are compared as plain substrings (instr), so "%" or "_" inside a name is a
  // character like any other and never a pattern.
  const auto candidates = KIVO_TRY(db.query_list<ContainmentCandidate>(
      "SELECT e.id, e.canonical_name, t.key, e.type_id, e.profile_embedding FROM entities e LEFT JOIN entity_types t "
      "ON t.id = e.type_id WHERE e.merged_into IS NULL AND e.id <> ?1 AND e.id <> 1 AND lower(e.canonical_name) <> "
      "?2 AND ((length(e.canonical_name) >= ?3 AND (instr(lower(e.canonical_name), ?2) > 0 OR instr(?2, "
      "lower(e.canonical_name)) > 0)) OR EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(e.aliases) THEN "
      "e.aliases ELSE '[]' END) a WHERE length(a.value) >= ?3 AND (instr(lower(a.value), ?2) > 0 OR instr(?2, "
      "lower(a.value)) > 0))) ORDER BY length(e.canonical_name), e.id LIMIT ?4",
      {new_id, lower, kContainsMinLength, kContainsRows}, [](const Statement& s) -> StoreResult<ContainmentCandidate> {
        ContainmentCandidate c;
        c.id = KIVO_TRY(s.get_int(0));
        c.canonical_name = KIVO_TRY(s.get_text(1));
        c.type_key = KIVO_TRY(s.get_opt_text(2));
        c.type_id = KIVO_TRY(s.get_opt_int(3));
        c.profile = profile_from_blob(KIVO_TRY(s.get_opt_blob(4)));
        return c;
      }));
  return propose_containment_reviews(candidates, disjoint, mention_key, new_id, vector, kMaxContainsProposals);
}

// Returns the proposals, the entity id, and a flag that is true only when the entity was created
// by this call.
StoreResult<MentionResolution> resolve_entity_mention(const Connection& db, std::optional<std::int64_t> type_id,
                                                      std::string_view name,
                                                      const std::optional<std::vector<float>>& vector) {
  const auto normal = kivo::graph::normalize_entity_name(name);
  if (normal.empty()) return std::unexpected(StoreError::invalid("Name cannot be empty", "entity_name_required"));
  // Stays an empty list if the variants cannot be serialized, for example on invalid UTF-8. Both
  // name searches then match nothing and the mention gets a new entity.
  std::string variants = "[]";
  try {
    variants = nlohmann::json(kivo::graph::name_variants(normal)).dump();
  } catch (const nlohmann::json::exception&) {
  }
  const auto lower = unicode_lower(normal);

  // Within the mention's class.
  const auto same = KIVO_TRY(find_same_name_candidates(db, type_id, variants, lower, true));
  if (!same.empty()) {
    if (!vector) {
      // Without a vector the only evidence is use: the candidate with the most live facts wins,
      // and the strict comparison leaves ties to the lowest id. Counts of 3, 5 and 5 pick the
      // second.
      const ResolutionCandidate* pick = &same.front();
      for (const auto& c : same)
        if (c.live_fact_count > pick->live_fact_count) pick = &c;
      KIVO_TRY(db.execute("UPDATE entities SET updated_at = datetime('now') WHERE id = ?1", {pick->id}));
      return MentionResolution{{}, pick->id, false};
    }
    // Splits the candidates in two: best is the closest among those that can be compared, fallback
    // the one with the most live facts among those that cannot.
    const ResolutionCandidate* best = nullptr;
    float best_sim = 0.0F;
    const ResolutionCandidate* fallback = nullptr;
    for (const auto& c : same) {
      if (const auto sim = similarity(c.profile_vector, vector)) {
        if (!best || *sim > best_sim) {
          best = &c;
          best_sim = *sim;
        }
      } else if (!fallback || c.live_fact_count > fallback->live_fact_count) {
        fallback = &c;
      }
    }
    if (best && best_sim >= kLinkSimilarity) {
      KIVO_TRY(update_entity_profile(db, best->id, *vector));
      return MentionResolution{{}, best->id, false};
    }
    // A candidate without a comparable profile is preferred to creating a duplicate, even when
    // best scored just under the link threshold. Linking also folds this vector into its profile,
    // so later mentions can be compared with it.
    if (fallback) {
      KIVO_TRY(update_entity_profile(db, fallback->id, *vector));
      return MentionResolution{{}, fallback->id, false};
    }
    // Every same-class candidate was compared here and fell below the link threshold, so the
    // mention is taken as a different thing with the same name.
    const auto id = KIVO_TRY(create_resolved_entity(db, type_id, normal, vector));
    // Must follow the insert, since the new row is now one of the entities sharing this name.
    KIVO_TRY(refresh_disambiguators(db, normal));
    std::vector<ReviewProposal> proposals;
    if (best && best_sim >= kProposeSimilarity) proposals = propose_ambiguous_name_review(id, best->id, best_sim);
    auto contains = KIVO_TRY(propose_contains_reviews(db, type_id, normal, id, vector));
    proposals.insert(proposals.end(), contains.begin(), contains.end());
    return MentionResolution{std::move(proposals), id, true};
  }

  // Across classes.
  const auto mention_key = KIVO_TRY(entity_type_key(db, type_id));
  const auto others = KIVO_TRY(find_same_name_candidates(db, type_id, variants, lower, false));
  const auto disjoint = KIVO_TRY(disjoint_type_ids(db, type_id));
  // Compatible candidates may be linked to; related ones are never linked, only proposed for
  // review.
  std::vector<ResolutionCandidate> compatible;
  std::vector<ResolutionCandidate> related;
  for (const auto& c : others) {
    if (c.type_id && disjoint.contains(*c.type_id)) continue;
    switch (kivo::graph::compare_entity_type_keys(mention_key, c.type_key)) {
      case kivo::graph::TypeAgreement::same:
        compatible.push_back(c);
        break;
      case kivo::graph::TypeAgreement::interchangeable:
        related.push_back(c);
        break;
      case kivo::graph::TypeAgreement::different:
        // Differing keys still count as related when the class tree joins them. Both sides need a
        // class for that test, and candidates that fail it are dropped without a review.
        if (type_id && c.type_id && KIVO_TRY(classes_related(db, *type_id, *c.type_id))) related.push_back(c);
        break;
    }
  }

  if (vector && !compatible.empty()) {
    const ResolutionCandidate* best = nullptr;
    float best_sim = 0.0F;
    // Candidates are in id order, so equal scores go to the highest id, unlike the same-class
    // search above, where the first one keeps its place.
    for (const auto& c : compatible) {
      const auto sim = similarity(c.profile_vector, vector);
      if (!sim) continue;
      // The last of equal maxima wins here.
      if (!best || std::strong_order(*sim, best_sim) >= 0) {
        best = &c;
        best_sim = *sim;
      }
    }
    if (best && best_sim >= kLinkSimilarity) {
      KIVO_TRY(update_entity_profile(db, best->id, *vector));
      // The linked entity takes the mention's class only if it has none and no person set its type
      // source; a mention without a class has nothing to give. The disambiguators are refreshed
      // afterwards because the class has changed.
      if (!best->type_key && best->type_source != "human" && type_id) {
        KIVO_TRY(db.execute(
            "UPDATE entities SET type_id = ?2, type_source = 'extracted', updated_at = datetime('now') WHERE id = ?1",
            {best->id, *type_id}));
        KIVO_TRY(refresh_disambiguators(db, best->canonical_name));
      }
      auto proposals = propose_type_drift_reviews(best->id, mention_key, related, vector);
      if (proposals.size() > kMaxDriftProposals) proposals.resize(kMaxDriftProposals);
      return MentionResolution{std::move(proposals), best->id, false};
    }
  }

  const auto id = KIVO_TRY(create_resolved_entity(db, type_id, normal, vector));
  // Tests others rather than the filtered lists, because disjoint or unrelated entities still
  // share the name.
  if (!others.empty()) KIVO_TRY(refresh_disambiguators(db, normal));
  auto proposals = propose_type_drift_reviews(id, mention_key, related, vector);
  for (const auto& c : compatible) {
    const auto sim = similarity(c.profile_vector, vector);
    // Drops only pairs known to be dissimilar. A similarity of 0.20 is skipped, 0.45 is proposed,
    // and a pair that cannot be compared is proposed as well, since nothing speaks against it.
    if (vector && sim && *sim < kProposeSimilarity) continue;
    proposals.push_back(drift_proposal(id, mention_key, c, vector));
  }
  // Trimmed before the containment proposals are added, so each kind has its own limit of 4 and
  // the result holds at most 8. Related candidates were added first: with 3 related and 2
  // compatible, the last compatible one is cut.
  if (proposals.size() > kMaxDriftProposals) proposals.resize(kMaxDriftProposals);
  auto contains = KIVO_TRY(propose_contains_reviews(db, type_id, normal, id, vector));
  proposals.insert(proposals.end(), contains.begin(), contains.end());
  return MentionResolution{std::move(proposals), id, true};
}

}  // namespace kivo::store::graph
